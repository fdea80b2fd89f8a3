// pmbusmon: watch and control one PMBus power supply through a serial-to-I2C
// adapter, on one fixed 108x41 screen, or read it from scripts with --dump.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/CommandLine.h"
#include "app/Configuration.h"
#include "app/Dump.h"
#include "app/RecordedPlaces.h"
#include "app/Report.h"
#include "app/RunLog.h"
#include "app/Scan.h"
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
#if defined(PMBUSMON_SERVE)
#include "serve/Exporter.h"
#endif

namespace {

constexpr int UsageStatus = 2;

constexpr const char* Synopsis = R"(Usage: pmbusmon [--address XX] [--page N] [--log FILE [--log-every SECONDS]] [PORT]
       pmbusmon --log FILE --address XX[,XX...] [--page N|all] [--log-every SECONDS] [PORT]
       pmbusmon --dump [--format table|csv|json] [--every SECONDS [--count N]]
                [--address XX[,XX...]] [--page N|all] [PORT]
       pmbusmon --scan [PORT]
       pmbusmon --report LOG.csv [-o FILE.html]
       pmbusmon --serve [HOST:]PORT [--address LIST] [--page N|all] PORT_NAME [PORT_NAME...]
       pmbusmon --save FILE [--force] [--address XX] [PORT]
       pmbusmon --compare FILE [--format table|json] [--address XX] [PORT]
       pmbusmon --apply FILE [--yes [--store]] [--force] [--log FILE]
                [--address XX] [PORT]
       pmbusmon --set "NAME=VALUE" [--set ...] [--yes] [--log FILE]
                [--address XX] [PORT]
       pmbusmon --list | --help | -h | --version | -V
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
Options (--option VALUE or --option=VALUE; -- ends the options):
  --address XX      the device's 8-bit I2C write address in hexadecimal, even,
                    00 to FE (default AA: the 7-bit address 0x55 is AA); with
                    --dump, --serve or the screen's --log a list, XX,XX,...:
                    each device read in turn (the screen shows the first; its
                    --log records them all, the others read between its cycles)
  --page N          the device's page (PAGE, 0x00): its rail; PAGE is written
                    before the first transaction, for every new page or device
                    and after every adapter start-up. With --dump, --serve or
                    the screen's --log, --page all reads every page the device
                    keeps (PAGE written and read back from 0 on); a device that
                    refuses PAGE has page 0 only
  --log FILE        append a CSV record of the run to FILE: a row per polling
                    cycle and one per write or command, with what it did
  --log-every S     with --log: a reading row at most every S seconds (0 to
                    31536000); write and adapter rows are written at once
  --dump            read every register once without a terminal, print it and
                    exit; an adapter prompt gives the reply up
  --format F        table (default), csv (RFC 4180) or json (one object per
                    reading; JSON Lines with --every)
  --every S         a reading every S seconds (0 to 31536000) until --count N
                    readings, or until SIGINT or SIGTERM
  --scan            list the devices that answer on the port's bus, one line
                    each: address, PMBus revision, MFR_ID, MFR_MODEL. Read-only:
                    each 7-bit address 08 to 77 gets a PMBUS_REVISION byte read
                    (CAPABILITY when that is refused), then block reads of the
                    texts; nothing is written. 0 found some, 4 found none
  --report LOG      write LOG's charts, fault intervals, events and figures as
                    one HTML page that needs no network (-o FILE.html; default:
                    the log's name with .html)
  --serve [HOST:]PORT  a Prometheus exporter: serve /metrics over HTTP on the
                    TCP PORT (9924 is the usual one; HOST defaults to every
                    interface, 127.0.0.1 for loopback only) for every named
                    port, polled continuously, each port in a thread of its
                    own; read-only. Stops on SIGINT or SIGTERM
  --save FILE       read every writable register and the identity texts and
                    write them to FILE (JSON, docs/configuration.schema.json);
                    an existing FILE is replaced only with --force
  --compare FILE    read the registers FILE names and print those that differ
                    (--format json: as JSON); 0 all match, 3 some differ
  --apply FILE      a dry run: print what would be written (3 when something
                    would change); --yes writes the differing registers, as
                    Enter would, and reads each back; --store then sends Store
                    User All when every write read back. A file for another
                    MFR Model is refused unless --force
  --set NAME=VALUE  the same for named registers (screen or PMBus name, any
                    case: "Vout Command=12.5", VOUT_COMMAND=12.5), or a command
                    by its name ("Clear Faults"); a dry run unless --yes
  --list            print the serial ports and I2C buses present
  --help, -h        print this text
  --version, -V     print the version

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
port cannot be opened, set up or read, 2 a usage error. With --save,
--compare, --apply and --set: 0 done (or matches), 3 differs, would change,
a read failed or a read-back differed, 4 the device answered nothing, 5 the
adapter does not answer, 1 the port failed (or the file could not be
written), 2 a usage error or a file or value refused (nothing was sent).

A golden file on a production line:
  pmbusmon --save golden.json /dev/ttyUSB0         once, on the golden unit
  pmbusmon --compare golden.json /dev/ttyUSB0      each unit: 0 it matches
  pmbusmon --apply golden.json /dev/ttyUSB0        what would change
  pmbusmon --apply golden.json --yes --store /dev/ttyUSB0
                                                   make it so, and store it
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
    // A record of a page, or of several devices or pages, names them on every row.
    const bool places = line.page || line.allPages || line.addresses.size() > 1;
    const std::optional<DevicePlace> place =
        places ? std::optional<DevicePlace>(DevicePlace{line.address.value_or(DefaultDeviceAddress), line.page})
               : std::nullopt;
    log = RunLog::Open(line.logPath, error, place);
    if (!log) {
      std::fprintf(stderr, "pmbusmon: cannot open the log: %s\n", error.c_str());
      return 1;
    }
    if (line.logEverySeconds) log->SetReadingInterval(std::chrono::duration<double>(*line.logEverySeconds));
  }

