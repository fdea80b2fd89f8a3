// What the edit line says of a write, as words for any view.
#pragma once

#include <string_view>

#include "access/Outcomes.h"

// The words for what a write came to ("INVALID INPUT", "ADDRESS ERROR",
// "Busy"); empty where the edit line shows none (a write that went through,
// the address that answered an alert response read, a step on the way).
std::string_view WriteWords(const WriteOutcome& outcome);
