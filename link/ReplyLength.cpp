#include "link/ReplyLength.h"

namespace {

constexpr std::size_t GreetingLength = 12;  // "HI I2C vX.Y\n"
constexpr std::size_t AlertLength = 3;      // two digits and "\n"

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void ReplyLength::Sent(std::string_view text) {
  for (const char c : text) {
    if (c == 'S') {
      if (!inTransaction_) openEnded_ = false;  // a new transaction: the last block read is over
      inTransaction_ = true;
      bytesInSegment_ = 0;
      readSegment_ = false;
      nibble_ = -1;
      command_ = 0;
      continue;
    }
    if (c == 'P') {
      if (inTransaction_) EndTransaction();
      continue;
    }
    const int digit = HexDigit(c);
    if (inTransaction_ && digit >= 0) {
      if (nibble_ < 0) {
        nibble_ = digit;
      } else {
        Byte(static_cast<unsigned>(nibble_ * 16 + digit));
        nibble_ = -1;
      }
      continue;
    }
    inTransaction_ = false;
    if (c == 'Q') {
      expected_ += AlertLength;
      command_ = 0;
    } else if (c == 'X') {
      command_ = 'X';
      commandDigits_ = 0;
      argument_ = 0;
    } else if (command_ == 'X' && digit >= 0) {
      argument_ = argument_ * 16 + static_cast<unsigned>(digit);
      if (++commandDigits_ == 2) {
        if (argument_ == 0x5A) expected_ += GreetingLength;
        command_ = 0;
      }
    } else {
      command_ = 0;
    }
  }
}

void ReplyLength::Byte(unsigned value) {
  ++bytesInSegment_;
  if (bytesInSegment_ == 1) {
    ++expected_;  // the address's acknowledgement
    readSegment_ = (value & 1u) != 0;
    return;
  }
  if (!readSegment_) {
    ++expected_;  // a written byte's acknowledgement
    return;
  }
  if (bytesInSegment_ == 2) {  // the count of bytes to read
    reads_ = true;
    if (value == 0) {
      openEnded_ = true;
    } else {
      expected_ += 2 * value;
    }
  }
}

void ReplyLength::EndTransaction() {
  if (reads_) ++expected_;  // the line feed
  inTransaction_ = false;
  reads_ = false;
  nibble_ = -1;
}
