// pmbusmon: watch and control one PMBus power supply through a serial-to-I2C
// adapter, on one fixed 108x41 screen, or read it from scripts with --dump.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "cli/CommandLine.h"
#include "config/Configuration.h"
#include "devices/DeviceFiles.h"
#include "platform/PortList.h"
#include "platform/StopSignals.h"
#include "platform/Utf8StandardOutput.h"
#include "readings/Dump.h"
#include "readings/Scan.h"
#include "report/Report.h"
#include "screen/ScreenLoop.h"
#include "session/ExitStatus.h"
#include "session/ScriptSession.h"
#include "session/Version.h"
#include "sim/SimOptions.h"
#include "sim/SimPorts.h"
#if defined(PMBUSMON_SERVE)
#include "serve/Exporter.h"
#endif

namespace {

// The help fits one 41-row terminal; the manual page is the whole reference.
constexpr const char* Help = R"(Usage: pmbusmon [--address XX] [--page N] [--log FILE [--log-every S]] [PORT]
       pmbusmon --dump [--format table|csv|json] [--every S [--count N]]
                [--address XX[,XX...]] [--page N|all] [PORT]
       pmbusmon --scan [PORT]
       pmbusmon --report LOG.csv [-o|--output FILE.html]
       pmbusmon --serve [HOST:]PORT [--address LIST] [--page N|all] PORT...
       pmbusmon --save FILE [--force] | --compare FILE [--format table|json]
                | --apply FILE [--yes [--store]] [--force] [--log FILE]
                | --set "NAME=VALUE"... [--yes] [--log FILE]
                [--address XX] [--page N] [PORT]
       pmbusmon --models | --list | --help [sim] | -h | --version | -V

Watches and controls PMBus power supplies through a serial-to-I2C adapter
(57600 baud, 8N1) or a Linux I2C bus, on one 108x41 screen. Try it on the
built-in simulated supply:    pmbusmon sim

PORT: COMn, ttyUSB0, a device's path, i2c:/dev/i2c-N, sim, or sim:OPTIONS for
the simulator with faults (default COM1). --list names the ports present;
--help sim lists the simulator's options.

  --address XX  the device's 8-bit write address, even hex (default AA); a
                list XX,XX,... with --dump, --serve and the screen's --log
  --page N|all  the device's page (PAGE); all: every page it keeps
  --log FILE    append a CSV record of the run; --log-every S: a row every S s
  --dump        read every register once and print it; --every S repeats
  --scan        list the devices that answer on the port's bus (read-only)
  --pec         every device transaction with the SMBus packet error code
  --report LOG  a record's charts, fault intervals and events as one HTML page
  --serve       a read-only Prometheus exporter, a pass a second (--every S);
                --web-config FILE: TLS, passwords; --serve-config FILE: a rack
  --save, --compare, --apply, --set   golden configuration files; nothing is
                written without --yes, --force overrides a refusal
  --model NAME  read every device as this model (--models lists them); else
                by its texts (--device-file FILE adds one) or asked: --query

On the screen: click a register, type a value (a unit may follow: 12.5, 3.3V,
12500mV), Enter writes it, Escape quits.
Exit status: 0 done, 1 the port or a file failed, 2 a usage error or a refusal,
3 a read failed or something differs, 4 no device answered, 5 the adapter is
silent. The whole reference: man pmbusmon.
)";

// What a usage error says: the fault, on one line, and where to look.
void TellUsageError(std::string_view fault, std::string_view help = "--help") {
  // `fault` comes without a full stop, since the sentence around it adds one. `help` is what the
  // hint tells the user to run after the program name: plain --help, or --models and --help sim
  // where main knows a better place to look.
  std::cerr << "pmbusmon: " << fault << ". Try 'pmbusmon " << help << "'.\n";
}

}  // namespace

