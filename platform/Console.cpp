#include "platform/Console.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/Host.h"

namespace {

constexpr unsigned char Blank = ' ';
constexpr int TabStop = 8;
constexpr SHORT MaxSide = 1000;  // larger buffers are refused

}  // namespace

ConsoleBuffer::ConsoleBuffer(COORD size)
    : size_(size),
      cells_(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y)),
      window_{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)} {}

bool ConsoleBuffer::Resize(COORD size) {
  if (size.X < 1 || size.Y < 1 || size.X > MaxSide || size.Y > MaxSide) return false;
  std::vector<ConsoleCell> cells(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y));
  const int columns = std::min(size.X, size_.X);
  const int rows = std::min(size.Y, size_.Y);
  for (int row = 0; row < rows; ++row) {
    std::copy_n(cells_.begin() + row * size_.X, columns, cells.begin() + row * size.X);
  }
  cells_ = std::move(cells);
  size_ = size;
  // The view is clipped to the buffer rather than refusing a smaller buffer.
  window_.Right = std::min<SHORT>(window_.Right, static_cast<SHORT>(size.X - 1));
  window_.Bottom = std::min<SHORT>(window_.Bottom, static_cast<SHORT>(size.Y - 1));
  window_.Left = std::min(window_.Left, window_.Right);
  window_.Top = std::min(window_.Top, window_.Bottom);
  cursor_.X = std::min<SHORT>(cursor_.X, static_cast<SHORT>(size.X - 1));
  cursor_.Y = std::min<SHORT>(cursor_.Y, static_cast<SHORT>(size.Y - 1));
  Touch();
  return true;
}

bool ConsoleBuffer::SetWindow(SMALL_RECT window, COORD largest) {
  if (window.Left < 0 || window.Top < 0 || window.Left > window.Right || window.Top > window.Bottom) return false;
  if (window.Right >= size_.X || window.Bottom >= size_.Y) return false;
  if (window.Right - window.Left + 1 > largest.X || window.Bottom - window.Top + 1 > largest.Y) return false;
  window_ = window;
  return true;
}

bool ConsoleBuffer::SetCursor(COORD at) {
  if (at.X < 0 || at.Y < 0 || at.X >= size_.X || at.Y >= size_.Y) return false;
  cursor_ = at;
  return true;
}

void ConsoleBuffer::SetTitle(std::string_view title) {
  title_ = title;
  Touch();
}

void ConsoleBuffer::LineFeed() {
  cursor_.X = 0;
  if (cursor_.Y + 1 < size_.Y) {
    ++cursor_.Y;
    return;
  }
  // Scroll the whole buffer up one row; the new last row is blank in the
  // current attribute.
  std::copy(cells_.begin() + size_.X, cells_.end(), cells_.begin());
  std::fill(cells_.end() - size_.X, cells_.end(), ConsoleCell{Blank, attribute_});
  Touch();
}

void ConsoleBuffer::PutAtCursor(unsigned char ch) {
  cells_[static_cast<std::size_t>(cursor_.Y) * size_.X + cursor_.X] = ConsoleCell{ch, attribute_};
  if (++cursor_.X >= size_.X) LineFeed();
}

void ConsoleBuffer::Write(std::string_view bytes) {
  for (const char c : bytes) {
    const auto ch = static_cast<unsigned char>(c);
    switch (ch) {
      case '\n': LineFeed(); break;
      case '\r': cursor_.X = 0; break;
      case '\t': {
        const int blanks = TabStop - cursor_.X % TabStop;
        for (int i = 0; i < blanks; ++i) PutAtCursor(Blank);
        break;
      }
      case '\b':
        if (cursor_.X > 0) --cursor_.X;
        break;
      case '\a': ++bells_; break;
      default: PutAtCursor(ch);
    }
  }
  if (!bytes.empty()) Touch();
}

void ConsoleBuffer::WriteGlyphs(std::string_view bytes) {
  for (const char c : bytes) PutAtCursor(static_cast<unsigned char>(c));
  if (!bytes.empty()) Touch();
}

DWORD ConsoleBuffer::FillCharacter(unsigned char ch, DWORD count, COORD from) {
  if (from.X < 0 || from.Y < 0 || from.X >= size_.X || from.Y >= size_.Y) return 0;
  const std::size_t start = static_cast<std::size_t>(from.Y) * size_.X + from.X;
  const std::size_t n = std::min<std::size_t>(count, cells_.size() - start);
  for (std::size_t i = 0; i < n; ++i) cells_[start + i].ch = ch;
  Touch();
  return static_cast<DWORD>(n);
}

DWORD ConsoleBuffer::FillAttribute(WORD attr, DWORD count, COORD from) {
  if (from.X < 0 || from.Y < 0 || from.X >= size_.X || from.Y >= size_.Y) return 0;
  const std::size_t start = static_cast<std::size_t>(from.Y) * size_.X + from.X;
  const std::size_t n = std::min<std::size_t>(count, cells_.size() - start);
  for (std::size_t i = 0; i < n; ++i) cells_[start + i].attr = attr;
  Touch();
  return static_cast<DWORD>(n);
}

ConsoleCell ConsoleBuffer::At(int column, int row) const {
  if (column < 0 || row < 0 || column >= size_.X || row >= size_.Y) return ConsoleCell{0, 0};
  return cells_[static_cast<std::size_t>(row) * size_.X + column];
}

