#include "platform/ConsoleEmulation.h"

#include <algorithm>
#include <chrono>

#include "platform/Host.h"

namespace emulated {

namespace {

bool IsKeyPress(const INPUT_RECORD& r) {
  return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.AsciiChar != 0;
}

bool TakeKeyPress(std::deque<INPUT_RECORD>& queue, INPUT_RECORD& key) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (IsKeyPress(*it)) {
      key = *it;
      queue.erase(it);
      return true;
    }
    if (it->EventType == KEY_EVENT && !it->Event.KeyEvent.bKeyDown) {
      ++it;
    } else {
      it = queue.erase(it);
    }
  }
  return false;
}

}  // namespace

BOOL SetScreenBufferSize(ConsoleBuffer& console, COORD size) { return console.Resize(size) ? TRUE : FALSE; }

BOOL SetWindowInfo(ConsoleBuffer& console, BOOL absolute, const SMALL_RECT* window) {
  if (window == nullptr) return FALSE;
  SMALL_RECT rect = *window;
  if (!absolute) {
    const SMALL_RECT now = console.Window();
    rect = SMALL_RECT{static_cast<SHORT>(now.Left + rect.Left), static_cast<SHORT>(now.Top + rect.Top),
                      static_cast<SHORT>(now.Right + rect.Right), static_cast<SHORT>(now.Bottom + rect.Bottom)};
  }
  return console.SetWindow(rect, CurrentHost().LargestWindow()) ? TRUE : FALSE;
}

BOOL GetScreenBufferInfo(const ConsoleBuffer& console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  if (info == nullptr) return FALSE;
  const COORD largest = CurrentHost().LargestWindow();
  info->dwSize = console.Size();
  info->dwCursorPosition = console.Cursor();
  info->wAttributes = console.Attribute();
  info->srWindow = console.Window();
  info->dwMaximumWindowSize = COORD{std::min(console.Size().X, largest.X), std::min(console.Size().Y, largest.Y)};
  return TRUE;
}

BOOL FillCharacter(ConsoleBuffer& console, CHAR ch, DWORD length, COORD from, DWORD* written) {
  const DWORD n = console.FillCharacter(static_cast<unsigned char>(ch), length, from);
  if (written != nullptr) *written = n;
  return TRUE;
}

BOOL FillAttribute(ConsoleBuffer& console, WORD attribute, DWORD length, COORD from, DWORD* written) {
  const DWORD n = console.FillAttribute(attribute, length, from);
  if (written != nullptr) *written = n;
  return TRUE;
}

BOOL CountInput(ConsoleBuffer& console, DWORD* count) {
  if (count == nullptr) return FALSE;
  CurrentHost().Pump();
  *count = static_cast<DWORD>(console.Input().size());
  return TRUE;
}

BOOL ReadInput(ConsoleBuffer& console, INPUT_RECORD* records, DWORD length, DWORD* read) {
  if (records == nullptr || read == nullptr) return FALSE;
  auto& queue = console.Input();
  CurrentHost().Pump();
  while (queue.empty() && length > 0) {
    CurrentHost().Wait(std::chrono::milliseconds(1000), WakeOn::Input);
  }
  DWORD n = 0;
  while (n < length && !queue.empty()) {
    records[n++] = queue.front();
    queue.pop_front();
  }
  *read = n;
  return TRUE;
}

int TakeKey(ConsoleBuffer& console) {
  INPUT_RECORD key{};
  CurrentHost().Pump();
  while (!TakeKeyPress(console.Input(), key)) {
    CurrentHost().Wait(std::chrono::milliseconds(1000), WakeOn::Input);
  }
  return static_cast<unsigned char>(key.Event.KeyEvent.uChar.AsciiChar);
}

int KeyWaiting(ConsoleBuffer& console) {
  CurrentHost().Pump();
  const auto& queue = console.Input();
  return std::any_of(queue.begin(), queue.end(), IsKeyPress) ? 1 : 0;
}

}  // namespace emulated
