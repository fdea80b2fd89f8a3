#include "access/Writes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "link/Link.h"
#include "link/Transaction.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"

namespace {

// The byte a refused acknowledgement belongs to.
RefusedByte RefusedByteOf(ByteRole role) {
  switch (role) {
    case ByteRole::Address:
    case ByteRole::ReadAddress: return RefusedByte::Address;  // the device's address either way
    case ByteRole::Command: return RefusedByte::Command;
    case ByteRole::Count:
    case ByteRole::SubCommand:
    case ByteRole::Data: break;
  }
  return RefusedByte::Data;
}

// One write in progress: what it sends and comes to, kept for its outcome.
class Write {
 public:
  Write(Monitor& monitor, RegisterKind format, std::string_view typed)
      : monitor_(monitor), text_(typed.substr(0, std::min(typed.size(), std::size_t{EditCapacity}))) {
    outcome_.handled = true;
    outcome_.format = format;
  }

  Link& link() { return monitor_.link; }
  // The typed text, NUL-terminated (up to a NUL in it, if any).
  const char* Text() const { return text_.c_str(); }
  std::uint8_t Address() const { return monitor_.DeviceAddress; }

  // Sends the transaction whose acknowledgements follow.
  void Send(const Transaction& transaction) {
    if (!monitor_.link.Silenced) outcome_.sent += transaction.Text();
    LinkSend(monitor_.link, transaction);
    ++monitor_.WritesSent;
    transaction_ = transaction;
  }
  // A block write shows each piece as it goes: the address and command code,
  // then one character at a time.
  void SendInPieces(const Transaction& transaction) {
    if (!monitor_.link.Silenced) outcome_.sent += transaction.Text();
    LinkSendInPieces(monitor_.link, transaction);
    ++monitor_.WritesSent;
    transaction_ = transaction;
  }
  // What the write has come to, told to the view as it comes.
  void Report(WriteResult result) {
    outcome_.result = result;
    monitor_.Events.WriteReported(outcome_);
  }
  void ReportRefused(ByteRole role) {
    outcome_.refusedAt = RefusedByteOf(role);
    Report(WriteResult::Refused);
  }
  void ReportAnswer(std::uint8_t address) {
    outcome_.alertAddress = address;
    Report(WriteResult::AlertAnswered);
  }
  WriteResult Result() const { return outcome_.result; }

  // The data the transaction reads: its digits and the line feed.
  LinkResult ExpectData() { return Note(LinkExpect(monitor_.link, transaction_.DataPattern())); }
  // The next `count` acknowledgements in one reply, the first `compared` of
  // them compared with 'K'; each character received is one, in order.
  LinkResult ExpectAcknowledgements(std::size_t count, std::size_t compared) {
    std::string reply;
    const LinkResult result =
        Note(LinkExpect(monitor_.link, transaction_.AcknowledgementPattern(count, compared), &reply));
    for (const char c : reply) NoteAcknowledgement(c == ReplyAcknowledged);
    return result;
  }
  LinkResult ReadChar() { return Note(LinkReadChar(monitor_.link)); }
  // The next acknowledgement, alone.
  bool Acknowledged() {
    const LinkResult result = ReadChar();
    if (result.Ok()) NoteAcknowledgement(result.Acknowledged());
    return result.Acknowledged();
  }

  // Reads the acknowledgements from the one at `first` on, one at a time; at
  // the first that is not 'K' reports the write refused at its byte and
  // takes the acknowledgements still to come.
  bool CheckOneByOne(std::size_t first) {
    const std::size_t count = transaction_.Acknowledgements();
    for (std::size_t i = first; i < count; ++i) {
      if (!Acknowledged()) {
        ReportRefused(transaction_.RoleOf(i));
        for (std::size_t rest = i + 1; rest < count; ++rest) ReadChar();
        return false;
      }
    }
    return true;
  }

  const Transaction& Sending() const { return transaction_; }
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
    if (!acknowledged && !outcome_.refused) outcome_.refused = RefusedByteOf(transaction_.RoleOf(acknowledgements_));
    ++acknowledgements_;
  }

  Monitor& monitor_;
  std::string text_;
  WriteOutcome outcome_;
  Transaction transaction_;
  std::size_t acknowledgements_ = 0;
};

