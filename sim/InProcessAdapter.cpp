#include "sim/InProcessAdapter.h"

InProcessAdapter::InProcessAdapter(const SimOptions& options) : adapter_(options) {}

void InProcessAdapter::Write(std::span<const std::uint8_t> bytes) {
  transcript_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  adapter_.Receive(bytes);
  adapter_.Advance(timePerCharacter_ * static_cast<std::int64_t>(bytes.size()));
  replies_.Append(adapter_.TakeOutput());
}

std::size_t InProcessAdapter::Read(std::span<std::uint8_t> out) {
  const std::size_t count = replies_.Take(out);
  // Time alone never makes reply bytes, so there is nothing to collect after it.
  adapter_.Advance(timePerCharacter_ * static_cast<std::int64_t>(count));
  return count;
}
