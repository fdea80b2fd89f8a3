#include "adapter/AdapterEngine.h"

#include <array>
#include <utility>
#include <vector>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr char FailedMark = '!';

bool IsProtocolByte(unsigned char c) {
  return c == 'K' || c == 'N' || c == '\n' || c == FailedMark || HexValue(static_cast<char>(c)) >= 0;
}

// What a hostile adapter puts where the tool expects digits: escape and
// control sequences, C1 codes, broken UTF-8. Never "\n", so replies keep their
// length and the tool stays in step.
constexpr std::array<std::string_view, 8> HostileFragments = {"\x1b]0;pwned\x07",
                                                              "\x1b[2J",
                                                              "\x1b[H",
                                                              "\x9b"
                                                              "2J",
                                                              "\xe2\x82",
                                                              "\xc3(",
                                                              "\x1b[31m",
                                                              "\x1bP\x07"};

// Bytes a read gives when nobody sends: a block read's count from the idle
// bus is 0xFF, unless the device answered the transaction's first address
// and the adapter stops after two bytes; then the bytes after the block.
std::size_t UnansweredLength(const BusSegment& segment, bool firstAddressAcked) {
  if (segment.count != 0) return segment.count;
  return (firstAddressAcked ? 2 : 255) + std::size_t{segment.after};
}

}  // namespace

AdapterEngine::AdapterEngine(Bus& bus, const AdapterFaults& faults)
    : bus_(bus), faults_(faults), rng_(faults.seed ^ 0x9E3779B9u) {}

void AdapterEngine::Receive(std::span<const std::uint8_t> bytes) {
  if (faults_.silent) return;
  for (const std::uint8_t byte : bytes) Take(static_cast<char>(byte));
}

