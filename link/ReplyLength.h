// How many characters the adapter will answer what was sent with: a described
// transaction's reply length (Transaction.h), an adapter command's reply
// (AdapterCommand.h). A block read's reply is as long as the device's count
// makes it: it is expected as long as that command's last text (at first,
// the register's width from its description), and it ends at the reply's
// line feed whatever was expected. Text sent otherwise is not counted.
//
// The link uses it only to wait for a whole reply in one wake-up instead of a
// character at a time; it never decides what a reply means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "link/AdapterCommand.h"
#include "link/Transaction.h"

class ReplyLength {
 public:
  // A transaction sent (in one piece or in several).
  void Sent(const Transaction& transaction);
  // An adapter command outside transactions.
  void Sent(AdapterCommand command);
  // Characters that have arrived since; a line feed ends an open block read.
  void Received(std::string_view characters);
  // Forgets what was expected (a reply given up, a port opened again); the
  // counts learned stay.
  void Reset();

  // Characters still to come, as far as they are known.
  std::size_t Expected() const { return expected_; }
  // Whether the count may differ from Expected() (a block read in progress).
  bool OpenEnded() const { return openEnded_; }

 private:
  std::size_t expected_ = 0;
  bool openEnded_ = false;
  // The block read in progress.
  struct OpenBlock {
    std::uint8_t command = 0;
    std::size_t acknowledgements = 0;
    std::size_t seen = 0;  // characters of its reply so far
    bool acknowledged = true;
  };
  OpenBlock block_;
  // The bytes each command's last acknowledged block read brought.
  std::array<std::optional<std::uint8_t>, 256> learned_{};
};
