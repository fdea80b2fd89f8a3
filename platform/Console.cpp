// The emulated console's Windows calls: each carried out on TheConsole().
#include "platform/Console.h"

#include "platform/ConsoleEmulation.h"
#include "platform/HeadlessConsole.h"
#include "platform/Host.h"

namespace {

int standardInput;
int standardOutput;

}  // namespace

ConsoleBuffer& TheConsole() {
  static ConsoleBuffer console;
  return console;
}

ConsoleBuffer& HeadlessConsole() { return TheConsole(); }

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return &standardInput;
  if (which == STD_OUTPUT_HANDLE) return &standardOutput;
  return nullptr;
}

COORD GetLargestConsoleWindowSize(HANDLE) { return CurrentHost().LargestWindow(); }

BOOL SetConsoleScreenBufferSize(HANDLE, COORD size) { return emulated::SetScreenBufferSize(TheConsole(), size); }

BOOL SetConsoleWindowInfo(HANDLE, BOOL absolute, const SMALL_RECT* window) {
  return emulated::SetWindowInfo(TheConsole(), absolute, window);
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
  return emulated::GetScreenBufferInfo(TheConsole(), info);
}

BOOL FillConsoleOutputCharacterA(HANDLE, CHAR ch, DWORD length, COORD from, DWORD* written) {
  return emulated::FillCharacter(TheConsole(), ch, length, from, written);
}

BOOL FillConsoleOutputAttribute(HANDLE, WORD attribute, DWORD length, COORD from, DWORD* written) {
  return emulated::FillAttribute(TheConsole(), attribute, length, from, written);
}

BOOL SetConsoleCursorPosition(HANDLE, COORD at) { return TheConsole().SetCursor(at) ? TRUE : FALSE; }

BOOL GetNumberOfConsoleInputEvents(HANDLE, DWORD* count) { return emulated::CountInput(TheConsole(), count); }

BOOL ReadConsoleInputA(HANDLE, INPUT_RECORD* records, DWORD length, DWORD* read) {
  return emulated::ReadInput(TheConsole(), records, length, read);
}

int _getch() { return emulated::TakeKey(TheConsole()); }

int _kbhit() { return emulated::KeyWaiting(TheConsole()); }

int MessageBoxA(HWND, const char* text, const char* caption, UINT) {
  return emulated::ShowMessageBox(TheConsole(), text, caption);
}

void ConsoleWrite(std::string_view text) { TheConsole().Write(text); }

void ConsoleWriteGlyphs(std::string_view bytes) { TheConsole().WriteGlyphs(bytes); }
