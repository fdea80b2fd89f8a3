// A transaction on the adapter's I2C bus, described once: the text that asks
// the adapter for it, the role of each byte it puts on the bus, and the reply
// it brings, with its length.
//
// A transaction has a write segment (the device's write address, then the
// bytes written: the command code, a block's count, data) and, after a
// repeated start, a read segment (the read address and the count of bytes to
// read; 00 for a block read: the adapter reads the device's count itself and
// answers with the bytes it counts), or only one of them. The adapter's text is "S", two hexadecimal digits per byte,
// "S" again before the read segment, "P" at the end. The adapter answers, always as long as this, whatever is
// acknowledged: one acknowledgement ('K' or not) per byte put on the bus (each address, each written byte, the read
// address), then two digits per byte read and a line feed when the transaction reads.
//
// Each PMBus shape the tool uses is one named constructor below; WithPec adds
// the SMBus packet error code to any of them.
//
// With PEC a write puts the PEC byte after its bytes (one acknowledgement
// more), and a read reads one byte more after its data: the device's PEC. A
// fixed read asks for one byte more (a word with PEC reads 03); a block read
// asks for its block and then one byte ("00" and "01": the device's count
// decides where that byte is). The reply's digits of what was read are
// checked with PecMatches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a byte put on the bus is; a refused one names the failure.
enum class ByteRole : std::uint8_t {
  Address,      // the device's write address
  Command,      // the command code
  Count,        // a block write's count
  SubCommand,   // a process call's sub-command
  Data,         // a data byte written
  ReadAddress,  // the read address (after the repeated start, or alone)
  Pec,          // the packet error code after a write's bytes
};

class Transaction {
 public:
  // A command code, a block's count and the longest block the edit line holds, with room to spare.
  static constexpr std::size_t MaxWritten = 34;
  // The longest block a block write carries: a count byte's worth of the line.
  static constexpr std::size_t MaxBlock = MaxWritten - 2;
  // The count a block read gets from a bus nobody drives: 0xFF.
  static constexpr std::size_t IdleBusBlockCount = 255;

  // Reads: a byte, a word (low byte first), a block (`expected` bytes
  // expected, for the wait; the count the device sends decides), and a
  // process call (count 01 and the sub-command written, then a count byte
  // and one data byte read).
  static Transaction ReadByte(std::uint8_t address, std::uint8_t command);
  static Transaction ReadWord(std::uint8_t address, std::uint8_t command);
  static Transaction BlockRead(std::uint8_t address, std::uint8_t command, std::uint8_t expected);
  static Transaction ProcessCall(std::uint8_t address, std::uint8_t command, std::uint8_t subCommand);
  // A block write-block read process call (QUERY, COEFFICIENTS): the command,
  // a count and `bytes` written (at most MaxBlock), then after the repeated
  // start a block read of the answer, `expected` bytes expected.
  static Transaction BlockProcessCall(std::uint8_t address, std::uint8_t command, std::span<const std::uint8_t> bytes,
                                      std::uint8_t expected);
  // A byte read from an address with no command: the alert response.
  static Transaction ReceiveByte(std::uint8_t readAddress);
  // Writes: a byte, a word (`low`, `high`), a command alone (send byte), and
  // a block (the count, then the bytes; at most MaxBlock of them).
  static Transaction WriteByte(std::uint8_t address, std::uint8_t command, std::uint8_t value);
  static Transaction WriteWord(std::uint8_t address, std::uint8_t command, std::uint8_t low, std::uint8_t high);
  static Transaction SendByte(std::uint8_t address, std::uint8_t command);
  static Transaction BlockWrite(std::uint8_t address, std::uint8_t command, std::span<const std::uint8_t> bytes);

  // The same transaction with the packet error code when `on` (see above);
  // without it when not. A transaction that has its PEC keeps it.
  Transaction WithPec(bool on) const;
  bool HasPec() const { return pec_; }

  // The adapter's text for it.
  std::string Text() const;
  // The bytes put on the bus, each acknowledged in turn, and what each is.
  std::size_t Acknowledgements() const;
  ByteRole RoleOf(std::size_t acknowledgement) const;
  bool Reads() const { return read_.has_value(); }
  bool IsBlockRead() const { return read_ == 0; }
  // The bytes a block read is expected to bring, for the wait.
  std::uint8_t BlockExpected() const { return blockExpected_; }
  // The command code, when the transaction writes one.
  std::optional<std::uint8_t> Command() const;
  // Two digits per byte read (a block: the bytes expected), the PEC included.
  std::size_t DataDigits() const;
  // The bytes read that are data: without the PEC (a block: the bytes expected).
  std::size_t DataBytes() const;
  // Whether `digits`, the reply's two digits per byte read as they came (a
  // block read's without its count, which the adapter does not pass on), end
  // in the PEC of the transaction's bytes: false for anything but pairs of
  // hexadecimal digits, and for a transaction without PEC.
  bool PecMatches(std::string_view digits) const;
  // The whole reply's length: acknowledgements, data digits, the line feed.
  std::size_t ReplyLength() const;
  // The acknowledgements of the address and the command code, the first of
  // the reply, and the characters of the text that put them on the bus ("S"
  // and two digits each).
  std::size_t HeadAcknowledgements() const;
  std::size_t TextHead() const;

  // The link's patterns to expect for parts of the reply ('-' for any
  // character, its digits folded into the value):
  // the first `count` acknowledgements, the first `compared` of them 'K' and
  // the rest taken as they come;
  std::string AcknowledgementPattern(std::size_t count, std::size_t compared) const;
  // the digits of the bytes read, and the line feed after the last;
  std::string DataPattern() const;
  // the digits of `count` bytes read from the one at `first`, and the line
  // feed when they are the last.
  std::string DataPattern(std::size_t first, std::size_t count) const;
  // What is still to come after the acknowledgement at `refused` was not 'K',
  // as the link's patterns to expect in turn ('-' for any character): the
  // acknowledgements after it, then what the read segment carries and its
  // line feed. A block read whose read address was refused carries two bytes
  // FF; refused before it, the device sends no count and the adapter reads
  // the idle bus's 255 bytes FF, taken a byte at a time; a device that
  // acknowledged its address must then acknowledge its read address ('K').
  std::vector<std::string> RestAfterRefusal(std::size_t refused) const;

 private:
  std::optional<std::uint8_t> address_;  // the write segment's address, if it has one
  // The bytes written, and room for their PEC.
  std::array<std::uint8_t, MaxWritten + 1> written_{};
  std::array<ByteRole, MaxWritten + 1> roles_{};
  std::size_t writtenCount_ = 0;
  std::uint8_t readAddress_ = 0;
  std::optional<std::uint8_t> read_;  // bytes read; 0: a block read
  std::uint8_t blockExpected_ = 0;
  bool pec_ = false;

  void Write(std::uint8_t byte, ByteRole role);
};

// What a block read's reply brought, judged against its transaction: the
// bytes the device counted are exactly the bytes expected, and with PEC the
// pair after them matches.
enum class BlockFault : std::uint8_t {
  None,
  NotDigits,  // a character that is no hexadecimal digit, or a lone digit
  Pec,        // the PEC does not match (or is missing)
  Short,      // fewer bytes than expected
  Long,       // more bytes than expected
};
struct BlockAnswer {
  std::vector<std::uint8_t> bytes;  // the bytes counted, without the PEC; empty unless the fault is None
  BlockFault fault = BlockFault::None;
};
// `digits`: the reply's pairs after the acknowledgements, without the line
// feed. Anything but a block read is NotDigits.
BlockAnswer ParseBlockAnswer(const Transaction& transaction, std::string_view digits);