// How a value writer takes the acknowledgements of its transaction.
enum class Checking {
  Each,          // all in one reply, each compared with 'K' (a refusal brings the link's prompt)
  AddressOnly,   // all in one reply, only the address's compared; the rest are taken as they come
  OneByOne,      // one at a time; the first that is not 'K' ends the write
  DataOneByOne,  // the address's and the command code's in one reply, compared; then the data's one at a time
};

// What tells the value writers apart: the value's format and how its
// acknowledgements are checked.
struct ValueWriter {
  RegisterKind format;
  Checking checking;
};

constexpr ValueWriter ByteHexWriter{KIND_BYTE_HEX, Checking::Each};
constexpr ValueWriter WordHexWriter{KIND_WORD_HEX, Checking::Each};
constexpr ValueWriter ByteDecimalWriter{KIND_BYTE_DECIMAL, Checking::OneByOne};
constexpr ValueWriter WordDecimalWriter{KIND_WORD_DECIMAL, Checking::AddressOnly};
constexpr ValueWriter SignedWordDecimalWriter{KIND_SIGNED_WORD_DECIMAL, Checking::AddressOnly};
constexpr ValueWriter VoutUnsignedWriter{KIND_VOUT_UNSIGNED, Checking::Each};
constexpr ValueWriter VoutSignedWriter{KIND_VOUT_SIGNED, Checking::AddressOnly};
constexpr ValueWriter EighthsWriter{KIND_EIGHTHS, Checking::AddressOnly};
constexpr ValueWriter Linear11Writer{KIND_LINEAR11, Checking::DataOneByOne};
// The data bytes of a process call are its sub-command, then the value.
constexpr ValueWriter ProcessCallWriter{KIND_PROCESS_CALL, Checking::AddressOnly};

// Takes the acknowledgements as the writer checks them; false when the write
// was refused.
bool CheckAcknowledgements(Write& write, Checking checking) {
  const std::size_t all = write.Sending().Acknowledgements();
  const std::size_t head = write.Sending().HeadAcknowledgements();
  switch (checking) {
    case Checking::Each: write.ExpectAcknowledgements(all, all); return true;
    case Checking::AddressOnly: write.ExpectAcknowledgements(all, 1); return true;
    case Checking::OneByOne: return write.CheckOneByOne(0);
    case Checking::DataOneByOne: write.ExpectAcknowledgements(head, head); return write.CheckOneByOne(head);
  }
  return true;
}

