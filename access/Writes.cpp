#include "access/Writes.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "access/WritesDetail.h"
#include "app/EditLine.h"
#include "app/Screen.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "registers/Values.h"

namespace {

constexpr int Acknowledged = 'K';

// An edit-line message: its text, the edit cursor block, then blanks. The
// short clear (19 cells) leaves columns 59 and 60 as they were; every other
// message covers the whole field, columns 40 to 60.
struct EditMessage {
  const char* text;
  int blanks;
};

constexpr EditMessage ShortClear{"", 18};
constexpr EditMessage LongClear{"", 20};
constexpr EditMessage InvalidInput{"INVALID INPUT", 7};
constexpr EditMessage AddressErrorMessage{"ADDRESS ERROR", 7};
constexpr EditMessage CommandErrorMessage{"COMMAND ERROR", 7};
constexpr EditMessage ReadOnly{"READ ONLY", 11};
constexpr EditMessage ReadOnlyError{"READ ONLY ERROR", 5};
constexpr EditMessage Busy{"Busy", 16};
constexpr EditMessage Done{"Done", 16};
constexpr EditMessage NoAnswer{"None", 16};

void Show(const EditMessage& message) {
  GotoXY(EditFieldColumn, EditRow);
  ConsolePrintf("%s%c%*s", message.text, FullBlock, message.blanks, "");
}

// Reads one acknowledgement at a time; at the first that is not 'K' shows
// that position's message and consumes the acknowledgements still to come.
bool CheckOneByOne(std::span<const EditMessage> messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (LinkReadChar() != Acknowledged) {
      Show(messages[i]);
      for (std::size_t rest = i + 1; rest < messages.size(); ++rest) LinkReadChar();
      return false;
    }
  }
  return true;
}

// What tells the value writers apart: the value's format, the clearing
// message shown after sending, the pattern the first acknowledgements are
// matched against ('-' positions take any character unchecked), and the
// messages of the acknowledgements read one by one after it.
struct ValueWriter {
  RegisterKind format;
  EditMessage clear;
  const char* acknowledgements;
  std::span<const EditMessage> oneByOne;
};

constexpr std::array<EditMessage, 3> ByteDecimalAcknowledgements{AddressErrorMessage, CommandErrorMessage, ReadOnly};
constexpr std::array<EditMessage, 2> Linear11DataAcknowledgements{ReadOnlyError, ReadOnlyError};
constexpr std::array<EditMessage, 2> SendByteAcknowledgements{AddressErrorMessage, CommandErrorMessage};

constexpr ValueWriter ByteHexWriter{KIND_BYTE_HEX, ShortClear, "KKK", {}};
constexpr ValueWriter WordHexWriter{KIND_WORD_HEX, ShortClear, "KKKK", {}};
constexpr ValueWriter ByteDecimalWriter{KIND_BYTE_DECIMAL, ShortClear, "", ByteDecimalAcknowledgements};
constexpr ValueWriter WordDecimalWriter{KIND_WORD_DECIMAL, ShortClear, "K---", {}};
constexpr ValueWriter SignedWordDecimalWriter{KIND_SIGNED_WORD_DECIMAL, LongClear, "K---", {}};
constexpr ValueWriter VoutUnsignedWriter{KIND_VOUT_UNSIGNED, LongClear, "KKKK", {}};
constexpr ValueWriter VoutSignedWriter{KIND_VOUT_SIGNED, LongClear, "K---", {}};
constexpr ValueWriter EighthsWriter{KIND_EIGHTHS, LongClear, "K---", {}};
constexpr ValueWriter Linear11Writer{KIND_LINEAR11, LongClear, "KK", Linear11DataAcknowledgements};
// The data bytes of a process call are its sub-command, then the value.
constexpr ValueWriter ProcessCallWriter{KIND_PROCESS_CALL, ShortClear, "K---", {}};

void WriteValue(const RegisterEntry& entry, const ValueWriter& writer) {
  const OperatorValue value = ParseOperatorValue(writer.format, EditBuffer);
  if (!value.valid) {
    Show(InvalidInput);
    return;
  }
  const EncodedValue encoded = EncodeRegisterValue(writer.format, value);
  std::array<unsigned, 3> data{};
  std::size_t count = 0;
  if (writer.format == KIND_PROCESS_CALL) data[count++] = entry.kind & 0xFF;
  for (int i = 0; i < encoded.count && i < 2; ++i) data[count++] = encoded.bytes[i];

  char transaction[24];
  if (count == 1) {
    std::snprintf(transaction, sizeof transaction, "S%.2X%.2X%.2XP", DeviceAddress, entry.commandCode, data[0]);
  } else if (count == 2) {
    std::snprintf(transaction, sizeof transaction, "S%.2X%.2X%.2X%.2XP", DeviceAddress, entry.commandCode, data[0],
                  data[1]);
  } else {
    return;  // no encoding of this format
  }
  LinkSend(transaction);
  Show(writer.clear);
  if (writer.acknowledgements[0] != '\0') LinkExpect(writer.acknowledgements);
  CheckOneByOne(writer.oneByOne);
}

