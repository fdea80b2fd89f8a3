// Start-up, the main loop and shutdown.
#pragma once

#include <string>
#include <string_view>

// The modal error box: "<message>\n(error code <code>)". Returns 1.
int ShowError(int code, const char* message);

// The port name from the command-line tail: the arguments after the program's
// name joined with single blanks; empty gives "COM1".
std::string PortNameFromArguments(int argc, const char* const* argv);

// Start-up, main loop and shutdown on the host in force; returns the exit status.
int RunMonitor(std::string_view portName);
