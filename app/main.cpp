// pmbusmon: watch and control one PMBus power supply through a serial-to-I2C
// adapter, on one fixed 108x41 screen, or read it from scripts with --dump.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/CommandLine.h"
#include "app/Dump.h"
#include "app/Report.h"
#include "app/RunLog.h"
#include "app/ScreenView.h"
#include "app/Startup.h"
#include "app/Version.h"
#include "platform/Console.h"
#include "platform/PortList.h"
#include "platform/StopSignals.h"
#include "platform/SystemError.h"
#include "platform/TerminalHost.h"
#include "platform/Utf8StandardOutput.h"
#include "sim/SimOptions.h"
#include "sim/SimPorts.h"

namespace {

constexpr int UsageStatus = 2;

constexpr const char* Synopsis = R"(Usage: pmbusmon [--address XX] [--log FILE] [PORT]
       pmbusmon --dump [--format table|csv|json] [--every SECONDS [--count N]]
                [--address XX] [PORT]
       pmbusmon --report LOG.csv [-o FILE.html]
       pmbusmon --list | --help | --version
)";

void PrintUsage(std::ostream& out) {
  out << Synopsis << R"(
Watches and controls one PMBus power supply through a serial-to-I2C adapter
at 57600 baud, 8N1, on one 108x41 screen; or, with --dump, reads every
register for a script and prints it.

PORT (the rest of the command line; COM1 when none is given):
)" << PortNamesHelp()
      << R"(  sim               the built-in simulated adapter and power supply
  sim:OPTIONS       the simulator with faults, OPTIONS separated by commas:
)" << SimHelpText()
      << R"(
Options:
  --address XX      the device's 8-bit I2C write address in hexadecimal, even,
                    00 to FE (default AA: the 7-bit address 0x55 is AA)
  --log FILE        append a CSV record of the run to FILE: a row per polling
                    cycle and one per write or command, with what it did
  --dump            read every register once without a terminal, print it and
                    exit; an adapter prompt gives the reply up
  --format F        table (default), csv (RFC 4180) or json (one object per
                    reading; JSON Lines with --every)
  --every S         a reading every S seconds until --count N readings, or
                    until SIGINT or SIGTERM
  --report LOG      write LOG's charts, fault intervals, events and figures as
                    one HTML page that needs no network (-o FILE.html; default:
                    the log's name with .html)
  --list            print the serial ports and I2C buses present
  --help, -h        print this text
  --version         print the version

Keys and mouse:
  left click        select a register (click elsewhere to deselect)
  typing            the new value on the edit line (at most 20 characters)
  Enter             write the value; on a command (Store User All, Clear
                    Faults, ...) Enter on an empty edit line sends it
  Escape            quit; at a "Timeout" or "Error" prompt Escape silences
                    the adapter for the rest of the run, c gives up the reply

Exit status: 0 after Escape, 1 when the serial port cannot be opened or set
up or the log cannot be written, 2 for a usage error or when standard input
or output is not a terminal. With --dump: 0 every register read, 3 some
failed, 4 the device answered nothing, 5 the adapter does not answer, 1 the
port cannot be opened, set up or read, 2 a usage error.
)";
}

int RunInteractive(const CommandLine& line) {
  if (!TerminalHost::Available()) {
    std::fprintf(stderr, "pmbusmon: standard input and output must be a terminal\n");
    return UsageStatus;
  }
  std::optional<RunLog> log;
  if (!line.logPath.empty()) {
    std::string error;
    log = RunLog::Open(line.logPath, error);
    if (!log) {
      std::fprintf(stderr, "pmbusmon: cannot open the log: %s\n", error.c_str());
      return 1;
    }
  }

  RegisterSimulatorPorts();
  TerminalHost host;
  SetHost(&host);
  ScreenView view;
  Monitor monitor(view);
  if (line.address) monitor.DeviceAddress = *line.address;
  std::optional<PortFailure> failure;
  int status = RunMonitor(monitor, line.port, RunOptions{log ? &*log : nullptr, &failure});
  host.Restore();
  SetHost(nullptr);
  if (failure) {
    std::fprintf(stderr, "pmbusmon: %s: %s: %s (error code %ld)\n", failure->message,
                 PortNameOrDefault(line.port).c_str(), SystemErrorText(static_cast<DWORD>(failure->code)).c_str(),
                 static_cast<long>(failure->code));
  }
  if (log && !log->Error().empty()) {
    std::fprintf(stderr, "pmbusmon: the log could not be written: %s\n", log->Error().c_str());
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--report") {
    return report::RunReport(argc, const_cast<const char* const*>(argv), std::cerr);
  }
  const auto parsed = ParseCommandLine(argc, const_cast<const char* const*>(argv));
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "pmbusmon: " << error->message << "\n" << Synopsis << "Try 'pmbusmon --help' for more.\n";
    return UsageStatus;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  switch (line.mode) {
    case CommandLine::Mode::Help: PrintUsage(std::cout); return 0;
    case CommandLine::Mode::Version: std::cout << "pmbusmon " << ProgramVersion << '\n'; return 0;
    case CommandLine::Mode::List: ListSerialPorts(std::cout); return 0;
    case CommandLine::Mode::Dump: {
      RegisterSimulatorPorts();
      WatchStopSignals();
      Utf8StandardOutput out;
      return RunDump(line, out.Stream(), std::cerr);
    }
    case CommandLine::Mode::Interactive: break;
  }
  return RunInteractive(line);
}
