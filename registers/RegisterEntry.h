// An entry of the register table and how it is described.
//
// An entry's kind is a 16-bit code in a 32-bit field. KIND_WRITABLE marks
// entries the operator may write. KIND_BLOCK entries are texts read with a
// block read; their low five bits are the display width. Every other kind holds
// a format code in bits 8-13 (times 256 gives the KIND_ names below) and zero in
// bits 0-7, except KIND_PROCESS_CALL, whose low byte is the sub-command. Users
// compare whole kinds, so a fixed format with a non-zero low byte matches
// nothing and its entry is inert.
//
// Consumers never take a kind apart: an entry's facts (RegisterFacts, worked
// out when the entry is made) name what its kind and command code say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "registers/Pmbus.h"

using RegisterKind = std::uint32_t;

inline constexpr RegisterKind KIND_WRITABLE = 0x8000;
inline constexpr RegisterKind KIND_BLOCK = 0x4000;

inline constexpr RegisterKind KIND_VOUT_UNSIGNED = 0x0100;
inline constexpr RegisterKind KIND_VOUT_SIGNED = 0x0200;
inline constexpr RegisterKind KIND_WORD_DECIMAL = 0x0300;
inline constexpr RegisterKind KIND_SIGNED_WORD_DECIMAL = 0x0400;
inline constexpr RegisterKind KIND_EIGHTHS = 0x0500;
inline constexpr RegisterKind KIND_LINEAR11 = 0x0600;
inline constexpr RegisterKind KIND_BYTE_DECIMAL = 0x0700;
inline constexpr RegisterKind KIND_PROCESS_CALL = 0x0800;
inline constexpr RegisterKind KIND_BYTE_HEX = 0x0900;
inline constexpr RegisterKind KIND_WORD_HEX = 0x0A00;
inline constexpr RegisterKind KIND_SEND_BYTE = 0x0C00;
inline constexpr RegisterKind KIND_ALERT_SIGNAL = 0x0D00;
inline constexpr RegisterKind KIND_ALERT_RESPONSE = 0x0E00;
inline constexpr RegisterKind KIND_DEVICE_ADDRESS = 0x0F00;

inline constexpr RegisterKind KIND_BLOCK_WIDTH_MASK = 0x1F;
// Bits 8-13: the format code times 256.
inline constexpr RegisterKind KIND_FORMAT_MASK = 0x3F00;

constexpr RegisterKind Writable(RegisterKind kind) { return kind | KIND_WRITABLE; }
// A block text shown right-aligned in `width` cells.
constexpr RegisterKind Block(RegisterKind width) { return KIND_BLOCK | (width & KIND_BLOCK_WIDTH_MASK); }
// A process call with its sub-command.
constexpr RegisterKind ProcessCall(std::uint8_t subCommand) { return KIND_WRITABLE | KIND_PROCESS_CALL | subCommand; }

// The bits of a kind that hold its format code (times 256). Only the entry
// facts below and the value encodings, which take whole kinds, look at them.
constexpr RegisterKind FormatBits(RegisterKind kind) { return kind & KIND_FORMAT_MASK; }

// What an entry's kind and command code say, each fact named; every consumer
// asks these instead of taking the kind's bits apart.
struct RegisterFacts {
  bool writable = false;
  // The value format (a KIND_ format code: KIND_BYTE_HEX ... KIND_DEVICE_ADDRESS),
  // or 0: a block text, or a kind that means nothing (inert: never read or written).
  RegisterKind format = 0;
  bool block = false;
  int blockWidth = 0;  // a block's display width
  // The PMBus command code sent; none for the entries that send no register's
  // code (the SMBALERT line, the alert response, the device address) and for
  // inert kinds.
  std::optional<std::uint8_t> command;
  std::uint8_t subCommand = 0;  // a process call's sub-command
};

