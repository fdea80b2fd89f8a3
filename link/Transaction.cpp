#include "link/Transaction.h"

#include <algorithm>

#include "link/PacketErrorCode.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& text, std::uint8_t byte) {
  text += HexDigits[byte >> 4];
  text += HexDigits[byte & 0x0F];
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of two hexadecimal digits as the adapter sends them, or none.
std::optional<std::uint8_t> ByteOfDigits(char high, char low) {
  const int h = DigitValue(high);
  const int l = DigitValue(low);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h << 4 | l);
}

// What a block read with PEC asks for after its block: the PEC byte.
constexpr std::uint8_t BytesAfterBlock = 1;

constexpr std::uint8_t ReadAddressOf(std::uint8_t address) { return static_cast<std::uint8_t>(address + 1); }

}  // namespace

void Transaction::Write(std::uint8_t byte, ByteRole role) {
  if (writtenCount_ == MaxWritten) return;
  written_[writtenCount_] = byte;
  roles_[writtenCount_] = role;
  ++writtenCount_;
}

Transaction Transaction::ReadByte(std::uint8_t address, std::uint8_t command) {
  Transaction t;
  t.address_ = address;
  t.Write(command, ByteRole::Command);
  t.readAddress_ = ReadAddressOf(address);
  t.read_ = 1;
  return t;
}

Transaction Transaction::ReadWord(std::uint8_t address, std::uint8_t command) {
  Transaction t = ReadByte(address, command);
  t.read_ = 2;
  return t;
}

Transaction Transaction::BlockRead(std::uint8_t address, std::uint8_t command, std::uint8_t expected) {
  Transaction t = ReadByte(address, command);
  t.read_ = 0;
  t.blockExpected_ = expected;
  return t;
}

Transaction Transaction::ProcessCall(std::uint8_t address, std::uint8_t command, std::uint8_t subCommand) {
  Transaction t;
  t.address_ = address;
  t.Write(command, ByteRole::Command);
  t.Write(1, ByteRole::Count);
  t.Write(subCommand, ByteRole::SubCommand);
  t.readAddress_ = ReadAddressOf(address);
  t.read_ = 2;  // the count byte and the value
  return t;
}

Transaction Transaction::BlockProcessCall(std::uint8_t address, std::uint8_t command,
                                          std::span<const std::uint8_t> bytes, std::uint8_t expected) {
  Transaction t = BlockWrite(address, command, bytes);
  t.readAddress_ = ReadAddressOf(address);
  t.read_ = 0;
  t.blockExpected_ = expected;
  return t;
}

Transaction Transaction::ReceiveByte(std::uint8_t readAddress) {
  Transaction t;
  t.readAddress_ = readAddress;
  t.read_ = 1;
  return t;
}

Transaction Transaction::WriteByte(std::uint8_t address, std::uint8_t command, std::uint8_t value) {
  Transaction t = SendByte(address, command);
  t.Write(value, ByteRole::Data);
  return t;
}

Transaction Transaction::WriteWord(std::uint8_t address, std::uint8_t command, std::uint8_t low, std::uint8_t high) {
  Transaction t = WriteByte(address, command, low);
  t.Write(high, ByteRole::Data);
  return t;
}

Transaction Transaction::SendByte(std::uint8_t address, std::uint8_t command) {
  Transaction t;
  t.address_ = address;
  t.Write(command, ByteRole::Command);
  return t;
}

Transaction Transaction::BlockWrite(std::uint8_t address, std::uint8_t command, std::span<const std::uint8_t> bytes) {
  Transaction t = SendByte(address, command);
  const std::size_t count = std::min(bytes.size(), MaxBlock);
  t.Write(static_cast<std::uint8_t>(count), ByteRole::Count);
  for (std::size_t i = 0; i < count; ++i) t.Write(bytes[i], ByteRole::Data);
  return t;
}

Transaction Transaction::WithPec(bool on) const {
  Transaction t = *this;
  if (!on || pec_) return t;
  if (read_) {
    if (*read_ == 0xFF) return t;  // no room for one byte more
    t.pec_ = true;
    if (*read_ != 0) t.read_ = static_cast<std::uint8_t>(*read_ + 1);
    return t;
  }
  if (!address_) return t;
  t.pec_ = true;
  std::uint8_t pec = PecStep(0, *address_);
  pec = PecOf(std::span(written_.data(), writtenCount_), pec);
  // The PEC has its own room past the bytes written.
  t.written_[t.writtenCount_] = pec;
  t.roles_[t.writtenCount_] = ByteRole::Pec;
  ++t.writtenCount_;
  return t;
}

std::string Transaction::Text() const {
  std::string text;
  if (address_) {
    text += 'S';
    AppendByte(text, *address_);
    for (std::size_t i = 0; i < writtenCount_; ++i) AppendByte(text, written_[i]);
  }
  if (read_) {
    text += 'S';
    AppendByte(text, readAddress_);
    AppendByte(text, *read_);
    if (pec_ && IsBlockRead()) AppendByte(text, BytesAfterBlock);
  }
  text += 'P';
  return text;
}