// Writes that make the device program its non-volatile memory take a while.
bool IsStoreCommand(std::uint8_t command) {
  constexpr std::uint8_t StoreDefaultAll = 0x11;
  constexpr std::uint8_t StoreUserAll = 0x15;
  return command == StoreDefaultAll || command == StoreUserAll;
}

constexpr std::int32_t StoreWaitMs = 1000;
constexpr std::int32_t BlockWriteWaitMs = 250;

// Offsets on the entry's row.
constexpr int DeviceAddressEchoOffset = 28;
constexpr int AlertResponseFieldOffset = 21;

const RegisterEntry* SelectedRegister() {
  if (SelectedEntry < 0 || SelectedEntry >= RegisterCount) return nullptr;
  return &RegisterTable[static_cast<std::size_t>(SelectedEntry)];
}

using Writer = void (*)(const RegisterEntry&);

// CommitEdit's choice of writer, tested in this order. Whole-kind tests
// (mask ~0) match only a zero low byte; the block and process-call tests
// leave the low byte (width, sub-command) free.
struct Dispatch {
  RegisterKind mask;
  RegisterKind kind;
  Writer writer;
};

constexpr RegisterKind WholeKind = ~RegisterKind{0};

constexpr std::array<Dispatch, 14> Dispatches{{
    {WholeKind, KIND_WRITABLE | KIND_BYTE_HEX, WriteByteHex},
    {WholeKind, KIND_WRITABLE | KIND_WORD_HEX, WriteWordHex},
    {WholeKind, KIND_WRITABLE | KIND_BYTE_DECIMAL, WriteByteDecimal},
    {WholeKind, KIND_WRITABLE | KIND_VOUT_UNSIGNED, WriteVoutUnsigned},
    {WholeKind, KIND_WRITABLE | KIND_VOUT_SIGNED, WriteVoutSigned},
    {WholeKind, KIND_WRITABLE | KIND_LINEAR11, WriteLinear11},
    {WholeKind, KIND_WRITABLE | KIND_WORD_DECIMAL, WriteWordDecimal},
    {WholeKind, KIND_WRITABLE | KIND_SIGNED_WORD_DECIMAL, WriteSignedWordDecimal},
    {WholeKind, KIND_WRITABLE | KIND_EIGHTHS, WriteEighths},
    {WholeKind, KIND_WRITABLE | KIND_SEND_BYTE, SendCommand},
    {KIND_WRITABLE | KIND_BLOCK, KIND_WRITABLE | KIND_BLOCK, WriteBlock},
    {0xFF00, KIND_WRITABLE | KIND_PROCESS_CALL, WriteProcessCall},
    {WholeKind, KIND_WRITABLE | KIND_DEVICE_ADDRESS, SetDeviceAddress},
    {WholeKind, KIND_WRITABLE | KIND_ALERT_RESPONSE, ReadAlertResponse},
}};

}  // namespace

void CommitEdit(const RegisterEntry& entry) {
  for (const Dispatch& dispatch : Dispatches) {
    if ((entry.kind & dispatch.mask) == dispatch.kind) {
      dispatch.writer(entry);
      return;
    }
  }
  // Any other kind: nothing happens and the typed text stays on the screen.
}

void WriteByteHex(const RegisterEntry& entry) { WriteValue(entry, ByteHexWriter); }
void WriteWordHex(const RegisterEntry& entry) { WriteValue(entry, WordHexWriter); }
void WriteByteDecimal(const RegisterEntry& entry) { WriteValue(entry, ByteDecimalWriter); }
void WriteWordDecimal(const RegisterEntry& entry) { WriteValue(entry, WordDecimalWriter); }
void WriteSignedWordDecimal(const RegisterEntry& entry) { WriteValue(entry, SignedWordDecimalWriter); }
void WriteVoutUnsigned(const RegisterEntry& entry) { WriteValue(entry, VoutUnsignedWriter); }
void WriteVoutSigned(const RegisterEntry& entry) { WriteValue(entry, VoutSignedWriter); }
void WriteEighths(const RegisterEntry& entry) { WriteValue(entry, EighthsWriter); }
void WriteLinear11(const RegisterEntry& entry) { WriteValue(entry, Linear11Writer); }
void WriteProcessCall(const RegisterEntry& entry) { WriteValue(entry, ProcessCallWriter); }