constexpr RegisterFacts FactsOf(RegisterKind kind, std::uint8_t commandCode) {
  RegisterFacts facts;
  facts.writable = (kind & KIND_WRITABLE) != 0;
  if ((kind & KIND_BLOCK) != 0) {
    facts.block = true;
    facts.blockWidth = static_cast<int>(kind & KIND_BLOCK_WIDTH_MASK);
    facts.command = commandCode;
    return facts;
  }
  constexpr RegisterKind LowByte = 0xFF;
  if (facts.writable && FormatBits(kind) == KIND_PROCESS_CALL && (kind & 0xC000) == KIND_WRITABLE) {
    facts.format = KIND_PROCESS_CALL;
    facts.subCommand = static_cast<std::uint8_t>(kind & LowByte);
    facts.command = commandCode;
    return facts;
  }
  // Any other kind is a whole format code, perhaps writable; with any other
  // bit set it is inert.
  if ((kind & ~(KIND_WRITABLE | KIND_FORMAT_MASK)) != 0) return facts;
  switch (FormatBits(kind)) {
    case KIND_VOUT_UNSIGNED:
    case KIND_VOUT_SIGNED:
    case KIND_WORD_DECIMAL:
    case KIND_SIGNED_WORD_DECIMAL:
    case KIND_EIGHTHS:
    case KIND_LINEAR11:
    case KIND_BYTE_DECIMAL:
    case KIND_BYTE_HEX:
    case KIND_WORD_HEX:
    case KIND_SEND_BYTE: facts.command = commandCode; [[fallthrough]];
    case KIND_ALERT_SIGNAL:
    case KIND_ALERT_RESPONSE:
    case KIND_DEVICE_ADDRESS: facts.format = FormatBits(kind); break;
    default: break;  // no format: inert
  }
  return facts;
}

// What a register's value is, whatever its encoding: what each view asks
// before it shows or serves it.
enum class DataClass : std::uint8_t {
  None,      // no data: a command sent alone, or a kind that means nothing
  VoutMode,  // a voltage scaled by VOUT_MODE
  Linear11,  // LINEAR11: mantissa and exponent
  Direct,    // a number as the register holds it (integers, eighths)
  Hex,       // a byte or word shown in hexadecimal
  Bits,      // status bits with names (pmbus::StatusBitNames)
  Text,      // a block text
  Adapter,   // the adapter's own: the SMBALERT line, the alert response, the device address
};

constexpr DataClass DataClassOf(const RegisterFacts& facts) {
  if (facts.block) return DataClass::Text;
  switch (facts.format) {
    case KIND_VOUT_UNSIGNED:
    case KIND_VOUT_SIGNED: return DataClass::VoutMode;
    case KIND_LINEAR11: return DataClass::Linear11;
    case KIND_WORD_DECIMAL:
    case KIND_SIGNED_WORD_DECIMAL:
    case KIND_EIGHTHS:
    case KIND_BYTE_DECIMAL: return DataClass::Direct;
    case KIND_BYTE_HEX:
    case KIND_WORD_HEX:
      return facts.command && pmbus::StatusBitNames(*facts.command) != nullptr ? DataClass::Bits : DataClass::Hex;
    case KIND_PROCESS_CALL: return DataClass::Hex;
    case KIND_ALERT_SIGNAL:
    case KIND_ALERT_RESPONSE:
    case KIND_DEVICE_ADDRESS: return DataClass::Adapter;
    default: return DataClass::None;
  }
}

// What a register's value says of the supply, for the report's charts and
// its figures.
enum class Measure : std::uint8_t {
  None,     // a setting, a text, status bits, a command
  Reading,  // a measured quantity
  Limit,    // a limit or protection setting of a reading (`limitOf`)
};

// What crossing a limit is: a fault (the supply acts: a protection) or a
// warning.
enum class LimitLevel : std::uint8_t { None, Warning, Fault };

// The chart of the report a reading or limit goes on (the report draws one
// quantity in one unit a chart: an input voltage in V goes with the DC
// voltages, in Vac on the input's own).
enum class ChartClass : std::uint8_t { None, OutputVoltage, InputVoltage, DcVoltage, Current, Power, Temperature, Fan };

// A register's value in the exporter: its family, the family's help and an
// extra label (a sensor's or fan's number) where several registers share it.
// The family's unit and the factor to it come from the register's units
// (MetricUnitOf).
struct RegisterMetric {
  std::string_view name;  // empty: not served
  std::string_view help;
  std::string_view labelName;
  std::string_view labelValue;
};

// A register's units as the exporter gives them: the unit its metric names
// end in (none for raw values) and the factor from the register's units.
struct MetricUnit {
  std::string_view units;
  std::string_view metric;
  double scale = 1;
};

// clang-format off
inline constexpr std::array<MetricUnit, 9> MetricUnits{{
    {"V", "volts", 1},       {"Vac", "volts", 1},   {"A", "amperes", 1},
    {"W", "watts", 1},       {"C", "celsius", 1},   {"RPM", "rpm", 1},
    {"ms", "seconds", 0.001}, {"V/ms", "volts_per_second", 1000}, {"Hex", "", 1},
}};
// clang-format on

