#include "sim/Adapter.h"

#include <array>
#include <utility>
#include <vector>

#include "registers/Pmbus.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsProtocolByte(unsigned char c) {
  return c == 'K' || c == 'N' || c == '\n' || HexValue(static_cast<char>(c)) >= 0;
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

}  // namespace

Adapter::Adapter(const SimOptions& options)
    : options_(options),
      supply_(options.seed, options.hostile || options.hostileTexts),
      rng_(options.seed ^ 0x9E3779B9u) {}

void Adapter::Receive(std::span<const std::uint8_t> bytes) {
  if (options_.silent) return;
  for (const std::uint8_t byte : bytes) Take(static_cast<char>(byte));
}

void Adapter::Receive(std::string_view text) {
  Receive(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string Adapter::TakeOutput() { return std::exchange(output_, {}); }

void Adapter::Take(char c) {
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
  switch (state_) {
    case State::Address: OnAddress(byte); break;
    case State::Writing: OnWrite(byte); break;
    case State::Count: OnCount(byte); break;
    default: break;
  }
}

void Adapter::TakeCommand(char c) {
  switch (c) {
    case 'S':
      state_ = State::Address;
      nibble_ = -1;
      target_ = Target::Nobody;
      segmentRefused_ = false;
      deviceInvolved_ = false;
      firstAddress_ = true;
      firstAddressAcked_ = false;
      readDone_ = false;
      break;
    case 'Q':
      EmitField(supply_.AlertAsserted() && !options_.noDevice ? "EF" : "FF");
      Emit('\n');
      break;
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

void Adapter::FinishArgument() {
  state_ = State::Idle;
  if (command_ == 'X' && argument_ == 0x5A) {
    for (const char c : std::string_view("HI I2C v")) Emit(c);
    EmitField(std::string(Version));
    Emit('\n');
  }
  // "G" and "J" set up the adapter's line; nothing changes here.
}

void Adapter::OnAddress(std::uint8_t address) {
  const bool read = (address & 1) != 0;
  bool ack = false;
  target_ = Target::Nobody;
  if (address == pmbus::ALERT_RESPONSE_READ) {
    ack = !options_.noDevice && supply_.AlertAsserted();
    if (ack) target_ = Target::AlertResponse;
    alertAnswered_ = false;
  } else if (!options_.noDevice && (address & 0xFE) == PowerSupply::Address &&
             !(read && options_.nackReadAddress && !firstAddress_)) {
    ack = true;
    target_ = Target::Device;
    deviceInvolved_ = true;
    supply_.Start(read);
  }
  if (firstAddress_) firstAddressAcked_ = ack;
  firstAddress_ = false;
  segmentRefused_ = !ack;
  segmentBytes_ = 0;
  state_ = read ? State::Count : State::Writing;
  EmitAck(ack);
}

void Adapter::OnWrite(std::uint8_t byte) {
  bool ack = false;
  if (!segmentRefused_ && target_ == Target::Device) {
    const bool isCommand = segmentBytes_ == 0;
    if (isCommand && options_.hangCommands.test(byte)) {
      hung_ = true;
      return;
    }
    if (isCommand ? !options_.nackCommands.test(byte) : !options_.nackData) ack = supply_.Write(byte);
  }
  ++segmentBytes_;
  if (!ack) segmentRefused_ = true;
  EmitAck(ack);
}

std::uint8_t Adapter::ReadFromBus() {
  if (segmentRefused_) return 0xFF;
  if (target_ == Target::Device) return supply_.Read();
  if (target_ == Target::AlertResponse && !alertAnswered_) {
    alertAnswered_ = true;
    return supply_.AnswerAlertResponse().value_or(0xFF);
  }
  return 0xFF;
}

void Adapter::OnCount(std::uint8_t count) {
  std::size_t length = count;
  if (count == 0) {
    if (segmentRefused_) {
      length = firstAddressAcked_ ? 2 : 255;
    } else {
      length = ReadFromBus();  // the block's own count byte, not passed on
    }
  }
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = ReadFromBus();
  EmitBytes(bytes);
  readDone_ = true;
  state_ = State::AfterRead;
}

void Adapter::EndTransaction(bool stop) {
  if (deviceInvolved_) {
    if (stop) {
      supply_.Stop();
    } else {
      supply_.Abort();
    }
  }
  if (readDone_) Emit('\n');
  hung_ = false;
  state_ = State::Idle;
  nibble_ = -1;
  target_ = Target::Nobody;
  deviceInvolved_ = false;
  readDone_ = false;
}

void Adapter::EmitBytes(std::span<const std::uint8_t> bytes) {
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
void Adapter::EmitField(std::string text) {
  if (options_.hostile && !text.empty() && (rng_() & 1) != 0) {
    std::string fill;
    while (fill.size() < text.size()) fill += HostileFragments[rng_() % HostileFragments.size()];
    fill.resize(text.size());
    text = std::move(fill);
  }
  for (const char c : text) Emit(c);
}

void Adapter::Emit(char c) {
  if (hung_) return;
  output_ += c;
  if (options_.garbage && (rng_() & 15) == 0) {
    unsigned char stray = 0;
    do {
      stray = static_cast<unsigned char>(rng_() & 0xFF);
    } while (IsProtocolByte(stray));
    output_ += static_cast<char>(stray);
  }
}
