// What the program needs from its surroundings besides the grid and the port:
// clocks, a way to show the grid, terminal input moved into the console's
// input queue, and waiting without burning a core.
//
// TerminalHost (the real terminal) and HeadlessHost (tests, benchmarks) are the
// two implementations; SetHost chooses the one in force.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Console.h"

enum class WakeOn {
  Input,        // console input only
  InputOrPort,  // console input, or an open port becoming readable
};

class Host {
 public:
  virtual ~Host() = default;

  // Milliseconds of a monotonic clock, 64 bits wide: it never wraps.
  virtual std::uint64_t TickMs() = 0;
  // A monotonic high-resolution counter and its ticks per second.
  virtual std::int64_t PerfCounter() = 0;
  virtual std::int64_t PerfFrequency() = 0;

  // How often the program has been continued after a stop (SIGSTOP, Ctrl+Z,
  // a suspended machine) so far: waits do not count the time it was stopped.
  virtual std::uint64_t Resumptions() = 0;

  // Largest window the display can show, in cells.
  virtual COORD LargestWindow() = 0;

  // Moves input that has arrived into the console's input queue without
  // waiting, and shows screen changes when due.
  virtual void Pump() = 0;

  // Shows pending screen changes, then waits until console input arrives
  // (or, with WakeOn::InputOrPort, an open port becomes readable) or until
  // `timeout` has passed. Input that arrives is queued as console records.
  virtual void Wait(std::chrono::milliseconds timeout, WakeOn wake) = 0;

  // Sleeps for `duration` (to the microsecond) without watching the port:
  // a reply is on its way and will be read whole afterwards. Console input
  // ends the sleep at once.
  virtual void Pause(std::chrono::microseconds duration) = 0;
};

Host& CurrentHost();
// Installs `host` (not owned) and returns the one it replaces.
Host* SetHost(Host* host);

#if !defined(_WIN32)
// The tick and performance counters of the host in force, under their Windows
// names (on Windows these names are the system's own counters).
std::uint64_t GetTickCount64();
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
#endif
