// The host in force on Windows, and the one in force until a program installs
// its own: the system's clocks, no display, and waits that let time pass
// until a port has something to read or a stop is requested.
#include "platform/Host.h"

#include "platform/StopSignals.h"
#include "platform/windows/HostWait.h"

namespace {

class PlainHost final : public Host {
 public:
  std::uint64_t TickMs() override { return GetTickCount64(); }
  std::int64_t PerfCounter() override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
  }
  std::int64_t PerfFrequency() override {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
  }
  std::uint64_t Resumptions() override { return ContinueCount(); }
  COORD LargestWindow() override { return COORD{108, 41}; }
  void Pump() override {}  // no console of its own to look after
  void Wait(std::chrono::milliseconds timeout, WakeOn wake) override { WaitForWake(nullptr, timeout, wake); }
  void Pause(std::chrono::microseconds duration) override { PauseForInput(nullptr, duration); }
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
