#include "app/EditLine.h"

#include "access/Writes.h"
#include "app/Screen.h"
#include "platform/Console.h"
#include "registers/RegisterTable.h"

char EditBuffer[EditCapacity + 1];
int EditLength = 0;

namespace {

constexpr std::uint32_t HitSpan = 33;  // a click from column to column + 33 selects

void ClearEditField() {
  GotoXY(EditFieldColumn, EditRow);
  ConsolePrintf("%c                    ", FullBlock);
}

}  // namespace

int HitTestEntry(std::uint32_t column, std::uint32_t row) {
  for (int i = 0; RegisterTable[i].kind != 0; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    if (entry.column <= column && column <= entry.column + HitSpan && entry.row == row) return i;
  }
  return NoEntry;
}

void SelectEntry(int index) {
  if (index < 0 || index >= RegisterCount) {  // NoEntry, or nothing the table holds
    SelectedEntry = NoEntry;
    GotoXY(EditNameColumn, EditRow);
    ConsolePrintf("%51s", "");
    return;
  }
  const RegisterEntry& entry = RegisterTable[index];
  GotoXY(EditNameColumn, EditRow);
  ConsolePrintf("%25s", entry.name);
  ClearEditField();
  GotoXY(EditUnitsColumn, EditRow);
  ConsolePrintf("%s   ", entry.units);
  EditLength = 0;
  SelectedEntry = index;
}

void EditKey(int ch) {
  if (SelectedEntry == NoEntry) return;
  if ((RegisterTable[SelectedEntry].kind & KIND_WRITABLE) == 0) {
    GotoXY(EditFieldColumn, EditRow);
    ConsolePrintf("READ ONLY COMMAND%c   ", FullBlock);
    return;
  }
  if (ch == 13) {
    EditBuffer[EditLength] = '\0';
    CommitEdit();
    EditLength = 0;
    return;
  }
  if (ch < 32 || ch > 126) return;
  if (EditLength == 0) ClearEditField();
  if (EditLength == EditCapacity) return;
  GotoXY(EditFieldColumn + EditLength, EditRow);
  ConsolePrintf("%c%c", ch, FullBlock);
  EditBuffer[EditLength++] = static_cast<char>(ch);
}
