#include "screen/EditLine.h"

#include <algorithm>
#include <array>

#include "access/Writes.h"
#include "formats/WriteWords.h"
#include "platform/Console.h"
#include "screen/Screen.h"

namespace {

constexpr std::uint32_t HitSpan = 33;  // a click from column to column + 33 selects

void ClearEditField() {
  GotoXY(EditFieldColumn, EditRow);
  ConsolePrintf("%c                    ", FullBlock);
}

// The columns after the edit cursor block that a write's words and blanks cover.
constexpr int WordsAndBlanks = 20;

// The formats whose edit field, cleared as their value goes out, keeps its
// last two columns (59 and 60) as they were.
constexpr std::array KeepLastColumns{KIND_BYTE_HEX, KIND_WORD_HEX, KIND_BYTE_DECIMAL, KIND_WORD_DECIMAL,
                                     KIND_PROCESS_CALL};

bool KeepsLastColumns(RegisterKind format) {
  return std::find(KeepLastColumns.begin(), KeepLastColumns.end(), format) != KeepLastColumns.end();
}

// The words, the cursor block, then `blanks` blanks.
void ShowEditField(std::string_view words, int blanks) {
  GotoXY(EditFieldColumn, EditRow);
  ConsolePrintf("%.*s%c%*s", static_cast<int>(words.size()), words.data(), FullBlock, blanks, "");
}

}  // namespace

void ShowWriteOutcome(const WriteOutcome& outcome) {
  switch (outcome.result) {
    case WriteResult::Sent:
      ShowEditField("", KeepsLastColumns(outcome.format) ? WordsAndBlanks - 2 : WordsAndBlanks);
      return;
    case WriteResult::Written:
      // A value's field was cleared as it went out; a command's is once the device took it.
      if (outcome.format == KIND_SEND_BYTE) ShowEditField("", WordsAndBlanks);
      return;
    case WriteResult::Set: ShowEditField("", WordsAndBlanks); return;
    case WriteResult::AlertAnswered:
      GotoXY(EditFieldColumn, EditRow);
      ConsolePrintf("%.2X%c%*s", outcome.alertAddress, FullBlock, WordsAndBlanks - 2, "");
      return;
    case WriteResult::Nothing:
    case WriteResult::LastByteRefused: return;  // the typed text stays
    default: {
      const std::string_view words = WriteWords(outcome);
      ShowEditField(words, WordsAndBlanks - static_cast<int>(words.size()));
    }
  }
}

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
  const bool inVolts = !line.AcInput && std::string_view(entry.units) == "Vac";
  ConsolePrintf("%s   ", inVolts ? "V" : entry.units);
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