// A command without data (PMBus send byte), given by Enter on an empty line.
void SendCommand(const RegisterEntry& entry) {
  if (EditBuffer[0] != '\0') {
    Show(InvalidInput);
    return;
  }
  char transaction[16];
  std::snprintf(transaction, sizeof transaction, "S%.2X%.2XP", DeviceAddress, entry.commandCode);
  LinkSend(transaction);
  if (!CheckOneByOne(SendByteAcknowledgements)) return;
  if (IsStoreCommand(entry.commandCode)) {
    Show(Busy);
    WaitMsWatchingKeys(StoreWaitMs);
    Show(Done);
  } else {
    Show(LongClear);
  }
}

// A PMBus block write of the typed text: the count, then the characters.
// The transaction goes out in pieces, one character of the block at a time.
void WriteBlock(const RegisterEntry& entry) {
  const std::size_t length = strnlen(EditBuffer, EditCapacity);
  if (length == 0) {
    Show(InvalidInput);
    return;
  }
  char block[2 * (EditCapacity + 1) + 1];
  std::snprintf(block, sizeof block, "%.2X", static_cast<unsigned>(length));
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(block + 2 * (i + 1), sizeof block - 2 * (i + 1), "%.2X",
                  static_cast<unsigned>(static_cast<unsigned char>(EditBuffer[i])));
  }

  char head[16];
  std::snprintf(head, sizeof head, "S%.2X%.2X", DeviceAddress, entry.commandCode);
  LinkSend(head);
  for (const char* digit = block; *digit != '\0'; ++digit) {
    char piece[2];
    std::snprintf(piece, sizeof piece, "%c", *digit);
    LinkSend(piece);
  }
  LinkSend("P");

  LinkExpect("KK");
  // The count's acknowledgement and those of all data bytes but the last.
  for (std::size_t i = 0; i < length; ++i) {
    if (LinkReadChar() != Acknowledged) Show(ReadOnlyError);
  }
  if (LinkReadChar() != Acknowledged) return;
  Show(Busy);
  WaitMsWatchingKeys(BlockWriteWaitMs);
  Show(Done);
}

// Changes the address every later transaction uses; no bus traffic.
void SetDeviceAddress(const RegisterEntry& entry) {
  const OperatorValue value = ParseOperatorValue(KIND_DEVICE_ADDRESS, EditBuffer);
  if (!value.valid) {
    Show(InvalidInput);
    return;
  }
  DeviceAddress = static_cast<std::uint8_t>(value.integer);
  GotoXY(static_cast<int>(entry.column) + DeviceAddressEchoOffset, static_cast<int>(entry.row));
  ConsolePrintf("%.2X", DeviceAddress);
  Show(LongClear);
}

// Reads one byte from the SMBus alert response address (0x0C, read address
// 0x19): the address of the device that pulled SMBALERT, if any.
void ReadAlertResponse(const RegisterEntry& entry) {
  LinkSend("S1901P");
  const int column = static_cast<int>(entry.column) + AlertResponseFieldOffset;
  const int row = static_cast<int>(entry.row);
  if (LinkReadChar() == Acknowledged) {
    // Two hexadecimal digits for any reply: characters other than digits
    // fold into larger values, which must not run past the fields.
    const auto address = static_cast<unsigned>(LinkExpect("--\n")) & 0xFF;
    GotoXY(column, row);
    ConsolePrintf("      %.2X", address);
    GotoXY(EditFieldColumn, EditRow);
    ConsolePrintf("%.2X%c%*s", address, FullBlock, 18, "");
  } else {
    LinkExpect("--\n");
    GotoXY(column, row);
    ConsolePrintf("        ");
    Show(NoAnswer);
  }
}

void CommitEdit() {
  if (const RegisterEntry* entry = SelectedRegister()) CommitEdit(*entry);
}

void WriteByteHex() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteByteHex(*entry);
}
void WriteWordHex() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteWordHex(*entry);
}
void WriteByteDecimal() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteByteDecimal(*entry);
}
void WriteWordDecimal() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteWordDecimal(*entry);
}
void WriteSignedWordDecimal() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteSignedWordDecimal(*entry);
}
void WriteVoutUnsigned() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteVoutUnsigned(*entry);
}
void WriteVoutSigned() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteVoutSigned(*entry);
}
void WriteEighths() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteEighths(*entry);
}
void WriteLinear11() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteLinear11(*entry);
}
void SendCommand() {
  if (const RegisterEntry* entry = SelectedRegister()) SendCommand(*entry);
}
void WriteBlock() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteBlock(*entry);
}
void SetDeviceAddress() {
  if (const RegisterEntry* entry = SelectedRegister()) SetDeviceAddress(*entry);
}
void ReadAlertResponse() {
  if (const RegisterEntry* entry = SelectedRegister()) ReadAlertResponse(*entry);
}
void WriteProcessCall() {
  if (const RegisterEntry* entry = SelectedRegister()) WriteProcessCall(*entry);
}
