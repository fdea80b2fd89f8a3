// A host without a terminal: a fake clock, records injected by the test, and
// the grid read back by column and row. Nothing here sleeps.
#pragma once

#include <functional>
#include <string_view>

#include "platform/Host.h"

class HeadlessHost : public Host {
 public:
  // Starts a fresh console of `initial` cells; `largest` is the largest window
  // reported to the program.
  explicit HeadlessHost(COORD largest = {108, 41}, COORD initial = {80, 25});
  ~HeadlessHost() override;  // restores the host it replaced

  std::uint64_t TickMs() override { return nowUs_ / 1000; }
  std::int64_t PerfCounter() override { return static_cast<std::int64_t>(nowUs_); }
  std::int64_t PerfFrequency() override { return 1'000'000; }
  COORD LargestWindow() override { return largest_; }
  void Pump() override;
  // Calls the wait hook when one is set; otherwise advances the fake clock by
  // `timeout`.
  void Wait(std::chrono::milliseconds timeout, WakeOn wake) override;
  // Lets the fake clock move on by `duration`; no hook is called (pauses
  // are waits for replies already on their way, not for the test).
  void Pause(std::chrono::microseconds duration) override {
    if (duration.count() > 0) Advance(duration);
    ++pauses;
  }

  void Advance(std::chrono::microseconds by) { nowUs_ += static_cast<std::uint64_t>(by.count()); }
  // The program was stopped for `stopped`, then continued.
  void StopAndContinue(std::chrono::microseconds stopped) {
    Advance(stopped);
    ++resumptions_;
  }
  std::uint64_t Resumptions() override { return resumptions_; }
  void SetLargest(COORD largest) { largest_ = largest; }

  // Called by every Pump (once per main-loop pass, among others): tests inject
  // input or act on the program's progress here. A Pump from inside the hook
  // (the hook looking at the console's input) does not call it again.
  std::function<void(HeadlessHost&)> onPump;
  // Called instead of the default clock advance by every Wait.
  std::function<void(HeadlessHost&, std::chrono::milliseconds, WakeOn)> onWait;
  int waits = 0;   // Wait calls so far
  int pauses = 0;  // Pause calls so far

  // Input records, queued as a terminal would queue them.
  void Key(char ch, WORD virtualKey = 0, bool withRelease = true);
  void Keys(std::string_view text);  // each character pressed and released
  void Escape(bool withRelease = true) { Key(27, VK_ESCAPE, withRelease); }
  void Enter() { Key(13, VK_RETURN); }
  void Mouse(int column, int row, DWORD buttons, DWORD flags = 0);
  void Click(int column, int row);  // left press then release

  // Rings of the console's bell since the last call.
  int TakeBells();

 private:
  std::uint64_t nowUs_ = 1'000'000;
  bool pumping_ = false;
  std::uint64_t resumptions_ = 0;
  COORD largest_;
  Host* previous_;
};
