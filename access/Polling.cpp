#include "access/Polling.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "access/PollingDetail.h"
#include "app/Screen.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "registers/Values.h"

std::int32_t PollIndex = 0;

namespace {

constexpr int Acknowledged = 'K';
constexpr int LineFeed = '\n';

// Value fields end at column + 29; 8-character fields and labels start at
// column + 22, the 9-character LINEAR11 values one column earlier.
constexpr int FieldOffset = 22;
constexpr int Linear11FieldOffset = 21;
constexpr int FieldEnd = 30;              // one past the field's last column
constexpr int NarrowBlockPadOffset = 27;  // blocks of width 7 or less: three blanks first
constexpr int NarrowBlockWidth = 7;
constexpr int LabelWidth = 8;

constexpr const char* AddressError = "ADDR ERR";
constexpr const char* CommandError = "CMND ERR";
constexpr const char* CountError = "BLEN ERR";
constexpr const char* ReadAddressError = "RADD ERR";

// A block text holds at most this many characters.
constexpr int BlockCapacity = 256;

int Column(const RegisterEntry& entry) { return static_cast<int>(entry.column); }
int Row(const RegisterEntry& entry) { return static_cast<int>(entry.row); }

void PrintAt(int column, int row, const char* text) {
  GotoXY(column, row);
  ConsolePrintf("%s", text);
}

void PrintLabel(const RegisterEntry& entry, const char* label) {
  PrintAt(Column(entry) + FieldOffset, Row(entry), label);
}

// Reads one acknowledgement per byte written, in order, and stops at the
// first that is not 'K'. Returns how many were acknowledged before it.
int CountAcknowledged(int bytesWritten) {
  for (int i = 0; i < bytesWritten; ++i) {
    if (LinkReadChar() != Acknowledged) return i;
  }
  return bytesWritten;
}

// Byte and word reads differ only in the count sent and in the patterns
// that consume the rest of the reply: one '-' per acknowledgement still to
// come, two per data byte, then the line feed.
struct FixedShape {
  const char* transaction;
  const char* success;
  std::array<const char*, 3> failure;  // address, command, read address
};

constexpr FixedShape ByteShape{"S%.2X%.2XS%.2X01P", "--\n", {"----\n", "---\n", "--\n"}};
constexpr FixedShape WordShape{"S%.2X%.2XS%.2X02P", "----\n", {"------\n", "-----\n", "----\n"}};
constexpr std::array<const char*, 3> FixedLabels{AddressError, CommandError, ReadAddressError};

struct FixedReader {
  RegisterKind format;
  const FixedShape* shape;
};

// In the order the kinds are tested; the read-only and writable forms of a
// format are read alike.
constexpr std::array<FixedReader, 9> FixedReaders{{
    {KIND_BYTE_HEX, &ByteShape},
    {KIND_WORD_HEX, &WordShape},
    {KIND_BYTE_DECIMAL, &ByteShape},
    {KIND_VOUT_UNSIGNED, &WordShape},
    {KIND_VOUT_SIGNED, &WordShape},
    {KIND_LINEAR11, &WordShape},
    {KIND_WORD_DECIMAL, &WordShape},
    {KIND_SIGNED_WORD_DECIMAL, &WordShape},
    {KIND_EIGHTHS, &WordShape},
}};

void ReadFixed(const RegisterEntry& entry, const FixedReader& reader) {
  const FixedShape& shape = *reader.shape;
  char transaction[24];
  std::snprintf(transaction, sizeof transaction, shape.transaction, DeviceAddress, entry.commandCode,
                DeviceAddress + 1);
  LinkSend(transaction);

  const int acknowledged = CountAcknowledged(3);
  if (acknowledged < 3) {
    LinkExpect(shape.failure[acknowledged]);
    PrintLabel(entry, FixedLabels[acknowledged]);
    return;
  }
  const std::int32_t raw = LinkExpect(shape.success);
  const int offset = reader.format == KIND_LINEAR11 ? Linear11FieldOffset : FieldOffset;
  const std::string text = FormatRegisterValue(reader.format, static_cast<std::uint32_t>(raw));
  PrintAt(Column(entry) + offset, Row(entry), text.c_str());
}

int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects a block text from digit pairs up to the line feed; a pair with an
// invalid digit gives a blank, a lone digit before the line feed is dropped.
// Stops after BlockCapacity characters without reading further.
std::string CollectBlockText() {
  std::string text;
  while (static_cast<int>(text.size()) < BlockCapacity) {
    const int first = LinkReadChar();
    if (first == LineFeed) break;
    const int second = LinkReadChar();
    if (second == LineFeed) break;
    const int high = DigitValue(first);
    const int low = DigitValue(second);
    text.push_back(high >= 0 && low >= 0 ? static_cast<char>(high * 16 + low) : ' ');
  }
  return text;
}

// The cell a device's character is shown as: bytes that the console would
// act on (bell, backspace, tab, line feed, carriage return) become blanks so
// that a device cannot move the cursor out of the field; every other byte is
// shown as its glyph.
char FieldCell(char c) {
  switch (c) {
    case '\a':
    case '\b':
    case '\t':
    case '\n':
    case '\r':
      return ' ';
    default:
      return c;
  }
}

// Prints `text` as "%*.*s" with width and precision `width` would: up to its
// first NUL, its first `width` characters, right-aligned in `width` cells.
void PrintBlockField(const std::string& text, int width) {
  const std::string shown = text.substr(0, std::min(text.find('\0'), static_cast<std::size_t>(width)));
  std::string field(static_cast<std::size_t>(width) - shown.size(), ' ');
  for (const char c : shown) field.push_back(FieldCell(c));
  ConsoleWriteGlyphs(field);
}

void ReadBlock(const RegisterEntry& entry) {
  const int width = static_cast<int>(entry.kind & KIND_BLOCK_WIDTH_MASK);
  const int column = Column(entry);
  const int row = Row(entry);
  char transaction[24];
  std::snprintf(transaction, sizeof transaction, "S%.2X%.2XS%.2X00P", DeviceAddress, entry.commandCode,
                DeviceAddress + 1);
  LinkSend(transaction);

  // A failed block read is consumed as the longest text it could carry:
  // 255 further digit pairs after the first, then the line feed.
  constexpr int RemainingPairs = BlockCapacity - 1;
  switch (CountAcknowledged(3)) {
    case 0:
      LinkExpect("--");
      for (int i = 0; i < RemainingPairs; ++i) LinkExpect("--");
      LinkExpect("\n");
      GotoXY(column + FieldEnd - std::max(width, LabelWidth), row);
      ConsolePrintf("%*.*s", width, LabelWidth, AddressError);
      return;
    case 1:
      LinkExpect("K");
      for (int i = 0; i < RemainingPairs; ++i) LinkExpect("--");
      LinkExpect("\n");
      PrintLabel(entry, CommandError);
      return;
    case 2:
      LinkExpect("----\n");
      GotoXY(column + FieldEnd - width, row);
      ConsolePrintf("%*.*s", width, width, ReadAddressError);
      return;
    default:
      break;
  }

  const std::string text = CollectBlockText();
  if (width <= NarrowBlockWidth) {
    GotoXY(column + NarrowBlockPadOffset - width, row);
    ConsolePrintf("   ");
  } else {
    GotoXY(column + FieldEnd - width, row);
  }
  PrintBlockField(text, width);
}

// A process call writes the count 01 and the sub-command, then reads back a
// count byte and one data byte.
struct ProcessCallFailure {
  const char* pattern;
  const char* label;
};
constexpr std::array<ProcessCallFailure, 5> ProcessCallFailures{{
    {"--------\n", AddressError},
    {"-------\n", CommandError},
    {"------\n", CountError},
    {"-----\n", CommandError},
    {"----\n", ReadAddressError},
}};

void ReadProcessCall(const RegisterEntry& entry) {
  const unsigned subCommand = entry.kind & 0xFF;
  char transaction[24];
  std::snprintf(transaction, sizeof transaction, "S%.2X%.2X01%.2XS%.2X02P", DeviceAddress, entry.commandCode,
                subCommand, DeviceAddress + 1);
  LinkSend(transaction);

  const int acknowledged = CountAcknowledged(static_cast<int>(ProcessCallFailures.size()));
  if (acknowledged < static_cast<int>(ProcessCallFailures.size())) {
    LinkExpect(ProcessCallFailures[acknowledged].pattern);
    PrintLabel(entry, ProcessCallFailures[acknowledged].label);
    return;
  }
  const std::int32_t count = LinkExpect("--");
  if (count != 1) {
    LinkExpect("--\n");
    PrintLabel(entry, CountError);
    return;
  }
  const std::int32_t value = LinkExpect("--\n");
  PrintLabel(entry, FormatRegisterValue(KIND_PROCESS_CALL, static_cast<std::uint32_t>(value)).c_str());
}

// The adapter reports the SMBALERT line itself: FF idle, EF active.
void ReadAlertSignal(const RegisterEntry& entry) {
  constexpr std::int32_t AlertIdle = 0xFF;
  constexpr std::int32_t AlertActive = 0xEF;
  LinkSend("Q");
  const std::int32_t state = LinkExpect("--\n");
  const char* text = state == AlertIdle ? "        " : state == AlertActive ? "  ACTIVE" : "   ERROR";
  PrintLabel(entry, text);
}

}  // namespace

void PollEntry(const RegisterEntry& entry) {
  const RegisterKind kind = entry.kind;
  for (const FixedReader& reader : FixedReaders) {
    if (kind == reader.format || kind == (reader.format | KIND_WRITABLE)) {
      ReadFixed(entry, reader);
      return;
    }
  }
  if ((kind & KIND_BLOCK) != 0) {  // read-only and writable blocks alike
    ReadBlock(entry);
  } else if ((kind & 0xFF00) == (KIND_WRITABLE | KIND_PROCESS_CALL)) {
    ReadProcessCall(entry);
  } else if (kind == KIND_ALERT_SIGNAL) {
    ReadAlertSignal(entry);
  }
  // Every other kind (send-byte, alert response, device address, inert
  // kinds and the terminator) is not read.
}

void PollNextEntry() {
  if (PollIndex < 0 || PollIndex > RegisterCount) PollIndex = 0;
  const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(PollIndex)];
  ++PollIndex;
  if (entry.kind == 0) {
    PollIndex = 0;  // the terminator's pass: the next call reads entry 0
    return;
  }
  PollEntry(entry);
}
