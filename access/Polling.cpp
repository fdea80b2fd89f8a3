#include "access/Polling.h"

#include <array>
#include <cstdio>
#include <string>

#include "access/Pages.h"
#include "link/Link.h"

namespace {

constexpr char LineFeed = '\n';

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
class Transaction {
 public:
  explicit Transaction(Monitor& monitor) : monitor_(monitor), link_(monitor.link) {}

  void Send(const char* text) {
    if (!gaveUp_) LinkSend(link_, text);
  }
  LinkResult Expect(std::string_view pattern) {
    if (gaveUp_) return GivenUp;
    return Note(LinkExpect(link_, pattern));
  }
  LinkResult ReadChar() {
    if (gaveUp_) return GivenUp;
    return Note(LinkReadChar(link_));
  }

  // Reads one acknowledgement per byte written, in order, and stops at the
  // first that is not 'K'. Returns how many were acknowledged before it.
  int CountAcknowledged(int bytesWritten) {
    for (int i = 0; i < bytesWritten; ++i) {
      if (!ReadChar().Is('K')) return i;
    }
    return bytesWritten;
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
constexpr std::array<ReadFailure, 3> FixedFailures{ReadFailure::Address, ReadFailure::Command,
                                                   ReadFailure::ReadAddress};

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

const FixedReader* FixedReaderFor(const RegisterFacts& facts) {
  for (const FixedReader& reader : FixedReaders) {
    if (facts.format == reader.format) return &reader;
  }
  return nullptr;
}

Reading ReadFixed(Monitor& monitor, const RegisterEntry& entry, const FixedReader& reader) {
  const FixedShape& shape = *reader.shape;
  Transaction transaction(monitor);
  char text[24];
  std::snprintf(text, sizeof text, shape.transaction, monitor.DeviceAddress, *entry.facts.command,
                monitor.DeviceAddress + 1);
  transaction.Send(text);

  const int acknowledged = transaction.CountAcknowledged(3);
  if (acknowledged < 3) {
    transaction.Expect(shape.failure[acknowledged]);
    return transaction.Finish(Failed(FixedFailures[acknowledged]));
  }
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = reader.format;
  reading.raw = static_cast<std::uint32_t>(transaction.Expect(shape.success).value);
  return transaction.Finish(reading);
}

int DigitValue(std::int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects a block text from digit pairs up to the line feed; a pair with an
// invalid digit gives a blank, a lone digit before the line feed is dropped.
// Stops after BlockCapacity characters without reading further.
std::string CollectBlockText(Transaction& transaction) {
  std::string text;
  while (static_cast<int>(text.size()) < BlockCapacity) {
    const std::int32_t first = transaction.ReadChar().value;
    if (first == LineFeed) break;
    const std::int32_t second = transaction.ReadChar().value;
    if (second == LineFeed) break;
    const int high = DigitValue(first);
    const int low = DigitValue(second);
    text.push_back(high >= 0 && low >= 0 ? static_cast<char>(high * 16 + low) : ' ');
  }
  return text;
}

Reading ReadBlock(Monitor& monitor, const RegisterEntry& entry) {
  Transaction transaction(monitor);
  char text[24];
  std::snprintf(text, sizeof text, "S%.2X%.2XS%.2X00P", monitor.DeviceAddress, *entry.facts.command,
                monitor.DeviceAddress + 1);
  transaction.Send(text);

  // A failed block read is consumed as the longest text it could carry:
  // 255 further digit pairs after the first, then the line feed.
  constexpr int RemainingPairs = BlockCapacity - 1;
  switch (transaction.CountAcknowledged(3)) {
    case 0:
      transaction.Expect("--");
      for (int i = 0; i < RemainingPairs; ++i) transaction.Expect("--");
      transaction.Expect("\n");
      return transaction.Finish(Failed(ReadFailure::Address));
    case 1:
      transaction.Expect("K");
      for (int i = 0; i < RemainingPairs; ++i) transaction.Expect("--");
      transaction.Expect("\n");
      return transaction.Finish(Failed(ReadFailure::Command));
    case 2: {
      transaction.Expect("----\n");
      return transaction.Finish(Failed(ReadFailure::ReadAddress));
    }
    default: break;
  }
  Reading reading;
  reading.kind = Reading::Kind::Text;
  reading.text = CollectBlockText(transaction);
  return transaction.Finish(reading);
}

// A process call writes the count 01 and the sub-command, then reads back a
// count byte and one data byte.
struct ProcessCallFailure {
  const char* pattern;
  ReadFailure failure;
};
constexpr std::array<ProcessCallFailure, 5> ProcessCallFailures{{
    {"--------\n", ReadFailure::Address},
    {"-------\n", ReadFailure::Command},
    {"------\n", ReadFailure::Count},
    {"-----\n", ReadFailure::Command},
    {"----\n", ReadFailure::ReadAddress},
}};

Reading ReadProcessCall(Monitor& monitor, const RegisterEntry& entry) {
  const unsigned subCommand = entry.facts.subCommand;
  Transaction transaction(monitor);
  char text[24];
  std::snprintf(text, sizeof text, "S%.2X%.2X01%.2XS%.2X02P", monitor.DeviceAddress, *entry.facts.command, subCommand,
                monitor.DeviceAddress + 1);
  transaction.Send(text);

  const int acknowledged = transaction.CountAcknowledged(static_cast<int>(ProcessCallFailures.size()));
  if (acknowledged < static_cast<int>(ProcessCallFailures.size())) {
    transaction.Expect(ProcessCallFailures[acknowledged].pattern);
    return transaction.Finish(Failed(ProcessCallFailures[acknowledged].failure));
  }
  if (transaction.Expect("--").value != 1) {
    transaction.Expect("--\n");
    return transaction.Finish(Failed(ReadFailure::Count));
  }
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_PROCESS_CALL;
  reading.raw = static_cast<std::uint32_t>(transaction.Expect("--\n").value);
  return transaction.Finish(reading);
}

// The adapter reports the SMBALERT line itself: FF released, EF asserted.
Reading ReadAlertSignal(Monitor& monitor) {
  constexpr std::int32_t AlertReleased = 0xFF;
  constexpr std::int32_t AlertActive = 0xEF;
  Transaction transaction(monitor);
  transaction.Send("Q");
  const std::int32_t state = transaction.Expect("--\n").value;
  Reading reading;
  reading.kind = Reading::Kind::Alert;
  reading.raw = static_cast<std::uint32_t>(state);
  reading.alert = state == AlertReleased ? AlertState::Released
                  : state == AlertActive ? AlertState::Active
                                         : AlertState::Unknown;
  return transaction.Finish(reading);
}

bool IsAlertSignal(const RegisterFacts& facts) { return facts.format == KIND_ALERT_SIGNAL && !facts.writable; }

}  // namespace

bool IsPolled(RegisterKind kind) {
  const RegisterFacts facts = FactsOf(kind, 0);
  return FixedReaderFor(facts) != nullptr || facts.block || facts.format == KIND_PROCESS_CALL || IsAlertSignal(facts);
}

Reading PollEntry(Monitor& monitor, const RegisterEntry& entry) {
  const RegisterFacts& facts = entry.facts;
  // A device register on a page the device does not have is not read.
  if (facts.command && IsPolled(entry.kind) && SelectPage(monitor) == PageSelection::NoSuchPage) {
    return Failed(ReadFailure::Command);
  }
  if (const FixedReader* reader = FixedReaderFor(facts)) return ReadFixed(monitor, entry, *reader);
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
    return {};
  }
  if (!IsPolled(entry.kind)) return {};
  return {index, PollEntry(monitor, entry)};
}
