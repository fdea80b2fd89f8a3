// `pmbusmon --list`: the serial ports present on this machine.
//
// Prints the /dev/serial/by-id links with the device each points to, then the
// ttyS, ttyUSB and ttyACM devices that have a driver behind them (ttyS ports
// whose UART type is unknown, the 8250 driver's placeholders, are left out),
// or "No serial ports found." Nothing is opened; names from the system are
// printed with control characters escaped.
#pragma once

#include <filesystem>
#include <ostream>

void ListSerialPorts(std::ostream& out);
// The same under `root` in place of "/" (for tests).
void ListSerialPorts(std::ostream& out, const std::filesystem::path& root);
