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
// An entry's index is its identity (the selection holds it, polling goes in
// index order); code outside the table finds entries by name or command code.
#pragma once

#include <array>
#include <cstdint>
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

struct RegisterEntry {
  std::uint32_t column;
  std::uint32_t row;
  RegisterKind kind;
  std::uint8_t commandCode;
  char name[40];
  char units[11];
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