  RegisterSimulatorPorts();
  TerminalHost host;
  SetHost(&host);
  ScreenView view;
  Monitor monitor(view);
  if (line.address) monitor.DeviceAddress = *line.address;
  monitor.Page = line.page;
  std::optional<PortFailure> failure;
  RunOptions options{log ? &*log : nullptr, nullptr, &failure};
  std::optional<RecordedPlaces> places;
  if (log && (line.allPages || line.addresses.size() > 1)) {
    places.emplace(line.addresses.empty() ? std::vector<std::uint8_t>{monitor.DeviceAddress} : line.addresses,
                   line.page, line.allPages, line.logPath, line.logEverySeconds);
    options.places = &*places;
  }
  int status = RunMonitor(monitor, line.port, options);
  host.Restore();
  SetHost(nullptr);
  if (failure) {
    std::fprintf(stderr, "pmbusmon: %s: %s: %s (error code %ld)\n", PortFailureText(failure->operation),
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
  const auto parsed = ParseCommandLine(argc, const_cast<const char* const*>(argv));
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "pmbusmon: " << error->message << "\n" << Synopsis << "Try 'pmbusmon --help' for more.\n";
    return UsageStatus;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (line.mode == CommandLine::Mode::Serve) {
    for (const std::string& port : line.ports) {
      if (const auto error = PortOptionsError(port)) {
        std::cerr << "pmbusmon: " << *error << " in port '" << port << "'\nTry 'pmbusmon --help' for the options.\n";
        return UsageStatus;
      }
    }
  } else if (const auto error = PortOptionsError(line.port)) {
    std::cerr << "pmbusmon: " << *error << " in port '" << line.port << "'\nTry 'pmbusmon --help' for the options.\n";
    return UsageStatus;
  }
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
    case CommandLine::Mode::Scan: {
      RegisterSimulatorPorts();
      WatchStopSignals();
      Utf8StandardOutput out;
      return RunScan(line.port, out.Stream(), std::cerr);
    }
    case CommandLine::Mode::Report: return report::RunReport(line.reportLog, line.reportOutput, std::cerr);
    case CommandLine::Mode::Serve: {
#if defined(PMBUSMON_SERVE)
      const auto listen = ParseListen(line.serve);
      RegisterSimulatorPorts();
      WatchStopSignals();
      return RunServe(
          ServeSettings{listen->first, listen->second, line.addresses, line.ports, line.page, line.allPages},
          std::cerr);
#else
      std::cerr << "pmbusmon: --serve is not available in this build\n";
      return UsageStatus;
#endif
    }
    case CommandLine::Mode::Save:
    case CommandLine::Mode::Compare:
    case CommandLine::Mode::Apply:
    case CommandLine::Mode::Set: {
      RegisterSimulatorPorts();
      WatchStopSignals();
      Utf8StandardOutput out;
      switch (line.mode) {
        case CommandLine::Mode::Save: return RunSave(line, out.Stream(), std::cerr);
        case CommandLine::Mode::Compare: return RunCompare(line, out.Stream(), std::cerr);
        case CommandLine::Mode::Apply: return RunApply(line, out.Stream(), std::cerr);
        default: return RunSet(line, out.Stream(), std::cerr);
      }
    }
    case CommandLine::Mode::Interactive: break;
  }
  return RunInteractive(line);
}
