// The Windows console operations carried out on a console kept in memory
// (ConsoleBuffer.h), by the console's rules. The emulated console of the POSIX
// build and the headless console of the Windows tests answer the system's
// console calls with these; handles play no part.
//
// Reading input pumps the host in force first (Host.h), and a call that has
// to wait for input waits through the host, a second at a time.
#pragma once

#include "platform/ConsoleBuffer.h"
#include "platform/WinTypes.h"

namespace emulated {

// SetConsoleScreenBufferSize, SetConsoleWindowInfo (within the host's
// largest window), GetConsoleScreenBufferInfo.
BOOL SetScreenBufferSize(ConsoleBuffer& console, COORD size);
BOOL SetWindowInfo(ConsoleBuffer& console, BOOL absolute, const SMALL_RECT* window);
BOOL GetScreenBufferInfo(const ConsoleBuffer& console, CONSOLE_SCREEN_BUFFER_INFO* info);

// FillConsoleOutputCharacterA, FillConsoleOutputAttribute; `written` may be null.
BOOL FillCharacter(ConsoleBuffer& console, CHAR ch, DWORD length, COORD from, DWORD* written);
BOOL FillAttribute(ConsoleBuffer& console, WORD attribute, DWORD length, COORD from, DWORD* written);

// GetNumberOfConsoleInputEvents.
BOOL CountInput(ConsoleBuffer& console, DWORD* count);
// ReadConsoleInputA: waits until a record is queued, then takes up to `length`.
BOOL ReadInput(ConsoleBuffer& console, INPUT_RECORD* records, DWORD length, DWORD* read);
// _getch: waits for a key press with a character and returns the character.
// Records in front of it that carry no key press are dropped, except key
// releases, which stay queued for the main loop.
int TakeKey(ConsoleBuffer& console);
// _kbhit: nonzero when a key press with a character is queued.
int KeyWaiting(ConsoleBuffer& console);

// MessageBoxA: a modal box drawn over the grid, centred, with a title bar,
// the message lines and an OK button; the cells under it come back
// afterwards. Enter, Space, Escape or a left click on OK dismiss it, and the
// keys that dismiss it are taken out of the queue with their releases, so
// they never reach the main loop. Returns IDOK.
int ShowMessageBox(ConsoleBuffer& console, const char* text, const char* caption);

}  // namespace emulated
