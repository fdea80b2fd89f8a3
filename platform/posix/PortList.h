// The serial ports of a Linux machine: the /dev/serial/by-id links with the
// device each points to, then the ttyS, ttyUSB and ttyACM devices that have a
// driver behind them (ttyS ports whose UART type is unknown, the 8250
// driver's placeholders, are left out), then the /dev/i2c-N devices as port
// names (i2c:/dev/i2c-N) with the adapter's name from sysfs.
#pragma once

#include <filesystem>
#include <ostream>

// ListSerialPorts under `root` in place of "/" (for tests).
void ListSerialPorts(std::ostream& out, const std::filesystem::path& root);
