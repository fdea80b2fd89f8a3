// The command line:
//   pmbusmon [--address XX] [--log FILE [--log-every SECONDS]] [PORT]
//   pmbusmon --dump [--format table|csv|json] [--every SECONDS [--count N]]
//                   [--address XX[,XX...]] [--page N|all] [PORT]
//   pmbusmon --scan [PORT]
//   pmbusmon --report LOG.csv [-o FILE.html]
//   pmbusmon --serve [HOST:]PORT [--address LIST] [--page N|all] PORT_NAME [PORT_NAME...]
//   pmbusmon --save FILE [--force] [--address XX] [PORT]
//   pmbusmon --compare FILE [--format table|json] [--address XX] [PORT]
//   pmbusmon --apply FILE [--yes [--store]] [--force] [--log FILE] [--address XX] [PORT]
//   pmbusmon --set "NAME=VALUE" [--set ...] [--yes] [--log FILE] [--address XX] [PORT]
//   pmbusmon --models [--device-file FILE...]
//   pmbusmon --list | --help | -h | --version | -V
// --model NAME and --device-file FILE (repeated) go with every mode that
// reads devices.
// --pec goes with every mode that talks to devices; --query with every one
// that reads them by their descriptions (not --scan).
// Options come first, as `--option value` or `--option=value`; `--` ends
// them. The port name is the rest of the command line, its words joined with
// single blanks (empty: COM1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/Configuration.h"
#include "formats/ReadingFormats.h"
#include "readings/Dump.h"
#include "session/Target.h"

struct CommandLine {
  enum class Mode { Interactive, Dump, Scan, Report, Serve, Save, Compare, Apply, Set, Models, List, Help, Version };
  Mode mode = Mode::Interactive;
  // The tail (the port; with --serve its words, one port each), --address
  // (one, or XX,XX,... for --dump, --serve and --log) and --page N|all.
  Target target;
  std::string logPath;  // --log
  DumpFormat format = DumpFormat::Table;
  std::optional<double> logEverySeconds;  // --log-every: at most a reading row this often
  std::optional<double> everySeconds;     // --every
  std::optional<std::uint64_t> count;     // --count
  std::string reportLog;                  // --report: the record to draw
  std::string reportOutput;               // -o, --output: where its page goes (empty: beside the log)
  std::string serve;                      // --serve: [HOST:]PORT to listen on
  std::string webConfig;                  // --web-config: TLS and basic authentication for --serve
  std::string serveConfig;                // --serve-config: --serve's ports, devices, pages and labels
  std::string file;                       // --save, --compare, --apply
  std::vector<std::string> sets;          // --set, in order
  bool yes = false;                       // --yes: write (--apply, --set)
  bool store = false;                     // --store: STORE_USER_ALL after --apply --yes
  bool force = false;                     // --force: replace a file (--save), another model (--apply)
  std::vector<std::string> deviceFiles;   // --device-file: a user's device descriptions, in order
};

// The longest interval --every and --log-every take: a year.
inline constexpr double MaxIntervalSeconds = 86400.0 * 365;

struct UsageError {
  std::string message;
};

// --serve's "[HOST:]PORT": the host (empty: every interface) and the TCP port.
std::optional<std::pair<std::string, std::uint16_t>> ParseListen(std::string_view text);

std::variant<CommandLine, UsageError> ParseCommandLine(int argc, const char* const* argv);

// The long options the parser takes ("address", "dump", ...): the one table
// that --help, the manual page and the bash completion are held to.
std::vector<std::string_view> LongOptionNames();

// What each mode takes of the command line.
DumpSettings DumpSettingsOf(const CommandLine& line);
ConfigurationSettings ConfigurationSettingsOf(const CommandLine& line);
