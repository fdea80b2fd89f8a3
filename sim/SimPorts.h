// The port names that stand for a built-in adapter: RegisterSimulatorPorts
// adds their port resolvers (CommDevice.h).
//   - "sim" and "sim:OPTIONS": the simulated adapter and power supply. Where
//     there are pseudo-terminals, opening one starts a simulator child on a
//     pseudo-terminal of its own (SimProcess.h); on Windows the simulator runs
//     in this process behind the port handle (PacedAdapter.h).
//   - "i2c:/dev/i2c-N" and "i2c:N" (Linux only; options may follow after a
//     comma): the adapter's engine over the kernel's I2C bus, in a child on a
//     pseudo-terminal.
// Where no pseudo-terminal can be had (devpts not mounted), both run in this
// process behind the port handle instead: the simulator paced as on Windows
// (PacedAdapter.h), the kernel bus's adapter with its replies at once
// (I2cAdapterDevice.h).
//
// An option list that does not parse fails the open with error 87 (invalid
// parameter); an I2C device that cannot be opened fails it with the system's
// error (5 for permissions, 2 for a missing device) and says why; an adapter
// that cannot be started fails it with 31 (general failure).
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD SimBadOptionsError = 87;
inline constexpr DWORD SimStartError = 31;

// Adds the port resolvers for the names above.
void RegisterSimulatorPorts();
