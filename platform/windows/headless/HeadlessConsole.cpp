// The console of the headless host in the Windows tests: a console in memory
// (ConsoleBuffer.h) that the system's code draws on and reads keys from
// without knowing it.
//
// The console calls are wrapped at link time, as the comm calls are
// (platform/windows/Comm.h): GNU ld --wrap on their import symbols, the list
// being PMBUS_WRAPPED_CONSOLE in CMakeLists.txt. Every console call of a
// program linked with this library, whatever the handle, is carried out on
// the one console in memory by the rules of ConsoleEmulation.h, and waits
// go through the host in force. Only test programs link it.
#include "platform/HeadlessConsole.h"

#include <conio.h>

#include <algorithm>
#include <string_view>

#include "platform/ConsoleEmulation.h"
#include "platform/Cp437.h"
#include "platform/Host.h"
#include "platform/windows/WinTypes.h"

ConsoleBuffer& HeadlessConsole() {
  static ConsoleBuffer console;
  return console;
}

namespace {

ConsoleBuffer& Grid() { return HeadlessConsole(); }

bool Inside(const ConsoleBuffer& console, COORD at) {
  return at.X >= 0 && at.Y >= 0 && at.X < console.Size().X && at.Y < console.Size().Y;
}

// The cells from `from` on, row after row, up to the end of the buffer: at
// most `length` of them.
template <typename Visit>
DWORD EachCell(ConsoleBuffer& console, COORD from, DWORD length, Visit visit) {
  if (!Inside(console, from)) return 0;
  const long long width = console.Size().X;
  const long long cells = width * console.Size().Y;
  const long long start = from.Y * width + from.X;
  const auto count = static_cast<DWORD>(std::min<long long>(length, cells - start));
  for (DWORD i = 0; i < count; ++i) {
    const long long at = start + i;
    visit(i, static_cast<int>(at % width), static_cast<int>(at / width));
  }
  return count;
}

BOOL Counted(LPDWORD count, DWORD value) {
  if (count != nullptr) *count = value;
  return TRUE;
}

COORD WINAPI LargestWindow(HANDLE) { return CurrentHost().LargestWindow(); }

BOOL WINAPI SetBufferSize(HANDLE, COORD size) { return emulated::SetScreenBufferSize(Grid(), size); }

BOOL WINAPI SetWindow(HANDLE, BOOL absolute, const SMALL_RECT* window) {
  return emulated::SetWindowInfo(Grid(), absolute, window);
}

BOOL WINAPI SetAttribute(HANDLE, WORD attributes) {
  Grid().SetAttribute(attributes);
  return TRUE;
}

BOOL WINAPI SetTitle(LPCSTR title) {
  if (title == nullptr) return FALSE;
  Grid().SetTitle(title);
  return TRUE;
}

DWORD WINAPI GetTitle(LPSTR title, DWORD size) {
  if (title == nullptr || size == 0) return 0;
  const std::string& now = Grid().Title();
  const std::size_t n = std::min<std::size_t>(now.size(), size - 1);
  std::copy_n(now.begin(), n, title);
  title[n] = '\0';
  return static_cast<DWORD>(n);
}

BOOL WINAPI BufferInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) { return emulated::GetScreenBufferInfo(Grid(), info); }

BOOL WINAPI FillCharacter(HANDLE, CHAR ch, DWORD length, COORD from, LPDWORD written) {
  return emulated::FillCharacter(Grid(), ch, length, from, written);
}

BOOL WINAPI FillAttribute(HANDLE, WORD attribute, DWORD length, COORD from, LPDWORD written) {
  return emulated::FillAttribute(Grid(), attribute, length, from, written);
}

BOOL WINAPI SetCursor(HANDLE, COORD at) { return Grid().SetCursor(at) ? TRUE : FALSE; }

BOOL WINAPI CountInput(HANDLE, LPDWORD count) { return emulated::CountInput(Grid(), count); }

BOOL WINAPI ReadInput(HANDLE, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  return emulated::ReadInput(Grid(), records, length, read);
}

