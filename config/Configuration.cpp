/*
 * Saves a device's settings to a golden file, compares a device with such a file, and writes the
 * values of a file or of --set to a device. Names and values are resolved to ConfigurationTarget
 * entries, Start opens a Session on the port, and ReadTargets fetches the present values in the
 * same order as the targets. Apply turns the targets that fail Matches into Change records, --set
 * turns all of its items into them, and WriteChanges commits them in order up to the first
 * failure. Encodings depend on the device's VOUT_MODE, so values resolved before the port opens
 * are resolved again once that mode is known. Helpers that return an optional status use nullopt
 * for "go on".
 */
#include "config/Configuration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "access/Writes.h"
#include "formats/ReadingFormats.h"
#include "platform/SystemError.h"
#include "record/RunLog.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"
#include "session/AdapterStartup.h"
#include "session/ScriptSession.h"

namespace {

using Json = nlohmann::ordered_json;

// A command is sent without data, so it has no value to read, compare or read back.
// IsConfigurationRegister leaves it out, which keeps it out of files; --set takes it without an
// equals sign, and WriteChanges skips the read-back.
bool IsCommandEntry(const RegisterEntry& entry) { return entry.facts.writable && entry.facts.format == KIND_SEND_BYTE; }

// The sizes are compared first because this form of std::equal reads as many characters from `b`
// as `a` has. The casts to unsigned char are needed since std::tolower is undefined for negative
// values other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips blanks only, not tabs. The result is a view into the caller's text, so that text must
// outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A register value's number, for tolerances and JSON; nullopt for Hex registers.
std::optional<double> NumberOf(const RegisterEntry& entry, std::uint32_t value, const DeviceCoding& coding = {}) {
  // Hex digits such as "10" would otherwise be read as the decimal number ten.
  if (IsHexRegister(entry)) return std::nullopt;
  const std::string text = DecodedText(entry, value, coding);
  // The number is taken from the shown text and not from the raw bits, so tolerances and JSON work
  // with the same rounded value the user sees. If strtod consumes nothing, the text is not a
  // number.
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return number;
}

// The shortest fixed-point text of a number (the edit line takes no exponent).
std::string NumberText(double value) {
  // In fixed form the largest double needs 309 digits before the point and the smallest ones a
  // little over 320 after it, so 400 characters hold any finite value. 3300.0 gives "3300" and 0.1
  // gives "0.1".
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// A number where NumberOf finds one, otherwise the shown text, so Hex registers appear in JSON as
// strings.
Json ValueJson(const RegisterEntry& entry, std::uint32_t value, const DeviceCoding& coding) {
  if (const auto number = NumberOf(entry, value, coding)) return *number;
  return DecodedText(entry, value, coding);
}

// A register value in hexadecimal, as --dump shows the raw value.
std::string RawText(const RegisterEntry& entry, std::uint32_t value) {
  char text[16];
  // The width follows the register and not the value: 26 is "1A" for a byte register and "001A"
  // for a word register.
  std::snprintf(text, sizeof text, IsWordFormat(entry.facts.format) ? "%04X" : "%02X", value);
  return text;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Zero or less means that the register has no place in a file, and then messages carry no prefix.
std::string LinePrefix(int line) { return line > 0 ? "line " + std::to_string(line) + ": " : std::string(); }

std::string AddressText(std::uint8_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", address);
  return text;
}

// A session on the port, without a terminal.
struct Session {
  // Must stay declared before `monitor`: members are initialised in the order of declaration and
  // the monitor is built from the view. A port failure shows up in `view.failure`, which callers
  // test after bus traffic and before they trust a result.
  ScriptView view;
  Monitor monitor{view};
  std::string port;
};

// A register's value from the device; nullopt when the read failed.
std::optional<std::uint32_t> ReadValue(Session& session, const RegisterEntry& entry, bool& addressFailed) {
  const Reading reading = PollEntry(session.monitor, entry);
  // Set on each call, whatever the outcome, so a caller can reuse the flag. It separates a device
  // that does not answer at its address from one that answers but fails a single read.
  addressFailed = reading.kind == Reading::Kind::Failed && reading.failure == ReadFailure::Address;
  // Value() is asked for only when the reading holds a value; a text or a failed reading gives
  // nullopt.
  if (reading.kind != Reading::Kind::Value || ReadingFailed(reading)) return std::nullopt;
  return reading.Value();
}

// The device's values of `targets`, in their order. nullopt and the exit
// status (told on `err`) when the port failed, the device is not there or a
// read failed.
std::optional<int> ReadTargets(Session& session, const std::vector<ConfigurationTarget>& targets,
                               std::vector<std::uint32_t>& values, std::ostream& err) {
  values.clear();
  std::vector<std::string> failed;
  int addressFailures = 0;
  for (const ConfigurationTarget& target : targets) {
    const RegisterEntry& entry = RegisterTable[target.index];
    bool addressFailed = false;
    const auto value = ReadValue(session, entry, addressFailed);
    // A dead port ends the loop at once, as the remaining reads would have nothing to talk to. A
    // register that fails is only collected, so that one message can name them all.
    if (session.view.failure) {
      ReportPortFailure(err, session.port, *session.view.failure);
      return ScriptPortFailed;
    }
    if (!value) failed.emplace_back(entry.name);
    addressFailures += addressFailed ? 1 : 0;
    // The 0 for a failed read is a filler that keeps `values` index for index with `targets`. It
    // does not reach a caller as data, since a failed read makes the function return a status
    // below.
    values.push_back(value.value_or(0));
  }
  // Only when the address failed for each target is the device called absent; if even one got
  // further, the failures are listed by name. Without the empty test, 0 == 0 would report a
  // missing device for an empty list.
  if (!targets.empty() && addressFailures == static_cast<int>(targets.size())) {
    err << "pmbusmon: no device answered at address " << AddressText(session.monitor.DeviceAddress) << " on "
        << session.port << "\n";
    return ConfigurationNoDevice;
  }
  if (!failed.empty()) {
    err << "pmbusmon: could not read:";
    for (const std::string& name : failed) err << ' ' << Quoted(name);
    err << "\n";
    return ConfigurationDiffers;
  }
  return std::nullopt;
}

// Opens the session on the command's target: the port, the device and its
// page. A page named is selected at once, so that a device without it is one
// refusal before anything is read or written.
std::optional<int> Start(Session& session, const ConfigurationSettings& settings, std::uint8_t address,
                         std::optional<std::uint8_t> page, std::ostream& err) {
  session.port = settings.target.PortName();
  // Address, page and model description are put on the monitor before the session starts, so that
  // nothing is sent for another device or page.
  session.monitor.DeviceAddress = address;
  session.monitor.Page = page;
  settings.target.Describe(session.monitor);
  if (const auto status = StartScriptSession(session.monitor, session.view, session.port, err)) return status;
  // Without a page PAGE is not selected here, and the device stays on whichever page it is.
  if (!page) return std::nullopt;
  const PageSelection selection = SelectPage(session.monitor);
  // Looked at before the selection's result: when the port has failed, that result says nothing
  // about the device.
  if (session.view.failure) {
    ReportPortFailure(err, session.port, *session.view.failure);
    return ScriptPortFailed;
  }
  if (selection == PageSelection::NoSuchPage) {
    err << "pmbusmon: device " << AddressText(address) << " has no page " << int{*page} << ": PAGE refused\n";
    return ConfigurationRefused;
  }
  return std::nullopt;
}

// The text is a key as well as a message: RunCompare and RunApply compare two of them to see
// whether the file's place is the target. The address and the page must therefore both stay in it.
// Examples are "device AA page 1" and "device AA (no page)".
std::string PlaceText(std::uint8_t address, std::optional<int> page) {
  return "device " + AddressText(address) + (page ? " page " + std::to_string(*page) : std::string(" (no page)"));
}

// A file read, checked and resolved; nullopt and the exit status (told on
// `err`) when it is refused.
struct LoadedFile {
  GoldenDevice device;
  std::vector<ConfigurationTarget> targets;  // in the table's order
};

// Values are resolved in `coding`; `notes` tells of values a
// register cannot hold exactly.
std::optional<int> Load(const std::string& path, LoadedFile& loaded, std::ostream& err, const DeviceCoding& coding = {},
                        bool notes = true) {
  // ResolveForDevice loads into the same object a second time, so what the first load left must
  // go; otherwise each register would be found "named twice".
  loaded = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "pmbusmon: cannot read " << path << "\n";
    return ConfigurationRefused;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  std::optional<GoldenFile> file = ParseGoldenFile(text, error);
  // Two refusals share this branch. A file that does not parse has already filled `error`; one
  // that parses but holds no device, or several, gets its text here.
  if (!file || file->devices.size() != 1) {
    if (file) error = "only a file of one device can be used yet";
    err << "pmbusmon: " << path << ": " << error << "\n";
    return ConfigurationRefused;
  }
  loaded.device = std::move(file->devices.front());
  for (const GoldenRegister& reg : loaded.device.registers) {
    ConfigurationTarget target;
    if (!ResolveRegister(reg, target, error, coding)) {
      err << "pmbusmon: " << path << ": " << error << "\n";
      return ConfigurationRefused;
    }
    // Duplicates are found by table index and not by spelling, so a register given once by its
    // table name and once by its PMBus name is refused too. Otherwise two values would compete for
    // one register.
    for (const ConfigurationTarget& other : loaded.targets) {
      if (other.index == target.index) {
        err << "pmbusmon: " << path << ": " << LinePrefix(reg.line) << Quoted(reg.name) << " is named twice\n";
        return ConfigurationRefused;
      }
    }
    // ResolveRegister fills `inexact` only for a value given as a number, which is what lets
    // std::get<double> be used here. The second load passes `notes` as false so that the user is
    // not told twice.
    if (notes && !target.inexact.empty()) {
      err << "pmbusmon: note: " << LinePrefix(reg.line) << Quoted(reg.name) << " cannot hold "
          << NumberText(std::get<double>(reg.value)) << " exactly: it is written and compared as " << target.inexact
          << "\n";
    }
    loaded.targets.push_back(std::move(target));
  }
  // Reading, writing and listing then follow the register table, whatever the order in the file.
  // Indices are unique by now, so the order is fully determined.
  std::sort(loaded.targets.begin(), loaded.targets.end(),
            [](const ConfigurationTarget& a, const ConfigurationTarget& b) { return a.index < b.index; });
  return std::nullopt;
}

// The file resolved again in the VOUT_MODE of the session's device and page,
// when that is not the exponent -10 it was first resolved in.
std::optional<int> ResolveForDevice(Session& session, const std::string& path, LoadedFile& loaded, std::ostream& err) {
  // The coding decides the raw value: with exponent -10, 12 V is 12 * 1024 = 12288 (3000 hex),
  // with -9 it is 6144 (1800 hex). Comparing or writing with the wrong one would be off by a
  // factor of two. A value that fits one mode may not fit another, so this load can still refuse
  // the file. It must run after Start and before ReadTargets' values are compared.
  const DeviceCoding mode = CodingInForce(session.monitor);
  if (mode.IsDefault()) return std::nullopt;
  return Load(path, loaded, err, mode, false);
}

// A file's target: its device and page, unless the command line names others.
std::uint8_t TargetAddress(const ConfigurationSettings& settings, const LoadedFile& loaded) {
  return settings.target.address.value_or(loaded.device.address);
}
// The command line wins over the file. When neither names a page the result is nullopt, and Start
// then selects none.
std::optional<std::uint8_t> TargetPage(const ConfigurationSettings& settings, const LoadedFile& loaded) {
  if (settings.target.page) return settings.target.page;
  if (loaded.device.page) return static_cast<std::uint8_t>(*loaded.device.page);
  return std::nullopt;
}
// Built with PlaceText, so that it can be compared directly with the file's own place.
std::string TargetText(const ConfigurationSettings& settings, const LoadedFile& loaded) {
  const std::optional<std::uint8_t> page = TargetPage(settings, loaded);
  return PlaceText(TargetAddress(settings, loaded), page ? std::optional<int>(*page) : std::nullopt);
}

// Pads but does not cut: a text longer than the width stays whole and pushes the rest of its row
// to the right.
std::string Cell(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void PrintRow(std::ostream& out, std::string_view name, const std::string& a, const std::string& b,
              std::string_view units) {
  out << Cell(std::string(name), 22) << ' ' << Cell(a, 14) << ' ' << Cell(b, 14) << ' ' << units << '\n';
}

// Writes `typed` to `entry` as Enter on the edit line does.
WriteOutcome Write(Session& session, const RegisterEntry& entry, const std::string& typed, RunLog* log) {
  // Goes through CommitEdit, so a value from a file or --set passes the same path as one typed on
  // the screen. The log gets the outcome too, whether or not the write took effect.
  const WriteOutcome outcome = CommitEdit(session.monitor, entry, typed);
  if (log != nullptr) log->Write(entry, typed, outcome);
  return outcome;
}

// Tells a lost adapter from a device that refused. The difference matters to the user: after a
// lost adapter it is unknown whether the last write arrived.
bool Interrupted(const Session& session, const WriteOutcome& outcome) {
  return session.view.failure || outcome.result == WriteResult::NoAdapter || outcome.trouble == LinkTrouble::PortFailed;
}

// `target` is borrowed. The vector or variable it points into must outlive the change and must not
// be resized or reordered meanwhile.
struct Change {
  const ConfigurationTarget* target;
  // The device's value before the write, shown by the dry run; WriteChanges does not use it.
  std::uint32_t now;
};

// Writes the changes in order, reading each register back. The exit status;
// the registers written are told on `out` as they go.
int WriteChanges(Session& session, const std::vector<Change>& changes, RunLog* log, std::ostream& out,
                 std::ostream& err) {
  std::vector<std::string> written;
  // Nothing is rolled back after a failure, so each stop lists what has already changed on the
  // device.
  auto tellWritten = [&] {
    err << "pmbusmon: written before that:";
    if (written.empty()) err << " nothing";
    for (const std::string& name : written) err << ' ' << Quoted(name);
    err << "\n";
  };
  for (const Change& change : changes) {
    const RegisterEntry& entry = RegisterTable[change.target->index];
    const WriteOutcome outcome = Write(session, entry, change.target->typed, log);
    // Tested before the refusal below, whose message says the register was not written; that
    // cannot be claimed once the adapter is gone.
    if (Interrupted(session, outcome)) {
      err << "pmbusmon: the adapter went away while writing " << Quoted(entry.name)
          << " (it may or may not have been written); stopped\n";
      tellWritten();
      return ScriptPortFailed;
    }
    // Any link trouble stops the run, even if the write seems to have taken effect, because later
    // registers may depend on this one.
    if (!outcome.handled || !outcome.TookEffect() || outcome.trouble != LinkTrouble::None) {
      err << "pmbusmon: " << Quoted(entry.name)
          << " was not written (the device refused it or its reply went wrong); stopped\n";
      tellWritten();
      return ConfigurationDiffers;
    }
    if (IsCommandEntry(entry)) {
      out << "sent " << entry.name << "\n";
      written.emplace_back(entry.name);
      continue;
    }
    bool addressFailed = false;
    const auto back = ReadValue(session, entry, addressFailed);
    if (session.view.failure) {
      err << "pmbusmon: the adapter went away reading " << Quoted(entry.name) << " back; stopped\n";
      // The write itself had succeeded and only its check failed, so the register belongs in the
      // list of what was written.
      written.emplace_back(entry.name);
      tellWritten();
      return ScriptPortFailed;
    }
    // Either encoding of the wanted value is accepted: `raw` as the file keeps it, or `written` as
    // the typed text encodes. A tolerance plays no part here, since a value just written should
    // come back as it was sent.
    if (!back || (*back != change.target->raw && *back != change.target->written)) {
      err << "pmbusmon: " << Quoted(entry.name) << " reads back "
          << (back ? DecodedText(entry, *back, change.target->coding) : std::string("nothing (the read failed)"))
          << ", not " << DecodedText(entry, change.target->raw, change.target->coding) << "; stopped\n";
      if (log != nullptr) log->Event(std::string(entry.name) + ": read back differs");
      written.emplace_back(entry.name);
      tellWritten();
      return ConfigurationDiffers;
    }
    written.emplace_back(entry.name);
    out << "wrote " << entry.name << " = " << DecodedText(entry, *back, change.target->coding)
        << (entry.units[0] ? " " : "") << entry.units << "\n";
  }
  // An empty list ends here as well, which is how RunApply can go on to store when no register
  // differed.
  return ConfigurationSame;
}

// nullopt means either that no log was asked for or that opening it failed; `failed` tells the two
// apart, and callers must test it before going on.
std::optional<RunLog> OpenLog(const ConfigurationSettings& settings, std::ostream& err, bool& failed) {
  failed = false;
  if (settings.logPath.empty()) return std::nullopt;
  std::string error;
  std::optional<RunLog> log = RunLog::Open(settings.logPath, error);
  if (!log) {
    err << "pmbusmon: cannot open the log: " << error << "\n";
    failed = true;
  }
  return log;
}

// A log that could not be written turns a success into 1. A status that already reports a problem
// is kept, as it says more about the device.
int LogStatus(const std::optional<RunLog>& log, int status, std::ostream& err) {
  if (log && !log->Error().empty()) {
    err << "pmbusmon: the log could not be written: " << log->Error() << "\n";
    if (status == 0) return 1;
  }
  return status;
}

}  // namespace

// The registers a golden file may set: writable, polled, and of a byte or word value. Block texts
// are left out and saved as the device's identity instead. Callers dereference `facts.command` of
// an accepted entry without a test, so any entry let through here must have a command code.
bool IsConfigurationRegister(const RegisterEntry& entry) {
  const RegisterKind format = entry.facts.format;
  return entry.facts.writable && !entry.facts.block && IsPolled(entry.kind) && format != KIND_PROCESS_CALL &&
         format != KIND_SEND_BYTE && format != KIND_DEVICE_ADDRESS && format != KIND_ALERT_RESPONSE;
}

// Wraps the value in a made-up Reading so that PlainValue formats it exactly as it would one from
// the device. The bytes of a word are swapped for that: 1234 hex goes in as 3412 hex. For a byte
// register the bits above the low eight are dropped.
std::string DecodedText(const RegisterEntry& entry, std::uint32_t value, const DeviceCoding& coding) {
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = entry.facts.format;
  reading.voutMode = coding.vout;
  reading.sensor = coding.SensorOf(entry);
  // A reading holds a word as the reply carries it, low byte first.
  reading.raw = IsWordFormat(entry.facts.format) ? (((value & 0xFF) << 8) | ((value >> 8) & 0xFF)) : (value & 0xFF);
  return PlainValue(entry, reading);
}

bool IsHexRegister(const RegisterEntry& entry) {
  const RegisterKind format = entry.facts.format;
  return format == KIND_BYTE_HEX || format == KIND_WORD_HEX;
}

// Parses the text as operator input and then encodes it. nullopt covers both a text that is no
// value for the register and a value its format cannot encode. The final mask keeps 16 bits for a
// word and 8 for a byte, so the result can be compared directly with a value read.
std::optional<std::uint32_t> EncodeTyped(const RegisterEntry& entry, std::string_view typed,
                                         const DeviceCoding& coding) {
  // A copy, because the parser takes a C string and a string_view need not end in a null
  // character.
  const std::string text(typed);
  const OperatorValue value =
      ParseOperatorValue(entry.facts.format, text.c_str(), entry.units, coding.vout, coding.SensorOf(entry));
  if (!value.valid) return std::nullopt;
  const EncodedValue encoded = EncodeRegisterValue(entry.facts.format, value, coding.vout, coding.SensorOf(entry));
  if (encoded.count == 0) return std::nullopt;
  return static_cast<std::uint32_t>(encoded.raw) & (encoded.count == 2 ? 0xFFFFu : 0xFFu);
}

// Two passes over the table, so that a table name wins over a PMBus name wherever the two stand.
// The second pass accepts writable entries only: a read-only register asked for by its PMBus name
// is therefore "unknown", while by its table name it is found and the caller can call it
// read-only.
int EntryByName(std::string_view name) {
  name = Trimmed(name);
  for (int i = 0; i < RegisterCount; ++i) {
    if (SameLetters(RegisterTable[i].name, name)) return i;
  }
  // The PMBus names of the registers and commands a file or --set may write.
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    if (entry.facts.writable && entry.facts.command && SameLetters(entry.pmbusName, name)) return i;
  }
  return NoEntry;
}

// Checks one register of a file and turns it into a target: name, kind, command code, unit, type
// of value, then range. The first fault ends it. `return error = ..., false` assigns the message
// and returns false; the target may then be half filled and must not be used.
bool ResolveRegister(const GoldenRegister& reg, ConfigurationTarget& target, std::string& error,
                     const DeviceCoding& coding) {
  const std::string where = LinePrefix(reg.line) + Quoted(reg.name);
  target = {};
  target.coding = coding;
  target.index = EntryByName(reg.name);
  if (target.index == NoEntry) return error = LinePrefix(reg.line) + "unknown register " + Quoted(reg.name), false;
  const RegisterEntry& entry = RegisterTable[target.index];
  if (!IsConfigurationRegister(entry)) return error = where + " is read-only, not a register a file can set", false;
  // The code in a file is optional, but one that disagrees with the name is refused, because it is
  // then unclear which register is meant.
  if (reg.command && *reg.command != *entry.facts.command) {
    return error = where + ": command " + std::to_string(*reg.command) + " is not its command " +
                   std::to_string(*entry.facts.command),
           false;
  }
  // A number in a multiple of the register's unit ("units": "mV" for a
  // register of V) is scaled to it, its tolerance too; any other unit is
  // refused, as on the edit line.
  int power = 0;
  if (!reg.units.empty()) {
    // Hex registers take no multiple of a unit. Where UnitPower finds no power, the unit is still
    // accepted if it is spelled like the register's own, and the power stays 0.
    const std::optional<int> unitPower = IsHexRegister(entry) ? std::nullopt : UnitPower(entry.units, reg.units);
    if (!unitPower && !SameLetters(reg.units, entry.units)) {
      return error = where + ": \"units\": " + Quoted(reg.units) + " is not the register's unit (" + entry.units + ")",
             false;
    }
    power = unitPower.value_or(0);
  }
  // A negative power divides instead of multiplying, as 0.001 has no exact double: 3300 in mV for
  // a register in V is 3300 / 1000, rounded once, and NumberText gives "3.3". Multiplying could
  // leave a stray last digit in the typed text.
  const auto scaled = [power](double x) { return power >= 0 ? x * std::pow(10.0, power) : x / std::pow(10.0, -power); };
  const std::optional<double> scaledNumber = std::holds_alternative<double>(reg.value)
                                                 ? std::optional<double>(scaled(std::get<double>(reg.value)))
                                                 : std::nullopt;
  // `number` points into `scaledNumber`, `digits` into the file's register, and at most one of
  // them is set. When both are null the file gave a raw value alone, and `reg.raw` must then be
  // present.
  const double* number = scaledNumber ? &*scaledNumber : nullptr;
  const std::string* digits = std::get_if<std::string>(&reg.value);
  if (IsHexRegister(entry) && number != nullptr)
    return error = where + ": a Hex value is a string of hex digits", false;
  if (!IsHexRegister(entry) && digits != nullptr) return error = where + ": the value is a number", false;
  if (IsHexRegister(entry) && reg.tolerance) return error = where + ": a Hex register takes no tolerance", false;
  if (number != nullptr) {
    target.typed = NumberText(*number);
  } else if (digits != nullptr) {
    target.typed = *digits;
  } else {
    // A raw value alone is turned into the text a user would type, because writes go through the
    // edit line's path, which takes text.
    target.typed = DecodedText(entry, *reg.raw, coding);
  }
  // Texts over 20 characters are refused without being parsed, as in RunSet. A number such as 1e30
  // ends here, since its fixed form has 31 digits.
  const auto encoded = target.typed.size() <= 20 ? EncodeTyped(entry, target.typed, coding) : std::nullopt;
  if (!encoded) {
    return error = where + ": " + target.typed + (entry.units[0] ? " " : "") + entry.units +
                   " is out of the register's range (or no value it takes)",
           false;
  }
  // A raw value alone must survive the way to text and back. If it came back different, the write
  // would send something other than what the file says.
  if (number == nullptr && digits == nullptr && *encoded != *reg.raw) {
    return error = where + ": raw " + RawText(entry, *reg.raw) + " is no value the register takes", false;
  }
  // `written` is what the typed text encodes to; `raw` is what the file stands for. They stay
  // equal unless the file's own raw value is kept below.
  target.raw = *encoded;
  target.written = *encoded;
  // A raw value that says what the value says is kept as it is: a number has
  // more than one encoding in some formats (LINEAR11's zero: 0000 and B000).
  if (reg.raw && *reg.raw <= (IsWordFormat(entry.facts.format) ? 0xFFFFu : 0xFFu) &&
      EncodeTyped(entry, DecodedText(entry, *reg.raw, coding), coding) == *encoded) {
    // With value 0 and raw B000, where the typed zero encodes as 0000, `raw` becomes B000 and
    // `written` stays 0000, so a device holding either one matches. The range test comes first
    // because DecodedText drops the upper bits: 10001 hex would pass for 0001 in a word.
    target.raw = *reg.raw;
  }
  // In the register's unit, like the value: 50 in mV on a register of V becomes 0.05.
  if (reg.tolerance) target.tolerance = scaled(*reg.tolerance);
  if (number != nullptr) {
    const auto held = NumberOf(entry, *encoded, coding);
    // Compared as floats, so that tiny differences from the conversion to text and back do not
    // count. The text kept is the value the register will really hold; empty means that nothing
    // need be told.
    if (held && static_cast<float>(*held) != static_cast<float>(*number)) {
      target.inexact = DecodedText(entry, *encoded, coding);
    }
  }
  return true;
}

// Two equal encodings match without any decoding. Otherwise a tolerance is needed, and the shown
// numbers are compared. The factor 1 + 1e-9 lets a difference of just the tolerance pass in spite
// of rounding: 1.1 - 1.0 is 0.10000000000000009 as a double, more than 0.1, but within
// 0.1000000001.
bool Matches(const ConfigurationTarget& target, std::uint32_t deviceValue) {
  if (deviceValue == target.raw || deviceValue == target.written) return true;
  if (!target.tolerance) return false;
  const RegisterEntry& entry = RegisterTable[target.index];
  const auto want = NumberOf(entry, target.raw, target.coding);
  const auto have = NumberOf(entry, deviceValue, target.coding);
  return want && have && std::fabs(*have - *want) <= *target.tolerance * (1 + 1e-9);
}

namespace {

// A model's own register as a file keeps it: its value as --dump shows it
// (a number, hex digits or its text) and, for a byte or word, its raw value.
GoldenRegister OwnRegisterSaved(const OwnRegister& own, const Reading& reading) {
  GoldenRegister reg;
  reg.name = own.name;
  reg.command = own.code;
  reg.units = own.entry.units;
  const std::string text = PlainValue(own.entry, reading);
  // The text is the fallback; it is replaced by a number below only if the whole text is one.
  reg.value = text;
  if (reading.kind == Reading::Kind::Value) {
    reg.raw = reading.Value();
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // Hex registers keep their digits as text, as "10" would otherwise be saved as ten. The test
    // of `*end` keeps a text that merely starts with a number from losing its tail.
    if (DataClassOf(own.entry.facts) != DataClass::Hex && end != text.c_str() && *end == '\0') reg.value = number;
  }
  return reg;
}

// A file's read-only register against the device's: equal raw values, a
// number within the tolerance (else equal as the register's precision holds
// it), or the same text (hex digits in any case).
bool OwnRegisterMatches(const GoldenRegister& reg, const OwnRegister& own, const Reading& reading) {
  // A failed read matches nothing, so CompareReadOnly reports it as a difference.
  if (ReadingFailed(reading)) return false;
  // Equal raw values settle it before any text is formatted, so rounding in the shown number
  // cannot make them differ.
  if (reg.raw && reading.kind == Reading::Kind::Value && *reg.raw == reading.Value()) return true;
  const std::string device = PlainValue(own.entry, reading);
  if (const double* number = std::get_if<double>(&reg.value)) {
    char* end = nullptr;
    const double have = std::strtod(device.c_str(), &end);
    if (end == device.c_str() || *end != '\0') return false;
    // Without a tolerance the two are compared as floats, so digits beyond that precision in the
    // file do not matter. The factor serves the same purpose as in Matches.
    return reg.tolerance ? std::fabs(have - *number) <= *reg.tolerance * (1 + 1e-9)
                         : static_cast<float>(have) == static_cast<float>(*number);
  }
  if (const std::string* text = std::get_if<std::string>(&reg.value)) {
    // The form of std::equal with four iterators also compares lengths, so a prefix does not
    // match.
    return std::equal(text->begin(), text->end(), device.begin(), device.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
  }
  return false;
}

std::string GoldenValueText(const GoldenRegister& reg) {
  if (const double* number = std::get_if<double>(&reg.value)) return NumberText(*number);
  if (const std::string* text = std::get_if<std::string>(&reg.value)) {
    // A file's text is shown as safely as a device's.
    Reading reading;
    reading.kind = Reading::Kind::Text;
    reading.text = *text;
    return PlainValue(Describe(0, {}, Block(0), "", ""), reading);
  }
  // A raw value alone is shown with four digits, whatever the register's width: 1A appears as
  // 001A.
  return reg.raw ? RawText(Describe(0, {}, KIND_WORD_HEX, "", ""), *reg.raw) : std::string();
}

// The file's read-only registers that differ on the device (its model's
// own registers, read here): name, the file's value, the device's, units.
struct ReadOnlyDifference {
  std::string name;
  std::optional<int> command;
  std::string file, device, units;
  Json fileJson, deviceJson;  // a number where the value is one
};

// A value's text as JSON: a number where it is one.
Json NumberOrText(const std::string& text, bool number) {
  // `number` is the caller's word that the value is numeric. Without it a Hex value or a text made
  // of digits stays a JSON string, keeping its leading zeros.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (number && end != text.c_str() && *end == '\0') return value;
  return text;
}

// Returns one entry for each read-only register that differs. Port failures are not reported here:
// they look like failed reads, so the caller must check `view.failure` before using the list.
std::vector<ReadOnlyDifference> CompareReadOnly(Monitor& monitor, const GoldenDevice& device) {
  std::vector<ReadOnlyDifference> differences;
  if (device.readOnly.empty()) return differences;
  const DeviceDescription& model = *DescriptionInForce(monitor).description;
  for (const GoldenRegister& reg : device.readOnly) {
    // Names are compared exactly here, unlike in EntryByName, which ignores case.
    const auto own =
        std::find_if(model.own.begin(), model.own.end(), [&](const OwnRegister& o) { return o.name == reg.name; });
    const std::string file = GoldenValueText(reg);
    const Json fileJson = NumberOrText(file, std::holds_alternative<double>(reg.value));
    // A register the device's model does not have counts as a difference, with null for the device
    // in JSON, so a file of another model cannot pass as matching.
    if (own == model.own.end()) {
      const std::string device = "(not of model " + model.model + ")";
      differences.push_back({reg.name, reg.command, file, device, reg.units, fileJson, nullptr});
      continue;
    }
    const Reading reading = ReadOwnRegister(monitor, *own);
    if (OwnRegisterMatches(reg, *own, reading)) continue;
    const std::string device = PlainValue(own->entry, reading);
    const bool number = reading.kind == Reading::Kind::Value && DataClassOf(own->entry.facts) != DataClass::Hex;
    differences.push_back({reg.name, own->code, file, device, std::string(own->entry.units), fileJson,
                           ReadingFailed(reading) ? Json(nullptr) : NumberOrText(device, number)});
  }
  return differences;
}

}  // namespace

int RunSave(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err) {
  std::error_code code;
  // Checked before the port is opened, so that a refusal costs no bus traffic. The overload with
  // an error code does not throw; WriteFileAtomically gets `force` again at the end.
  if (!settings.force && std::filesystem::exists(settings.file, code)) {
    err << "pmbusmon: " << settings.file << " exists (--force replaces it)\n";
    return ConfigurationRefused;
  }
  Session session;
  if (const auto status =
          Start(session, settings, settings.target.address.value_or(DefaultDeviceAddress), settings.target.page, err)) {
    return *status;
  }
  // Every setting the device's model has: one its description lacks is not read.
  const DeviceDescription& model = *DescriptionInForce(session.monitor).description;
  // An entry without a command code cannot be looked up in the description, so it counts as
  // present.
  const auto has = [&](const RegisterEntry& entry) {
    return !entry.facts.command || !model.Lacks(*entry.facts.command);
  };
  std::vector<ConfigurationTarget> targets;
  for (int i = 0; i < RegisterCount; ++i) {
    // Only the index is filled in, which is all that ReadTargets needs; the other fields are for
    // values to be written or compared.
    if (IsConfigurationRegister(RegisterTable[i]) && has(RegisterTable[i]))
      targets.push_back({i, {}, 0, 0, {}, {}, {}});
  }
  GoldenDevice device;
  device.address = session.monitor.DeviceAddress;
  if (settings.target.page) device.page = *settings.target.page;
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    if (!entry.facts.block || !has(entry)) continue;
    const Reading reading = PollEntry(session.monitor, entry);
    // A block that gives no text is left out without a note. RunApply later looks in these texts
    // for the model the file was made for.
    if (reading.kind == Reading::Kind::Text) device.identity.emplace_back(entry.name, PlainValue(entry, reading));
  }
  std::vector<std::uint32_t> values;
  if (const auto status = ReadTargets(session, targets, values, err)) return *status;
  const DeviceCoding coding = CodingInForce(session.monitor);  // VOUT_MODE read with the first VOUT-class register
  // The model's own registers, which the file keeps apart: read-only.
  for (const OwnRegister& own : model.own) {
    const Reading reading = ReadOwnRegister(session.monitor, own);
    if (session.view.failure) {
      ReportPortFailure(err, session.port, *session.view.failure);
      return ScriptPortFailed;
    }
    // A read-only register that fails is noted and skipped, whereas a failed setting ends the save
    // in ReadTargets: a file lacking a setting would look complete, while these are never written
    // back.
    if (ReadingFailed(reading)) {
      err << "pmbusmon: note: " << own.name << " was not read (" << FailureReason(reading) << "): left out\n";
      continue;
    }
    device.readOnly.push_back(OwnRegisterSaved(own, reading));
  }
  // All readings are in memory by now, so the port is released before the file is put together.
  session.monitor.Port.Close();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const RegisterEntry& entry = RegisterTable[targets[i].index];
    GoldenRegister reg;
    reg.name = entry.name;
    reg.command = *entry.facts.command;
    reg.units = entry.units;
    if (const auto number = NumberOf(entry, values[i], coding)) {
      reg.value = *number;
    } else {
      reg.value = DecodedText(entry, values[i], coding);
    }
    // Saved beside the shown value so that ResolveRegister can keep the device's exact encoding
    // where a number has more than one.
    reg.raw = values[i];
    device.registers.push_back(std::move(reg));
  }
  GoldenFile file;
  file.time = Iso8601Utc(std::chrono::system_clock::now());
  file.port = session.port;
  file.devices.push_back(std::move(device));
  std::string error;
  if (!WriteFileAtomically(settings.file, GoldenFileText(file), settings.force, error)) {
    err << "pmbusmon: " << error << "\n";
    return ScriptPortFailed;
  }
  out << "saved " << targets.size() << " registers";
  if (!file.devices.front().readOnly.empty()) {
    out << " and " << file.devices.front().readOnly.size() << " read-only ones";
  }
  out << " to " << settings.file << "\n";
  return ConfigurationSame;
}

int RunCompare(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err) {
  LoadedFile loaded;
  // The file is checked before the port is opened, so a faulty one is refused without touching the
  // device.
  if (const auto status = Load(settings.file, loaded, err)) return *status;
  Session session;
  if (const auto status =
          Start(session, settings, TargetAddress(settings, loaded), TargetPage(settings, loaded), err)) {
    return *status;
  }
  // Another place is only noted here, as comparing changes nothing on the device; RunApply refuses
  // the same case without --force.
  if (const auto file = PlaceText(loaded.device.address, loaded.device.page), target = TargetText(settings, loaded);
      file != target) {
    err << "pmbusmon: note: the file is of " << file << ", compared with " << target << "\n";
  }
  if (const auto status = ResolveForDevice(session, settings.file, loaded, err)) return *status;
  std::vector<std::uint32_t> values;
  if (const auto status = ReadTargets(session, loaded.targets, values, err)) return *status;
  const std::vector<ReadOnlyDifference> readOnly = CompareReadOnly(session.monitor, loaded.device);
  // Looked at before the list is used, because a lost port would otherwise appear as a row of
  // differing registers.
  if (session.view.failure) {
    ReportPortFailure(err, session.port, *session.view.failure);
    return ScriptPortFailed;
  }
  session.monitor.Port.Close();

  Json differences = Json::array();
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < loaded.targets.size(); ++i) {
    const ConfigurationTarget& target = loaded.targets[i];
    // `values[i]` belongs to `targets[i]`, as ReadTargets keeps the order. The indices that differ
    // are remembered for the table below, which needs both vectors again.
    if (Matches(target, values[i])) continue;
    differing.push_back(i);
    const RegisterEntry& entry = RegisterTable[target.index];
    Json item;
    item["name"] = entry.name;
    item["command"] = *entry.facts.command;
    item["units"] = entry.units;
    item["file"] = ValueJson(entry, target.raw, target.coding);
    item["device"] = ValueJson(entry, values[i], target.coding);
    item["file_raw"] = RawText(entry, target.raw);
    item["device_raw"] = RawText(entry, values[i]);
    differences.push_back(std::move(item));
  }
  for (const ReadOnlyDifference& difference : readOnly) {
    Json item;
    item["name"] = difference.name;
    item["command"] = difference.command ? Json(*difference.command) : Json(nullptr);
    item["units"] = difference.units;
    item["file"] = difference.fileJson;
    item["device"] = difference.deviceJson;
    item["read_only"] = true;
    differences.push_back(std::move(item));
  }
  const std::size_t compared = loaded.targets.size() + loaded.device.readOnly.size();
  if (settings.format == DumpFormat::Json) {
    Json result;
    result["matches"] = differences.empty();
    result["differences"] = differences;
    // -1 puts the whole result on one line. The `replace` handler matters for texts from a device:
    // by default dump throws on invalid UTF-8, here the bad bytes become replacement characters.
    out << result.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  } else if (differences.empty()) {
    out << "the device matches " << settings.file << " (" << compared << " registers)\n";
  } else {
    PrintRow(out, "Register", "File", "Device", "Units");
    for (const std::size_t i : differing) {
      const ConfigurationTarget& target = loaded.targets[i];
      const RegisterEntry& entry = RegisterTable[target.index];
      PrintRow(out, entry.name, DecodedText(entry, target.raw, target.coding),
               DecodedText(entry, values[i], target.coding), entry.units);
    }
    for (const ReadOnlyDifference& difference : readOnly) {
      PrintRow(out, difference.name, difference.file, difference.device, difference.units + " (read-only)");
    }
  }
  return differences.empty() ? ConfigurationSame : ConfigurationDiffers;
}

