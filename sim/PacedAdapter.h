// The simulated adapter inside this process at the pace of its serial line,
// behind the CommDevice interface: for systems without pseudo-terminals,
// where the simulator cannot run in a process of its own.
//
// The bytes written reach the adapter one character time apart, after what
// the line still carries; its replies become readable one character time
// apart as well (with the option burst: a reply all at once, when its last
// character is due), starting the options' turnaround after their command.
// The supply's time follows the clock. The character time is the options'
// delay, but never shorter than that of a 57600-baud line: in-process nothing
// else would slow the replies down, and a program reading them would spin
// instead of waiting for its port.
//
// With the option log=PATH, every byte is logged as it reaches the adapter
// (SimLog.h), appended to PATH.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "platform/CommDevice.h"
#include "sim/Adapter.h"
#include "sim/SimOptions.h"

class PacedAdapter : public CommDevice {
 public:
  // A monotonic clock, as time since any fixed point.
  using Clock = std::function<std::chrono::nanoseconds()>;
  static std::chrono::nanoseconds SteadyNow();

  explicit PacedAdapter(const SimOptions& options = {}, Clock clock = SteadyNow);

  void Write(std::span<const std::uint8_t> bytes) override;
  std::size_t Read(std::span<std::uint8_t> out) override;

  std::chrono::nanoseconds CharacterTime() const { return pace_; }
  // False when the log file of the options cannot be written.
  bool LogOk() const { return logOk_; }
  Adapter& Engine() { return adapter_; }

 private:
  using Timed = std::pair<std::chrono::nanoseconds, std::uint8_t>;  // when it is due, the byte

  // Delivers what has reached the adapter by `now` and schedules its replies.
  void CatchUp(std::chrono::nanoseconds now);
  void Log(std::span<const std::uint8_t> bytes);

  Adapter adapter_;
  Clock clock_;
  std::chrono::nanoseconds pace_;
  bool burst_;
  std::chrono::nanoseconds turnaround_;  // from a command's arrival to its reply's start
  std::string logPath_;
  bool logOk_ = true;
  std::chrono::nanoseconds supplyTime_;
  std::chrono::nanoseconds toAdapterFree_;  // when the line to the adapter is idle again
  std::chrono::nanoseconds fromAdapterFree_;
  std::deque<Timed> toAdapter_;
  std::deque<Timed> fromAdapter_;
};
