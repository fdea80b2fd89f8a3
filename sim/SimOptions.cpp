#include "sim/SimOptions.h"

#include <charconv>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

bool ParseHexByte(std::string_view text, std::uint8_t& value) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  unsigned parsed = 0;
  if (text.size() > 2 || !ParseNumber(text, parsed, 16)) return false;
  value = static_cast<std::uint8_t>(parsed);
  return true;
}

}  // namespace

std::optional<SimOptions> ParseSimOptions(std::string_view text, std::string& error) {
  SimOptions options;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;

    const std::size_t equals = item.find('=');
    const std::string_view name = Trim(item.substr(0, equals));
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? Trim(item.substr(equals + 1)) : std::string_view();
    auto fail = [&](std::string message) {
      error = std::move(message);
      return std::nullopt;
    };

    bool* flag = nullptr;
    if (name == "nodevice") flag = &options.noDevice;
    else if (name == "nack-data") flag = &options.nackData;
    else if (name == "nack-read") flag = &options.nackReadAddress;
    else if (name == "silent") flag = &options.silent;
    else if (name == "garbage") flag = &options.garbage;
    else if (name == "hostile") flag = &options.hostile;
    else if (name == "frozen") flag = &options.frozen;
    else if (name == "burst") flag = &options.burst;
    if (flag != nullptr) {
      if (hasValue) return fail("simulator option '" + std::string(name) + "' takes no value");
      *flag = true;
      continue;
    }
    if (name == "baud" || name == "paced") {
      if (hasValue) return fail("simulator option '" + std::string(name) + "' takes no value");
      options.characterDelay = LineCharacterTime;
      continue;
    }

    if (!hasValue) {
      if (name == "nack-cmd" || name == "hang-cmd" || name == "delay-us" || name == "seed" || name == "log") {
        return fail("simulator option '" + std::string(name) + "' needs a value");
      }
      return fail("unknown simulator option '" + std::string(name) + "'");
    }
    auto badValue = [&] {
      return fail("bad value '" + std::string(value) + "' for simulator option '" + std::string(name) + "'");
    };
    if (name == "nack-cmd" || name == "hang-cmd") {
      std::uint8_t code = 0;
      if (!ParseHexByte(value, code)) return badValue();
      (name == "nack-cmd" ? options.nackCommands : options.hangCommands).set(code);
    } else if (name == "delay-us") {
      std::uint32_t micros = 0;
      if (!ParseNumber(value, micros) || micros > 1'000'000) return badValue();
      options.characterDelay = std::chrono::microseconds(micros);
    } else if (name == "seed") {
      if (!ParseNumber(value, options.seed)) return badValue();
    } else if (name == "log") {
      if (value.empty()) return badValue();
      options.logPath = std::string(value);
    } else {
      return fail("unknown simulator option '" + std::string(name) + "'");
    }
  }
  return options;
}

std::string_view SimHelpText() {
  return "Simulator options (port \"sim\" or \"sim:OPTION,OPTION=VALUE,...\"):\n"
         "  nodevice      no device at address AA: every byte is not acknowledged\n"
         "  nack-cmd=XX   the command byte XX (hexadecimal) is not acknowledged; may be repeated\n"
         "  hang-cmd=XX   the adapter hangs when a transaction writes the command byte XX: no\n"
         "                answer from then on to the end of that transaction; may be repeated\n"
         "  nack-data     the data bytes of writes are not acknowledged\n"
         "  nack-read     the read address after a repeated start is not acknowledged\n"
         "  silent        the adapter answers nothing at all\n"
         "  delay-us=N    N microseconds between reply characters (0 to 1000000)\n"
         "  baud, paced   replies at the pace of a 57600-baud line, about 174 us a character\n"
         "  burst         with pacing: a reply goes out whole when its last character is due,\n"
         "                as from a UART's FIFO or a USB adapter, not one character at a time\n"
         "  garbage       random bytes outside the protocol mixed into replies\n"
         "  hostile       texts and replies carrying terminal escape sequences, C1 codes and\n"
         "                broken UTF-8\n"
         "  frozen        the supply's time stands still: living values never change (writes\n"
         "                still take effect, but the output does not move to a new setting)\n"
         "  seed=N        seed of the living values and of garbage and hostile replies (default 1)\n"
         "  log=PATH      append every byte received from the tool, escaped, to PATH\n";
}
