#include "access/Writes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "access/Pages.h"
#include "link/Link.h"
#include "link/Transaction.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"

namespace {

// One write in progress: what it sends and shows, kept for its outcome.
class Write {
 public:
  Write(Monitor& monitor, std::string_view typed)
      : monitor_(monitor), text_(typed.substr(0, std::min(typed.size(), std::size_t{EditCapacity}))) {
    outcome_.handled = true;
  }

  Link& link() { return monitor_.link; }
  // The typed text, NUL-terminated (up to a NUL in it, if any).
  const char* Text() const { return text_.c_str(); }
  std::uint8_t Address() const { return monitor_.DeviceAddress; }

  void Send(const Transaction& transaction) {
    if (!monitor_.link.Silenced) outcome_.sent += transaction.Text();
    LinkSend(monitor_.link, transaction);
  }
  // A block write shows each piece as it goes: the address and command code,
  // then one character at a time.
  void SendInPieces(const Transaction& transaction) {
    constexpr std::size_t AddressAndCommand = 5;  // "S", then two digits each
    if (!monitor_.link.Silenced) outcome_.sent += transaction.Text();
    LinkSendInPieces(monitor_.link, transaction, AddressAndCommand);
  }
  void Show(WriteMessage message, std::uint8_t value = 0) {
    outcome_.message = message;
    outcome_.messageValue = value;
    monitor_.Events.WriteMessageShown(message, value);
  }
  LinkResult Expect(std::string_view pattern) { return Note(LinkExpect(monitor_.link, pattern)); }
  // Expect for acknowledgements: each character received is one, in order.
  LinkResult ExpectAcknowledgements(std::string_view pattern) {
    std::string reply;
    const LinkResult result = Note(LinkExpect(monitor_.link, pattern, &reply));
    for (const char c : reply) NoteAcknowledgement(c == 'K');
    return result;
  }
  // The transaction whose acknowledgements follow, for the refused byte's role.
  void Expecting(const Transaction& transaction) { transaction_ = transaction; }
  LinkResult ReadChar() { return Note(LinkReadChar(monitor_.link)); }
  bool Acknowledged() {
    const LinkResult result = ReadChar();
    if (result.Ok()) NoteAcknowledgement(result.Is('K'));
    return result.Is('K');
  }

  // Reads one acknowledgement at a time; at the first that is not 'K' shows
  // that position's message and consumes the acknowledgements still to come.
  bool CheckOneByOne(std::span<const WriteMessage> messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (!Acknowledged()) {
        Show(messages[i]);
        for (std::size_t rest = i + 1; rest < messages.size(); ++rest) ReadChar();
        return false;
      }
    }
    return true;
  }

  Monitor& Session() { return monitor_; }
  WriteOutcome Outcome() const { return outcome_; }

 private:
  // Keeps the first reply that was given up, or the port failing.
  LinkResult Note(LinkResult result) {
    if (outcome_.trouble == LinkTrouble::None) {
      if (result.status == LinkStatus::ReceiveFailed) {
        outcome_.trouble = LinkTrouble::PortFailed;
      } else if (result.status == LinkStatus::Abandoned) {
        outcome_.trouble =
            monitor_.link.LastPrompt == LinkPrompt::Kind::Mismatch ? LinkTrouble::Mismatch : LinkTrouble::Timeout;
      }
    }
    return result;
  }

  // The acknowledgements come in the order of the transaction's bytes.
  void NoteAcknowledgement(bool acknowledged) {
    if (!acknowledged && !outcome_.refused) {
      switch (transaction_.RoleOf(acknowledgements_)) {
        case ByteRole::Address:
        case ByteRole::ReadAddress: outcome_.refused = RefusedByte::Address; break;  // the device's address either way
        case ByteRole::Command: outcome_.refused = RefusedByte::Command; break;
        default: outcome_.refused = RefusedByte::Data; break;
      }
    }
    ++acknowledgements_;
  }

  Monitor& monitor_;
  std::string text_;
  WriteOutcome outcome_;
  Transaction transaction_;
  std::size_t acknowledgements_ = 0;
};

// What tells the value writers apart: the value's format, the clearing
// message shown after sending, the pattern the first acknowledgements are
// matched against ('-' positions take any character unchecked), and the
// messages of the acknowledgements read one by one after it.
struct ValueWriter {
  RegisterKind format;
  WriteMessage clear;
  const char* acknowledgements;
  std::span<const WriteMessage> oneByOne;
};

using enum WriteMessage;

constexpr std::array ByteDecimalAcknowledgements{AddressError, CommandError, ReadOnly};
constexpr std::array Linear11DataAcknowledgements{ReadOnlyError, ReadOnlyError};
constexpr std::array SendByteAcknowledgements{AddressError, CommandError};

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

