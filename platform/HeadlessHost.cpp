#include "platform/HeadlessHost.h"

#include <cctype>

#include "platform/HeadlessConsole.h"

HeadlessHost::HeadlessHost(COORD largest, COORD initial) : largest_(largest), previous_(SetHost(this)) {
  HeadlessConsole() = ConsoleBuffer(initial);
}

HeadlessHost::~HeadlessHost() { SetHost(previous_); }

void HeadlessHost::Pump() {
  if (!onPump || pumping_) return;
  pumping_ = true;
  onPump(*this);
  pumping_ = false;
}

void HeadlessHost::Wait(std::chrono::milliseconds timeout, WakeOn wake) {
  ++waits;
  if (onWait) {
    onWait(*this, timeout, wake);
  } else {
    Advance(timeout);
  }
}

void HeadlessHost::Key(char ch, WORD virtualKey, bool withRelease) {
  if (virtualKey == 0) {
    const auto u = static_cast<unsigned char>(ch);
    virtualKey = std::isalnum(u) ? static_cast<WORD>(std::toupper(u)) : static_cast<WORD>(u);
  }
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = TRUE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  r.Event.KeyEvent.uChar.AsciiChar = ch;
  HeadlessConsole().Input().push_back(r);
  if (withRelease) {
    r.Event.KeyEvent.bKeyDown = FALSE;
    HeadlessConsole().Input().push_back(r);
  }
}

void HeadlessHost::Keys(std::string_view text) {
  for (const char c : text) Key(c);
}

void HeadlessHost::Mouse(int column, int row, DWORD buttons, DWORD flags) {
  INPUT_RECORD r{};
  r.EventType = MOUSE_EVENT;
  r.Event.MouseEvent.dwMousePosition = COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)};
  r.Event.MouseEvent.dwButtonState = buttons;
  r.Event.MouseEvent.dwEventFlags = flags;
  HeadlessConsole().Input().push_back(r);
}

void HeadlessHost::Click(int column, int row) {
  Mouse(column, row, FROM_LEFT_1ST_BUTTON_PRESSED);
  Mouse(column, row, 0);
}

int HeadlessHost::TakeBells() { return HeadlessConsole().TakeBells(); }
