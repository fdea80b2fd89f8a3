/*
 * Turns the option text of a port name into a SimOptions, and makes the help text from the same
 * table of options, so the two list the same names. ParseSimOptions cuts the text at commas and
 * hands each value to the function its table entry holds, which checks it and changes the options.
 * Items take effect from left to right, so an option that changes a supply works only after the
 * supply= that adds it. The first bad item ends the parse with a message and no options.
 * PortOptionsError runs the same parse just for that message.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "sim/SimModels.h"

namespace {

// Only spaces and tabs go, from both ends; blanks inside stay. The result is a view into the
// caller's text, empty when the text is all blanks.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be the number: "12x" is refused because the conversion stops at the x,
// before the end. A leading space or plus sign fails too, as does a number too large for T, and a
// minus sign when T is unsigned. After a refusal `value` may still have changed ("12x" leaves 12
// in it), so callers use it only on true.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

// One or two hexadecimal digits, with or without 0x: "A" gives 10 and "0xA0" gives 160, while "0x"
// alone and "0A0" are refused. On failure `value` is left as it was.
bool ParseHexByte(std::string_view text, std::uint8_t& value) {
  // std::from_chars does not know the prefix in base 16 and would stop at the x, so it is cut off
  // first.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  unsigned parsed = 0;
  // The length limit keeps the parsed number at 0xFF or less, so the cast below loses nothing.
  if (text.size() > 2 || !ParseNumber(text, parsed, 16)) return false;
  value = static_cast<std::uint8_t>(parsed);
  return true;
}

// Whole microseconds, 0 to a second.
bool ParseMicroseconds(std::string_view text, std::chrono::nanoseconds& value) {
  std::uint32_t micros = 0;
  if (!ParseNumber(text, micros) || micros > 1'000'000) return false;
  value = std::chrono::microseconds(micros);
  return true;
}

// One option: its name, the placeholder of its value (empty for a flag), its
// help text (continuation lines after '\n'), and what it does to the options;
// false when the value is bad.
struct Option {
  std::string_view name;
  std::string_view value;
  std::string_view help;
  // A plain function pointer, so the table can be a compile-time constant; the lambdas in it
  // therefore capture nothing. Many flags return the assignment itself, as in `return o.burst =
  // true`, which both sets the flag and reports success.
  bool (*apply)(SimOptions& options, std::string_view value);
  // ParseSimOptions refuses such an option on another bus before it calls `apply`, and the help
  // marks it with a star.
  bool supplyOnly = false;  // only for the simulated supply, not over a kernel I2C bus
};

// Fractions are allowed: "0.25" gives 250,000,000 nanoseconds. What is left over below a
// nanosecond is cut off. `value` is set only on success.
bool ParseSeconds(std::string_view text, std::optional<std::chrono::nanoseconds>& value) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  // Written as !(seconds >= 0) so that "nan", which from_chars accepts, is refused along with
  // negative numbers; the upper limit refuses "inf". A million seconds is 10^15 nanoseconds, well
  // within 64 bits.
  if (text.empty() || ec != std::errc() || ptr != end || !(seconds >= 0) || seconds > 1e6) return false;
  value = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
  return true;
}

bool ParseSupplyAddress(std::string_view text, std::uint8_t& address) {
  // Bit 0 of an 8-bit address tells a read from a write, so a supply's own address has it clear:
  // A2 is taken, A3 refused. `address` has been written by the time an odd one is refused.
  return ParseHexByte(text, address) && (address & 1) == 0;
}

// Whether "XX[:P]" names an address that has a supply already.
bool RepeatsASupply(const SimOptions& options, std::string_view text) {
  std::uint8_t address = 0;
  // A malformed address counts as no repeat, so that it is reported as a bad value and not as a
  // second supply.
  if (!ParseSupplyAddress(text.substr(0, text.find(':')), address)) return false;
  return std::any_of(options.supplies.begin(), options.supplies.end(),
                     [&](const SimSupplyPlace& place) { return place.address == address; });
}

// "XX", "XX:P", "XX:MODEL" or "XX:P:MODEL": an even 8-bit address, 1 to 3
// pages, a model of sim/SimModels.h.
bool ParseSupplyPlace(std::string_view text, SimOptions& options) {
  SimSupplyPlace place;
  std::size_t colon = text.find(':');
  if (!ParseSupplyAddress(text.substr(0, colon), place.address)) return false;
  std::optional<int> pages;
  const SimModel* model = nullptr;
  // Each pass takes the part between two colons. For "A2:2:qvr2" the first pass reads "2" as the
  // page count and the second finds the model; the search for a further colon then fails, which
  // ends the loop.
  while (colon != std::string_view::npos) {
    const std::size_t next = text.find(':', colon + 1);
    const std::string_view part = text.substr(colon + 1, next == std::string_view::npos ? next : next - colon - 1);
    int number = 0;
    // A number counts only before the model and only once, so "A2:qvr2:2" and "A2:1:2" are
    // refused. The empty part after a trailing colon, as in "A2:", is neither a number nor a model
    // and is refused as well.
    if (!pages && !model && ParseNumber(part, number)) {
      if (number < 1 || number > 3) return false;
      pages = number;
    } else if (!model && SimModelNamed(part) != nullptr) {
      model = SimModelNamed(part);
    } else {
      return false;
    }
    colon = next;
  }
  if (model == nullptr) model = &BuiltInSimModel();
  place.model = model->name;
  // The model's mode is only the starting value: a later vout-mode option overwrites it in this
  // place.
  place.voutMode = model->voutMode;
  // A count in the text wins over the model's own: "A2:qvr2" gets 2 pages and "A2:1:qvr2" gets 1,
  // while a plain "A2" gets 0 and so does not know PAGE.
  place.pages = pages.value_or(model->defaultPages);
  // Addresses stay unique in the list, so the later options that look a supply up by address have
  // just one to find. ParseSimOptions makes the same test beforehand, to give its own message.
  if (RepeatsASupply(options, text)) return false;
  options.supplies.push_back(place);
  return true;
}

// "KIND:SECONDS[:XX]": a condition raised that long after the start, on the
// supply at XX or on every one.
bool ParseRaise(std::string_view text, SimOptions& options) {
  struct Named {
    std::string_view name;
    SimCondition condition;
  };
  constexpr std::array<Named, 8> Conditions{{{"ov-warn", SimCondition::OvWarn},
                                             {"ov-fault", SimCondition::OvFault},
                                             {"uv-warn", SimCondition::UvWarn},
                                             {"uv-fault", SimCondition::UvFault},
                                             {"oc-warn", SimCondition::OcWarn},
                                             {"oc-fault", SimCondition::OcFault},
                                             {"ot-warn", SimCondition::OtWarn},
                                             {"ot-fault", SimCondition::OtFault}}};
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  const auto named = std::find_if(Conditions.begin(), Conditions.end(),
                                  [&](const Named& n) { return n.name == text.substr(0, first); });
  std::optional<std::chrono::nanoseconds> after;
  SimRaise raise;
  // Without a second colon the length worked out here is huge, and substr cuts it at the end of
  // the text: "ot-warn:5" still gives "5". The name is tested here too, before `named` is
  // dereferenced below.
  if (named == Conditions.end() || !ParseSeconds(text.substr(first + 1, second - first - 1), after)) return false;
  if (second != std::string_view::npos) {
    std::uint8_t address = 0;
    if (!ParseSupplyAddress(text.substr(second + 1), address)) return false;
    // Left unset, the address means every supply. It is not looked up among the supplies, so
    // raise= may stand before the supply= it speaks of, unlike lax-page= or pec=.
    raise.address = address;
  }
  raise.condition = named->condition;
  raise.after = *after;
  options.raises.push_back(raise);
  return true;
}

// "XX": the supply at XX, given before with supply=, has lax pages.
bool ParseLaxPage(std::string_view text, SimOptions& options) {
  std::uint8_t address = 0;
  if (!ParseSupplyAddress(text, address)) return false;
  for (SimSupplyPlace& place : options.supplies) {
    if (place.address == address) return place.laxPages = true;
  }
  // An address with no supply so far is refused, which the user sees as a bad value; lax-page=A2
  // has to follow supply=A2.
  return false;
}

// "XX:MM": the supply at XX, given before with supply=, declares VOUT_MODE MM
// (hexadecimal; not a reserved mode, 80 and up).
bool ParseSupplyVoutMode(std::string_view text, SimOptions& options) {
  const std::size_t colon = text.find(':');
  std::uint8_t address = 0;
  std::uint8_t mode = 0;
  // Everything is checked before the search, so a bad mode leaves the supply as it was. The test
  // for a missing colon comes first because colon + 1 would then wrap to 0 and take the whole text
  // as the mode.
  if (colon == std::string_view::npos || !ParseSupplyAddress(text.substr(0, colon), address) ||
      !ParseHexByte(text.substr(colon + 1), mode) || mode >= 0x80) {
    return false;
  }
  for (SimSupplyPlace& place : options.supplies) {
    if (place.address == address) {
      place.voutMode = mode;
      return true;
    }
  }
  return false;
}

// The place of the supply at the address `text` begins with, given before
// with supply=; null when there is none.
SimSupplyPlace* SupplyAt(std::string_view text, SimOptions& options) {
  std::uint8_t address = 0;
  if (!ParseSupplyAddress(text, address)) return nullptr;
  for (SimSupplyPlace& place : options.supplies) {
    // This points into the vector of supplies, so it holds only until another supply is added,
    // which may move them. The callers use it at once and do not keep it.
    if (place.address == address) return &place;
  }
  return nullptr;
}

// "XX:N": the supply at XX, given before with supply=, sends every Nth PEC
// wrong (N 1 to 1000000).
bool ParsePecCorrupt(std::string_view text, SimOptions& options) {
  const std::size_t colon = text.find(':');
  std::uint32_t every = 0;
  // Zero is refused because to SimDevice a count of 0 means that no PEC is corrupted, so the
  // option would do nothing. With "A2:3" the supply at A2 sends its 3rd, 6th and 9th PEC wrong,
  // and so on.
  if (colon == std::string_view::npos || !ParseNumber(text.substr(colon + 1), every) || every == 0 ||
      every > 1'000'000) {
    return false;
  }
  SimSupplyPlace* place = SupplyAt(text.substr(0, colon), options);
  if (place == nullptr) return false;
  place->pecCorruptEvery = every;
  return true;
}

// clang-format off
constexpr std::array<Option, 28> Options{{
    {"supply", "XX[:P][:MODEL]", "a supply at the 8-bit address XX (hexadecimal, even); with :P it has\n"
                         "P pages (1 to 3: rails of 12 V, 5 V and 3.3 V) selected with PAGE, else\n"
                         "it does not know PAGE; may be repeated (the first replaces the one at AA);\n"
                         "MODEL another device: qhs48 (48 V hot-swap controller, direct format),\n"
                         "qvr2 (two VID rails, 1.2 V and 0.9 V), qps300 (5 V supply, VOUT exponent\n"
                         "-12, wants PEC), qhs24 (24 V hot-swap controller that no description\n"
                         "names, direct format: pmbusmon --query learns it); qps600 is the\n"
                         "built-in supply",
     [](SimOptions& o, std::string_view v) { return ParseSupplyPlace(v, o); }, true},
    {"lax-page", "XX", "the supply at XX (given with supply= before) keeps any PAGE: on a page it\n"
                       "lacks it reads FF in every byte, and FF means all pages (writes reach\n"
                       "every rail, reads answer from page 0); may be repeated",
     [](SimOptions& o, std::string_view v) { return ParseLaxPage(v, o); }, true},
    {"vout-mode", "XX:MM", "the supply at XX (given with supply= before) declares VOUT_MODE MM\n"
                           "(hexadecimal) and keeps its VOUT registers in it: 00-1F linear, the\n"
                           "exponent in two's complement (14: 2^-12 V), 60 IEEE half, 40 direct\n"
                           "(1 V a unit), 21-25 VID (VR11, VR12, VR13, IMVP9, AMD 6.25 mV: for\n"
                           "rails within the table); by default 16 (linear, 2^-10 V); may be\n"
                           "repeated",
     [](SimOptions& o, std::string_view v) { return ParseSupplyVoutMode(v, o); }, true},
    {"pec", "XX", "the supply at XX (given with supply= before) requires PEC: a write\n"
                  "without it or with a wrong one is dropped and sets STATUS_CML's PEC bit\n"
                  "(20), and CAPABILITY says PEC (B0); every supply takes a right PEC after\n"
                  "a write and sends one when read a byte past its data; may be repeated",
     [](SimOptions& o, std::string_view v) {
       SimSupplyPlace* place = SupplyAt(v, o);
       // The null test guards the assignment, and the assignment's own value, true, is the result.
       return place != nullptr && (place->pecRequired = true);
     }, true},
    {"no-query", "XX", "the supply at XX (given with supply= before) refuses QUERY and\n"
                       "COEFFICIENTS at their command code and latches STATUS_CML's invalid\n"
                       "command bit (80), as a device that lacks them; may be repeated",
     [](SimOptions& o, std::string_view v) {
       SimSupplyPlace* place = SupplyAt(v, o);
       return place != nullptr && (place->refusesQuery = true);
     }, true},
    {"pec-corrupt", "XX:N", "the supply at XX (given with supply= before) sends every Nth PEC\n"
                            "wrong (N 1 to 1000000)",
     [](SimOptions& o, std::string_view v) { return ParsePecCorrupt(v, o); }, true},
    {"nodevice", "", "no device on the bus: every byte is not acknowledged",
     [](SimOptions& o, std::string_view) { return o.noDevice = true; }, true},
    {"nack-cmd", "XX", "the command byte XX (hexadecimal) is not acknowledged; may be repeated",
     [](SimOptions& o, std::string_view v) {
       std::uint8_t code = 0;
       if (!ParseHexByte(v, code)) return false;
       o.nackCommands.set(code);
       return true;
     }, true},
    {"hang-cmd", "XX", "the adapter hangs when a transaction writes the command byte XX: no\n"
                       "answer from then on to the end of that transaction; may be repeated",
     [](SimOptions& o, std::string_view v) {
       std::uint8_t code = 0;
       if (!ParseHexByte(v, code)) return false;
       o.hangCommands.set(code);
       return true;
     }, true},
    {"nack-data", "", "the data bytes of writes are not acknowledged",
     [](SimOptions& o, std::string_view) { return o.nackData = true; }, true},
    {"nack-read", "", "the read address after a repeated start is not acknowledged",
     [](SimOptions& o, std::string_view) { return o.nackReadAddress = true; }, true},
    {"silent", "", "the adapter answers nothing at all",
     [](SimOptions& o, std::string_view) { return o.silent = true; }},
    {"delay-us", "N", "N microseconds a character, both ways (0 to 1000000)",
     [](SimOptions& o, std::string_view v) { return ParseMicroseconds(v, o.characterDelay); }},
    {"baud", "", "commands and replies at the pace of a 57600-baud line, about 174 us\na character "
                 "(the simulator's default)",
     [](SimOptions& o, std::string_view) { o.characterDelay = LineCharacterTime; return true; }},
    {"paced", "", "the same as baud",
     [](SimOptions& o, std::string_view) { o.characterDelay = LineCharacterTime; return true; }},
    {"fast", "", "instant replies, no pacing",
     [](SimOptions& o, std::string_view) { o.characterDelay = {}; return true; }},
    {"turnaround-us", "N", "with pacing: a reply starts N microseconds after the command that\n"
                           "asked for it is in, as from an adapter busy on its I2C bus (0 to 1000000)",
     [](SimOptions& o, std::string_view v) { return ParseMicroseconds(v, o.turnaround); }},
    {"burst", "", "with pacing: a reply goes out whole when its last character is due,\n"
                  "as from a UART's FIFO or a USB adapter, not one character at a time",
     [](SimOptions& o, std::string_view) { return o.burst = true; }},
    {"garbage", "", "random bytes outside the protocol mixed into replies",
     [](SimOptions& o, std::string_view) { return o.garbage = true; }},
    {"hostile", "", "texts and replies carrying terminal escape sequences, C1 codes and\n"
                    "broken UTF-8",
     [](SimOptions& o, std::string_view) { return o.hostile = true; }},
    {"hostile-texts", "", "only the supply's texts are hostile (and hold commas, quotes and\n"
                          "line ends); the adapter's replies stay honest",
     [](SimOptions& o, std::string_view) { return o.hostileTexts = true; }, true},
    {"frozen", "", "the supply's time stands still: living values never change (writes\n"
                   "still take effect, but the output does not move to a new setting)",
     [](SimOptions& o, std::string_view) { return o.frozen = true; }, true},
    {"seed", "N", "seed of the living values and of garbage and hostile replies (default 1)",
     [](SimOptions& o, std::string_view v) { return ParseNumber(v, o.seed); }},
    {"log", "PATH", "append every byte received from the tool, escaped, to PATH",
     [](SimOptions& o, std::string_view v) {
       // "log=" does carry a value, an empty one, so it passes the parser's test for a missing
       // value and has to be refused here.
       if (v.empty()) return false;
       o.logPath = std::string(v);
       return true;
     }},
    {"mute-after", "XX:S", "the supply at XX stops answering S seconds after the start, as if taken\n"
                           "off the bus; the others go on",
     [](SimOptions& o, std::string_view v) {
       const std::size_t colon = v.find(':');
       std::uint8_t address = 0;
       std::optional<std::chrono::nanoseconds> after;
       if (colon == std::string_view::npos || !ParseHexByte(v.substr(0, colon), address) || (address & 1) != 0 ||
           !ParseSeconds(v.substr(colon + 1), after)) {
         return false;
       }
       // Set only after both halves have parsed. There is room for one address and one time, so a
       // second mute-after replaces the first. The address need not belong to a supply given
       // before.
       o.muteAddress = address;
       o.muteAfter = *after;
       return true;
     }, true},
    {"raise", "KIND:S[:XX]", "S seconds after the start the supply at XX (every supply without :XX)\n"
                              "goes past a limit and stays there: KIND ov-warn, ov-fault, uv-warn,\n"
                              "uv-fault (the output voltage), oc-warn, oc-fault (the output current),\n"
                              "ot-warn, ot-fault (the temperature); may be repeated",
     [](SimOptions& o, std::string_view v) { return ParseRaise(v, o); }, true},
    {"unplug-after", "S", "pmbus-adapter-sim: unplug S seconds after the start (as SIGUSR1 does)",
     [](SimOptions& o, std::string_view v) { return ParseSeconds(v, o.unplugAfter); }},
    {"replug-after", "S", "pmbus-adapter-sim: plug in again S seconds after an unplug",
     [](SimOptions& o, std::string_view v) { return ParseSeconds(v, o.replugAfter); }},
}};
// clang-format on

const Option* FindOption(std::string_view name) {
  for (const Option& option : Options) {
    // Names match exactly and in lower case only. An item such as "=5" has an empty name, which
    // matches nothing and ends as an unknown option.
    if (option.name == name) return &option;
  }
  return nullptr;
}

constexpr std::size_t HelpColumn = 16;  // where the help texts start

std::string MakeHelpText() {
  std::string text =
      "Simulator options (port \"sim\" or \"sim:OPTION,OPTION=VALUE,...\"). Replies are paced\n"
      "at 57600 baud unless fast; options marked * are for the simulated supply only:\n";
  for (const Option& option : Options) {
    std::string head(option.supplyOnly ? "* " : "  ");
    head += option.name;
    if (!option.value.empty()) head += "=" + std::string(option.value);
    // Pads the head to the help column, or by one space when it is too long for it: "  fast" is
    // filled up to 16 characters, while "* supply=XX[:P][:MODEL]" has 23 and becomes 24, so its
    // help starts further right.
    head.resize(std::max(head.size() + 1, HelpColumn), ' ');
    text += head;
    // Copied character by character so that each continuation line gets its indent right after the
    // line end.
    for (const char c : option.help) {
      text += c;
      if (c == '\n') text += std::string(HelpColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace

// Empty text is valid and gives the defaults for the bus. `error` is written only on failure, and
// since the options are built in a local, what earlier items set is dropped with them.
std::optional<SimOptions> ParseSimOptions(std::string_view text, std::string& error, AdapterBusKind bus) {
  SimOptions options;
  // A kernel bus takes its own time; pacing is asked for.
  if (bus == AdapterBusKind::I2c) options.characterDelay = {};
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // The last item is handled apart: npos + 1 wraps to 0, so substr would give the same text
    // again and the loop would not end.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Doubled and trailing commas are passed over, so "fast,,burst," is the same as "fast,burst".
    if (item.empty()) continue;

    // Only the first equals sign splits, so "log=a=b" logs to the path a=b. A comma cannot be part
    // of a value, as the items were cut there already.
    const std::size_t equals = item.find('=');
    const std::string_view name = Trim(item.substr(0, equals));
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? Trim(item.substr(equals + 1)) : std::string_view();
    const Option* option = FindOption(name);
    if (option == nullptr) {
      error = "unknown simulator option '" + std::string(name) + "'";
      return std::nullopt;
    }
    // Any equals sign counts as a value, even with nothing after it, so "fast=" is refused as
    // well.
    if (option->value.empty() && hasValue) {
      error = "simulator option '" + std::string(name) + "' takes no value";
      return std::nullopt;
    }
    if (!option->value.empty() && !hasValue) {
      error = "simulator option '" + std::string(name) + "' needs a value";
      return std::nullopt;
    }
    if (option->supplyOnly && bus != AdapterBusKind::Sim) {
      error = "simulator option '" + std::string(name) + "' is for the simulated supply only";
      return std::nullopt;
    }
    // Asked before `apply`, whose false could only be reported as a bad value.
    if (name == "supply" && RepeatsASupply(options, value)) {
      error = "simulator option 'supply=" + std::string(value) + "' repeats the supply at " +
              std::string(value.substr(0, value.find(':'))) + ": one supply an address";
      return std::nullopt;
    }
    if (!option->apply(options, value)) {
      error = "bad value '" + std::string(value) + "' for simulator option '" + std::string(name) + "'";
      return std::nullopt;
    }
  }
  return options;
}

// An empty result and no result differ: "sim" is a simulated port without options, while a name
// such as "simple" is not one at all. The view points into `portName` and lasts no longer than it
// does.
std::optional<std::string_view> SimOptionTextOf(std::string_view portName) {
  if (portName == "sim") return std::string_view{};
  if (portName.starts_with("sim:")) return portName.substr(4);
  return std::nullopt;
}

std::optional<std::string> PortOptionsError(std::string_view portName) {
  std::optional<std::string_view> text = SimOptionTextOf(portName);
  AdapterBusKind bus = AdapterBusKind::Sim;
  if (!text && portName.starts_with("i2c:")) {
    // The device's path ends at the first comma and the options follow: "i2c:/dev/i2c-1,fast"
    // leaves "fast". Without a comma the text is empty, which parses without error.
    const std::size_t comma = portName.find(',');
    text = comma == std::string_view::npos ? std::string_view() : portName.substr(comma + 1);
    bus = AdapterBusKind::I2c;
  }
  // No error is also the answer for a port that is neither kind, since it has no simulator options
  // to check.
  if (!text) return std::nullopt;
  std::string error;
  if (ParseSimOptions(*text, error, bus)) return std::nullopt;
  return error;
}

std::string_view SimHelpText() {
  // Built on the first call and kept, so the returned view stays valid after the function returns.
  static const std::string text = MakeHelpText();
  return text;
}