void AdapterEngine::Receive(std::string_view text) {
  Receive(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string AdapterEngine::TakeOutput() { return std::exchange(output_, {}); }

void AdapterEngine::Reset() {
  state_ = State::Idle;
  nibble_ = -1;
  transaction_ = {};
  transactionBytes_ = 0;
  overlong_ = readInOverlong_ = false;
}

void AdapterEngine::Take(char c) {
  if (state_ == State::Idle) {
    TakeCommand(c);
    return;
  }
  const int digit = HexValue(c);
  if (state_ == State::Argument) {
    if (digit < 0) {
      state_ = State::Idle;
      TakeCommand(c);
      return;
    }
    argument_ = static_cast<std::uint8_t>(argument_ << 4 | digit);
    if (--argumentDigits_ == 0) FinishArgument();
    return;
  }

  // Inside a transaction.
  const bool byteInProgress = nibble_ >= 0;
  if (c == 'S' && !byteInProgress && state_ != State::Count) {
    state_ = State::Address;  // repeated start
    return;
  }
  if (c == 'P' && !byteInProgress && state_ != State::Count) {
    EndTransaction(true);
    return;
  }
  if (digit < 0 || state_ == State::AfterRead) {
    EndTransaction(false);
    TakeCommand(c);
    return;
  }
  if (!byteInProgress) {
    nibble_ = digit;
    return;
  }
  const auto byte = static_cast<std::uint8_t>(nibble_ << 4 | digit);
  nibble_ = -1;
  OnByte(byte);
}

void AdapterEngine::TakeCommand(char c) {
  switch (c) {
    case 'S':
      Reset();
      state_ = State::Address;
      break;
    case 'Q': {
      const std::optional<bool> asserted = bus_.AlertAsserted();
      EmitField(!asserted ? std::string(2, FailedMark) : *asserted ? "EF" : "FF");
      Emit('\n');
      break;
    }
    case 'X':
    case 'G':
    case 'J':
      command_ = c;
      argumentDigits_ = c == 'G' ? 1 : 2;
      argument_ = 0;
      state_ = State::Argument;
      break;
    default: break;  // line ends, stray "P" and anything unknown
  }
}

void AdapterEngine::FinishArgument() {
  state_ = State::Idle;
  if (command_ == 'X' && argument_ == 0x5A) {
    for (const char c : std::string_view("HI I2C v")) Emit(c);
    EmitField(std::string(Version));
    Emit('\n');
  }
  // "G" and "J" set up the adapter's line; nothing changes here.
}

void AdapterEngine::OnByte(std::uint8_t byte) {
  if (!overlong_ && ++transactionBytes_ > MaxTransactionBytes) {
    // Nothing this long goes on the bus: what came so far fails, and so
    // does every byte until the transaction ends.
    overlong_ = true;
    BusResult failed;
    failed.segments.push_back({BusAnswer::Failed, {}, {}});
    readInOverlong_ = Reply(transaction_, failed, false);
    transaction_ = {};
  }
  if (overlong_) {
    switch (state_) {
      case State::Address: state_ = (byte & 1) != 0 ? State::Count : State::Writing; break;
      case State::Count:
        for (int i = 0; i < 2 * (byte != 0 ? byte : 255); ++i) Emit(FailedMark);
        readInOverlong_ = true;
        state_ = byte == 0 ? State::AfterBlockCount : State::AfterRead;
        return;
      case State::AfterBlockCount:
        for (int i = 0; i < 2 * byte; ++i) Emit(FailedMark);
        state_ = State::AfterRead;
        return;
      default: break;
    }
    Emit(FailedMark);
    return;
  }
  switch (state_) {
    case State::Address: {
      if (transaction_.segments.capacity() == 0) transaction_.segments.reserve(2);  // a read has two
      BusSegment& segment = transaction_.segments.emplace_back();
      segment.address = byte;
      segment.written.reserve(4);  // command and data of a word write
      state_ = segment.IsRead() ? State::Count : State::Writing;
      break;
    }
    case State::Writing: transaction_.segments.back().written.push_back(byte); break;
    case State::Count:
      transaction_.segments.back().count = byte;
      state_ = byte == 0 ? State::AfterBlockCount : State::AfterRead;
      break;
    case State::AfterBlockCount:
      transaction_.segments.back().after = byte;
      state_ = State::AfterRead;
      break;
    default: break;
  }
}

void AdapterEngine::EndTransaction(bool stop) {
  if (std::exchange(overlong_, false)) {
    transactionBytes_ = 0;
    transaction_ = {};
    state_ = State::Idle;
    nibble_ = -1;
    if (std::exchange(readInOverlong_, false)) Emit('\n');
    return;
  }
  transactionBytes_ = 0;
  BusTransaction transaction = std::exchange(transaction_, {});
  // A read segment still waiting for its count is not carried out.
  if (state_ == State::Count && !transaction.segments.empty()) transaction.segments.pop_back();
  state_ = State::Idle;
  nibble_ = -1;
  if (transaction.segments.empty()) return;
  transaction.stopped = stop;
  const BusResult result = bus_.Transfer(transaction);
  Reply(transaction, result, true);
}

bool AdapterEngine::Reply(const BusTransaction& transaction, const BusResult& result, bool end) {
  bool failed = false;  // from here on everything is FailedMark
  bool firstAddressAcked = false;
  bool readDone = false;
  for (std::size_t s = 0; s < transaction.segments.size(); ++s) {
    const BusSegment& segment = transaction.segments[s];
    const BusSegmentResult none;
    const BusSegmentResult& answered = s < result.segments.size() ? result.segments[s] : none;

    const BusAnswer address = failed ? BusAnswer::Failed : answered.address;
    failed = address == BusAnswer::Failed;
    if (s == 0) firstAddressAcked = address == BusAnswer::Ack;
    EmitAnswer(address);

    if (!segment.IsRead()) {
      BusAnswer previous = address;
      for (std::size_t b = 0; b < segment.written.size(); ++b) {
        if (result.hangAt && result.hangAt->segment == s && result.hangAt->byte == b) return readDone;
        BusAnswer answer = b < answered.written.size() ? answered.written[b] : BusAnswer::Nack;
        if (previous != BusAnswer::Ack) answer = previous;  // nobody listens, or the adapter stopped sending
        failed = failed || answer == BusAnswer::Failed;
        EmitAnswer(answer);
        previous = answer;
      }
      continue;
    }

    readDone = true;
    if (failed) {
      const std::size_t length = UnansweredLength(segment, firstAddressAcked);
      for (std::size_t i = 0; i < 2 * length; ++i) Emit(FailedMark);
    } else if (address != BusAnswer::Ack) {
      EmitBytes(std::vector<std::uint8_t>(UnansweredLength(segment, firstAddressAcked), 0xFF));
    } else if (segment.count == 0) {
      EmitBytes(answered.read);
    } else {
      std::vector<std::uint8_t> bytes = answered.read;
      bytes.resize(segment.count, 0xFF);
      EmitBytes(bytes);
    }
  }
  if (readDone && end) Emit('\n');
  return readDone;
}

void AdapterEngine::EmitAnswer(BusAnswer answer) {
  switch (answer) {
    case BusAnswer::Ack: Emit('K'); break;
    case BusAnswer::Nack: Emit('N'); break;
    case BusAnswer::Failed: Emit(FailedMark); break;
  }
}

void AdapterEngine::EmitBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += HexDigits[byte >> 4];
    text += HexDigits[byte & 0x0F];
  }
  EmitField(std::move(text));
}

// A field of the reply that the tool takes whatever it holds: read data, the
// alert state, the version. A hostile adapter fills half of them with escape
// sequences of the same length.
void AdapterEngine::EmitField(std::string text) {
  if (faults_.hostile && !text.empty() && (rng_() & 1) != 0) {
    std::string fill;
    while (fill.size() < text.size()) fill += HostileFragments[rng_() % HostileFragments.size()];
    fill.resize(text.size());
    text = std::move(fill);
  }
  for (const char c : text) Emit(c);
}

void AdapterEngine::Emit(char c) {
  output_ += c;
  if (faults_.garbage && (rng_() & 15) == 0) {
    unsigned char stray = 0;
    do {
      stray = static_cast<unsigned char>(rng_() & 0xFF);
    } while (IsProtocolByte(stray));
    output_ += static_cast<char>(stray);
  }
}
