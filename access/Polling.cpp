#include "access/Polling.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Pec.h"
#include "link/Link.h"
#include "link/Transaction.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"

namespace {

// A block text holds at most this many characters.
constexpr int BlockCapacity = 256;

Reading Failed(ReadFailure failure) {
  Reading reading;
  reading.kind = Reading::Kind::Failed;
  reading.failure = failure;
  return reading;
}

// One read's link calls. Notes the first reply that was given up or failed;
// a session that gives up on trouble then makes no further link calls for the
// read, and the rest of the reply is discarded.
class ReadInProgress {
 public:
  explicit ReadInProgress(Monitor& monitor) : monitor_(monitor), link_(monitor.link) {}

  void Send(const Transaction& transaction) {
    if (!gaveUp_) LinkSend(link_, transaction);
  }
  // With `reply`, the characters received are appended to it.
  LinkResult Expect(std::string_view pattern, std::string* reply = nullptr) {
    if (gaveUp_) return GivenUp;
    return Note(LinkExpect(link_, pattern, reply));
  }
  LinkResult ReadChar() {
    if (gaveUp_) return GivenUp;
    return Note(LinkReadChar(link_));
  }

  // Reads the acknowledgements of the transaction's bytes, in order, and
  // stops at the first that is not 'K'; on a refusal consumes the rest of
  // the reply. Returns the refused byte's position, or none.
  std::optional<std::size_t> Acknowledged(const Transaction& transaction) {
    for (std::size_t i = 0; i < transaction.Acknowledgements(); ++i) {
      if (!ReadChar().Acknowledged()) {
        for (const std::string& piece : transaction.RestAfterRefusal(i)) Expect(piece);
        return i;
      }
    }
    return std::nullopt;
  }

  // Whether a reply of the read was given up, or the port failed under it.
  bool Troubled() const { return trouble_ != LinkTrouble::None; }

  Reading Finish(Reading reading) {
    reading.trouble = trouble_;
    if (gaveUp_) {
      constexpr std::chrono::milliseconds Quiet{50};
      LinkDiscardInput(link_, Quiet);
      if (reading.kind != Reading::Kind::Failed) {
        reading.kind = Reading::Kind::Failed;
        reading.failure = ReadFailure::Reply;
      }
    }
    return reading;
  }

 private:
  static constexpr LinkResult GivenUp{LinkStatus::Abandoned, 0};

  LinkResult Note(LinkResult result) {
    if (trouble_ != LinkTrouble::None) return result;
    if (result.status == LinkStatus::ReceiveFailed) {
      trouble_ = LinkTrouble::PortFailed;
    } else if (result.status == LinkStatus::Abandoned) {
      trouble_ = link_.LastPrompt == LinkPrompt::Kind::Mismatch ? LinkTrouble::Mismatch : LinkTrouble::Timeout;
    } else {
      return result;
    }
    gaveUp_ = monitor_.GiveUpOnTrouble;
    return result;
  }

