/*
 * Turns the program's arguments into a checked CommandLine, or into a UsageError with the text of
 * the first rule broken. One table of options feeds getopt_long, the list of long names and the
 * wording of the messages. ParseCommandLine first takes the options one by one and checks each
 * value by itself, then gathers the remaining words as ports, and last checks which options may
 * stand together. The scan keeps its place in getopt's process-wide variables, so two parses must
 * not overlap. The settings functions at the end copy the parts of a parsed line that a dump or a
 * configuration job takes.
 */
#include "cli/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "registers/Values.h"

namespace {

// from_chars takes no sign and no leading space and reports overflow, and the end check refuses
// leftovers: "12x" stops at the x and fails. Zero is refused too.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  // Without this test an empty text would pass as 0: strtod converts nothing and leaves end on the
  // terminating null, just as after a complete number.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan" and returns infinity on overflow; isfinite refuses all
  // three. Zero is a valid interval.
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > MaxIntervalSeconds) return std::nullopt;
  return value;
}

// The device address as the Device Address entry takes it: hexadecimal,
// even, 00 to FE.
std::optional<std::uint8_t> ParseAddress(const std::string& text) {
  const OperatorValue value = ParseOperatorValue(KIND_DEVICE_ADDRESS, text.c_str());
  if (!value.valid) return std::nullopt;
  // The narrowing keeps the whole value as long as the entry's range of 00 to FE is enforced by
  // ParseOperatorValue.
  return static_cast<std::uint8_t>(value.integer);
}

// A PMBus page: 0 to 254 (255 addresses every page at once, for writes only).
std::optional<std::uint8_t> ParsePage(std::string_view text) {
  // Read into a type wider than a byte, so that 255 or 300 is compared as it stands and refused
  // before the cast could cut it down.
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 254) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The match is exact and in lower case; "CSV" is unknown.
std::optional<DumpFormat> ParseFormat(std::string_view name) {
  if (name == "table") return DumpFormat::Table;
  if (name == "csv") return DumpFormat::Csv;
  if (name == "json") return DumpFormat::Json;
  return std::nullopt;
}

// The options' codes: the short ones as their letters, the long-only ones
// above any character.
enum Code : int {
  Help = 'h',
  Version = 'V',
  Output = 'o',
  // Starting at 256 also keeps these codes apart from getopt_long's own answers: '?', ':' and -1.
  // The members that follow count on from here.
  List = 256,
  Dump,
  Scan,
  Report,
  Serve,
  WebConfig,
  ServeConfig,
  Address,
  Page,
  Log,
  LogEvery,
  Format,
  Every,
  Count,
  Save,
  Compare,
  Apply,
  Set,
  Yes,
  Store,
  Force,
  Model,
  DeviceFile,
  Models,
  Pec,
  Query,
};

// name, takes a value, code, what the value is (for "needs ...")
struct OptionText {
  const char* name;
  // Decides between required_argument and no_argument for getopt_long, and tells a missing value
  // from an unwanted one when a ':' comes back.
  bool value;
  Code code;
  // Completes the message for a missing value, as in "--log needs a file"; empty for options that
  // take none.
  const char* needs;
};

// clang-format off
constexpr std::array<OptionText, 29> Options{{
    {"help", false, Help, ""},
    {"version", false, Version, ""},
    {"list", false, List, ""},
    {"dump", false, Dump, ""},
    {"scan", false, Scan, ""},
    {"report", true, Report, "a log"},
    {"output", true, Output, "a file"},
    {"serve", true, Serve, "[HOST:]PORT"},
    {"web-config", true, WebConfig, "a file"},
    {"serve-config", true, ServeConfig, "a file"},
    {"address", true, Address, "an address"},
    {"page", true, Page, "a page number or all"},
    {"log", true, Log, "a file"},
    {"log-every", true, LogEvery, "seconds"},
    {"format", true, Format, "table, csv or json"},
    {"every", true, Every, "seconds"},
    {"count", true, Count, "a number"},
    {"save", true, Save, "a file"},
    {"compare", true, Compare, "a file"},
    {"apply", true, Apply, "a file"},
    {"set", true, Set, "NAME=VALUE or a command's name"},
    {"yes", false, Yes, ""},
    {"store", false, Store, ""},
    {"force", false, Force, ""},
    {"model", true, Model, "a model's name"},
    {"device-file", true, DeviceFile, "a file"},
    {"models", false, Models, ""},
    {"pec", false, Pec, ""},
    {"query", false, Query, ""},
}};
// clang-format on
constexpr const char* ShortOptions = "+:hVo:";  // '+': stop at the first word that is not an option

