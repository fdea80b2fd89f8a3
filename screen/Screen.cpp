/*
 * Sizes the console to the fixed grid, paints its static text and recolours value fields.
 * InitScreen sets the sizes, clears, then draws the headings and the label of each table entry
 * until one of kind 0, which ends the table. Text goes wherever GotoXY last put the console's
 * single cursor, so each move must directly precede its print.
 */
#include "screen/Screen.h"

#include <cstring>

#include "platform/Console.h"

namespace {

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

constexpr const char* HeadingLine =
    "            INFORMATION                           CONTROL                             CONTROL";

}  // namespace

int InitScreen() {
  const COORD largest = GetLargestConsoleWindowSize(Output());
  if (largest.X <= ScreenColumns - 1 || largest.Y <= ScreenRows - 1) {
    ConsolePrintf(" FAILED - \tSCREEN RESOLUTION TOO LOW \n");
    _getch();
    return 0;
  }
  // The buffer is sized before the window, because a console window may not reach beyond its
  // buffer.
  if (!SetConsoleScreenBufferSize(Output(), COORD{ScreenColumns, ScreenRows})) {
    ConsolePrintf("FAILED TO RESIZE SCREEN BUFFER\n");
    _getch();
    return 0;
  }
  const SMALL_RECT window{0, 0, ScreenColumns - 1, ScreenRows - 1};
  if (!SetConsoleWindowInfo(Output(), TRUE, &window)) {
    ConsolePrintf("FAILED TO RESIZE THE CONSOLE WINDOW\n");
    _getch();
    return 0;
  }
  // The colour is set before ClearScreen, which fills the cells with the console's current
  // attribute and leaves the cursor at 0,0 for the heading line.
  SetConsoleTextAttribute(Output(), ScreenAttribute);
  ClearScreen();
  SetConsoleTitleA(ConsoleTitle);
  ConsolePrintf("%s", HeadingLine);
  GotoXY(0, 16);
  ConsolePrintf("              CONTROL");
  GotoXY(0, 7);
  ConsolePrintf("%86sMONITOR", "");
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    DrawEntryLabel(entry);
  }
  return 0;
}

void ClearScreen() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  DWORD written = 0;
  GetConsoleScreenBufferInfo(Output(), &info);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  FillConsoleOutputCharacterA(Output(), ' ', cells, COORD{0, 0}, &written);
  GetConsoleScreenBufferInfo(Output(), &info);
  FillConsoleOutputAttribute(Output(), info.wAttributes, cells, COORD{0, 0}, &written);
  SetConsoleCursorPosition(Output(), COORD{0, 0});
}

void GotoXY(int column, int row) {
  SetConsoleCursorPosition(Output(), COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)});
}

void DrawEntryLabel(const RegisterEntry& entry) {
  const int column = static_cast<int>(entry.column);
  const int row = static_cast<int>(entry.row);
  GotoXY(column, row);
  ConsolePrintf("%s\n", entry.name);
  GotoXY(column + 31, row);
  ConsolePrintf("%s\n", entry.units);
}

void DrawInputUnits(bool acInput) {
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    // The table keeps "Vac" whichever units are shown, so the same cells are found both ways; the
    // padding to three places lets "V" wipe out "ac".
    if (std::string_view(entry.units) != "Vac") continue;
    GotoXY(static_cast<int>(entry.column) + 31, static_cast<int>(entry.row));
    ConsolePrintf("%-3s\n", acInput ? "Vac" : "V");
  }
}

void ShowValuesStale() {
  constexpr int FieldEnd = 29;  // the last column of a value field, after the entry's column
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    const int from = static_cast<int>(entry.column + std::strlen(entry.name)) + 1;
    const int to = static_cast<int>(entry.column) + FieldEnd;
    // At column 0 a 10-character name gives cells 11 to 29, 19 in all; a name of 29 or more leaves
    // none, and the unsigned count below must not go negative.
    if (to < from) continue;
    DWORD written = 0;
    FillConsoleOutputAttribute(Output(), StaleAttribute, static_cast<DWORD>(to - from + 1),
                               COORD{static_cast<SHORT>(from), static_cast<SHORT>(entry.row)}, &written);
  }
}