WriteOutcome WriteValue(Monitor& monitor, const RegisterEntry& entry, std::string_view typed,
                        const ValueWriter& writer) {
  if (!entry.facts.command) return {};  // not a register: nothing to write to
  // A VOUT-class value is encoded in the VOUT_MODE the device declares.
  const VoutMode voutMode = IsVoutFormat(writer.format) ? VoutModeInForce(monitor) : VoutMode{};
  // A reading's or limit's in its class's format on the device.
  const SensorFormat sensor =
      FormatBits(writer.format) == KIND_LINEAR11 ? SensorFormatInForce(monitor, entry) : SensorFormat{};
  Write write(monitor, writer.format, typed);
  const OperatorValue value = ParseOperatorValue(writer.format, write.Text(), entry.units, voutMode, sensor);
  if (!value.valid) {
    write.Report(WriteResult::InvalidInput);
    return write.Outcome();
  }
  const EncodedValue encoded = EncodeRegisterValue(writer.format, value, voutMode, sensor);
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
  write.Report(WriteResult::Sent);
  if (CheckAcknowledgements(write, writer.checking)) write.Report(WriteResult::Written);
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
    Write write(monitor, entry.facts.format, typed);
    if (monitor.link.Offline) {
      write.Report(WriteResult::NoAdapter);
      return write.Outcome();
    }
    // On the session's page: PAGE goes first where it is not in force, and
    // belongs to the write's outcome.
    std::string pageSent;
    if (writer != ReadAlertResponse && SelectPage(monitor, &pageSent) == PageSelection::NoSuchPage) {
      write.Report(WriteResult::NoSuchPage);
      WriteOutcome refused = write.Outcome();
      refused.sent = pageSent;
      return refused;
    }
    WriteOutcome outcome = writer(monitor, entry, typed);
    outcome.sent = pageSent + outcome.sent;
    if (monitor.link.Offline) {  // the adapter went away under the write
      outcome.result = WriteResult::NoAdapter;
      monitor.Events.WriteReported(outcome);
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
  Write write(monitor, KIND_SEND_BYTE, typed);
  if (write.Text()[0] != '\0') {
    write.Report(WriteResult::InvalidInput);
    return write.Outcome();
  }
  write.Send(Transaction::SendByte(write.Address(), command));
  if (!write.CheckOneByOne(0)) return write.Outcome();
  if (IsStoreCommand(command)) {
    write.Report(WriteResult::Storing);
    WaitMsWatchingKeys(write.link(), StoreWaitMs);
    write.Report(WriteResult::Stored);
  } else {
    write.Report(WriteResult::Written);
  }
  return write.Outcome();
}

// A PMBus block write of the typed text: the count, then the characters.
// The transaction goes out in pieces, one character of the block at a time.
WriteOutcome WriteBlock(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  if (!entry.facts.command) return {};
  Write write(monitor, entry.facts.format, typed);
  const std::size_t length = strnlen(write.Text(), EditCapacity);
  if (length == 0) {
    write.Report(WriteResult::InvalidInput);
    return write.Outcome();
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(write.Text());
  const Transaction transaction =
      Transaction::BlockWrite(write.Address(), *entry.facts.command, std::span(bytes, length));
  write.SendInPieces(transaction);

  const std::size_t head = transaction.HeadAcknowledgements();
  write.ExpectAcknowledgements(head, head);
  // The count's acknowledgement and those of all data bytes but the last,
  // each refusal told as it comes; the last decides.
  const std::size_t last = transaction.Acknowledgements() - 1;
  for (std::size_t i = head; i < last; ++i) {
    if (!write.Acknowledged()) write.ReportRefused(transaction.RoleOf(i));
  }
  if (!write.Acknowledged()) {
    if (write.Result() != WriteResult::Refused) write.Report(WriteResult::LastByteRefused);
    return write.Outcome();
  }
  write.Report(WriteResult::Storing);
  WaitMsWatchingKeys(write.link(), BlockWriteWaitMs);
  write.Report(WriteResult::Stored);
  return write.Outcome();
}

// Changes the address every later transaction uses; no bus traffic.
WriteOutcome SetDeviceAddress(Monitor& monitor, const RegisterEntry& entry, std::string_view typed) {
  Write write(monitor, KIND_DEVICE_ADDRESS, typed);
  const OperatorValue value = ParseOperatorValue(KIND_DEVICE_ADDRESS, write.Text());
  if (!value.valid) {
    write.Report(WriteResult::InvalidInput);
    return write.Outcome();
  }
  monitor.DeviceAddress = static_cast<std::uint8_t>(value.integer);
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_DEVICE_ADDRESS;
  reading.raw = monitor.DeviceAddress;
  monitor.Events.ReadingShown(entry, reading);
  write.Report(WriteResult::Set);
  return write.Outcome();
}

// Reads one byte from the SMBus alert response address (0x0C, read address
// 0x19): the address of the device that pulled SMBALERT, if any.
WriteOutcome ReadAlertResponse(Monitor& monitor, const RegisterEntry& entry, std::string_view) {
  Write write(monitor, KIND_ALERT_RESPONSE, {});
  write.Send(AlertResponseRead());
  Reading reading;
  if (write.Acknowledged()) {
    // Two hexadecimal digits for any reply: characters other than digits
    // fold into larger values, which must not run past the fields.
    const auto address = static_cast<std::uint8_t>(write.ExpectData().value & 0xFF);
    reading.kind = Reading::Kind::Value;
    reading.format = KIND_ALERT_RESPONSE;
    reading.raw = address;
    monitor.Events.ReadingShown(entry, reading);
    write.ReportAnswer(address);
  } else {
    write.ExpectData();
    monitor.Events.ReadingShown(entry, reading);
    write.Report(WriteResult::AlertUnanswered);
  }
  return write.Outcome();
}

Transaction AlertResponseRead() { return Transaction::ReceiveByte(pmbus::ALERT_RESPONSE_READ); }