// The exporter's unit of a register's units, or null when it has none.
constexpr const MetricUnit* MetricUnitOf(std::string_view units) {
  for (const MetricUnit& unit : MetricUnits) {
    if (unit.units == units) return &unit;
  }
  return nullptr;
}

// Copies as much of `text` as fits before the closing NUL.
template <std::size_t N>
constexpr void CopyName(std::string_view text, char (&to)[N]) {
  for (std::size_t i = 0; i < N - 1 && i < text.size(); ++i) to[i] = text[i];
}

// One register described once: how it is read and written, what its value
// is, where the screen shows it, how the report charts it and the exporter
// serves it. The table's descriptions (registers/RegisterDescriptions.h)
// are made with Describe or OfAdapter and the steps below; every view takes
// what it needs from them.
struct RegisterEntry {
  constexpr RegisterEntry() = default;
  constexpr RegisterEntry(std::uint32_t column, std::uint32_t row, RegisterKind kind, std::uint8_t commandCode,
                          std::string_view name, std::string_view units)
      : column(column), row(row), kind(kind), commandCode(commandCode), facts(FactsOf(kind, commandCode)) {
    CopyName(name, this->name);
    CopyName(units, this->units);
  }

  // The screen cell the entry's label starts at.
  constexpr RegisterEntry At(std::uint32_t atColumn, std::uint32_t atRow) const {
    RegisterEntry entry = *this;
    entry.column = atColumn;
    entry.row = atRow;
    return entry;
  }
  // A measured quantity, drawn on `onChart`.
  constexpr RegisterEntry Reads(ChartClass onChart) const {
    RegisterEntry entry = *this;
    entry.measure = Measure::Reading;
    entry.chart = onChart;
    return entry;
  }
  // A limit of the reading of command `reading`, drawn on `onChart` with it
  // (or left off the charts).
  constexpr RegisterEntry Limits(std::uint8_t reading, LimitLevel crossed,
                                 ChartClass onChart = ChartClass::None) const {
    RegisterEntry entry = *this;
    entry.measure = Measure::Limit;
    entry.limitOf = reading;
    entry.level = crossed;
    entry.chart = onChart;
    return entry;
  }
  // Served by the exporter in the family `family`.
  constexpr RegisterEntry Metric(std::string_view family, std::string_view help, std::string_view labelName = {},
                                 std::string_view labelValue = {}) const {
    RegisterEntry entry = *this;
    entry.metric = {family, help, labelName, labelValue};
    return entry;
  }
  // A text the exporter serves as the label `label` of pmbus_device_info.
  constexpr RegisterEntry Info(std::string_view label) const {
    RegisterEntry entry = *this;
    entry.infoLabel = label;
    return entry;
  }

  std::uint32_t column = 0;  // 0: not on the screen
  std::uint32_t row = 0;
  RegisterKind kind = 0;
  // As the description gives it; 0 for the adapter's own entries. Code that
  // sends or matches a command asks facts.command, which they have none of.
  std::uint8_t commandCode = 0;
  char name[40] = {};  // the screen's label: also the CSV and JSON column and the golden files' name
  char units[11] = {};
  // The kind's and the code's facts, worked out when the entry is made (for
  // the table: at compile time).
  RegisterFacts facts;
  std::string_view pmbusName;  // "VOUT_COMMAND"; empty for the adapter's own entries
  Measure measure = Measure::None;
  std::uint8_t limitOf = 0;  // a limit's reading: its command code
  LimitLevel level = LimitLevel::None;
  ChartClass chart = ChartClass::None;
  RegisterMetric metric;
  std::string_view infoLabel;  // a text's label in pmbus_device_info; empty: not served
};

// A device register: its command code and PMBus name, its kind, the screen's
// label and units.
constexpr RegisterEntry Describe(std::uint8_t command, std::string_view pmbusName, RegisterKind kind,
                                 std::string_view label, std::string_view units) {
  RegisterEntry entry(0, 0, kind, command, label, units);
  entry.pmbusName = pmbusName;
  return entry;
}

// One of the adapter's own entries (the SMBALERT line, the alert response,
// the device address): no command code, no PMBus name.
constexpr RegisterEntry OfAdapter(RegisterKind kind, std::string_view label, std::string_view units) {
  return RegisterEntry(0, 0, kind, 0, label, units);
}
