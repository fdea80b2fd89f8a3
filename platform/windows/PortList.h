// The serial ports of a Windows machine, as the system lists them under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: the port name (COM3)
// with the device behind it (\Device\Serial2, \Device\VCP0 for a USB
// adapter), in the natural order of the port names.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct SerialPortEntry {
  std::string port;    // COM3
  std::string device;  // \Device\Serial2
};

// Prints `ports` as ListSerialPorts does (for tests).
void ListSerialPorts(std::ostream& out, std::vector<SerialPortEntry> ports);