// Works in three steps: parse the arguments, check what can be checked without a device
// (description files, model name, port options), then hand over to the mode's runner. The value
// returned is the process's exit status, so a runner's result is passed on unchanged.
int main(int argc, char** argv) {
  const auto parsed = ParseCommandLine(argc, const_cast<const char* const*>(argv));
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    TellUsageError(error->message);
    return UsageStatus;
  }
  // A copy rather than a reference, because `parsed` is const and the catalogue still has to be
  // put into the target below.
  CommandLine line = std::get<CommandLine>(parsed);
  // These four modes need no device descriptions, so a bad --device-file cannot stop them. Models
  // talks to no device either, yet it counts here because PrintModels prints the catalogue.
  const bool readsDevices = line.mode != CommandLine::Mode::Report && line.mode != CommandLine::Mode::List &&
                            line.mode != CommandLine::Mode::Help && line.mode != CommandLine::Mode::Version;
  if (readsDevices) {
    std::string error;
    // Stored in the target before any mode builds its settings from `line`; a mode given a copy of
    // the target made earlier would have no catalogue.
    line.target.catalogue = LoadCatalogue(line.deviceFiles, error);
    if (!line.target.catalogue) {
      std::cerr << "pmbusmon: " << error << '\n';
      return UsageStatus;
    }
    // The name can be checked only now, since a --device-file may be what brings the model in. An
    // empty name means that --model was not given.
    if (!line.target.model.empty() && FindModel(*line.target.catalogue, line.target.model) == nullptr) {
      TellUsageError("no description of the model '" + line.target.model + "'", "--models");
      return UsageStatus;
    }
  }
  if (line.mode == CommandLine::Mode::Serve) {
    // Serve takes several ports, so one bad name refuses the whole run before the exporter starts.
    for (const std::string& port : line.target.ports) {
      if (const auto error = PortOptionsError(port)) {
        TellUsageError(*error + " in port '" + port + "'", "--help sim");
        return UsageStatus;
      }
    }
  } else if (line.mode != CommandLine::Mode::Help) {
    // With --help the tail is a topic, such as sim, and not a port, which is why that mode skips
    // this check.
    if (const auto error = PortOptionsError(line.target.port)) {
      TellUsageError(*error + " in port '" + line.target.port + "'", "--help sim");
      return UsageStatus;
    }
  }
  // Every case returns a status except Interactive, which breaks out to the screen at the end of
  // main.
  switch (line.mode) {
    case CommandLine::Mode::Help:
      if (line.target.port == "sim") {
        std::cout << SimHelpText();
      } else {
        std::cout << Help;
      }
      return 0;
    case CommandLine::Mode::Version: std::cout << "pmbusmon " << ProgramVersion << '\n'; return 0;
    case CommandLine::Mode::List: ListSerialPorts(std::cout); return 0;
    case CommandLine::Mode::Models: {
      // Declared before the printing call so that it outlives the call that writes to its stream;
      // the other modes that use it follow the same order.
      Utf8StandardOutput out;
      PrintModels(*line.target.catalogue, out.Stream());
      return 0;
    }
    case CommandLine::Mode::Dump: {
      // Comes before the run, which may be asked to open sim or sim:OPTIONS as its port.
      RegisterSimulatorPorts();
      // Called for the modes that run without the screen and talk to devices; the interactive path
      // below does not call it.
      WatchStopSignals();
      Utf8StandardOutput out;
      return RunDump(DumpSettingsOf(line), out.Stream(), std::cerr);
    }
    case CommandLine::Mode::Scan: {
      RegisterSimulatorPorts();
      WatchStopSignals();
      Utf8StandardOutput out;
      return RunScan(line.target, out.Stream(), std::cerr);
    }
    case CommandLine::Mode::Report: return report::RunReport(line.reportLog, line.reportOutput, std::cerr);
    case CommandLine::Mode::Serve: {
#if defined(PMBUSMON_SERVE)
      const auto listen = ParseListen(line.serve);
      RegisterSimulatorPorts();
      WatchStopSignals();
      ServeSettings settings{listen->first, listen->second, line.webConfig, line.serveConfig, line.target};
      // Without --every the interval that ServeSettings starts with stays in force.
      if (line.everySeconds) {
        // The cast is needed because the option is a fractional number of seconds and the clock
        // counts whole ticks: with nanosecond ticks 0.5 becomes 500,000,000. MaxIntervalSeconds,
        // 31,536,000 s, is about 3.2e16 such ticks, which a 64-bit count holds.
        settings.every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(*line.everySeconds));
      }
      return RunServe(settings, std::cerr);
#else
      // The option is still parsed in a build without PMBUSMON_SERVE, so the user gets this
      // message and a usage status.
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
      const ConfigurationSettings settings = ConfigurationSettingsOf(line);
      // The four modes share the setup above and part only here. `default` stands for Set, the one
      // label of the outer case not named in this switch.
      switch (line.mode) {
        case CommandLine::Mode::Save: return RunSave(settings, out.Stream(), std::cerr);
        case CommandLine::Mode::Compare: return RunCompare(settings, out.Stream(), std::cerr);
        case CommandLine::Mode::Apply: return RunApply(settings, out.Stream(), std::cerr);
        default: return RunSet(settings, out.Stream(), std::cerr);
      }
    }
    case CommandLine::Mode::Interactive: break;
  }
  // Reached by Interactive alone. The screen gets the log path and row interval directly, not
  // through a settings helper as dump and the configuration modes do.
  RegisterSimulatorPorts();
  return RunScreen(ScreenSettings{line.target, line.logPath, line.logEverySeconds});
}
