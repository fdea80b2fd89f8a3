// The system's console as the program's screen and keyboard, on Windows.
//
// Construction takes the console over and notes what it changes, to give it
// back in Restore(), once:
//   - the input mode: window, mouse and processed input, without quick edit,
//     so that a click selects a register instead of starting a selection;
//   - the output mode: processed output and wrap at the end of a row, and no
//     virtual terminal sequences, so that no text the program writes can act
//     as one;
//   - the title and the text attribute, so that after BYE the shell goes on
//     in its own colours. The screen itself stays as drawn, and the cursor
//     goes to the start of the row below everything shown.
// The console's code page stays: the program writes the screen's glyphs as
// Unicode (Console.h).
// Ctrl+C, Ctrl+Break and closing the window give the console back as well;
// then the system ends the program as it does by default.
//
// The console shows what is written to it and queues input by itself:
// Pump() has nothing to do. Wait() and Pause() sleep on the console's input.
#pragma once

#include <chrono>

#include "platform/Host.h"
#include "platform/windows/WinTypes.h"

class TerminalHost : public Host {
 public:
  // True when standard input and standard output are both the console.
  static bool Available();

  TerminalHost();
  ~TerminalHost() override;  // Restore()
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Gives the console back as it was found. Later calls do nothing.
  void Restore();

  std::uint64_t TickMs() override;
  std::int64_t PerfCounter() override;
  std::int64_t PerfFrequency() override;
  std::uint64_t Resumptions() override;
  COORD LargestWindow() override;
  void Pump() override {}
  void Wait(std::chrono::milliseconds timeout, WakeOn wake) override;
  void Pause(std::chrono::microseconds duration) override;

 private:
  HANDLE input_;
  HANDLE output_;
  bool restored_ = false;
};
