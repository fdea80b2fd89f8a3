// SIGINT and SIGTERM for programs without a terminal of their own: the
// signal only asks the program to stop, and the program ends its work
// cleanly. A wait in progress is cut short by the signal.
//
// SIGCONT is counted, so that waits can leave out the time the program was
// stopped (SIGSTOP, Ctrl+Z, a suspended machine).
#pragma once

#include <cstdint>

// Catches SIGINT and SIGTERM, and counts SIGCONT, from now on.
void WatchStopSignals();
// True once SIGINT or SIGTERM arrived.
bool StopRequested();

// Counts one SIGCONT; async-signal-safe, for a handler of its own.
void NoteContinued();
// How many SIGCONT have been counted.
std::uint64_t ContinueCount();