// Searches by code, so a short letter finds its long entry too: 'o' gives "output". Returns null
// for a code that is not in the table.
const OptionText* OptionOf(int code) {
  for (const OptionText& option : Options) {
    if (option.code == code) return &option;
  }
  return nullptr;
}

// Messages name the long form even when the short one was typed: a bare -o is reported as
// "--output needs a file". A code outside the table is taken to be a short letter.
std::string Spelled(int code) {
  const OptionText* option = OptionOf(code);
  if (option == nullptr) return std::string("-") + static_cast<char>(code);
  return std::string("--") + option->name;
}

std::string SecondsError(std::string_view option, const std::string& value) {
  // The cast to long keeps the six decimals that to_string prints for a double out of the message.
  return "bad interval '" + value + "' for " + std::string(option) + ": seconds, 0 to " +
         std::to_string(static_cast<long>(MaxIntervalSeconds));
}

// getopt_long keeps its place in the C library; the whole of a parse happens
// here, from a fresh start.
class OptionScanner {
 public:
  // The words are borrowed, not copied, so argv must outlive the scanner. The const_cast only fits
  // getopt_long's signature; the leading '+' in ShortOptions keeps it from reordering the words.
  OptionScanner(int argc, const char* const* argv) : argc_(argc), argv_(const_cast<char* const*>(argv)) {
    for (std::size_t i = 0; i < Options.size(); ++i) {
      // With a null flag pointer getopt_long returns the option's code itself, which is what the
      // parse switches on.
      long_[i] = option{Options[i].name, Options[i].value ? required_argument : no_argument, nullptr, Options[i].code};
    }
    // getopt_long finds the end of the table by this all-zero entry, hence the one extra element
    // in the array.
    long_.back() = option{nullptr, 0, nullptr, 0};
    optind = 0;  // a full restart of the scan, in glibc and mingw-w64 alike
    opterr = 0;  // the messages are ours
  }

  // The ':' after the '+' in ShortOptions makes a missing value come back as ':' rather than '?'.
  // getopt_long also accepts a long name cut short while it is unambiguous, so a new table entry
  // can make an abbreviation that worked before fail.
  int Next() { return getopt_long(argc_, argv_, ShortOptions, long_.data(), nullptr); }
  // optarg is null after an option without a value, and a std::string can't be built from null. An
  // option given an empty value yields the same "", which is why the parse tests for it.
  std::string Value() const { return optarg != nullptr ? optarg : ""; }
  // Holds the index of the first word that is not an option once Next has returned -1, not before.
  int Rest() const { return optind; }

  // What a '?' from getopt_long was: an unknown option, or a value given to
  // one that takes none.
  std::string Unknown() const {
    const std::string word = optind > 0 && optind <= argc_ ? argv_[optind - 1] : "";
    // For "--dump=x" getopt_long puts the code of --dump in optopt, so a code found in the table
    // means a known option with an unwanted value.
    if (optopt != 0 && OptionOf(optopt) != nullptr) return "option '" + Spelled(optopt) + "' takes no value";
    if (optopt != 0 && !word.starts_with("--"))
      return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    // Cuts the value off the name: "--foo=1" is reported as '--foo'.
    return "unknown option '" + word.substr(0, word.find('=')) + "'";
  }

 private:
  int argc_;
  char* const* argv_;
  std::array<option, Options.size() + 1> long_{};
};

}  // namespace

// The views point at string literals, so they stay valid for the whole run; the order is that of
// the table.
std::vector<std::string_view> LongOptionNames() {
  std::vector<std::string_view> names;
  for (const OptionText& option : Options) names.emplace_back(option.name);
  return names;
}

std::optional<std::pair<std::string, std::uint16_t>> ParseListen(std::string_view text) {
  // Splitting at the last colon leaves the colons of an IPv6 host alone: "[::1]:8080" gives "::1"
  // and 8080. A text without a colon is all port, and the host comes back empty.
  const std::size_t colon = text.rfind(':');
  std::string_view host = colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
  const std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Tested after the brackets are gone, so "[]:80" is refused as well as ":80". An empty host in
  // the result therefore means that none was given.
  if (colon != std::string_view::npos && host.empty()) return std::nullopt;
  // Wider than 16 bits, so 70000 is seen as too large instead of wrapping to a valid port.
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(port)};
}

