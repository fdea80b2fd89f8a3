#include "sim/PacedAdapter.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <vector>

#include "sim/SimLog.h"

using std::chrono::nanoseconds;

nanoseconds PacedAdapter::SteadyNow() {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

PacedAdapter::PacedAdapter(const SimOptions& options, Clock clock)
    : adapter_(options),
      clock_(std::move(clock)),
      pace_(std::max(options.characterDelay, LineCharacterTime)),
      burst_(options.burst),
      turnaround_(options.turnaround),
      logPath_(options.logPath),
      supplyTime_(clock_()),
      toAdapterFree_(supplyTime_),
      fromAdapterFree_(supplyTime_) {
  if (!logPath_.empty()) logOk_ = static_cast<bool>(std::ofstream(logPath_, std::ios::app | std::ios::binary));
}

void PacedAdapter::Write(std::span<const std::uint8_t> bytes) {
  const nanoseconds now = clock_();
  CatchUp(now);
  for (const std::uint8_t byte : bytes) {
    toAdapterFree_ = std::max(now, toAdapterFree_) + pace_;
    toAdapter_.emplace_back(toAdapterFree_, byte);
  }
}

std::size_t PacedAdapter::Read(std::span<std::uint8_t> out) {
  const nanoseconds now = clock_();
  CatchUp(now);
  std::size_t count = 0;
  while (count < out.size() && !fromAdapter_.empty() && fromAdapter_.front().first <= now) {
    out[count++] = fromAdapter_.front().second;
    fromAdapter_.pop_front();
  }
  return count;
}

void PacedAdapter::CatchUp(nanoseconds now) {
  std::vector<std::uint8_t> arrived;
  while (!toAdapter_.empty() && toAdapter_.front().first <= now) {
    const auto [arrival, byte] = toAdapter_.front();
    toAdapter_.pop_front();
    adapter_.Advance(arrival - supplyTime_);
    supplyTime_ = arrival;
    arrived.push_back(byte);
    adapter_.Receive(std::span(&byte, 1));
    if (!adapter_.HasOutput()) continue;
    const std::string reply = adapter_.TakeOutput();
    const std::size_t first = fromAdapter_.size();
    fromAdapterFree_ = std::max(arrival + turnaround_, fromAdapterFree_);
    for (const char c : reply) {
      fromAdapterFree_ += pace_;
      fromAdapter_.emplace_back(fromAdapterFree_, static_cast<std::uint8_t>(c));
    }
    // A burst goes out whole once its last character is due.
    if (burst_) {
      for (std::size_t i = first; i < fromAdapter_.size(); ++i) fromAdapter_[i].first = fromAdapterFree_;
    }
  }
  if (now > supplyTime_) {
    adapter_.Advance(now - supplyTime_);
    supplyTime_ = now;
  }
  Log(arrived);
}

void PacedAdapter::Log(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || logPath_.empty() || !logOk_) return;
  logOk_ = AppendToLog(logPath_, bytes);
}
