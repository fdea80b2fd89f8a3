// The simulated serial-to-I2C adapter: a byte-stream processor with one power
// supply behind it and no I/O of its own. Bytes from the tool go in through
// Receive, in pieces of any size; the reply bytes come out of TakeOutput.
//
// Commands: "S" starts a transaction, "P" ends it, "Q" asks the SMBALERT line
// (two hex digits and "\n": FF released, EF asserted), "X5A" greets with
// "HI I2C v1.3\n"; "G" with one digit and "J" with two are taken silently;
// everything else between commands is skipped.
//
// A transaction: after "S" the first byte (two hex digits) is an address. After
// a write address come the bytes to write; after a read address the count of
// bytes to read ("00": a block read, whose first byte read is the count; the
// count itself is not sent). "S" again is a repeated start. Replies are always
// as long as the tool expects, whatever is acknowledged:
//  - one 'K' or 'N' per byte put on the bus (addresses and written bytes), as
//    soon as the byte is complete;
//  - after a refused address nobody listens: the rest of that segment is 'N';
//    after a refused data byte the adapter stops sending: the rest is 'N' too;
//  - a read gives two hex digits per byte, 0xFF for bytes nobody sends, and
//    the reply ends with "\n" when the transaction ends;
//  - a block read whose read address is refused gives two bytes FFFF when the
//    transaction's first address was acknowledged, or 255 bytes FF (the count
//    read from the idle bus) when it was not.
// With hang-cmd the adapter answers nothing more, from that command byte to
// the end of its transaction, as if stuck on the bus.
// A transaction broken by anything but hex digits, "S" or "P" is dropped (the
// device keeps nothing of it) and the character is taken as a new command.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "sim/PowerSupply.h"
#include "sim/SimOptions.h"

class Adapter {
 public:
  static constexpr std::string_view Version = "1.3";

  explicit Adapter(const SimOptions& options = {});

  void Receive(std::span<const std::uint8_t> bytes);
  void Receive(std::string_view text);
  std::string TakeOutput();
  bool HasOutput() const { return !output_.empty(); }

  // Moves the supply's time on, unless the options freeze it.
  void Advance(std::chrono::nanoseconds elapsed) {
    if (!options_.frozen) supply_.Advance(elapsed);
  }
  PowerSupply& Supply() { return supply_; }
  const SimOptions& Options() const { return options_; }

 private:
  enum class State { Idle, Argument, Address, Writing, Count, AfterRead };
  enum class Target { Nobody, Device, AlertResponse };

  void Take(char c);
  void TakeCommand(char c);
  void FinishArgument();
  void OnAddress(std::uint8_t address);
  void OnWrite(std::uint8_t byte);
  void OnCount(std::uint8_t count);
  void EndTransaction(bool stop);
  std::uint8_t ReadFromBus();

  void Emit(char c);
  void EmitAck(bool ack) { Emit(ack ? 'K' : 'N'); }
  void EmitField(std::string text);
  void EmitBytes(std::span<const std::uint8_t> bytes);

  SimOptions options_;
  PowerSupply supply_;
  std::mt19937 rng_;
  std::string output_;

  State state_ = State::Idle;
  bool hung_ = false;  // hang-cmd: nothing more is answered until the transaction ends
  int nibble_ = -1;    // first hex digit of a byte in progress
  char command_ = 0;
  int argumentDigits_ = 0;
  std::uint8_t argument_ = 0;

  Target target_ = Target::Nobody;
  bool segmentRefused_ = false;
  bool deviceInvolved_ = false;
  bool firstAddress_ = true;
  bool firstAddressAcked_ = false;
  bool readDone_ = false;
  bool alertAnswered_ = false;
  std::size_t segmentBytes_ = 0;  // bytes written in this segment
};
