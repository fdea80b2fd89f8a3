// The console the system draws on and reads keys and clicks from: the Windows
// console API under its Windows names, the same on every system.
//
// On Windows it is the system's own console (platform/windows/Console.h).
// Elsewhere it is one emulated console in memory, shown on the terminal by the
// host (platform/posix/Console.h).
//
// Besides the Windows calls, both give the few operations of our own below,
// and TheConsole(), whose Size() and Cursor() tell where the console stands
// (and whose cells tests read back).
#pragma once

#include <cstdarg>
#include <string_view>

#include "platform/ConsoleCell.h"
#include "platform/WinTypes.h"

#if defined(_WIN32)
#include "platform/windows/Console.h"
#else
#include "platform/posix/Console.h"
#endif

// Code page 437 byte of the full block: the edit cursor.
inline constexpr unsigned char FullBlock = 219;

// printf at the console cursor, with the console's processed output.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ConsoleVPrintf(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
void ConsoleWrite(std::string_view text);
// Bytes shown as their glyphs at the cursor: nothing in them moves the cursor
// except the wrap at the end of a row.
void ConsoleWriteGlyphs(std::string_view bytes);
