#include "link/ReplyLength.h"

#include <algorithm>

void ReplyLength::Sent(const Transaction& transaction) {
  // What an open block read still expected is a guess that has run out: the
  // new transaction goes after its reply.
  if (openEnded_) expected_ = 0;
  openEnded_ = transaction.IsBlockRead() && transaction.Command().has_value();
  if (!openEnded_) {
    expected_ += transaction.ReplyLength();
    return;
  }
  block_ = OpenBlock{*transaction.Command(), transaction.Acknowledgements()};
  // The bytes expected: the block's and, with PEC, the byte after it.
  const std::size_t count = learned_[block_.command].value_or(transaction.DataDigits() / 2);
  expected_ += block_.acknowledgements + 2 * count + 1;
}

void ReplyLength::Sent(AdapterCommand command) { expected_ += ReplyPattern(command).size(); }

void ReplyLength::Received(std::string_view characters) {
  for (const char c : characters) {
    if (expected_ > 0) --expected_;
    if (!openEnded_) continue;
    if (c == '\n') {
      // What an acknowledged read brought is what the next read of the command expects.
      const std::size_t acknowledgements = block_.acknowledgements;
      if (block_.acknowledged && block_.seen >= acknowledgements) {
        learned_[block_.command] =
            static_cast<std::uint8_t>(std::min<std::size_t>((block_.seen - acknowledgements) / 2, 0xFF));
      }
      expected_ = 0;
      openEnded_ = false;
      continue;
    }
    if (block_.seen < block_.acknowledgements) block_.acknowledged = block_.acknowledged && c == 'K';
    ++block_.seen;
  }
}

void ReplyLength::Reset() {
  expected_ = 0;
  openEnded_ = false;
}
