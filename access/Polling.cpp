#include "access/Polling.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "access/Devices.h"
#include "access/Pages.h"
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
  LinkResult Expect(std::string_view pattern) {
    if (gaveUp_) return GivenUp;
    return Note(LinkExpect(link_, pattern));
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
    case ByteRole::Command:
    case ByteRole::SubCommand:
    case ByteRole::Data: break;
  }
  return ReadFailure::Command;
}

Reading Refused(const Transaction& transaction, std::size_t position) {
  return Failed(FailureOf(transaction.RoleOf(position)));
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
  const Transaction transaction = IsWordFormat(entry.facts.format)
                                      ? Transaction::ReadWord(monitor.DeviceAddress, *entry.facts.command)
                                      : Transaction::ReadByte(monitor.DeviceAddress, *entry.facts.command);
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = entry.facts.format;
  reading.raw = static_cast<std::uint32_t>(read.Expect(transaction.DataPattern()).value);
  return read.Finish(reading);
}

// VOUT_MODE read as a byte: its value, or none when refused or not answered.
std::optional<std::uint8_t> ReadVoutModeByte(Monitor& monitor) {
  if (monitor.link.Offline || monitor.link.Silenced) return std::nullopt;
  const Transaction transaction = Transaction::ReadByte(monitor.DeviceAddress, pmbus::VOUT_MODE);
  LinkSend(monitor.link, transaction);
  const std::optional<ByteRole> refused = LinkReadAcknowledgements(monitor.link, transaction);
  const LinkResult value = LinkExpect(monitor.link, transaction.DataPattern());
  if (refused || !value.Ok()) return std::nullopt;
  return static_cast<std::uint8_t>(value.value);
}

int DigitValue(std::int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects a block text from digit pairs up to the line feed; a pair with an
// invalid digit gives a blank, a lone digit before the line feed is dropped.
// Stops after BlockCapacity characters without reading further.
std::string CollectBlockText(ReadInProgress& read) {
  std::string text;
  while (static_cast<int>(text.size()) < BlockCapacity) {
    const std::int32_t first = read.ReadChar().value;
    if (first == ReplyEnd) break;
    const std::int32_t second = read.ReadChar().value;
    if (second == ReplyEnd) break;
    const int high = DigitValue(first);
    const int low = DigitValue(second);
    text.push_back(high >= 0 && low >= 0 ? static_cast<char>(high * 16 + low) : ' ');
  }
  return text;
}

Reading ReadBlock(Monitor& monitor, const RegisterEntry& entry) {
  const Transaction transaction =
      Transaction::BlockRead(monitor.DeviceAddress, *entry.facts.command, entry.facts.blockWidth);
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  Reading reading;
  reading.kind = Reading::Kind::Text;
  reading.text = CollectBlockText(read);
  return read.Finish(reading);
}

// A process call writes the count 01 and the sub-command, then reads back a
// count byte, which must be 01, and one data byte.
Reading ReadProcessCall(Monitor& monitor, const RegisterEntry& entry) {
  const Transaction transaction =
      Transaction::ProcessCall(monitor.DeviceAddress, *entry.facts.command, entry.facts.subCommand);
  ReadInProgress read(monitor);
  read.Send(transaction);
  if (const auto refused = read.Acknowledged(transaction)) return read.Finish(Refused(transaction, *refused));
  const std::string countPattern = transaction.DataPattern(0, 1);
  const std::string valuePattern = transaction.DataPattern(1, 1);
  if (read.Expect(countPattern).value != 1) {
    read.Expect(valuePattern);
    return read.Finish(Failed(ReadFailure::Count));
  }
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_PROCESS_CALL;
  reading.raw = static_cast<std::uint32_t>(read.Expect(valuePattern).value);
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

VoutMode VoutModeInForce(Monitor& monitor) {
  if (!monitor.FollowsVoutMode) return {};
  for (const Monitor::VoutModeKnown& known : monitor.VoutModes) {
    if (known.address == monitor.DeviceAddress && known.page == monitor.Page) return known.mode;
  }
  if (monitor.link.Offline || monitor.link.Silenced) return {};
  const DeviceDescription& description = *DescriptionInForce(monitor).description;
  if (description.Lacks(pmbus::VOUT_MODE)) {
    const VoutMode mode = VoutModeOfDescription(description);
    monitor.VoutModes.push_back({monitor.DeviceAddress, monitor.Page, mode});
    return mode;
  }
  const std::optional<std::uint8_t> byte = ReadVoutModeByte(monitor);
  const VoutMode mode = byte ? Completed(ParseVoutMode(*byte), description) : VoutMode{};
  // A device that refused the read keeps exponent -10; a read the link lost is tried again.
  if (byte || !(monitor.link.Offline || monitor.link.Silenced))
    monitor.VoutModes.push_back({monitor.DeviceAddress, monitor.Page, mode});
  return mode;
}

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
    const VoutMode mode = VoutModeInForce(monitor);
    Reading reading = ReadFixed(monitor, entry);
    reading.voutMode = mode;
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