void ConsoleBuffer::Put(int column, int row, ConsoleCell cell) {
  if (column < 0 || row < 0 || column >= size_.X || row >= size_.Y) return;
  cells_[static_cast<std::size_t>(row) * size_.X + column] = cell;
  Touch();
}

std::string ConsoleBuffer::Text(int row, int column, int count) const {
  std::string text;
  if (row < 0 || row >= size_.Y || column < 0 || column >= size_.X) return text;
  const int end = count < 0 ? size_.X : std::min<int>(size_.X, column + count);
  for (int x = column; x < end; ++x) text.push_back(static_cast<char>(At(x, row).ch));
  return text;
}

int ConsoleBuffer::TakeBells() { return std::exchange(bells_, 0); }

ConsoleBuffer& TheConsole() {
  static ConsoleBuffer console;
  return console;
}

// --- The Windows-named operations -------------------------------------------

namespace {

int standardInput;
int standardOutput;

bool IsKeyPress(const INPUT_RECORD& r) {
  return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.AsciiChar != 0;
}

// Takes the first key press with a character out of the queue; records in
// front of it that carry no key press are dropped, except key releases, which
// stay queued for the main loop.
bool TakeKeyPress(INPUT_RECORD& key) {
  auto& queue = TheConsole().Input();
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

INPUT_RECORD WaitForKeyPress() {
  INPUT_RECORD key{};
  CurrentHost().Pump();
  while (!TakeKeyPress(key)) {
    CurrentHost().Wait(std::chrono::milliseconds(1000), WakeOn::Input);
  }
  return key;
}

}  // namespace

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return &standardInput;
  if (which == STD_OUTPUT_HANDLE) return &standardOutput;
  return nullptr;
}

COORD GetLargestConsoleWindowSize(HANDLE) { return CurrentHost().LargestWindow(); }

BOOL SetConsoleScreenBufferSize(HANDLE, COORD size) { return TheConsole().Resize(size) ? TRUE : FALSE; }

BOOL SetConsoleWindowInfo(HANDLE, BOOL absolute, const SMALL_RECT* window) {
  if (window == nullptr) return FALSE;
  SMALL_RECT rect = *window;
  if (!absolute) {
    const SMALL_RECT now = TheConsole().Window();
    rect = SMALL_RECT{static_cast<SHORT>(now.Left + rect.Left), static_cast<SHORT>(now.Top + rect.Top),
                      static_cast<SHORT>(now.Right + rect.Right), static_cast<SHORT>(now.Bottom + rect.Bottom)};
  }
  return TheConsole().SetWindow(rect, CurrentHost().LargestWindow()) ? TRUE : FALSE;
}

BOOL SetConsoleTextAttribute(HANDLE, WORD attributes) {
  TheConsole().SetAttribute(attributes);
  return TRUE;
}

BOOL SetConsoleTitleA(const char* title) {
  if (title == nullptr) return FALSE;
  TheConsole().SetTitle(title);
  return TRUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE, CONSOLE_SCREEN_BUFFER_INFO* info) {
  if (info == nullptr) return FALSE;
  const ConsoleBuffer& console = TheConsole();
  const COORD largest = CurrentHost().LargestWindow();
  info->dwSize = console.Size();
  info->dwCursorPosition = console.Cursor();
  info->wAttributes = console.Attribute();
  info->srWindow = console.Window();
  info->dwMaximumWindowSize = COORD{std::min(console.Size().X, largest.X), std::min(console.Size().Y, largest.Y)};
  return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE, CHAR ch, DWORD length, COORD from, DWORD* written) {
  const DWORD n = TheConsole().FillCharacter(static_cast<unsigned char>(ch), length, from);
  if (written != nullptr) *written = n;
  return TRUE;
}

BOOL FillConsoleOutputAttribute(HANDLE, WORD attribute, DWORD length, COORD from, DWORD* written) {
  const DWORD n = TheConsole().FillAttribute(attribute, length, from);
  if (written != nullptr) *written = n;
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE, COORD at) { return TheConsole().SetCursor(at) ? TRUE : FALSE; }

BOOL GetNumberOfConsoleInputEvents(HANDLE, DWORD* count) {
  if (count == nullptr) return FALSE;
  CurrentHost().Pump();
  *count = static_cast<DWORD>(TheConsole().Input().size());
  return TRUE;
}

BOOL ReadConsoleInputA(HANDLE, INPUT_RECORD* records, DWORD length, DWORD* read) {
  if (records == nullptr || read == nullptr) return FALSE;
  auto& queue = TheConsole().Input();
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

int _getch() { return static_cast<unsigned char>(WaitForKeyPress().Event.KeyEvent.uChar.AsciiChar); }

int _kbhit() {
  CurrentHost().Pump();
  const auto& queue = TheConsole().Input();
  return std::any_of(queue.begin(), queue.end(), IsKeyPress) ? 1 : 0;
}

int ConsoleVPrintf(const char* format, std::va_list args) {
  std::array<char, 512> small{};
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small.data(), small.size(), format, args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (static_cast<std::size_t>(n) < small.size()) {
    TheConsole().Write(std::string_view(small.data(), static_cast<std::size_t>(n)));
  } else {
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    TheConsole().Write(std::string_view(large.data(), static_cast<std::size_t>(n)));
  }
  va_end(again);
  return n;
}

int ConsolePrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = ConsoleVPrintf(format, args);
  va_end(args);
  return n;
}

void ConsoleWrite(std::string_view text) { TheConsole().Write(text); }

void ConsoleWriteGlyphs(std::string_view bytes) { TheConsole().WriteGlyphs(bytes); }
