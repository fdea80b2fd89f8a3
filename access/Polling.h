// Monitor polling: one register read per main-loop pass, round robin over the
// register table.
#pragma once

#include "access/Monitor.h"

// Reads the entry at the session's PollIndex and moves the index on.
PollOutcome PollNextEntry(Monitor& monitor);

// Reads `entry` by its kind, so that entries of kinds the register table does
// not hold (process calls, writable word kinds) can be read too. Kinds that
// polling skips (the terminator among them) send nothing and give a Blank
// reading.
Reading PollEntry(Monitor& monitor, const RegisterEntry& entry);

// Whether polling reads entries of `kind` at all.
bool IsPolled(RegisterKind kind);
