// The register table: the screen's entries, in the order of their cells
// (column by column, top to bottom), made from the descriptions
// (registers/RegisterDescriptions.h) that have a cell.
//
// An entry's index is its identity (the selection holds it, polling goes in
// index order). Code finds an entry by its command code (or, for the
// adapter's own entries, its format); a label or PMBus name is looked up only
// when a person or a file gives it (EntryIndex, DescriptionLabelled, and the
// golden files' and --set's own lookup).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "registers/RegisterDescriptions.h"
#include "registers/RegisterEntry.h"

namespace register_table {

constexpr bool OnScreen(const RegisterEntry& entry) { return entry.column != 0; }

constexpr int CountOnScreen() {
  int count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) count += OnScreen(entry) ? 1 : 0;
  return count;
}

constexpr bool Before(const RegisterEntry& a, const RegisterEntry& b) {
  return a.column != b.column ? a.column < b.column : a.row < b.row;
}

// The descriptions the exporter alone reads: a metric and no screen cell.
constexpr bool ServedOffScreen(const RegisterEntry& entry) { return !OnScreen(entry) && !entry.metric.name.empty(); }

constexpr std::size_t CountServedOffScreen() {
  std::size_t count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) count += ServedOffScreen(entry) ? 1 : 0;
  return count;
}

// The device registers with no screen cell.
constexpr bool OffScreen(const RegisterEntry& entry) { return !OnScreen(entry) && entry.facts.command.has_value(); }

constexpr std::size_t CountOffScreen() {
  std::size_t count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) count += OffScreen(entry) ? 1 : 0;
  return count;
}

}  // namespace register_table

inline constexpr int RegisterCount = register_table::CountOnScreen();
inline constexpr int NoEntry = 255;  // the selection when nothing is selected

// The screen's entries in index order, then the all-zero terminator.
constexpr std::array<RegisterEntry, RegisterCount + 1> MakeRegisterTable() {
  std::array<RegisterEntry, RegisterCount + 1> table{};
  std::size_t count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (!register_table::OnScreen(entry)) continue;
    std::size_t at = count++;
    for (; at > 0 && register_table::Before(entry, table[at - 1]); --at) table[at] = table[at - 1];
    table[at] = entry;
  }
  return table;
}

extern const std::array<RegisterEntry, RegisterCount + 1> RegisterTable;

// The registers the exporter reads beyond the screen's (input current and
// power, output power), in the descriptions' order.
inline constexpr auto ExporterRegisters = [] {
  std::array<RegisterEntry, register_table::CountServedOffScreen()> entries{};
  std::size_t count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (register_table::ServedOffScreen(entry)) entries[count++] = entry;
  }
  return entries;
}();

// Every device register the screen has no cell for (input current and
// power, output power, CAPABILITY, the input's undervoltage limit), in the
// descriptions' order: what --dump shows beyond the screen's on a model
// that has them. The exporter's registers come first, in the same order.
inline constexpr auto OffScreenRegisters = [] {
  std::array<RegisterEntry, register_table::CountOffScreen()> entries{};
  std::size_t count = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (register_table::OffScreen(entry)) entries[count++] = entry;
  }
  return entries;
}();

// The I2C write address every run starts with (7-bit 0x55); the read address
// is one more.
inline constexpr std::uint8_t DefaultDeviceAddress = 0xAA;

// The index of the screen's entry labelled `name` (as a record's column or a
// file names it), or NoEntry.
int EntryIndex(std::string_view name);
// The screen's entry labelled `name`; the terminator when there is none.
const RegisterEntry& EntryNamed(std::string_view name);
// The index of the first entry that is read with command `code`, or NoEntry.
int EntryIndexOfCommand(std::uint8_t code);
// The screen's entry read with command `code`; the terminator when there is none.
const RegisterEntry& EntryOfCommand(std::uint8_t code);
// The index of the first entry of the format `format` (KIND_DEVICE_ADDRESS ...), or NoEntry.
int EntryIndexOfFormat(RegisterKind format);

// The description of command `code`, on the screen or not; null when there is none.
constexpr const RegisterEntry* DescriptionOf(std::uint8_t code) {
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (entry.facts.command == code) return &entry;
  }
  return nullptr;
}
// The description labelled `name` (a record's column), on the screen or not;
// null when there is none.
const RegisterEntry* DescriptionLabelled(std::string_view name);
