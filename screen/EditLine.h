// Entry selection and the edit line (row 39): the screen's own state, the
// entry on the edit line and what has been typed on it.
#pragma once

#include <cstdint>
#include <optional>

#include "access/Monitor.h"

struct EditLineState {
  // The entry on the edit line, or NoEntry.
  int SelectedEntry = NoEntry;
  // The typed text; NUL-terminated once committed, and kept until the next key.
  char EditBuffer[EditCapacity + 1] = {};
  int EditLength = 0;
  // The shown device's input is AC: its input voltage's units are Vac (as
  // the screen is drawn at the start), else V.
  bool AcInput = true;
};

// The index of the entry under the cell, or NoEntry.
int HitTestEntry(std::uint32_t column, std::uint32_t row);
void SelectEntry(EditLineState& line, int index);
// One typed character; Enter on a writable entry commits the edit to the
// session's device and gives the write's outcome.
std::optional<WriteOutcome> EditKey(EditLineState& line, Monitor& monitor, int ch);
// Shows on the edit field what a write has come to, as it comes: a value's
// field is cleared as it goes out, a refusal or a step ("Busy") in words.
void ShowWriteOutcome(const WriteOutcome& outcome);
