// The register table: every register the tool knows, where it stands on the
// screen and how it is read, shown and written.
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
//
// An entry's index is its identity (the selection holds it, polling goes in
// index order); code outside the table finds entries by name or command code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

// Copies as much of `text` as fits before the closing NUL.
template <std::size_t N>
constexpr void CopyName(std::string_view text, char (&to)[N]) {
  for (std::size_t i = 0; i < N - 1 && i < text.size(); ++i) to[i] = text[i];
}

struct RegisterEntry {
  constexpr RegisterEntry() = default;
  constexpr RegisterEntry(std::uint32_t column, std::uint32_t row, RegisterKind kind, std::uint8_t commandCode,
                          std::string_view name, std::string_view units)
      : column(column), row(row), kind(kind), commandCode(commandCode), facts(FactsOf(kind, commandCode)) {
    CopyName(name, this->name);
    CopyName(units, this->units);
  }

  std::uint32_t column = 0;
  std::uint32_t row = 0;
  RegisterKind kind = 0;
  std::uint8_t commandCode = 0;  // as the table gives it; facts.command is what is sent
  char name[40] = {};
  char units[11] = {};
  // The kind's and the code's facts, worked out when the entry is made (for
  // the table: at compile time).
  RegisterFacts facts;
};

inline constexpr int RegisterCount = 64;
inline constexpr int NoEntry = 255;  // the selection when nothing is selected

// The 64 entries in index order, then the all-zero terminator.
extern const std::array<RegisterEntry, RegisterCount + 1> RegisterTable;

// The I2C write address every run starts with (7-bit 0x55); the read address
// is one more.
inline constexpr std::uint8_t DefaultDeviceAddress = 0xAA;

// The index of the entry named `name`, or NoEntry.
int EntryIndex(std::string_view name);
// The entry named `name`; the terminator when there is none.
const RegisterEntry& EntryNamed(std::string_view name);
// The index of the first entry that is read with command `code`, or NoEntry.
int EntryIndexOfCommand(std::uint8_t code);