  Monitor& monitor_;
  Link& link_;
  LinkTrouble trouble_ = LinkTrouble::None;
  bool gaveUp_ = false;
};

// What a refused byte of a read says.
ReadFailure FailureOf(ByteRole role) {
  switch (role) {
    case ByteRole::Address: return ReadFailure::Address;
    case ByteRole::Count: return ReadFailure::Count;
    case ByteRole::ReadAddress: return ReadFailure::ReadAddress;
    case ByteRole::Pec: return ReadFailure::Pec;  // a read writes none: not reached
    case ByteRole::Command:
    case ByteRole::SubCommand:
    case ByteRole::Data: break;
  }
  return ReadFailure::Command;
}

Reading Refused(const Transaction& transaction, std::size_t position) {
  return Failed(FailureOf(transaction.RoleOf(position)));
}

// The reply's digits of the bytes read, without the line feed that ends them.
std::string_view ReadDigits(std::string_view reply) {
  if (!reply.empty() && reply.back() == ReplyEnd) reply.remove_suffix(1);
  return reply;
}

// Whether a whole reply of a read with PEC fails its check. A reply that was
// given up or cut off by the port is no PEC failure: its trouble says what
// happened.
bool PecFails(const ReadInProgress& read, const Transaction& transaction, std::string_view reply) {
  return transaction.HasPec() && !read.Troubled() && !transaction.PecMatches(ReadDigits(reply));
}

// The data a fixed read brings, folded into one value, and its PEC after
// it, read into `reply` when the transaction has one.
LinkResult ExpectData(ReadInProgress& read, const Transaction& transaction, std::string& reply) {
  if (!transaction.HasPec()) return read.Expect(transaction.DataPattern());
  const std::size_t data = transaction.DataBytes();
  const LinkResult value = read.Expect(transaction.DataPattern(0, data), &reply);
  read.Expect(transaction.DataPattern(data, 1), &reply);
  return value;
}

// The formats read as a byte or a word; the read-only and writable forms of a
// format are read alike.
constexpr std::array<RegisterKind, 9> FixedFormats{
    KIND_BYTE_HEX, KIND_WORD_HEX,     KIND_BYTE_DECIMAL,        KIND_VOUT_UNSIGNED, KIND_VOUT_SIGNED,
    KIND_LINEAR11, KIND_WORD_DECIMAL, KIND_SIGNED_WORD_DECIMAL, KIND_EIGHTHS};

bool IsFixed(const RegisterFacts& facts) {
  return std::find(FixedFormats.begin(), FixedFormats.end(), facts.format) != FixedFormats.end();
}

Reading ReadFixed(Monitor& monitor, const RegisterEntry& entry) {
  const Transaction transaction =
      (IsWordFormat(entry.facts.format) ? Transaction::ReadWord(monitor.DeviceAddress, *entry.facts.command)
                                        : Transaction::ReadByte(monitor.DeviceAddress, *entry.facts.command))
          .WithPec(PecInForce(monitor));
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = entry.facts.format;
  std::string reply;
  reading.raw = static_cast<std::uint32_t>(ExpectData(read, transaction, reply).value);
  if (PecFails(read, transaction, reply)) return read.Finish(Failed(ReadFailure::Pec));
  return read.Finish(reading);
}

// VOUT_MODE read as a byte.
struct VoutModeByte {
  std::optional<std::uint8_t> value;  // none when refused, not answered or its PEC failed
  bool pecFailed = false;
};

VoutModeByte ReadVoutModeByte(Monitor& monitor) {
  if (monitor.link.Offline || monitor.link.Silenced) return {};
  const Transaction transaction =
      Transaction::ReadByte(monitor.DeviceAddress, pmbus::VOUT_MODE).WithPec(PecInForce(monitor));
  LinkSend(monitor.link, transaction);
  const std::optional<ByteRole> refused = LinkReadAcknowledgements(monitor.link, transaction);
  bool pecMatched = true;
  const LinkResult value = LinkExpectData(monitor.link, transaction, &pecMatched);
  if (refused || !value.Ok()) return {};
  if (!pecMatched) return {std::nullopt, true};
  return {static_cast<std::uint8_t>(value.value)};
}

int DigitValue(std::int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects a block's digit pairs up to the line feed, at most `pairs` of
// them; a lone digit before the line feed is dropped. Stops after `pairs`
// without reading further.
std::string CollectBlockDigits(ReadInProgress& read, std::size_t pairs) {
  std::string digits;
  while (digits.size() < 2 * pairs) {
    const std::int32_t first = read.ReadChar().value;
    if (first == ReplyEnd) break;
    const std::int32_t second = read.ReadChar().value;
    if (second == ReplyEnd) break;
    digits += static_cast<char>(first);
    digits += static_cast<char>(second);
  }
  return digits;
}

// A block text of digit pairs: a pair with an invalid digit gives a blank.
std::string BlockText(std::string_view digits) {
  std::string text;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int high = DigitValue(static_cast<unsigned char>(digits[i]));
    const int low = DigitValue(static_cast<unsigned char>(digits[i + 1]));
    text.push_back(high >= 0 && low >= 0 ? static_cast<char>(high * 16 + low) : ' ');
  }
  return text;
}

// A block read: its text, and with PEC the device's PEC after the bytes its
// count gave (the last pair before the line feed).
Reading ReadBlock(Monitor& monitor, const RegisterEntry& entry) {
  const Transaction transaction =
      Transaction::BlockRead(monitor.DeviceAddress, *entry.facts.command, entry.facts.blockWidth)
          .WithPec(PecInForce(monitor));
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  const bool pec = transaction.HasPec();
  std::string digits = CollectBlockDigits(read, BlockCapacity + (pec ? 1 : 0));
  if (pec) {
    if (PecFails(read, transaction, digits)) return read.Finish(Failed(ReadFailure::Pec));
    digits.resize(digits.size() >= 2 ? digits.size() - 2 : 0);  // the PEC's pair is no text
  }
  Reading reading;
  reading.kind = Reading::Kind::Text;
  reading.text = BlockText(digits);
  return read.Finish(reading);
}

// A process call writes the count 01 and the sub-command, then reads back a
// count byte, which must be 01, and one data byte.
Reading ReadProcessCall(Monitor& monitor, const RegisterEntry& entry) {
  const Transaction transaction =
      Transaction::ProcessCall(monitor.DeviceAddress, *entry.facts.command, entry.facts.subCommand)
          .WithPec(PecInForce(monitor));
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  const std::string countPattern = transaction.DataPattern(0, 1);
  const std::string valuePattern = transaction.DataPattern(1, 1);
  std::string reply;
  std::string* digits = transaction.HasPec() ? &reply : nullptr;
  const std::int32_t count = read.Expect(countPattern, digits).value;
  const std::int32_t value = read.Expect(valuePattern, digits).value;
  if (transaction.HasPec()) read.Expect(transaction.DataPattern(2, 1), digits);
  if (PecFails(read, transaction, reply)) return read.Finish(Failed(ReadFailure::Pec));
  if (count != 1) return read.Finish(Failed(ReadFailure::Count));
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_PROCESS_CALL;
  reading.raw = static_cast<std::uint32_t>(value);
  return read.Finish(reading);
}

// The adapter reports the SMBALERT line itself: FF released, EF asserted.
Reading ReadAlertSignal(Monitor& monitor) {
  constexpr std::int32_t AlertReleased = 0xFF;
  constexpr std::int32_t AlertActive = 0xEF;
  ReadInProgress read(monitor);
  LinkSend(monitor.link, AdapterCommand::AlertLine);
  const std::int32_t state = read.Expect(ReplyPattern(AdapterCommand::AlertLine)).value;
  Reading reading;
  reading.kind = Reading::Kind::Alert;
  reading.raw = static_cast<std::uint32_t>(state);
  reading.alert = state == AlertReleased ? AlertState::Released
                  : state == AlertActive ? AlertState::Active
                                         : AlertState::Unknown;
  return read.Finish(reading);
}

bool IsAlertSignal(const RegisterFacts& facts) { return facts.format == KIND_ALERT_SIGNAL && !facts.writable; }

}  // namespace

