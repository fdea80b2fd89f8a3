// The simulator as a port name: "sim" and "sim:OPTIONS" start a simulator
// child process (see SimProcess.h) and open its pseudo-terminal instead.
//
// An option list that does not parse fails the open with error 87 (invalid
// parameter); a simulator that cannot be started fails it with 31 (general
// failure).
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

inline constexpr DWORD SimBadOptionsError = 87;
inline constexpr DWORD SimStartError = 31;

// Adds the resolver for "sim" names; a second call adds nothing.
void RegisterSimulatorPorts();
