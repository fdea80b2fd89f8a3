// Monitor polling: one register read per main-loop pass, round robin over the
// register table, the outcome printed in the entry's value field.
#pragma once

#include <cstdint>

// The index of the entry the next call reads, 0 to 64 (64 is the terminator's
// pass, which only starts the cycle again).
extern std::int32_t PollIndex;

void PollNextEntry();
