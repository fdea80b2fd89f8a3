#include "platform/Host.h"

#include <thread>

namespace {

// The host in force until a program installs its own: real clocks, no
// display, and waits that only let time pass.
class PlainHost final : public Host {
 public:
  std::uint64_t TickMs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  std::int64_t PerfCounter() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t PerfFrequency() override { return 1'000'000'000; }
  COORD LargestWindow() override { return COORD{108, 41}; }
  void Pump() override {}
  void Wait(std::chrono::milliseconds timeout, WakeOn) override {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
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
