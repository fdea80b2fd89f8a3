// The console on Windows: the screen view and our writing operations, all
// through the console API on standard output.
//
// Characters go into the console as the Unicode characters of their code
// page 437 glyphs (WriteConsoleW and friends), whatever the console's code
// page: a cell never holds a control character, so none can reach a terminal
// that shows the console (a remote session, Windows Terminal, wine's console
// on a Linux terminal) and act there. Cells are read back as code page 437.
#include "platform/Console.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/Cp437.h"

namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool BufferInfo(CONSOLE_SCREEN_BUFFER_INFO& info) { return GetConsoleScreenBufferInfo(Output(), &info) != 0; }

bool Inside(COORD size, int column, int row) { return column >= 0 && row >= 0 && column < size.X && row < size.Y; }

COORD Position(int column, int row) { return COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)}; }

// What processed output acts on instead of showing: bell, backspace, tab,
// line feed and carriage return.
bool Processed(unsigned char byte) {
  return byte == '\a' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The glyphs of `bytes`; with `keepProcessed`, the characters processed
// output acts on stay as they are.
std::wstring Glyphs(std::string_view bytes, bool keepProcessed) {
  std::wstring wide(bytes.size(), L' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    wide[i] = static_cast<wchar_t>(keepProcessed && Processed(byte) ? char32_t{byte} : Cp437ToUnicode(byte));
  }
  return wide;
}

// The code page 437 byte that shows `ch`; '?' for a character it has no
// glyph for (one written by another program).
char ByteOf(wchar_t ch) { return ch == 0 ? '\0' : static_cast<char>(Cp437FromUnicode(ch).value_or('?')); }

}  // namespace

COORD ConsoleScreen::Size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return BufferInfo(info) ? info.dwSize : COORD{0, 0};
}

COORD ConsoleScreen::Cursor() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return BufferInfo(info) ? info.dwCursorPosition : COORD{0, 0};
}

ConsoleCell ConsoleScreen::At(int column, int row) const {
  if (!Inside(Size(), column, row)) return ConsoleCell{0, 0};
  wchar_t ch = 0;
  WORD attr = 0;
  DWORD read = 0;
  ReadConsoleOutputCharacterW(Output(), &ch, 1, Position(column, row), &read);
  ReadConsoleOutputAttribute(Output(), &attr, 1, Position(column, row), &read);
  return ConsoleCell{static_cast<unsigned char>(ByteOf(ch)), attr};
}

std::string ConsoleScreen::Text(int row, int column, int count) const {
  const COORD size = Size();
  if (!Inside(size, column, row)) return {};
  const int end = count < 0 ? size.X : std::min<int>(size.X, column + count);
  std::wstring wide(static_cast<std::size_t>(end - column), L'\0');
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterW(Output(), wide.data(), static_cast<DWORD>(wide.size()), Position(column, row),
                                   &read)) {
    return {};
  }
  wide.resize(std::min<std::size_t>(read, wide.size()));
  std::string text(wide.size(), '\0');
  std::transform(wide.begin(), wide.end(), text.begin(), ByteOf);
  return text;
}

void ConsoleScreen::Put(int column, int row, ConsoleCell cell) {
  if (!Inside(Size(), column, row)) return;
  const auto ch = static_cast<wchar_t>(Cp437ToUnicode(cell.ch));
  DWORD written = 0;
  WriteConsoleOutputCharacterW(Output(), &ch, 1, Position(column, row), &written);
  WriteConsoleOutputAttribute(Output(), &cell.attr, 1, Position(column, row), &written);
}

std::string ConsoleScreen::Title() const {
  std::array<char, 1024> title{};
  const DWORD length = GetConsoleTitleA(title.data(), static_cast<DWORD>(title.size()));
  return std::string(title.data(), std::min<std::size_t>(length, title.size() - 1));
}

std::deque<INPUT_RECORD> ConsoleScreen::Input() const {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return {};
  std::vector<INPUT_RECORD> records(count);
  DWORD read = 0;
  if (!PeekConsoleInputA(input, records.data(), count, &read)) return {};
  return std::deque<INPUT_RECORD>(records.begin(), records.begin() + read);
}

ConsoleScreen TheConsole() { return ConsoleScreen{}; }

void ConsoleWrite(std::string_view text) {
  const std::wstring wide = Glyphs(text, true);
  std::wstring_view left = wide;
  while (!left.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16 * 1024));
    if (!WriteConsoleW(Output(), left.data(), chunk, &written, nullptr) || written == 0) return;
    left.remove_prefix(std::min<std::size_t>(written, left.size()));
  }
}

// The bytes go into the cells as they are, in the current attribute, and
// the cursor moves on past them; at the end of the buffer it stays on the
// last row, which is never scrolled.
void ConsoleWriteGlyphs(std::string_view bytes) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (bytes.empty() || !BufferInfo(info) || info.dwSize.X <= 0 || info.dwSize.Y <= 0) return;
  const long long width = info.dwSize.X;
  const long long cells = width * info.dwSize.Y;
  long long at = info.dwCursorPosition.Y * width + info.dwCursorPosition.X;
  const auto count = static_cast<DWORD>(std::min<long long>(static_cast<long long>(bytes.size()), cells - at));
  const std::wstring wide = Glyphs(bytes.substr(0, count), false);
  DWORD written = 0;
  WriteConsoleOutputCharacterW(Output(), wide.data(), count, info.dwCursorPosition, &written);
  FillConsoleOutputAttribute(Output(), info.wAttributes, count, info.dwCursorPosition, &written);
  at += static_cast<long long>(bytes.size());
  if (at >= cells) at = cells - width;
  SetConsoleCursorPosition(Output(), COORD{static_cast<SHORT>(at % width), static_cast<SHORT>(at / width)});
}