int RunApply(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err) {
  LoadedFile loaded;
  if (const auto status = Load(settings.file, loaded, err)) return *status;
  bool logFailed = false;
  // Opened before the device is touched, so that a log that cannot be opened stops the run while
  // nothing has been written.
  std::optional<RunLog> log = OpenLog(settings, err, logFailed);
  if (logFailed) return ScriptPortFailed;
  // The file's device and page unless the command line names others, which
  // takes --force: a file of one rail is not for another.
  if (const auto file = PlaceText(loaded.device.address, loaded.device.page), target = TargetText(settings, loaded);
      file != target && !settings.force) {
    err << "pmbusmon: the file is of " << file << ", the target is " << target
        << "; nothing written (--force applies it)\n";
    return ConfigurationRefused;
  }
  Session session;
  if (const auto status =
          Start(session, settings, TargetAddress(settings, loaded), TargetPage(settings, loaded), err)) {
    return *status;
  }
  if (const auto status = ResolveForDevice(session, settings.file, loaded, err)) return *status;

  const RegisterEntry& modelEntry = EntryOfCommand(pmbus::MFR_MODEL);
  // A file without a model text cannot be checked and goes on; --force skips the check and its
  // read as well.
  if (const auto model = IdentityText(loaded.device, modelEntry.name); model && !settings.force) {
    const RegisterEntry& entry = modelEntry;
    const Reading reading = PollEntry(session.monitor, entry);
    if (session.view.failure) {
      ReportPortFailure(err, session.port, *session.view.failure);
      return ScriptPortFailed;
    }
    const std::string device = reading.kind == Reading::Kind::Text ? PlainValue(entry, reading) : "";
    if (device != *model) {
      err << "pmbusmon: the file is for MFR Model " << Quoted(*model) << ", the device is "
          << (device.empty() ? std::string("unread") : Quoted(device)) << "; nothing written (--force applies it)\n";
      return ConfigurationRefused;
    }
  }
  std::vector<std::uint32_t> values;
  if (const auto status = ReadTargets(session, loaded.targets, values, err)) return *status;
  std::vector<Change> changes;
  for (std::size_t i = 0; i < loaded.targets.size(); ++i) {
    // Registers that already match are not written again. From here on `changes` points into
    // `loaded.targets`, so that vector must stay as it is until the writes are done.
    if (!Matches(loaded.targets[i], values[i])) changes.push_back({&loaded.targets[i], values[i]});
  }
  // The dry run ends with the same status as a compare: ConfigurationDiffers if there is something
  // to write, ConfigurationSame if not, so a script can tell without parsing the text.
  if (!settings.yes) {
    if (changes.empty()) {
      out << "nothing to write: the device matches " << settings.file << "\n";
      return ConfigurationSame;
    }
    out << "would write (a dry run; --yes writes):\n";
    PrintRow(out, "Register", "Device now", "File", "Units");
    for (const Change& change : changes) {
      const RegisterEntry& entry = RegisterTable[change.target->index];
      const DeviceCoding& mode = change.target->coding;
      PrintRow(out, entry.name, DecodedText(entry, change.now, mode), DecodedText(entry, change.target->raw, mode),
               entry.units);
    }
    if (settings.store) out << "then Store User All\n";
    return ConfigurationDiffers;
  }
  RunLog* logged = log ? &*log : nullptr;
  int status = WriteChanges(session, changes, logged, out, err);
  // Stored only when each write was confirmed, so a half-applied file is not made permanent. With
  // no changes the status is also ConfigurationSame, and the store is still sent.
  if (status == ConfigurationSame && settings.store) {
    const int store = EntryIndexOfCommand(pmbus::STORE_USER_ALL);
    // A named variable, because the Change holds a pointer to it that must stay valid through the
    // call. The value fields stay empty, as a command carries none.
    const ConfigurationTarget storeTarget{store, {}, 0, 0, {}, {}, {}};
    status = WriteChanges(session, {Change{&storeTarget, 0}}, logged, out, err);
  } else if (settings.store) {
    err << "pmbusmon: Store User All not sent\n";
  }
  session.monitor.Port.Close();
  if (status == ConfigurationSame && changes.empty())
    out << "nothing to write: the device matches " << settings.file << "\n";
  return LogStatus(log, status, err);
}

