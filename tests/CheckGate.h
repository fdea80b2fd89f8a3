// A gate for the exporter's password checks in tests: it holds every check
// that passes it until opened, and counts the checks that began, so that a
// test decides when each check ends instead of waiting on the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CheckGate {
 public:
  static constexpr auto Patience = std::chrono::seconds(10);

  void Pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether `count` checks have begun within the patience.
  bool AwaitEntered(unsigned count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Patience, [&] { return entered_ >= count; });
  }
  unsigned Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  unsigned entered_ = 0;
};
