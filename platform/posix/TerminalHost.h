// The real terminal as the console's screen and keyboard.
//
// Construction takes the terminal over; every change made to it pushes its
// reverse on an undo stack, and Restore() pops them in reverse order, once:
//   - termios raw mode on standard input, with ISIG kept so that Ctrl+C and
//     Ctrl+Z still raise SIGINT and SIGTSTP;
//   - mouse button-event tracking with SGR reports (modes 1002 and 1006);
//     undone by turning off every mouse mode (1000, 1002, 1003, 1006, 1015);
//   - auto-wrap off, the window title saved on the terminal's title stack.
// The main screen is kept (no alternate screen), so the last screen stays in
// place after the program ends, with the shell going on at the console cursor.
//
// Changes of the grid are drawn at most once per frame interval (16 ms), so a
// program that pumps in a tight loop does not flood the terminal; Pump() and
// Wait() draw them when due, and Wait() wakes up for a frame held back.
//
// Signal handlers only set flags (and wake a pending Wait through a pipe);
// Pump() and Wait() act on them:
//   - SIGINT, SIGTERM, SIGHUP: restore the terminal, run the end hooks, then
//     end the process by the same signal with its default action. A second
//     such signal before the first is acted on ends the process at once
//     (emergency restore, default action).
//   - SIGTSTP: restore, stop; on resume take the terminal again and repaint.
//     SIGCONT from elsewhere also re-takes the terminal and repaints.
//   - SIGWINCH: new terminal size, full repaint.
//   - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: an async-signal-safe emergency
//     restore (one write() of a constant string, tcsetattr), then the signal's
//     default action.
// SIGPIPE is ignored while the host is in force: a dead terminal makes writes
// fail, and the host stops writing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"

// The least size of the console's buffer: the 108x41 screen. A terminal that
// is smaller shows the top-left part of it.
inline constexpr COORD MinimumConsoleBuffer{108, 41};
#include "platform/TerminalInput.h"
#include "platform/TerminalRenderer.h"

class TerminalHost : public Host {
 public:
  // True when standard input and standard output are both terminals.
  static bool Available();

  // Starts a fresh console of the terminal's size, takes the terminal over and
  // draws the grid. One TerminalHost at a time.
  TerminalHost();
  ~TerminalHost() override;  // Restore()
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Shows the last frame, puts the terminal cursor on the console cursor and
  // gives the terminal back as it was. Later calls do nothing.
  void Restore();

  std::uint64_t TickMs() override;
  std::int64_t PerfCounter() override;
  std::int64_t PerfFrequency() override { return 1'000'000'000; }
  std::uint64_t Resumptions() override;
  COORD LargestWindow() override;
  void Pump() override;
  void Wait(std::chrono::milliseconds timeout, WakeOn wake) override;
  void Pause(std::chrono::microseconds duration) override;

 private:
  using Clock = std::chrono::steady_clock;

  void TakeTerminal();  // raw mode and terminal modes, pushing their undo
  void GiveTerminal();  // pops the undo stack
  void InstallSignals();
  void RemoveSignals();
  void ActOnSignals();
  [[noreturn]] void EndOnSignal(int signal);
  void Suspend();
  void ReadTerminal();  // what the terminal sent, into the decoder
  bool QueueDecoded();  // settled records into the input queue; true if any
  // Draws what changed, unless the last frame is younger than the frame
  // interval and `evenIfEarly` is false; then returns how long until it is due.
  std::optional<std::chrono::steady_clock::duration> Render(bool evenIfEarly);
  void Write(std::string_view bytes);
  void UpdateSize();
  void TakeLastSize();

  TerminalInput decoder_;
  TerminalRenderer renderer_;
  std::vector<std::function<void()>> undo_;
  COORD terminal_{80, 24};
  Clock::time_point lastDecode_;
  Clock::time_point lastFrame_;
  std::uint64_t framedGeneration_ = ~std::uint64_t{0};
  COORD framedCursor_{-1, -1};
  COORD framedSize_{0, 0};
  int bells_ = 0;      // rings not yet sent
  bool dirty_ = true;  // something must be drawn whatever the generation says
  bool outputDead_ = false;
  bool restored_ = false;
  bool signalsInstalled_ = false;
};

// Adds a function to run when the process ends on SIGINT, SIGTERM or SIGHUP,
// after the terminal is restored (for instance to release the serial port).
// Hooks run once, latest first.
void AddEndHook(std::function<void()> hook);
