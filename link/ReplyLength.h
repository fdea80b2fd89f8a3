// How many characters the adapter will answer a command with, worked out from
// the command text as it goes out (a transaction may go out in pieces).
//
// One acknowledgement per address or byte put on the bus; for a read, two
// digits per byte read and a line feed at the end of the transaction; "Q"
// gets two digits and a line feed, the greeting "X5A" twelve characters. A
// block read (count 00) carries as many digits as the device sends: its
// length is open.
//
// The link uses it only to wait for a whole reply in one wake-up instead of a
// character at a time; it never decides what a reply means.
#pragma once

#include <cstddef>
#include <string_view>

class ReplyLength {
 public:
  // Takes the next piece of command text.
  void Sent(std::string_view text);
  // Characters that have arrived since.
  void Received(std::size_t count) { expected_ = count >= expected_ ? 0 : expected_ - count; }
  // Forgets what was expected (a reply given up, a port opened again).
  void Reset() { *this = ReplyLength{}; }

  // Characters still to come, as far as they are known.
  std::size_t Expected() const { return expected_; }
  // Whether more may come than Expected() says (a block read in progress).
  bool OpenEnded() const { return openEnded_; }

 private:
  void Byte(unsigned value);
  void EndTransaction();

  std::size_t expected_ = 0;
  bool openEnded_ = false;
  // The transaction being sent.
  bool inTransaction_ = false;
  bool reads_ = false;
  int bytesInSegment_ = 0;  // bytes after the segment's "S"
  bool readSegment_ = false;
  int nibble_ = -1;
  // A command outside transactions: "X5A" is the greeting.
  char command_ = 0;
  int commandDigits_ = 0;
  unsigned argument_ = 0;
};