int RunSet(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err) {
  std::vector<ConfigurationTarget> targets;
  for (const std::string& item : settings.sets) {
    // The first equals sign splits the item. With none, `equals` is npos and substr takes the
    // whole item as the name, which is the form for a command.
    const std::size_t equals = item.find('=');
    const std::string name(Trimmed(std::string_view(item).substr(0, equals)));
    ConfigurationTarget target;
    target.index = EntryByName(name);
    if (target.index == NoEntry) {
      err << "pmbusmon: --set " << Quoted(item) << ": unknown register " << Quoted(name) << "\n";
      return ConfigurationRefused;
    }
    const RegisterEntry& entry = RegisterTable[target.index];
    if (IsCommandEntry(entry)) {
      if (equals != std::string::npos) {
        err << "pmbusmon: --set " << Quoted(item) << ": " << entry.name << " is a command and takes no value\n";
        return ConfigurationRefused;
      }
    } else if (!IsConfigurationRegister(entry)) {
      err << "pmbusmon: --set " << Quoted(item) << ": " << entry.name << " is read-only\n";
      return ConfigurationRefused;
    } else {
      if (equals == std::string::npos) {
        err << "pmbusmon: --set " << Quoted(item) << ": " << entry.name << " needs a value (NAME=VALUE)\n";
        return ConfigurationRefused;
      }
      target.typed = std::string(Trimmed(std::string_view(item).substr(equals + 1)));
      // A first check in the default coding, before the log or the port is opened, so that a
      // mistyped value is refused without touching the device. The result is replaced below if the
      // device's mode differs.
      const auto encoded = target.typed.size() <= 20 ? EncodeTyped(entry, target.typed) : std::nullopt;
      if (!encoded) {
        err << "pmbusmon: --set " << Quoted(item) << ": " << Quoted(target.typed) << " is no value " << entry.name
            << " takes (out of range, or not one number)\n";
        return ConfigurationRefused;
      }
      target.raw = *encoded;
      target.written = *encoded;
    }
    targets.push_back(std::move(target));
  }
  bool logFailed = false;
  std::optional<RunLog> log = OpenLog(settings, err, logFailed);
  if (logFailed) return ScriptPortFailed;
  Session session;
  if (const auto status =
          Start(session, settings, settings.target.address.value_or(DefaultDeviceAddress), settings.target.page, err)) {
    return *status;
  }
  // The values typed again in the VOUT_MODE of the device and page.
  const DeviceCoding coding = CodingInForce(session.monitor);
  for (ConfigurationTarget& target : targets) {
    const RegisterEntry& entry = RegisterTable[target.index];
    target.coding = coding;
    // Commands have no value to encode, and in the default coding the first result still holds.
    if (IsCommandEntry(entry) || coding.IsDefault()) continue;
    // All items are encoded again before the first write, so a value that does not fit the
    // device's mode refuses the whole command and leaves nothing half done.
    const auto encoded = EncodeTyped(entry, target.typed, coding);
    if (!encoded) {
      err << "pmbusmon: --set " << Quoted(std::string(entry.name) + "=" + target.typed) << ": " << Quoted(target.typed)
          << " is no value " << entry.name << " takes in the device's VOUT_MODE\n";
      return ConfigurationRefused;
    }
    target.raw = *encoded;
    target.written = *encoded;
  }
  // Commands are taken out since they cannot be read; the registers keep their order, which the
  // pairing below relies on.
  std::vector<ConfigurationTarget> registers;
  for (const ConfigurationTarget& target : targets) {
    if (!IsCommandEntry(RegisterTable[target.index])) registers.push_back(target);
  }
  std::vector<std::uint32_t> values;
  if (const auto status = ReadTargets(session, registers, values, err)) return *status;
  std::vector<Change> changes;
  std::size_t next = 0;
  for (const ConfigurationTarget& target : targets) {
    // `next` moves on only for registers. With a register, a command and a register, `values`
    // holds two entries, and the third target takes values[1]. Unlike RunApply, an item is written
    // even if the device already holds its value, since the user asked for it by name.
    changes.push_back({&target, IsCommandEntry(RegisterTable[target.index]) ? 0 : values[next++]});
  }
  if (!settings.yes) {
    out << "would write (a dry run; --yes writes):\n";
    PrintRow(out, "Register", "Device now", "New", "Units");
    for (const Change& change : changes) {
      const RegisterEntry& entry = RegisterTable[change.target->index];
      if (IsCommandEntry(entry)) {
        PrintRow(out, entry.name, "", "(sent)", "");
      } else {
        const DeviceCoding& mode = change.target->coding;
        PrintRow(out, entry.name, DecodedText(entry, change.now, mode), DecodedText(entry, change.target->raw, mode),
                 entry.units);
      }
    }
    // The dry run returns this even if the device already holds the values, as --yes would write
    // them all the same.
    return ConfigurationDiffers;
  }
  const int status = WriteChanges(session, changes, log ? &*log : nullptr, out, err);
  session.monitor.Port.Close();
  // The log's own failure is reported last, and changes the status only if the writes went well.
  return LogStatus(log, status, err);
}