bool IsVoutFormat(RegisterKind format) {
  const RegisterKind f = FormatBits(format);
  return f == KIND_VOUT_UNSIGNED || f == KIND_VOUT_SIGNED;
}

namespace {

// The VOUT_MODE a device's description gives when the device has none: its
// output voltages' class format.
VoutMode VoutModeOfDescription(const DeviceDescription& description) {
  const SensorFormat& format = description.FormatOf(SensorClass::VoltageOut);
  VoutMode mode;
  switch (format.kind) {
    case SensorFormat::Kind::Linear: return mode;
    case SensorFormat::Kind::Direct: mode = ParseVoutMode(0x40); break;
    case SensorFormat::Kind::Ieee: mode = ParseVoutMode(0x60); break;
  }
  mode.direct = format.direct;
  return mode;
}

// A declared mode completed by the description: direct coefficients, a VID
// table.
VoutMode Completed(VoutMode mode, const DeviceDescription& description) {
  const SensorFormat& format = description.FormatOf(SensorClass::VoltageOut);
  if (mode.kind == VoutModeKind::Direct && format.kind == SensorFormat::Kind::Direct) mode.direct = format.direct;
  if (mode.kind == VoutModeKind::Vid && description.vid) mode.vid = *description.vid;
  return mode;
}

}  // namespace

VoutModeFound FindVoutMode(Monitor& monitor) {
  if (!monitor.FollowsVoutMode) return {};
  for (const Monitor::VoutModeKnown& known : monitor.VoutModes) {
    if (known.address == monitor.DeviceAddress && known.page == monitor.Page) return {known.mode};
  }
  if (monitor.link.Offline || monitor.link.Silenced) return {};
  const DeviceDescription& description = *DescriptionInForce(monitor).description;
  if (description.Lacks(pmbus::VOUT_MODE)) {
    const VoutMode mode = VoutModeOfDescription(description);
    monitor.VoutModes.push_back({monitor.DeviceAddress, monitor.Page, mode});
    return {mode};
  }
  const VoutModeByte byte = ReadVoutModeByte(monitor);
  // A reply whose PEC failed says nothing of the mode: tried again next time.
  if (byte.pecFailed) return {{}, true};
  const VoutMode mode = byte.value ? Completed(ParseVoutMode(*byte.value), description) : VoutMode{};
  // A device that refused the read keeps exponent -10; a read the link lost is tried again.
  if (byte.value || !(monitor.link.Offline || monitor.link.Silenced))
    monitor.VoutModes.push_back({monitor.DeviceAddress, monitor.Page, mode});
  return {mode};
}

VoutMode VoutModeInForce(Monitor& monitor) { return FindVoutMode(monitor).mode; }

bool IsPolled(RegisterKind kind) {
  const RegisterFacts facts = FactsOf(kind, 0);
  return IsFixed(facts) || facts.block || facts.format == KIND_PROCESS_CALL || IsAlertSignal(facts);
}

