// The reply bytes an in-process adapter has made and its port has not read
// yet, handed out in the pieces the port asks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class ReplyBuffer {
 public:
  void Append(std::string_view bytes) { pending_ += bytes; }
  std::size_t Pending() const { return pending_.size() - readOffset_; }

  // Up to out.size() bytes, in order; how many.
  std::size_t Take(std::span<std::uint8_t> out) {
    const std::size_t count = std::min(out.size(), Pending());
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(readOffset_), count, out.begin());
    readOffset_ += count;
    if (readOffset_ == pending_.size()) {
      pending_.clear();
      readOffset_ = 0;
    }
    return count;
  }

 private:
  std::string pending_;
  std::size_t readOffset_ = 0;
};