std::variant<CommandLine, UsageError> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  OptionScanner scanner(argc, argv);
  // The format in the line is a plain value, so this flag is what tells an explicit "--format
  // table" from no --format at all.
  bool formatGiven = false;
  int alone = 0;      // --help, --version or --list: they take nothing else
  int scanGiven = 0;  // --scan: takes nothing but the port (and --pec, --device-file)
  // These counters count uses, not distinct options; the rules below compare them with the total
  // to find anything that does not belong.
  int deviceFiles = 0;
  int pecGiven = 0;
  int options = 0;
  int modes = 0;            // the things to do (--dump, --save, --serve, ...): one at most
  bool setCounted = false;  // --set may be repeated: one thing to do
  for (int code = scanner.Next(); code != -1; code = scanner.Next()) {
    ++options;
    // Each use counts, so "--save a --save b" makes two and is refused later, while any number of
    // --set makes one.
    if (code == Dump || code == Scan || code == Report || code == Serve || code == List || code == Help ||
        code == Version || code == Save || code == Compare || code == Apply || code == Models ||
        (code == Set && !setCounted)) {
      ++modes;
      setCounted = setCounted || code == Set;
    }
    // Copied before the next call to Next, which changes optarg.
    const std::string value = scanner.Value();
    switch (code) {
      case Help:
        line.mode = CommandLine::Mode::Help;
        ++alone;
        break;
      case Version:
        line.mode = CommandLine::Mode::Version;
        ++alone;
        break;
      case List:
        line.mode = CommandLine::Mode::List;
        ++alone;
        break;
      case Dump: line.mode = CommandLine::Mode::Dump; break;
      case Scan:
        line.mode = CommandLine::Mode::Scan;
        ++scanGiven;
        break;
      case Report:
        if (value.empty()) return UsageError{"--report needs a log"};
        line.mode = CommandLine::Mode::Report;
        line.reportLog = value;
        break;
      case WebConfig:
        if (value.empty()) return UsageError{"--web-config needs a file"};
        line.webConfig = value;
        break;
      case ServeConfig:
        if (value.empty()) return UsageError{"--serve-config needs a file"};
        line.serveConfig = value;
        break;
      case Output:
        if (value.empty()) return UsageError{"--output needs a file"};
        line.reportOutput = value;
        break;
      case Serve:
        line.mode = CommandLine::Mode::Serve;
        line.serve = value;
        // The parsed pair is used for the check alone; the line keeps the text as it was given.
        if (!ParseListen(value)) return UsageError{"bad listen address '" + value + "': [HOST:]PORT, PORT 1 to 65535"};
        break;
      case Address: {
        // A second --address replaces the list of the first instead of adding to it.
        line.target.addresses.clear();
        // The "<=" gives even an empty value or the end of "B0," one last, empty piece, which goes
        // to ParseAddress like the others. For "B0,B2" the pieces start at 0 and 3, and from then
        // becomes 6, past the size of 5.
        for (std::size_t from = 0; from <= value.size();) {
          const std::size_t comma = std::min(value.find(',', from), value.size());
          const std::string one = value.substr(from, comma - from);
          const std::optional<std::uint8_t> address = ParseAddress(one);
          if (!address) return UsageError{"bad address '" + one + "': an even hexadecimal byte, 00 to FE"};
          // Compares the parsed bytes, not their spelling.
          if (std::find(line.target.addresses.begin(), line.target.addresses.end(), *address) !=
              line.target.addresses.end()) {
            return UsageError{"address '" + one + "' named twice"};
          }
          line.target.addresses.push_back(*address);
          from = comma + 1;
        }
        // front() has an element here: the loop runs at least once and either adds an address or
        // returns an error.
        line.target.address = line.target.addresses.front();
        break;
      }
      case Page:
        // Both fields are set each time, so a later --page fully overrides an earlier one, whether
        // number or "all".
        line.target.allPages = value == "all";
        line.target.page = line.target.allPages ? std::nullopt : ParsePage(value);
        if (!line.target.allPages && !line.target.page) return UsageError{"bad page '" + value + "': 0 to 254, or all"};
        break;
      case Log:
        if (value.empty()) return UsageError{"--log needs a file"};
        line.logPath = value;
        break;
      case LogEvery:
        line.logEverySeconds = ParseSeconds(value);
        if (!line.logEverySeconds) return UsageError{SecondsError("--log-every", value)};
        break;
      case Format: {
        const std::optional<DumpFormat> format = ParseFormat(value);
        if (!format) return UsageError{"unknown format '" + value + "': table, csv or json"};
        line.format = *format;
        formatGiven = true;
        break;
      }
      case Every:
        line.everySeconds = ParseSeconds(value);
        if (!line.everySeconds) return UsageError{SecondsError("--every", value)};
        break;
      case Count:
        line.count = ParseCount(value);
        if (!line.count) return UsageError{"bad count '" + value + "': a whole number, 1 or more"};
        break;
      case Save:
      case Compare:
      case Apply:
        if (value.empty()) return UsageError{Spelled(code) + " needs a file"};
        line.mode = code == Save      ? CommandLine::Mode::Save
                    : code == Compare ? CommandLine::Mode::Compare
                                      : CommandLine::Mode::Apply;
        line.file = value;
        break;
      case Set:
        if (value.empty()) return UsageError{"--set needs NAME=VALUE or a command's name"};
        line.mode = CommandLine::Mode::Set;
        // Kept in the order given.
        line.sets.push_back(value);
        break;
      case Yes: line.yes = true; break;
      case Store: line.store = true; break;
      case Force: line.force = true; break;
      case Model: {
        if (!IsModelName(value))
          return UsageError{"bad model '" + value + "': a model's name (pmbusmon --models lists them)"};
        line.target.model = value;
        break;
      }
      case DeviceFile:
        if (value.empty()) return UsageError{"--device-file needs a file"};
        line.deviceFiles.push_back(value);
        ++deviceFiles;
        break;
      case Models: line.mode = CommandLine::Mode::Models; break;
      case Pec:
        line.target.pec = true;
        ++pecGiven;
        break;
      case Query: line.target.query = true; break;
      case ':': {
        // mingw-w64's getopt_long also answers ':' for a value given to an
        // option that takes none.
        const OptionText* option = OptionOf(optopt);
        // The table tells the two meanings of ':' apart: an option that takes a value lacks it,
        // any other code was given one or is unknown.
        if (option == nullptr || !option->value) return UsageError{scanner.Unknown()};
        return UsageError{Spelled(optopt) + " needs " + option->needs};
      }
      default: return UsageError{scanner.Unknown()};
    }
  }
  // The scan stops at the first word that is not an option, so options must come before the ports.
  // Words "a b" are kept both joined, as port "a b", and apart, as ports "a" and "b".
  for (int i = scanner.Rest(); i < argc; ++i) {
    if (!line.target.port.empty()) line.target.port += ' ';
    line.target.port += argv[i];
    line.target.ports.emplace_back(argv[i]);
  }
  // Checked before the other combinations: each mode option overwrites line.mode, so the rules
  // below can trust it only when a single one was given.
  if (modes > 1) {
    return UsageError{
        "one of --dump, --scan, --save, --compare, --apply, --set, --report, --serve, --models, --list, --help and "
        "--version at most"};
  }
  // --help takes one topic: sim, the simulator's options.
  const bool helpTopic = line.mode == CommandLine::Mode::Help && argc == 3 && line.target.port == "sim";
  // argc counts the program's name too: one word for "--version", two for "--help sim".
  if (alone > 0 && argc - 1 != 1 && !helpTopic) return UsageError{"--help, --version and --list go alone"};
  if (scanGiven > 0 && !line.target.model.empty()) return UsageError{"--scan tells each device's model: no --model"};
  // With "--scan --pec" the total of 2 equals 1 + 0 + 1; a further --query makes it 3 and is
  // refused. The rule on --model comes first to give its own reason.
  if (scanGiven > 0 && options != scanGiven + deviceFiles + pecGiven) {
    return UsageError{"--scan takes the port (and --pec, --device-file) and nothing else"};
  }
  if (line.mode == CommandLine::Mode::Models && (options != 1 + deviceFiles || !line.target.port.empty())) {
    return UsageError{"--models takes --device-file only"};
  }
  // Defined by exclusion, so a new mode counts as one that reads devices unless it is added here.
  // Models counts too, which lets --device-file through for it.
  const bool readsDevices = line.mode != CommandLine::Mode::Report && line.mode != CommandLine::Mode::List &&
                            line.mode != CommandLine::Mode::Help && line.mode != CommandLine::Mode::Version;
  if (!readsDevices && (deviceFiles > 0 || !line.target.model.empty())) {
    return UsageError{"--model and --device-file go with the modes that read devices"};
  }
  const bool report = line.mode == CommandLine::Mode::Report;
  if (report && line.target.pec) return UsageError{"--pec goes with the modes that talk to devices, not --report"};
  if (line.target.query && (!readsDevices || scanGiven > 0)) {
    return UsageError{"--query goes with the modes that read devices by their descriptions, not --scan or --report"};
  }
  // The total must be 1, or 2 with an output file, so a repeated -o is refused along with any
  // other option. The --pec and --query rules stand above it for their clearer messages.
  if (report && (options != (line.reportOutput.empty() ? 1 : 2) || !line.target.port.empty())) {
    return UsageError{"--report takes the log and -o FILE only"};
  }
  if (!report && !line.reportOutput.empty()) return UsageError{"-o goes with --report"};
  if ((!line.webConfig.empty() || !line.serveConfig.empty()) && line.mode != CommandLine::Mode::Serve) {
    return UsageError{"--web-config and --serve-config go with --serve"};
  }
  if (line.mode == CommandLine::Mode::Serve && !line.serveConfig.empty() &&
      (!line.target.ports.empty() || !line.target.addresses.empty() || line.target.page || line.target.allPages)) {
    return UsageError{"--serve-config names the ports, devices and pages: no port, --address or --page besides"};
  }
  if (line.mode == CommandLine::Mode::Serve) {
    // The ports come either from the words or from the configuration file; the rule above has
    // already refused both together.
    if (line.target.ports.empty() && line.serveConfig.empty()) {
      return UsageError{"--serve needs one port name or more (or --serve-config)"};
    }
    if (!line.logPath.empty()) return UsageError{"--log goes with the interactive tool, not --serve"};
  }
  using Mode = CommandLine::Mode;
  const bool dump = line.mode == Mode::Dump;
  const bool compare = line.mode == Mode::Compare;
  const bool writes = line.mode == Mode::Apply || line.mode == Mode::Set;
  if (compare && formatGiven && line.format == DumpFormat::Csv) return UsageError{"--compare prints table or json"};
  const bool serve = line.mode == CommandLine::Mode::Serve;
  // Three exemptions: --dump takes all three options, --compare takes --format alone, and --serve
  // takes --every alone. So "--compare f --every 5" fails. The optionals are tested for presence,
  // not value, so "--every 0" counts as given.
  if (!dump && !(compare && !line.everySeconds && !line.count) && !(serve && !formatGiven && !line.count) &&
      (formatGiven || line.everySeconds || line.count)) {
    return UsageError{
        "--format, --every and --count go with --dump (--format also with --compare, --every with --serve)"};
  }
  if (line.yes && !writes) return UsageError{"--yes goes with --apply and --set"};
  // Storing needs --yes as well as --apply, so --store by itself can't start a write.
  if (line.store && !(line.mode == Mode::Apply && line.yes)) return UsageError{"--store goes with --apply --yes"};
  if (line.force && line.mode != Mode::Save && line.mode != Mode::Apply) {
    return UsageError{"--force goes with --save and --apply"};
  }
  // With --serve refused above and --dump below, --log remains for the interactive screen, --apply
  // and --set.
  if ((line.mode == Mode::Save || compare) && !line.logPath.empty()) {
    return UsageError{"--log goes with the interactive tool, --apply and --set"};
  }
  if (dump && !line.logPath.empty()) return UsageError{"--log goes with the interactive tool, not --dump"};
  if (line.logEverySeconds && line.logPath.empty()) return UsageError{"--log-every goes with --log"};
  // The screen shows one device and page; its --log may record several.
  const bool screenLog = line.mode == CommandLine::Mode::Interactive && !line.logPath.empty();
  // A list of one address passes in these modes; it is the second address that is refused.
  if (line.target.addresses.size() > 1 && !dump && !serve && !screenLog) {
    return UsageError{"an address list goes with --dump, --serve and the screen's --log; the screen shows one device"};
  }
  if (line.target.allPages && !dump && !serve && !screenLog) {
    return UsageError{"--page all goes with --dump, --serve and the screen's --log; the screen shows one page"};
  }
  // After the rule on --dump above, a count can be present here in dump mode alone, and it needs
  // an interval: "--dump --count 3" is refused.
  if (line.count && !line.everySeconds) return UsageError{"--count goes with --every"};
  return line;
}

DumpSettings DumpSettingsOf(const CommandLine& line) {
  // The values are matched by position, so their order must follow the members of DumpSettings.
  return {line.target, line.format, line.everySeconds, line.count};
}

ConfigurationSettings ConfigurationSettingsOf(const CommandLine& line) {
  // Matched by position too. The last three are all bools, so swapping yes, store and force would
  // still compile and would change what a run is allowed to do.
  return {line.target, line.file, line.sets, line.format, line.logPath, line.yes, line.store, line.force};
}
