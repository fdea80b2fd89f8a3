// The fixed 108x41 screen: sizing, colours, title, headings and labels, and
// the screen map every other part writes into.
#pragma once

#include "registers/RegisterTable.h"
#include "session/Version.h"

inline constexpr int ScreenColumns = 108;
inline constexpr int ScreenRows = 41;
inline constexpr unsigned short ScreenAttribute = 121;  // bright blue on light grey
// Values read before the adapter went offline: dark grey on light grey, until
// each is read again (a value's text is written in the screen's colours).
inline constexpr unsigned short StaleAttribute = 0x78;

// Screen map.
inline constexpr int TxLineColumn = 77, TxLineRow = 35;
inline constexpr int RxLineColumn = 77, RxLineRow = 37;
inline constexpr int EditRow = 39;
inline constexpr int EditNameColumn = 14;
inline constexpr int EditFieldColumn = 40;
inline constexpr int EditUnitsColumn = 61;

int InitScreen();
void ClearScreen();
void GotoXY(int column, int row);
void DrawEntryLabel(const RegisterEntry& entry);
// The units of an input voltage's cells as the shown device's input is: Vac
// (as drawn at the start, the built-in supply's) or V.
void DrawInputUnits(bool acInput);
// Greys every value field, from after the entry's name to the field's end.
void ShowValuesStale();