std::size_t Transaction::Acknowledgements() const { return (address_ ? 1 + writtenCount_ : 0) + (read_ ? 1 : 0); }

ByteRole Transaction::RoleOf(std::size_t acknowledgement) const {
  if (!address_ || acknowledgement > writtenCount_) return ByteRole::ReadAddress;
  return acknowledgement == 0 ? ByteRole::Address : roles_[acknowledgement - 1];
}

std::optional<std::uint8_t> Transaction::Command() const {
  if (!address_ || writtenCount_ == 0 || roles_[0] != ByteRole::Command) return std::nullopt;
  return written_[0];
}

std::size_t Transaction::DataDigits() const {
  if (!read_) return 0;
  if (IsBlockRead()) return 2 * (std::size_t{blockExpected_} + (pec_ ? BytesAfterBlock : 0));
  return 2 * std::size_t{*read_};
}

std::size_t Transaction::DataBytes() const {
  if (!read_) return 0;
  if (IsBlockRead()) return blockExpected_;
  return *read_ - (pec_ ? 1u : 0u);
}

bool Transaction::PecMatches(std::string_view digits) const {
  if (!pec_ || !read_ || digits.size() < 2 || digits.size() % 2 != 0) return false;
  const std::size_t bytes = digits.size() / 2;  // the PEC's included
  if (IsBlockRead() ? bytes - 1 > 0xFF : bytes != *read_) return false;
  std::uint8_t pec = 0;
  if (address_) pec = PecOf(std::span(written_.data(), writtenCount_), PecStep(0, *address_));
  pec = PecStep(pec, readAddress_);
  if (IsBlockRead()) pec = PecStep(pec, static_cast<std::uint8_t>(bytes - 1));  // the count, not passed on
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::optional<std::uint8_t> byte = ByteOfDigits(digits[2 * i], digits[2 * i + 1]);
    if (!byte) return false;
    if (i + 1 == bytes) return *byte == pec;
    pec = PecStep(pec, *byte);
  }
  return false;
}

std::size_t Transaction::ReplyLength() const { return Acknowledgements() + DataDigits() + (read_ ? 1 : 0); }

std::size_t Transaction::HeadAcknowledgements() const {
  if (!address_) return 0;
  return Command() ? 2 : 1;
}

std::size_t Transaction::TextHead() const {
  constexpr std::size_t Start = 1;  // "S"
  constexpr std::size_t ByteDigits = 2;
  return HeadAcknowledgements() == 0 ? 0 : Start + ByteDigits * HeadAcknowledgements();
}

std::string Transaction::AcknowledgementPattern(std::size_t count, std::size_t compared) const {
  count = std::min(count, Acknowledgements());
  compared = std::min(compared, count);
  std::string pattern(compared, 'K');
  pattern.append(count - compared, '-');
  return pattern;
}

std::string Transaction::DataPattern() const { return DataPattern(0, DataDigits() / 2); }

std::string Transaction::DataPattern(std::size_t first, std::size_t count) const {
  if (!read_) return {};
  const std::size_t bytes = DataDigits() / 2;
  first = std::min(first, bytes);
  count = std::min(count, bytes - first);
  std::string pattern(2 * count, '-');
  if (first + count == bytes) pattern += '\n';
  return pattern;
}

std::vector<std::string> Transaction::RestAfterRefusal(std::size_t refused) const {
  const std::size_t acknowledgements = Acknowledgements();
  std::string rest(refused + 1 < acknowledgements ? acknowledgements - refused - 1 : 0, '-');
  if (!read_) return rest.empty() ? std::vector<std::string>{} : std::vector{rest};
  if (!IsBlockRead() || RoleOf(refused) == ByteRole::ReadAddress) {
    constexpr std::size_t RefusedBlockBytes = 2;
    const std::size_t after = pec_ ? BytesAfterBlock : 0;
    rest.append(IsBlockRead() ? 2 * (RefusedBlockBytes + after) : DataDigits(), '-');
    rest += '\n';
    return {rest};
  }
  if (refused > 0) rest.back() = 'K';
  std::vector<std::string> pieces{rest, "--"};
  pieces.insert(pieces.end(), IdleBusBlockCount - 1 + (pec_ ? BytesAfterBlock : 0), "--");
  pieces.emplace_back("\n");
  return pieces;
}

BlockAnswer ParseBlockAnswer(const Transaction& transaction, std::string_view digits) {
  if (!transaction.IsBlockRead() || digits.size() % 2 != 0) return {{}, BlockFault::NotDigits};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::optional<std::uint8_t> byte = ByteOfDigits(digits[i], digits[i + 1]);
    if (!byte) return {{}, BlockFault::NotDigits};
    bytes.push_back(*byte);
  }
  if (transaction.HasPec()) {
    if (!transaction.PecMatches(digits)) return {{}, BlockFault::Pec};
    bytes.pop_back();
  }
  if (bytes.size() < transaction.BlockExpected()) return {{}, BlockFault::Short};
  if (bytes.size() > transaction.BlockExpected()) return {{}, BlockFault::Long};
  return {std::move(bytes), BlockFault::None};
}
