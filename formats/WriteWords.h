// What the edit line says of a write, as words for any view.
#pragma once

#include <string_view>

#include "access/Outcomes.h"

// The words of an edit-line message ("INVALID INPUT"; empty for the clears
// and for the address that answered an alert response read).
std::string_view WriteMessageWords(WriteMessage message);
