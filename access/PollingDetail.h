// The reader behind PollNextEntry, on an explicit entry, so that entries of
// kinds the register table does not hold (process calls, writable word kinds)
// can be read too.
#pragma once

#include "registers/RegisterTable.h"

// Reads `entry` by its kind and prints the outcome in its value field; kinds
// that polling skips (the terminator among them) send and print nothing.
void PollEntry(const RegisterEntry& entry);