Reading PollEntry(Monitor& monitor, const RegisterEntry& entry) {
  const RegisterFacts& facts = entry.facts;
  // A device register on a page the device does not have is not read.
  if (facts.command && IsPolled(entry.kind) && SelectPage(monitor) == PageSelection::NoSuchPage) {
    return Failed(ReadFailure::Command);
  }
  if (IsFixed(facts) && IsVoutFormat(facts.format)) {
    const VoutModeFound mode = FindVoutMode(monitor);
    // A VOUT word is not decoded in a mode that was not read right.
    if (mode.pecFailed) return Failed(ReadFailure::Pec);
    Reading reading = ReadFixed(monitor, entry);
    reading.voutMode = mode.mode;
    return reading;
  }
  if (IsFixed(facts) && facts.format == KIND_LINEAR11) {
    const SensorFormat sensor = SensorFormatInForce(monitor, entry);
    Reading reading = ReadFixed(monitor, entry);
    reading.sensor = sensor;
    return reading;
  }
  if (IsFixed(facts)) return ReadFixed(monitor, entry);
  if (facts.block) return ReadBlock(monitor, entry);  // read-only and writable blocks alike
  if (facts.format == KIND_PROCESS_CALL) return ReadProcessCall(monitor, entry);
  if (IsAlertSignal(facts)) return ReadAlertSignal(monitor);
  // Every other kind (send-byte, alert response, device address, inert
  // kinds and the terminator) is not read.
  return {};
}

ProcessCallAnswer AskProcessCall(Monitor& monitor, std::uint8_t command, std::span<const std::uint8_t> bytes,
                                 std::uint8_t expected) {
  ProcessCallAnswer answer;
  if (monitor.link.Offline || monitor.link.Silenced) {
    answer.lost = true;
    return answer;
  }
  const Transaction transaction =
      Transaction::BlockProcessCall(monitor.DeviceAddress, command, bytes, expected).WithPec(PecInForce(monitor));
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) {
    const Reading reading = read.Finish(Refused(transaction, *refused));
    if (reading.trouble != LinkTrouble::None) {
      answer.lost = true;
    } else {
      answer.refused = reading.failure;
    }
    return answer;
  }
  // The longest block a count byte gives, and its PEC.
  const std::string digits = CollectBlockDigits(read, BlockCapacity + 1);
  if (read.Finish(Reading{}).trouble != LinkTrouble::None) {
    answer.lost = true;
    return answer;
  }
  BlockAnswer parsed = ParseBlockAnswer(transaction, digits);
  answer.fault = parsed.fault;
  answer.bytes = std::move(parsed.bytes);
  return answer;
}

PollOutcome PollNextEntry(Monitor& monitor) {
  if (monitor.PollIndex < 0 || monitor.PollIndex > RegisterCount) monitor.PollIndex = 0;
  const int index = monitor.PollIndex;
  const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(index)];
  ++monitor.PollIndex;
  if (entry.kind == 0) {
    monitor.PollIndex = 0;  // the terminator's pass: the next call reads entry 0
    ForgetTentativeChoices(monitor);
    return {};
  }
  if (!IsPolled(entry.kind)) return {};
  // A register the device's model lacks is never read.
  if (entry.facts.command && !monitor.link.Offline && !monitor.link.Silenced &&
      DescriptionInForce(monitor).description->Lacks(*entry.facts.command)) {
    return {};
  }
  return {index, PollEntry(monitor, entry)};
}

std::vector<int> PolledEntries() {
  std::vector<int> entries;
  for (int i = 0; i < RegisterCount; ++i) {
    if (IsPolled(RegisterTable[i].kind)) entries.push_back(i);
  }
  return entries;
}

const RegisterEntry* EntryAt(int index, const DeviceDescription* description) {
  if (index >= 0 && index < RegisterCount) return &RegisterTable[static_cast<std::size_t>(index)];
  if (index >= OffScreenIndexBase && index < OffScreenIndexBase + static_cast<int>(OffScreenRegisters.size())) {
    return &OffScreenRegisters[static_cast<std::size_t>(index - OffScreenIndexBase)];
  }
  if (description != nullptr && index >= OwnIndexBase &&
      index < OwnIndexBase + static_cast<int>(description->own.size())) {
    return &description->own[static_cast<std::size_t>(index - OwnIndexBase)].entry;
  }
  return nullptr;
}

Reading ReadOwnRegister(Monitor& monitor, const OwnRegister& own) {
  Reading reading = PollEntry(monitor, own.entry);
  if (own.form == OwnRegister::Form::Sensor && own.sensor != SensorClass::VoltageOut) {
    reading.sensor = DescriptionInForce(monitor).description->FormatOf(own.sensor);
  }
  return reading;
}