BOOL WINAPI PeekInput(HANDLE, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  if (records == nullptr || read == nullptr) return FALSE;
  CurrentHost().Pump();
  const auto& queue = Grid().Input();
  const auto n = std::min<std::size_t>(length, queue.size());
  std::copy_n(queue.begin(), n, records);
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WINAPI WriteInput(HANDLE, const INPUT_RECORD* records, DWORD length, LPDWORD written) {
  if (records == nullptr) return FALSE;
  Grid().Input().insert(Grid().Input().end(), records, records + length);
  return Counted(written, length);
}

BOOL WINAPI WriteText(HANDLE, const VOID* text, DWORD length, LPDWORD written, LPVOID) {
  if (text == nullptr && length > 0) return FALSE;
  Grid().Write(std::string_view(static_cast<const char*>(text), length));
  return Counted(written, length);
}

// The wide calls hold code page 437 glyphs: they go into the cells as their
// bytes. The characters below the blank are kept as they are (processed
// output acts on them); one without a glyph shows as '?'.
unsigned char ByteOf(wchar_t ch) {
  if (ch < 0x20) return static_cast<unsigned char>(ch);
  return Cp437FromUnicode(ch).value_or('?');
}

BOOL WINAPI WriteWideText(HANDLE, const VOID* text, DWORD length, LPDWORD written, LPVOID) {
  if (text == nullptr && length > 0) return FALSE;
  const auto* wide = static_cast<const wchar_t*>(text);
  std::string bytes(length, '\0');
  std::transform(wide, wide + length, bytes.begin(), [](wchar_t ch) { return static_cast<char>(ByteOf(ch)); });
  Grid().Write(bytes);
  return Counted(written, length);
}

BOOL WINAPI WriteWideCharacters(HANDLE, LPCWSTR text, DWORD length, COORD from, LPDWORD written) {
  if (text == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(written, EachCell(console, from, length, [&](DWORD i, int column, int row) {
                   console.Put(column, row, ConsoleCell{ByteOf(text[i]), console.At(column, row).attr});
                 }));
}

BOOL WINAPI ReadWideCharacters(HANDLE, LPWSTR text, DWORD length, COORD from, LPDWORD read) {
  if (text == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(read, EachCell(console, from, length, [&](DWORD i, int column, int row) {
                   text[i] = static_cast<wchar_t>(Cp437ToUnicode(console.At(column, row).ch));
                 }));
}

BOOL WINAPI WriteCharacters(HANDLE, LPCSTR text, DWORD length, COORD from, LPDWORD written) {
  if (text == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(
      written, EachCell(console, from, length, [&](DWORD i, int column, int row) {
        console.Put(column, row, ConsoleCell{static_cast<unsigned char>(text[i]), console.At(column, row).attr});
      }));
}

BOOL WINAPI WriteAttributes(HANDLE, const WORD* attributes, DWORD length, COORD from, LPDWORD written) {
  if (attributes == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(written, EachCell(console, from, length, [&](DWORD i, int column, int row) {
                   console.Put(column, row, ConsoleCell{console.At(column, row).ch, attributes[i]});
                 }));
}

BOOL WINAPI ReadCharacters(HANDLE, LPSTR text, DWORD length, COORD from, LPDWORD read) {
  if (text == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(read, EachCell(console, from, length, [&](DWORD i, int column, int row) {
                   text[i] = static_cast<char>(console.At(column, row).ch);
                 }));
}

BOOL WINAPI ReadAttributes(HANDLE, LPWORD attributes, DWORD length, COORD from, LPDWORD read) {
  if (attributes == nullptr && length > 0) return FALSE;
  ConsoleBuffer& console = Grid();
  return Counted(read, EachCell(console, from, length,
                                [&](DWORD i, int column, int row) { attributes[i] = console.At(column, row).attr; }));
}

int __cdecl TakeKey() { return emulated::TakeKey(Grid()); }

int __cdecl KeyWaiting() { return emulated::KeyWaiting(Grid()); }

int WINAPI ShowBox(HWND, LPCSTR text, LPCSTR caption, UINT) { return emulated::ShowMessageBox(Grid(), text, caption); }

}  // namespace

// --- The slots the wrapped import symbols lead to ----------------------------

// The name of a call is needed as a word and in a string (the asm label):
// only the preprocessor makes both from one.
#define PMBUS_WRAP(name, ours)                                              \
  extern decltype(&::name) const Wrap##name __asm__("__wrap___imp_" #name); \
  decltype(&::name) const Wrap##name = &ours
// clang-format off
PMBUS_WRAP(GetLargestConsoleWindowSize, LargestWindow); PMBUS_WRAP(SetConsoleScreenBufferSize, SetBufferSize);
PMBUS_WRAP(SetConsoleWindowInfo, SetWindow); PMBUS_WRAP(SetConsoleTextAttribute, SetAttribute);
PMBUS_WRAP(SetConsoleTitleA, SetTitle); PMBUS_WRAP(GetConsoleTitleA, GetTitle);
PMBUS_WRAP(GetConsoleScreenBufferInfo, BufferInfo); PMBUS_WRAP(FillConsoleOutputCharacterA, FillCharacter);
PMBUS_WRAP(FillConsoleOutputAttribute, FillAttribute); PMBUS_WRAP(SetConsoleCursorPosition, SetCursor);
PMBUS_WRAP(GetNumberOfConsoleInputEvents, CountInput); PMBUS_WRAP(ReadConsoleInputA, ReadInput);
PMBUS_WRAP(PeekConsoleInputA, PeekInput); PMBUS_WRAP(WriteConsoleInputA, WriteInput);
PMBUS_WRAP(WriteConsoleA, WriteText); PMBUS_WRAP(WriteConsoleOutputCharacterA, WriteCharacters);
PMBUS_WRAP(WriteConsoleOutputAttribute, WriteAttributes); PMBUS_WRAP(ReadConsoleOutputCharacterA, ReadCharacters);
PMBUS_WRAP(ReadConsoleOutputAttribute, ReadAttributes); PMBUS_WRAP(WriteConsoleW, WriteWideText);
PMBUS_WRAP(WriteConsoleOutputCharacterW, WriteWideCharacters);
PMBUS_WRAP(ReadConsoleOutputCharacterW, ReadWideCharacters); PMBUS_WRAP(_getch, TakeKey); PMBUS_WRAP(_kbhit, KeyWaiting);
PMBUS_WRAP(MessageBoxA, ShowBox);
// clang-format on
#undef PMBUS_WRAP
