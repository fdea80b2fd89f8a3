// The host's tick and performance counters as std::chrono clocks, and one
// deadline type on them for every wait: start, check, what remains.
//
// Time during which the program was stopped (SIGSTOP, Ctrl+Z, a suspended
// machine) is not time that anyone had to answer in: when the host reports a
// resumption, the deadline moves on by the time since it was last checked,
// which is the time the program spent stopped (it checks before every wait).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Host.h"

// The host's millisecond tick counter.
struct TickClock {
  using rep = std::int64_t;
  using period = std::milli;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<TickClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(static_cast<rep>(CurrentHost().TickMs()))); }
};

// The host's high-resolution performance counter, in nanoseconds.
struct PerfClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<PerfClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    Host& host = CurrentHost();
    const std::int64_t count = host.PerfCounter();
    const std::int64_t frequency = host.PerfFrequency();
    const std::int64_t f = frequency > 0 ? frequency : 1;
    constexpr std::int64_t NsPerSecond = 1'000'000'000;
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const std::int64_t ns = count / f * NsPerSecond + count % f * NsPerSecond / f;
    return time_point(duration(ns));
  }
};

template <typename Clock>
class Deadline {
 public:
  using duration = typename Clock::duration;

  explicit Deadline(duration timeout)
      : end_(Clock::now() + timeout), lastCheck_(end_ - timeout), resumptions_(CurrentHost().Resumptions()) {}

  bool Expired() const { return Now() >= end_; }
  // What is left, zero once expired.
  duration Remaining() const {
    const auto now = Now();
    return now >= end_ ? duration::zero() : end_ - now;
  }
  // What is left in whole milliseconds, rounded up so a wait for it reaches the end.
  std::chrono::milliseconds RemainingMs() const { return std::chrono::ceil<std::chrono::milliseconds>(Remaining()); }

 private:
  typename Clock::time_point Now() const {
    const auto now = Clock::now();
    const std::uint64_t resumptions = CurrentHost().Resumptions();
    if (resumptions != resumptions_) {
      resumptions_ = resumptions;
      end_ += now - lastCheck_;
    }
    lastCheck_ = now;
    return now;
  }

  mutable typename Clock::time_point end_;
  mutable typename Clock::time_point lastCheck_;
  mutable std::uint64_t resumptions_;
};
