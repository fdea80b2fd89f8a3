#include "app/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "registers/Values.h"

namespace {

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > 86400.0 * 365) return std::nullopt;
  return value;
}

// The device address as the Device Address entry takes it: hexadecimal,
// even, 00 to FE.
std::optional<std::uint8_t> ParseAddress(const std::string& text) {
  const OperatorValue value = ParseOperatorValue(KIND_DEVICE_ADDRESS, text.c_str());
  if (!value.valid) return std::nullopt;
  return static_cast<std::uint8_t>(value.integer);
}

std::optional<DumpFormat> ParseFormat(std::string_view name) {
  if (name == "table") return DumpFormat::Table;
  if (name == "csv") return DumpFormat::Csv;
  if (name == "json") return DumpFormat::Json;
  return std::nullopt;
}

}  // namespace

std::variant<CommandLine, UsageError> ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int i = 1;
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") line.mode = CommandLine::Mode::Help;
    if (only == "--version") line.mode = CommandLine::Mode::Version;
    if (only == "--list") line.mode = CommandLine::Mode::List;
    if (line.mode != CommandLine::Mode::Interactive) return line;
  }
  bool formatGiven = false;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option.empty() || option[0] != '-') break;
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    auto needs = [&](std::string_view what) { return UsageError{std::string(option) + " needs " + std::string(what)}; };
    if (option == "--dump") {
      line.mode = CommandLine::Mode::Dump;
    } else if (option == "--address") {
      if (!hasValue) return needs("an address");
      line.address = ParseAddress(value);
      if (!line.address) return UsageError{"bad address '" + value + "': an even hexadecimal byte, 00 to FE"};
      ++i;
    } else if (option == "--log") {
      if (!hasValue || value.empty()) return needs("a file");
      line.logPath = value;
      ++i;
    } else if (option == "--format") {
      if (!hasValue) return needs("table, csv or json");
      const std::optional<DumpFormat> format = ParseFormat(value);
      if (!format) return UsageError{"unknown format '" + value + "': table, csv or json"};
      line.format = *format;
      formatGiven = true;
      ++i;
    } else if (option == "--every") {
      if (!hasValue) return needs("seconds");
      line.everySeconds = ParseSeconds(value);
      if (!line.everySeconds) return UsageError{"bad interval '" + value + "': seconds, 0 or more"};
      ++i;
    } else if (option == "--count") {
      if (!hasValue) return needs("a number");
      line.count = ParseCount(value);
      if (!line.count) return UsageError{"bad count '" + value + "': a whole number, 1 or more"};
      ++i;
    } else {
      return UsageError{"unknown option '" + std::string(option) + "'"};
    }
  }
  const bool dump = line.mode == CommandLine::Mode::Dump;
  if (!dump && (formatGiven || line.everySeconds || line.count)) {
    return UsageError{"--format, --every and --count go with --dump"};
  }
  if (dump && !line.logPath.empty()) return UsageError{"--log goes with the interactive tool, not --dump"};
  if (line.count && !line.everySeconds) return UsageError{"--count goes with --every"};
  for (; i < argc; ++i) {
    if (!line.port.empty()) line.port += ' ';
    line.port += argv[i];
  }
  return line;
}
