// `pmbusmon --scan PORT`: which addresses answer on the port's bus. Read-only:
// each 7-bit address from 0x08 to 0x77 gets a PMBUS_REVISION byte read (and a
// CAPABILITY byte read when that command is refused); an address that
// acknowledges is a device, and its MFR_ID and MFR_MODEL are read with block
// reads. Nothing is ever written to a device.
//
// One line per device: its 8-bit write address as the screen shows it, the
// PMBus revision byte (or "--" when only CAPABILITY answered), and the texts
// (shown safely, "-" where the device has none).
//
// Exit status: 0 when a device answered, 4 when none did, 5 the adapter does
// not answer, 1 the port cannot be opened, set up or read.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "session/ExitStatus.h"
#include "session/Target.h"

inline constexpr std::uint8_t FirstScanAddress = 0x08, LastScanAddress = 0x77;  // 7-bit

// Every address on the target's port (its devices and page are not asked for).
int RunScan(const Target& target, std::ostream& out, std::ostream& err);
