#include "platform/Host.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/Comm.h"
#include "platform/StopSignals.h"

namespace {

// The host in force until a program installs its own: real clocks, no
// display, and waits that only let time pass.
class PlainHost final : public Host {
 public:
  std::uint64_t TickMs() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  std::int64_t PerfCounter() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t PerfFrequency() override { return 1'000'000'000; }
  std::uint64_t Resumptions() override { return ContinueCount(); }
  void Pause(std::chrono::microseconds duration) override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    if (ns <= 0) return;
    const timespec time{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::nanosleep(&time, nullptr);  // a signal cuts it short
  }
  COORD LargestWindow() override { return COORD{108, 41}; }
  void Pump() override {}
  // Sleeps until the port (with WakeOn::InputOrPort) has something to read
  // or the time is up; a signal cuts the wait short.
  void Wait(std::chrono::milliseconds timeout, WakeOn wake) override {
    std::vector<pollfd> fds;
    if (wake == WakeOn::InputOrPort) {
      for (const int fd : OpenPortDescriptors()) fds.push_back({fd, POLLIN, 0});
    }
    // An in-process device cannot be polled: look again soon.
    const std::int64_t limit = wake == WakeOn::InputOrPort && (fds.empty() || InProcessPortOpen()) ? 1 : 60'000;
    const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, limit);
    ::poll(fds.data(), fds.size(), static_cast<int>(ms));
  }
};

PlainHost plainHost;
Host* current = &plainHost;

}  // namespace

Host& CurrentHost() { return *current; }

Host* SetHost(Host* host) {
  Host* previous = current;
  current = host != nullptr ? host : &plainHost;
  return previous;
}

std::uint64_t GetTickCount64() { return CurrentHost().TickMs(); }

DWORD GetTickCount() { return static_cast<DWORD>(CurrentHost().TickMs()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  count->QuadPart = CurrentHost().PerfCounter();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = CurrentHost().PerfFrequency();
  return TRUE;
}
