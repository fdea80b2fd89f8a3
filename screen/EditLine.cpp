#include "screen/EditLine.h"

#include "access/Writes.h"
#include "platform/Console.h"
#include "screen/Screen.h"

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

void SelectEntry(EditLineState& line, int index) {
  if (index < 0 || index >= RegisterCount) {  // NoEntry, or nothing the table holds
    line.SelectedEntry = NoEntry;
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
  line.EditLength = 0;
  line.SelectedEntry = index;
}

std::optional<WriteOutcome> EditKey(EditLineState& line, Monitor& monitor, int ch) {
  if (line.SelectedEntry == NoEntry) return std::nullopt;
  if (!RegisterTable[line.SelectedEntry].facts.writable) {
    GotoXY(EditFieldColumn, EditRow);
    ConsolePrintf("READ ONLY COMMAND%c   ", FullBlock);
    return std::nullopt;
  }
  if (ch == 13) {
    line.EditBuffer[line.EditLength] = '\0';
    WriteOutcome outcome = CommitEdit(monitor, RegisterTable[line.SelectedEntry], line.EditBuffer);
    line.EditLength = 0;
    return outcome;
  }
  if (ch < 32 || ch > 126) return std::nullopt;
  if (line.EditLength == 0) ClearEditField();
  if (line.EditLength == EditCapacity) return std::nullopt;
  GotoXY(EditFieldColumn + line.EditLength, EditRow);
  ConsolePrintf("%c%c", ch, FullBlock);
  line.EditBuffer[line.EditLength++] = static_cast<char>(ch);
  return std::nullopt;
}
