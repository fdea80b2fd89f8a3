// The simulator's log of what it received (the option log=PATH).
#pragma once

#include <span>
#include <string>

// The log form of received bytes: printable ASCII as it is, a backslash
// doubled, "\n" as \n followed by a line end, other bytes as \xHH.
std::string EscapeForLog(std::span<const unsigned char> bytes);

// Appends `bytes` in the log form to the file at `path`; false when it cannot
// be written.
bool AppendToLog(const std::string& path, std::span<const unsigned char> bytes);
