// pmbusmon: watch and control one PMBus power supply through a serial-to-I2C
// adapter, on one fixed 108x41 screen.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/Startup.h"
#include "platform/Console.h"
#include "platform/PortList.h"
#include "platform/TerminalHost.h"
#include "sim/SimProcess.h"

namespace {

void PrintUsage() {
  std::cout <<
      R"(Usage: pmbusmon [PORT]
       pmbusmon --list | --help | --version

Watches and controls one PMBus power supply (I2C address 0xAA) through a
serial-to-I2C adapter at 57600 baud, 8N1, on one 108x41 screen.

PORT (the rest of the command line; COM1 when none is given):
  COMn              the n-th serial port, /dev/ttyS(n-1)
  ttyUSB0, ttyACM0  a device under /dev
  /dev/serial/...   any path to a serial device
  sim               the built-in simulated adapter and power supply
  sim:OPTIONS       the simulator with faults, OPTIONS separated by commas:
)" << SimHelpText()
            << R"(
Keys and mouse:
  left click        select a register (click elsewhere to deselect)
  typing            the new value on the edit line (at most 20 characters)
  Enter             write the value; on a command (Store User All, Clear
                    Faults, ...) Enter on an empty edit line sends it
  Escape            quit; at a "Timeout" or "Error" prompt Escape silences
                    the adapter for the rest of the run, c gives up the reply

  --list            print the serial ports present
  --help, -h        print this text
  --version         print the version

Exit status: 0 after Escape, 1 when the serial port cannot be opened or set
up, 2 when standard input or output is not a terminal.
)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
      PrintUsage();
      return 0;
    }
    if (option == "--version") {
      std::cout << "pmbusmon " << PMBUSMON_VERSION << '\n';
      return 0;
    }
    if (option == "--list") {
      ListSerialPorts(std::cout);
      return 0;
    }
  }
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fprintf(stderr, "pmbusmon: standard input and output must be a terminal\n");
    return 2;
  }

  RegisterSimulatorPorts();
  TerminalHost host;
  SetHost(&host);
  TheConsole() = ConsoleBuffer(host.LargestWindow());
  const int status = RunMonitor(PortNameFromArguments(argc, const_cast<const char* const*>(argv)));
  host.Restore();
  SetHost(nullptr);
  return status;
}