WriteOutcome WriteValue(Monitor& monitor, const RegisterEntry& entry, std::string_view typed,
                        const ValueWriter& writer) {
  if (!entry.facts.command) return {};  // not a register: nothing to write to
  Write write(monitor, typed);
  const OperatorValue value = ParseOperatorValue(writer.format, write.Text(), entry.units);
  if (!value.valid) {
    write.Show(InvalidInput);
    return write.Outcome();
  }
  const EncodedValue encoded = EncodeRegisterValue(writer.format, value);
  const std::uint8_t command = *entry.facts.command;
  Transaction transaction;
  if (writer.format == KIND_PROCESS_CALL && encoded.count == 1) {
    // The sub-command, then the value, as a word's two bytes.
    transaction = Transaction::WriteWord(write.Address(), command, entry.facts.subCommand, encoded.bytes[0]);
  } else if (encoded.count == 1) {
    transaction = Transaction::WriteByte(write.Address(), command, encoded.bytes[0]);
  } else if (encoded.count == 2) {
    transaction = Transaction::WriteWord(write.Address(), command, encoded.bytes[0], encoded.bytes[1]);
  } else {
    return write.Outcome();  // no encoding of this format
  }
  write.Send(transaction);
  write.Expecting(transaction);
  write.Show(writer.clear);
  if (writer.acknowledgements[0] != '\0') write.ExpectAcknowledgements(writer.acknowledgements);
  write.CheckOneByOne(writer.oneByOne);
  return write.Outcome();
}

// Writes that make the device program its non-volatile memory take a while.
bool IsStoreCommand(std::uint8_t command) {
  return command == pmbus::STORE_DEFAULT_ALL || command == pmbus::STORE_USER_ALL;
}

constexpr std::int32_t StoreWaitMs = 1000;
constexpr std::int32_t BlockWriteWaitMs = 250;

using Writer = WriteOutcome (*)(Monitor&, const RegisterEntry&, std::string_view);

// CommitEdit's writer for each format of a writable entry; writable blocks
// have WriteBlock.
struct Dispatch {
  RegisterKind format;
  Writer writer;
};

constexpr std::array<Dispatch, 13> Dispatches{{
    {KIND_BYTE_HEX, WriteByteHex},
    {KIND_WORD_HEX, WriteWordHex},
    {KIND_BYTE_DECIMAL, WriteByteDecimal},
    {KIND_VOUT_UNSIGNED, WriteVoutUnsigned},
    {KIND_VOUT_SIGNED, WriteVoutSigned},
    {KIND_LINEAR11, WriteLinear11},
    {KIND_WORD_DECIMAL, WriteWordDecimal},
    {KIND_SIGNED_WORD_DECIMAL, WriteSignedWordDecimal},
    {KIND_EIGHTHS, WriteEighths},
    {KIND_SEND_BYTE, SendCommand},
    {KIND_PROCESS_CALL, WriteProcessCall},
    {KIND_DEVICE_ADDRESS, SetDeviceAddress},
    {KIND_ALERT_RESPONSE, ReadAlertResponse},
}};

// The writer of a writable entry, or none.
Writer WriterFor(const RegisterFacts& facts) {
  if (!facts.writable) return nullptr;
  if (facts.block) return WriteBlock;
  for (const Dispatch& dispatch : Dispatches) {
    if (dispatch.format == facts.format) return dispatch.writer;
  }
  return nullptr;
}

}  // namespace

WriteOutcome CommitEdit(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  if (const Writer writer = WriterFor(entry.facts)) {
    // Setting the device address sends nothing, so it works without an
    // adapter too; everything else needs the port.
    if (writer == SetDeviceAddress) return SetDeviceAddress(monitor, entry, typed);
    Write write(monitor, typed);
    if (monitor.link.Offline) {
      write.Show(NoAdapter);
      return write.Outcome();
    }
    // On the session's page: PAGE goes first where it is not in force, and
    // belongs to the write's outcome.
    std::string pageSent;
    if (writer != ReadAlertResponse && SelectPage(monitor, &pageSent) == PageSelection::NoSuchPage) {
      write.Show(CommandError);
      WriteOutcome refused = write.Outcome();
      refused.sent = pageSent;
      return refused;
    }
    WriteOutcome outcome = writer(monitor, entry, typed);
    outcome.sent = pageSent + outcome.sent;
    if (monitor.link.Offline) {  // the adapter went away under the write
      monitor.Events.WriteMessageShown(NoAdapter, 0);
      outcome.message = NoAdapter;
    }
    return outcome;
  }
  // Any other kind: nothing happens and the typed text stays on the screen.
  return {};
}

