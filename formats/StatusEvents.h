// What changed between two polling cycles that an operator wants in the
// record: status bits set and cleared (by the names --dump uses), and a
// device that stops answering or answers again.
#pragma once

#include <string>

#include "formats/ReadingFormats.h"

// Whether every register of a cycle went unacknowledged at the address, with
// the adapter answering: the device is not there (or not answering).
bool DeviceSilent(const Cycle& cycle);

// The changes from `before` to `after`, for the event column:
// "STATUS_VOUT: VOUT_OV_FAULT set; STATUS_WORD: VOUT set, NONE_OF_THE_ABOVE set",
// "device not answering", "device answering again". Empty when nothing
// changed. A register whose reading failed in either cycle is not compared;
// one missing from `before` (the first cycle of a run) counts as all clear.
std::string StatusChangeText(const Cycle& before, const Cycle& after);
