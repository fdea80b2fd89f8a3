#include "platform/TerminalHost.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <string_view>

#include "platform/StopSignals.h"
#include "platform/windows/HostWait.h"
#include "platform/windows/StopEvent.h"

namespace {

constexpr DWORD InputMode = ENABLE_EXTENDED_FLAGS | ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT | ENABLE_PROCESSED_INPUT;
constexpr DWORD OutputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

// The console as the program found it. Written before the control handler
// is installed and read by it, so shared through `taken` only.
struct FoundState {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  bool haveInputMode = false;
  bool haveOutputMode = false;
  WORD attributes = 0;
  bool haveAttributes = false;
  std::array<char, 1024> title{};
  bool haveTitle = false;
};

FoundState found;
// Set while the console is taken over; whoever clears it gives it back.
std::atomic<bool> taken{false};

// The shell goes on at the start of the row below everything shown: below
// the cursor (after BYE) and below the last row holding any text, so that the
// last screen stays whole.
void Park(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return;
  SHORT last = info.dwCursorPosition.Y;
  std::string text(static_cast<std::size_t>(std::max<SHORT>(info.dwSize.X, 0)), ' ');
  for (SHORT row = static_cast<SHORT>(info.dwSize.Y - 1); row > last; --row) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read)) break;
    if (text.find_first_not_of(std::string_view(" \0", 2)) < read) {
      last = row;
      break;
    }
  }
  SetConsoleCursorPosition(output, COORD{0, last});
  DWORD written = 0;
  WriteConsoleA(output, "\n", 1, &written, nullptr);
}

void GiveBack() {
  if (!taken.exchange(false)) return;
  if (found.haveInputMode) SetConsoleMode(found.input, found.inputMode);
  if (found.haveOutputMode) SetConsoleMode(found.output, found.outputMode);
  if (found.haveAttributes) SetConsoleTextAttribute(found.output, found.attributes);
  if (found.haveTitle) SetConsoleTitleA(found.title.data());
  Park(found.output);
}

// Ctrl+C and the others: the console goes back, and the system's default
// handling ends the program.
BOOL WINAPI OnControl(DWORD event) {
  if (IsStopControl(event)) GiveBack();
  return FALSE;
}

}  // namespace

bool TerminalHost::Available() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

TerminalHost::TerminalHost() : input_(GetStdHandle(STD_INPUT_HANDLE)), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
  found = FoundState{};
  found.input = input_;
  found.output = output_;
  found.haveInputMode = GetConsoleMode(input_, &found.inputMode) != 0;
  found.haveOutputMode = GetConsoleMode(output_, &found.outputMode) != 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    found.attributes = info.wAttributes;
    found.haveAttributes = true;
  }
  found.haveTitle = GetConsoleTitleA(found.title.data(), static_cast<DWORD>(found.title.size())) > 0;
  taken = true;
  SetConsoleCtrlHandler(OnControl, TRUE);

  SetConsoleMode(input_, InputMode);
  SetConsoleMode(output_, OutputMode);
}

TerminalHost::~TerminalHost() { Restore(); }

void TerminalHost::Restore() {
  if (restored_) return;
  restored_ = true;
  GiveBack();
  SetConsoleCtrlHandler(OnControl, FALSE);
}

std::uint64_t TerminalHost::TickMs() { return GetTickCount64(); }

std::int64_t TerminalHost::PerfCounter() {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

std::int64_t TerminalHost::PerfFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

std::uint64_t TerminalHost::Resumptions() { return ContinueCount(); }

COORD TerminalHost::LargestWindow() { return GetLargestConsoleWindowSize(output_); }

void TerminalHost::Wait(std::chrono::milliseconds timeout, WakeOn wake) {
  if (restored_) return;
  WaitForWake(input_, timeout, wake);
}

void TerminalHost::Pause(std::chrono::microseconds duration) {
  if (restored_) return;
  PauseForInput(input_, duration);
}
