// `pmbusmon --list`: the serial ports (and, on Linux, the I2C buses) present
// on this machine, and what the port names of the command line stand for here.
#pragma once

#include <ostream>
#include <string_view>

// Prints the serial ports present, one a line, or "No serial ports found."
// Nothing is opened; names from the system are printed with control
// characters escaped.
void ListSerialPorts(std::ostream& out);

// The port names of the command line on this system, for --help: lines of
// two columns (name, meaning), indented by two blanks.
std::string_view PortNamesHelp();

#if defined(_WIN32)
#include "platform/windows/PortList.h"
#else
#include "platform/posix/PortList.h"
#endif
