// The console where there is no Windows: one emulated console (ConsoleBuffer.h),
// TheConsole(), and the Windows console operations the system uses, under
// their Windows names, carried out on it (ConsoleEmulation.h).
//
// Who shows the grid and fills the input queue is the Host (Host.h): the real
// terminal, or a headless one in tests.
#pragma once

#include "platform/ConsoleBuffer.h"
#include "platform/WinTypes.h"

// The one process-wide console; tests read its cells.
ConsoleBuffer& TheConsole();

// The Windows console operations the system uses.
HANDLE GetStdHandle(DWORD which);
COORD GetLargestConsoleWindowSize(HANDLE output);
BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size);
BOOL SetConsoleWindowInfo(HANDLE output, BOOL absolute, const SMALL_RECT* window);
BOOL SetConsoleTextAttribute(HANDLE output, WORD attributes);
BOOL SetConsoleTitleA(const char* title);
BOOL GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL FillConsoleOutputCharacterA(HANDLE output, CHAR ch, DWORD length, COORD from, DWORD* written);
BOOL FillConsoleOutputAttribute(HANDLE output, WORD attribute, DWORD length, COORD from, DWORD* written);
BOOL SetConsoleCursorPosition(HANDLE output, COORD at);
BOOL GetNumberOfConsoleInputEvents(HANDLE input, DWORD* count);
BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read);
// Waits for a key press and returns its character; the key's release stays queued.
int _getch();
// Nonzero when a key press is waiting.
int _kbhit();
// Modal box over the grid; dismissed by Enter, Space, Escape or a click on OK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
