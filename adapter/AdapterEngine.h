// The serial-to-I2C adapter's protocol: a byte-stream processor with a bus
// below it and no I/O of its own. Bytes from the tool go in through Receive, in
// pieces of any size; the reply bytes come out of TakeOutput.
//
// Commands: "S" starts a transaction, "P" ends it, "Q" asks the SMBALERT line
// (two hex digits and "\n": FF released, EF asserted, "!!" when the bus has no
// such line), "X5A" greets with "HI I2C v1.3\n"; "G" with one digit and "J"
// with two are taken silently; everything else between commands is skipped.
//
// A transaction: after "S" the first byte (two hex digits) is an address. After
// a write address come the bytes to write; after a read address the count of
// bytes to read ("00": a block read, whose first byte read is the count; the
// count itself is not sent). A block read's "00" may be followed by one more
// byte: how many bytes to read after the block ("01": the device's PEC, which
// follows the bytes its count gave). "S" again is a repeated start. The whole
// transaction goes to the bus at "P", and the reply follows at once, always as
// long as the tool expects, whatever is acknowledged:
//  - one 'K' or 'N' per byte put on the bus (addresses and written bytes);
//  - after a refused address nobody listens: the rest of that segment is 'N';
//    after a refused data byte the adapter stops sending: the rest is 'N' too;
//  - a read gives two hex digits per byte, 0xFF for bytes nobody sends, and
//    the reply ends with "\n";
//  - a block read whose read address is refused gives two bytes FFFF when the
//    transaction's first address was acknowledged, or 255 bytes FF (the count
//    read from the idle bus) when it was not, and then its bytes after the block;
//  - a byte the adapter could not carry out (the bus failed, not the device:
//    see Bus.h) is answered '!', and so is every acknowledgement and data
//    digit after it, in the same lengths as above; "\n" still ends a read.
// A transaction of more than MaxTransactionBytes bytes (addresses, written
// bytes and counts) is not put on the bus: it is answered '!' throughout.
// When the bus hangs the adapter, it answers nothing more of that transaction.
// A transaction broken by anything but hex digits, "S" or "P" goes to the bus
// marked as not stopped (a bus drops what it wrote), without a read segment
// whose count had not come yet, and the character is taken as a new command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "adapter/Bus.h"

// How the adapter itself misbehaves, for tests of the tool.
struct AdapterFaults {
  bool silent = false;   // answers nothing at all
  bool garbage = false;  // stray bytes outside the protocol mixed into replies
  bool hostile = false;  // escape sequences in place of half the reply fields
  std::uint32_t seed = 1;
};

class AdapterEngine {
 public:
  static constexpr std::string_view Version = "1.3";
  static constexpr std::size_t MaxTransactionBytes = 512;

  explicit AdapterEngine(Bus& bus, const AdapterFaults& faults = {});

  void Receive(std::span<const std::uint8_t> bytes);
  void Receive(std::string_view text);
  std::string TakeOutput();
  bool HasOutput() const { return !output_.empty(); }
  // Forgets a transaction in progress without putting it on the bus (the
  // line went away under it).
  void Reset();

 private:
  enum class State { Idle, Argument, Address, Writing, Count, AfterBlockCount, AfterRead };

  void Take(char c);
  void TakeCommand(char c);
  void FinishArgument();
  void OnByte(std::uint8_t byte);
  void EndTransaction(bool stop);
  // Answers what the bus did; "\n" after a read only at the `end`. Returns
  // whether the transaction read anything.
  bool Reply(const BusTransaction& transaction, const BusResult& result, bool end);

  void Emit(char c);
  void EmitAnswer(BusAnswer answer);
  void EmitField(std::string text);
  void EmitBytes(std::span<const std::uint8_t> bytes);

  Bus& bus_;
  AdapterFaults faults_;
  std::mt19937 rng_;
  std::string output_;

  State state_ = State::Idle;
  int nibble_ = -1;  // first hex digit of a byte in progress
  char command_ = 0;
  int argumentDigits_ = 0;
  std::uint8_t argument_ = 0;
  BusTransaction transaction_;
  std::size_t transactionBytes_ = 0;
  bool overlong_ = false;        // past MaxTransactionBytes: every byte fails
  bool readInOverlong_ = false;  // the overlong transaction read: "\n" at its end
};
