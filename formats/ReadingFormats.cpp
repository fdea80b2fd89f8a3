/*
 * Turns polling cycles into text for records and people: CSV headers and rows, JSON objects and an
 * aligned table. CSV walks the header's columns and looks up a reading for each, while JSON and
 * the table walk the readings in cycle order and look up the register entry. CSV and JSON take
 * values from PlainValue at full precision; the table takes the screen's field text instead,
 * rounded as there. No state is kept between calls, so a caller must give CsvHeader and CsvRow the
 * same entries and matching column choices, since neither can check the other.
 */
#include "formats/ReadingFormats.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "access/Polling.h"
#include "formats/ValueFields.h"
#include "platform/Cp437.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"

namespace {

using Kind = Reading::Kind;

RegisterKind FormatOf(const Reading& reading) { return reading.format; }

// The status bits' names of an entry that reads a status register, or null.
const pmbus::BitNames* StatusBitsOf(const RegisterEntry& entry) {
  return entry.facts.command ? pmbus::StatusBitNames(*entry.facts.command) : nullptr;
}

// The shortest decimal text that reads back as the same single-precision number.
std::string Decimal(float value) {
  // The longest single-precision number in fixed form takes about 50 characters, so 64 hold it and
  // the conversion's error code is not looked at. std::to_chars writes no NUL, hence the string is
  // built up to result.ptr.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// `digits` is a minimum, not a limit: 0x1A with 2 gives "1A", but 0x1A2 with 2 would give "1A2".
// Callers that want exactly one byte mask the value first.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Device text made safe: printable ASCII as it is, line ends and tabs kept
// when `keepLineEnds`, every other byte as its code page 437 glyph. Ends at
// the first NUL, as the screen's field does.
std::string SafeText(std::string_view bytes, bool keepLineEnds) {
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative; the cast makes the range tests and
    // the glyph lookup see 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) break;
    if ((byte >= 0x20 && byte < 0x7F) || (keepLineEnds && (c == '\n' || c == '\r' || c == '\t'))) {
      text += c;
    } else {
      text += Cp437Utf8(byte);
    }
  }
  return text;
}

std::string_view AlertWord(AlertState state) {
  switch (state) {
    case AlertState::Released: return "RELEASED";
    case AlertState::Active: return "ACTIVE";
    case AlertState::Unknown: return "ERROR";
  }
  return "ERROR";
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// The value as the screen's field shows it, trimmed; device bytes as glyphs.
std::string ScreenValue(const RegisterEntry& entry, const Reading& reading) {
  // Only the field's text is used here; its column matters to the screen alone.
  const FieldText field = ValueField(entry, reading);
  if (!field.glyphs) return Trimmed(field.text);
  std::string text;
  // Every byte stands for one cell until here and may become several UTF-8 bytes, which is why
  // TableReading counts cells and not bytes.
  for (const char c : Trimmed(field.text)) text += Cp437Utf8(static_cast<unsigned char>(c));
  return text;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Null means the cycle holds no reading for the index, which callers show as an empty column or
// leave out. The pointer leads into `cycle` and is good only while that lives unchanged.
const Reading* FindReading(const Cycle& cycle, int index) {
  for (const CycleReading& item : cycle) {
    if (item.index == index) return &item.reading;
  }
  return nullptr;
}

// "Read Vout [V]"; with `inVolts`, an AC input's voltage in V too.
std::string ColumnName(const RegisterEntry& entry, bool inVolts = false) {
  std::string name = entry.name;
  const std::string_view units = inVolts && std::string_view(entry.units) == "Vac" ? "V" : entry.units;
  if (!units.empty()) name.append(" [").append(units).append("]");
  return name;
}

// The entry of a cycle's reading: the terminator (no name, no command) for
// an index of nothing.
const RegisterEntry& EntryOf(int index, const DeviceDescription* description) {
  const RegisterEntry* entry = EntryAt(index, description);
  return entry != nullptr ? *entry : RegisterTable[RegisterCount];
}

// "MFR_PEAK_VOUT=48.1 V; MFR_FIRMWARE=QHS-FW 2.4.1": the model's own
// registers of a cycle, in its description's order, each with its units
// (none for raw values and texts).
std::string OwnRegisterPairs(const Cycle& cycle, const DeviceDescription* description) {
  std::string pairs;
  if (description == nullptr) return pairs;
  for (std::size_t i = 0; i < description->own.size(); ++i) {
    // A model's own register i is polled under index OwnIndexBase + i, so its place in `own` is
    // what ties a reading to its name.
    const Reading* reading = FindReading(cycle, OwnIndexBase + static_cast<int>(i));
    if (reading == nullptr) continue;
    const RegisterEntry& entry = description->own[i].entry;
    if (!pairs.empty()) pairs += "; ";
    pairs.append(description->own[i].name).append("=").append(PlainValue(entry, *reading));
    const std::string_view units = entry.units;
    // A failed reading gives its label or value without units, as in "NAME=ADDR ERR".
    if (!ReadingFailed(*reading) && units != "Hex" && units != "Txt") pairs.append(" ").append(units);
  }
  return pairs;
}

}  // namespace

std::string Iso8601Utc(std::chrono::system_clock::time_point time) {
  // Seconds and milliseconds both come from this one count, so they cannot disagree: 1500 ms gives
  // second 1 and ".500".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  // gmtime_r fills the caller's own structure, so no static buffer is shared between threads. Its
  // years count from 1900 and its months from 0, hence the additions below.
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// A reading fails in two ways: its kind says so, or the link had trouble while the kind still is
// something else. Testing the kind alone would miss the second.
bool ReadingFailed(const Reading& reading) {
  return reading.kind == Kind::Failed || reading.trouble != LinkTrouble::None;
}

// Link trouble outranks the kind of failure: a Failed reading with a timeout is "timeout", not
// "nack". The numbers are positions in FailureReasons, so a change of order there must be made
// here too.
std::string_view FailureReason(const Reading& reading) {
  switch (reading.trouble) {
    case LinkTrouble::Timeout: return FailureReasons[1];
    case LinkTrouble::Mismatch: return FailureReasons[2];
    case LinkTrouble::PortFailed: return FailureReasons[3];
    case LinkTrouble::None: break;
  }
  if (reading.kind != Kind::Failed) return "";
  return reading.failure == ReadFailure::Pec ? FailureReasons[4] : FailureReasons[0];
}

std::string PlainValue(const RegisterEntry& entry, const Reading& reading) {
  switch (reading.kind) {
    case Kind::Failed: return std::string(FailureLabel(reading.failure));
    case Kind::Alert: return std::string(AlertWord(reading.alert));
    // Line ends may stay because CsvField quotes a field that holds them and AppendJsonString
    // escapes them. Text written without either step needs SafeText with false.
    case Kind::Text: return SafeText(reading.text, true);
    case Kind::Blank: return {};
    case Kind::Value: break;
  }
  const RegisterNumber number =
      DecodeRegisterValue(FormatOf(reading), reading.Value(), reading.voutMode, reading.sensor);
  switch (number.form) {
    // JsonReading compares with exactly this text to write null in place of a number; change both
    // together.
    case RegisterNumber::Form::Unknown: return "?";
    case RegisterNumber::Form::Real: return Decimal(number.real);
    case RegisterNumber::Form::Integer: return std::to_string(number.integer);
    case RegisterNumber::Form::Hex: return Hex(static_cast<std::uint32_t>(number.integer), number.hexDigits);
    case RegisterNumber::Form::None: break;
  }
  (void)entry;
  // A form without a number ends here as the low byte in two hexadecimal digits. The format,
  // VOUT_MODE and sensor all come from the reading; the entry is not consulted.
  return Hex(reading.Value() & 0xFF, 2);
}

std::string RawHex(const Reading& reading) {
  switch (reading.kind) {
    // The width follows the format, so leading zeros stay: 0x1A is "001A" in a word register and
    // "1A" in a byte register.
    case Kind::Value: return Hex(reading.Value(), IsWordFormat(reading.format) ? 4 : 2);
    case Kind::Alert: return Hex(reading.raw & 0xFF, 2);
    case Kind::Text: {
      std::string hex;
      // All bytes are given, including those after a NUL, where SafeText stops. Without the cast a
      // negative char would print as eight digits, FFFFFFFF for 0xFF.
      for (const char c : reading.text) hex += Hex(static_cast<unsigned char>(c), 2);
      return hex;
    }
    default: return {};
  }
}

std::vector<std::string_view> StatusBits(const RegisterEntry& entry, const Reading& reading) {
  std::vector<std::string_view> names;
  const pmbus::BitNames* bits = StatusBitsOf(entry);
  // An empty list therefore has several meanings: no bit set, not a status register, or not read
  // as a hexadecimal value. Callers that must tell them apart test StatusBitsOf and ReadingFailed
  // themselves.
  if (bits == nullptr || reading.kind != Kind::Value || !IsHexFormat(FormatOf(reading))) return names;
  const std::uint32_t value = reading.Value();
  const int width = IsWordFormat(reading.format) ? 16 : 8;
  for (int bit = 0; bit < width; ++bit) {
    // Names come lowest bit first: 0x81 gives those of bit 0 and bit 7. A set bit without a name
    // is still reported, as RESERVED.
    if ((value >> bit) & 1u) names.push_back((*bits)[bit].empty() ? "RESERVED" : (*bits)[bit]);
  }
  return names;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside a quoted field is doubled: a"b,c becomes "a""b,c".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The optional columns must come in the order CsvRow writes them. `entries` index RegisterTable
// directly, so indexes counted from OffScreenIndexBase or OwnIndexBase do not belong in it.
std::string CsvHeader(const std::vector<int>& entries, bool eventColumn, bool placeColumns, bool modelColumn,
                      bool beyondScreen) {
  std::string header = "time";
  if (placeColumns) header += ",address,page";
  if (modelColumn) header += ",model";
  for (const int index : entries) header.append(",").append(CsvField(ColumnName(RegisterTable[index], beyondScreen)));
  if (beyondScreen) {
    header += ",input";
    for (const RegisterEntry& entry : OffScreenRegisters) header.append(",").append(CsvField(ColumnName(entry, true)));
    // Own registers differ from model to model, so they share one column; the header then stays
    // the same whatever devices follow.
    header += ",mfr_registers";
  }
  if (eventColumn) header += ",event";
  return header + "\r\n";
}

// `place` and `model` being non-null take the part of the header's placeColumns and modelColumn.
// Each column's comma is written before its value is looked for, so a missing page, reading or
// description leaves an empty field and later columns do not shift.
std::string CsvRow(std::chrono::system_clock::time_point time, const std::vector<int>& entries, const Cycle& cycle,
                   bool eventColumn, std::string_view event, const DevicePlace* place, const DeviceModelText* model,
                   bool beyondScreen) {
  std::string row = Iso8601Utc(time);
  if (place != nullptr) {
    row.append(",").append(Hex(place->address, 2)).append(",");
    if (place->page) row += std::to_string(*place->page);
  }
  if (model != nullptr) {
    const std::string text = model->query.empty() ? model->model : model->model + " (" + model->query + ")";
    row.append(",").append(CsvField(SafeText(text, false)));
  }
  for (const int index : entries) {
    row += ',';
    if (const Reading* reading = FindReading(cycle, index)) row += CsvField(PlainValue(RegisterTable[index], *reading));
  }
  if (beyondScreen) {
    const DeviceDescription* description = model != nullptr ? model->description : nullptr;
    row += ',';
    if (description != nullptr) row += description->acInput ? "ac" : "dc";
    for (std::size_t i = 0; i < OffScreenRegisters.size(); ++i) {
      row += ',';
      if (const Reading* reading = FindReading(cycle, OffScreenIndexBase + static_cast<int>(i)))
        row += CsvField(PlainValue(OffScreenRegisters[i], *reading));
    }
    row.append(",").append(CsvField(OwnRegisterPairs(cycle, description)));
  }
  // Line ends in the event become glyphs, which keeps it on the row's one line. The column is
  // written even when the event is empty.
  if (eventColumn) row.append(",").append(CsvField(SafeText(event, false)));
  return row + "\r\n";
}

std::string JsonReading(std::chrono::system_clock::time_point time, std::uint8_t address, const Cycle& cycle,
                        std::optional<std::uint8_t> page, const DeviceModelText* model) {
  std::string json = "{\"time\":\"" + Iso8601Utc(time) + "\",\"address\":\"" + Hex(address, 2) + "\",";
  if (page) json += "\"page\":" + std::to_string(*page) + ",";
  if (model != nullptr) {
    json += "\"model\":";
    AppendJsonString(json, model->model);
    json += ",\"model_source\":";
    AppendJsonString(json, model->why);
    if (!model->rail.empty()) {
      json += ",\"rail\":";
      AppendJsonString(json, model->rail);
    }
    json += ',';
  }
  json += "\"registers\":[";
  bool first = true;
  const DeviceDescription* description = model != nullptr ? model->description : nullptr;
  for (const CycleReading& item : cycle) {
    const RegisterEntry& entry = EntryOf(item.index, description);
    const Reading& reading = item.reading;
    json += first ? "{" : ",{";
    first = false;
    json += "\"name\":";
    AppendJsonString(json, entry.name);
    json += ",\"command\":";
    // JSON has no hexadecimal numbers, so the command code is written in decimal: 0x8B appears as
    // 139.
    json += entry.facts.command ? std::to_string(*entry.facts.command) : std::string("null");
    json += ",\"units\":";
    AppendJsonString(json, UnitsOn(entry, description));
    json += ",\"value\":";
    // The JSON type of "value" depends on the reading: null when it failed, a bare number for
    // decoded values, and a string for hexadecimal formats, texts, alert states and blanks.
    const RegisterKind format = FormatOf(reading);
    if (reading.kind == Kind::Failed) {
      json += "null";
    } else if (reading.kind == Kind::Value && !IsHexFormat(format)) {
      // A number, or null for a word its VOUT_MODE does not decode ("?").
      const std::string number = PlainValue(entry, reading);
      json += number == "?" ? std::string("null") : number;
    } else {
      AppendJsonString(json, PlainValue(entry, reading));
    }
    json += ",\"raw\":";
    if (reading.kind == Kind::Failed) {
      json += "null";
    } else {
      AppendJsonString(json, RawHex(reading));
    }
    if (StatusBitsOf(entry) != nullptr) {
      // Only a register that was read can say which bits are set: a failed read
      // has none to tell, which is not the same as none set.
      if (ReadingFailed(reading)) {
        json += ",\"bits\":null";
      } else {
        json += ",\"bits\":[";
        bool firstBit = true;
        for (const std::string_view bit : StatusBits(entry, reading)) {
          if (!firstBit) json += ',';
          firstBit = false;
          AppendJsonString(json, bit);
        }
        json += ']';
      }
    }
    if (ReadingFailed(reading)) {
      json += ",\"error\":";
      // A reading with link trouble whose kind is not Failed has no failure label; it is called
      // REPLY, and its "value" and "raw" above are still given.
      AppendJsonString(json, reading.kind == Kind::Failed ? FailureLabel(reading.failure) : "REPLY");
      json += ",\"reason\":";
      AppendJsonString(json, FailureReason(reading));
    }
    json += '}';
  }
  return json + "]}";
}

std::string TableReading(const Cycle& cycle, const DeviceDescription* description) {
  std::string table;
  for (const CycleReading& item : cycle) {
    const RegisterEntry& entry = EntryOf(item.index, description);
    const Reading& reading = item.reading;
    std::string value = ScreenValue(entry, reading);
    // The screen shows a released line as blanks, which trimming leaves empty, so the table puts a
    // word there.
    if (reading.kind == Kind::Alert && reading.alert == AlertState::Released) value = "released";
    char head[96];
    // Glyphs take more bytes than cells: pad by what the terminal shows.
    std::size_t cells = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: a glyph of bytes C3 A9
    // is one cell, counted at C3.
    for (const char c : value) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    // The test keeps the unsigned subtraction from wrapping: a 25-cell value gets no padding and
    // pushes the rest of its line right.
    const std::string pad(cells < 20 ? 20 - cells : 0, ' ');
    std::snprintf(head, sizeof head, "%-22s ", entry.name);
    std::string line = head + pad + value;
    char tail[32];
    // Units are both padded and cut to four characters, so the raw column stays aligned.
    std::snprintf(tail, sizeof tail, "  %-4.4s", std::string(UnitsOn(entry, description)).c_str());
    line += tail;
    if (ReadingFailed(reading)) {
      line.append("  ").append(FailureReason(reading));
    } else {
      line += "  " + RawHex(reading);
      const auto bits = StatusBits(entry, reading);
      if (StatusBitsOf(entry) != nullptr) {
        line += "  ";
        // The dash says that the register was read and has no bit set; a failed one shows its
        // reason instead.
        if (bits.empty()) line += "-";
        for (std::size_t i = 0; i < bits.size(); ++i) line.append(i > 0 ? " " : "").append(bits[i]);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + '\n';
  }
  return table;
}
