// What the adapter's protocol engine puts on the bus: whole transactions, from
// the start to the stop, and what came back for each byte.
//
// A transaction is a list of segments, one per start or repeated start. A
// segment's address byte carries the direction in its lowest bit: a write
// segment holds the bytes written after it, a read segment the count of bytes
// to read (0: a block read, whose first byte from the device is the count and
// is not passed on; the bytes it counts are read, and then `after` bytes more:
// the device's PEC).
//
// A bus answers every byte it was given: acknowledged, not acknowledged, or
// failed (the adapter could not put it on the bus or the reply made no sense;
// no answer from the device). It need not be consistent past the first byte
// that was not acknowledged or failed: the engine makes the rest of a reply
// follow from it (see AdapterEngine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct BusSegment {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> written;  // write segments
  std::uint8_t count = 0;             // read segments; 0 is a block read
  std::uint8_t after = 0;             // a block read's bytes after the counted ones (1: its PEC)

  bool IsRead() const { return (address & 1) != 0; }
};

struct BusTransaction {
  std::vector<BusSegment> segments;
  // False when the transaction was broken off before its stop: a bus may
  // then drop it (what was written is not committed).
  bool stopped = true;
};

enum class BusAnswer : std::uint8_t { Ack, Nack, Failed };

struct BusSegmentResult {
  BusAnswer address = BusAnswer::Nack;
  std::vector<BusAnswer> written;  // one per byte written; missing ones count as not acknowledged
  std::vector<std::uint8_t> read;  // the bytes read (a block without its count, with its `after` bytes)
};

struct BusResult {
  std::vector<BusSegmentResult> segments;  // one per segment; missing ones count as not acknowledged
  // The adapter hangs from this written byte on (segment, byte index):
  // nothing more of the reply is sent. Only a simulated bus does this.
  struct Position {
    std::size_t segment = 0;
    std::size_t byte = 0;
  };
  std::optional<Position> hangAt;
};

class Bus {
 public:
  virtual ~Bus() = default;
  virtual BusResult Transfer(const BusTransaction& transaction) = 0;
  // The SMBALERT line: true when asserted; nullopt when this bus has none.
  virtual std::optional<bool> AlertAsserted() = 0;
};
