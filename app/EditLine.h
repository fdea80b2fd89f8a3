// Entry selection and the edit line (row 39), on the session's selection and
// edit buffer.
#pragma once

#include <cstdint>

#include "access/Monitor.h"

// The index of the entry under the cell, or NoEntry.
int HitTestEntry(std::uint32_t column, std::uint32_t row);
void SelectEntry(Monitor& monitor, int index);
// One typed character; Enter on a writable entry commits the edit and gives
// the write's outcome.
std::optional<WriteOutcome> EditKey(Monitor& monitor, int ch);
