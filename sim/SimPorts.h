// "sim" and "sim:OPTIONS" port names: RegisterSimulatorPorts adds the port
// resolver (CommDevice.h) that makes them stand for the simulated adapter.
// Where there are pseudo-terminals, opening one starts a simulator child on
// a pseudo-terminal of its own (SimProcess.h); on Windows the simulator runs
// in this process behind the port handle (PacedAdapter.h).
//
// An option list that does not parse fails the open with error 87 (invalid
// parameter); a simulator that cannot be started fails it with 31 (general
// failure).
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD SimBadOptionsError = 87;
inline constexpr DWORD SimStartError = 31;

// Adds the port resolver for "sim" names.
void RegisterSimulatorPorts();
