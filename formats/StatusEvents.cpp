/*
 * Compares two polling cycles and words the differences for a record's event column. Whether the
 * device answered is settled first for both cycles, and a device that has just gone silent gives
 * that message alone. Otherwise each status register of the later cycle is matched by index with
 * the earlier one, and the names of their set bits are compared both ways.
 */
#include "formats/StatusEvents.h"

#include <algorithm>

namespace {

const Reading* FindIn(const Cycle& cycle, int index) {
  for (const CycleReading& item : cycle) {
    if (item.index == index) return &item.reading;
  }
  return nullptr;
}

bool IsStatusEntry(const RegisterEntry& entry) { return DataClassOf(entry.facts) == DataClass::Bits; }

}  // namespace

bool DeviceSilent(const Cycle& cycle) {
  // std::all_of is true for an empty range, so without this a cycle with no readings would count
  // as a silent device.
  if (cycle.empty()) return false;
  return std::all_of(cycle.begin(), cycle.end(), [](const CycleReading& item) {
    const RegisterEntry* entry = EntryAt(item.index, nullptr);  // null: a model's own register
    if (entry != nullptr && entry->kind == KIND_ALERT_SIGNAL)
      return true;  // the line is the adapter's, not the device's
    // Not acknowledged at the address by the device itself: no link trouble (a
    // reply given up, the port gone) behind it.
    return item.reading.kind == Reading::Kind::Failed && item.reading.failure == ReadFailure::Address &&
           item.reading.trouble == LinkTrouble::None;
  });
}

std::string StatusChangeText(const Cycle& before, const Cycle& after) {
  std::string text;
  auto add = [&text](std::string_view part, std::string_view separator) {
    if (!text.empty()) text += separator;
    text += part;
  };
  const bool silentBefore = DeviceSilent(before);
  const bool silentAfter = DeviceSilent(after);
  if (!silentBefore && silentAfter) return "device not answering";
  if (silentBefore && !silentAfter) add("device answering again", "; ");

  for (const CycleReading& item : after) {
    const RegisterEntry* found = EntryAt(item.index, nullptr);
    if (found == nullptr || !IsStatusEntry(*found)) continue;
    const RegisterEntry& entry = *found;
    const Reading* old = FindIn(before, item.index);
    // A failed read yields no bit names, so comparing it would report every bit that had been set
    // as cleared, and as set again after the next good read.
    if (ReadingFailed(item.reading) || (old != nullptr && ReadingFailed(*old))) continue;
    const std::vector<std::string_view> was =
        old != nullptr ? StatusBits(entry, *old) : std::vector<std::string_view>{};
    const std::vector<std::string_view> now = StatusBits(entry, item.reading);
    std::string changes;
    auto change = [&changes](std::string_view bit, std::string_view how) {
      if (!changes.empty()) changes += ", ";
      changes += std::string(bit) + " " + std::string(how);
    };
    // Newly set bits come before cleared ones: from {A, B} to {B, C} gives "C set, A cleared".
    for (const std::string_view bit : now) {
      if (std::find(was.begin(), was.end(), bit) == was.end()) change(bit, "set");
    }
    for (const std::string_view bit : was) {
      if (std::find(now.begin(), now.end(), bit) == now.end()) change(bit, "cleared");
    }
    if (!changes.empty()) add(std::string(entry.pmbusName) + ": " + changes, "; ");
  }
  return text;
}
