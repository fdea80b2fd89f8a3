// The console on Windows: the system's console API (<windows.h>) with
// _getch and _kbhit (<conio.h>), and a view of the screen buffer of standard
// output for the code that asks the console where it stands.
//
// Our writing operations put code page 437 bytes into the console as their
// glyphs, whatever the console's code page (Console.cpp).
#pragma once

#include <conio.h>

#include <deque>
#include <string>

#include "platform/ConsoleCell.h"
#include "platform/windows/WinTypes.h"

// The screen buffer of standard output, read and written through the
// console API. Holds nothing itself: every call asks the console.
class ConsoleScreen {
 public:
  COORD Size() const;
  COORD Cursor() const;
  // A zero cell outside the buffer.
  ConsoleCell At(int column, int row) const;
  // The characters of one row, or of `count` cells from `column` (clipped).
  std::string Text(int row, int column = 0, int count = -1) const;
  // Ignored outside the buffer.
  void Put(int column, int row, ConsoleCell cell);
  std::string Title() const;
  // The input records waiting, left where they are.
  std::deque<INPUT_RECORD> Input() const;
};

ConsoleScreen TheConsole();