// The value writers, each its format's ValueWriter.
// clang-format off
WriteOutcome WriteByteHex(Monitor& m, const RegisterEntry& e, std::string_view t)           { return WriteValue(m, e, t, ByteHexWriter); }
WriteOutcome WriteWordHex(Monitor& m, const RegisterEntry& e, std::string_view t)           { return WriteValue(m, e, t, WordHexWriter); }
WriteOutcome WriteByteDecimal(Monitor& m, const RegisterEntry& e, std::string_view t)       { return WriteValue(m, e, t, ByteDecimalWriter); }
WriteOutcome WriteWordDecimal(Monitor& m, const RegisterEntry& e, std::string_view t)       { return WriteValue(m, e, t, WordDecimalWriter); }
WriteOutcome WriteSignedWordDecimal(Monitor& m, const RegisterEntry& e, std::string_view t) { return WriteValue(m, e, t, SignedWordDecimalWriter); }
WriteOutcome WriteVoutUnsigned(Monitor& m, const RegisterEntry& e, std::string_view t)      { return WriteValue(m, e, t, VoutUnsignedWriter); }
WriteOutcome WriteVoutSigned(Monitor& m, const RegisterEntry& e, std::string_view t)        { return WriteValue(m, e, t, VoutSignedWriter); }
WriteOutcome WriteEighths(Monitor& m, const RegisterEntry& e, std::string_view t)           { return WriteValue(m, e, t, EighthsWriter); }
WriteOutcome WriteLinear11(Monitor& m, const RegisterEntry& e, std::string_view t)          { return WriteValue(m, e, t, Linear11Writer); }
WriteOutcome WriteProcessCall(Monitor& m, const RegisterEntry& e, std::string_view t)       { return WriteValue(m, e, t, ProcessCallWriter); }
// clang-format on

// A command without data (PMBus send byte), given by Enter on an empty line.
WriteOutcome SendCommand(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  if (!entry.facts.command) return {};
  const std::uint8_t command = *entry.facts.command;
  Write write(monitor, typed);
  if (write.Text()[0] != '\0') {
    write.Show(InvalidInput);
    return write.Outcome();
  }
  const Transaction transaction = Transaction::SendByte(write.Address(), command);
  write.Send(transaction);
  write.Expecting(transaction);
  if (!write.CheckOneByOne(SendByteAcknowledgements)) return write.Outcome();
  if (IsStoreCommand(command)) {
    write.Show(Busy);
    WaitMsWatchingKeys(write.link(), StoreWaitMs);
    write.Show(Done);
  } else {
    write.Show(LongClear);
  }
  return write.Outcome();
}

// A PMBus block write of the typed text: the count, then the characters.
// The transaction goes out in pieces, one character of the block at a time.
WriteOutcome WriteBlock(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  if (!entry.facts.command) return {};
  Write write(monitor, typed);
  const std::size_t length = strnlen(write.Text(), EditCapacity);
  if (length == 0) {
    write.Show(InvalidInput);
    return write.Outcome();
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(write.Text());
  const Transaction transaction =
      Transaction::BlockWrite(write.Address(), *entry.facts.command, std::span(bytes, length));
  write.SendInPieces(transaction);
  write.Expecting(transaction);

  write.ExpectAcknowledgements("KK");
  // The count's acknowledgement and those of all data bytes but the last.
  for (std::size_t i = 0; i < length; ++i) {
    if (!write.Acknowledged()) write.Show(ReadOnlyError);
  }
  if (!write.Acknowledged()) return write.Outcome();
  write.Show(Busy);
  WaitMsWatchingKeys(write.link(), BlockWriteWaitMs);
  write.Show(Done);
  return write.Outcome();
}

// Changes the address every later transaction uses; no bus traffic.
WriteOutcome SetDeviceAddress(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  Write write(monitor, typed);
  const OperatorValue value = ParseOperatorValue(KIND_DEVICE_ADDRESS, write.Text());
  if (!value.valid) {
    write.Show(InvalidInput);
    return write.Outcome();
  }
  monitor.DeviceAddress = static_cast<std::uint8_t>(value.integer);
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_DEVICE_ADDRESS;
  reading.raw = monitor.DeviceAddress;
  monitor.Events.ReadingShown(entry, reading);
  write.Show(LongClear);
  return write.Outcome();
}

// Reads one byte from the SMBus alert response address (0x0C, read address
// 0x19): the address of the device that pulled SMBALERT, if any.
WriteOutcome ReadAlertResponse(Monitor& monitor, const RegisterEntry& entry, std::string_view) {
  Write write(monitor, {});
  const Transaction transaction = AlertResponseRead();
  write.Send(transaction);
  write.Expecting(transaction);
  Reading reading;
  if (write.Acknowledged()) {
    // Two hexadecimal digits for any reply: characters other than digits
    // fold into larger values, which must not run past the fields.
    const auto address = static_cast<std::uint8_t>(write.Expect("--\n").value & 0xFF);
    reading.kind = Reading::Kind::Value;
    reading.format = KIND_ALERT_RESPONSE;
    reading.raw = address;
    monitor.Events.ReadingShown(entry, reading);
    write.Show(AlertAddress, address);
  } else {
    write.Expect("--\n");
    monitor.Events.ReadingShown(entry, reading);
    write.Show(None);
  }
  return write.Outcome();
}

Transaction AlertResponseRead() { return Transaction::ReceiveByte(pmbus::ALERT_RESPONSE_READ); }
