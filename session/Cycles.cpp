/*
 * Reads one device page into a Cycle, a list of table indexes with their readings, and decides how
 * much of it has to be read afresh. ReadPlannedCycle asks RefreshPlan::Next for the scope, lets
 * ReadCycle fill the gaps from the plan's last cycle, and gives a complete result to Done.
 * ReadCycle overwrites the monitor's address, page and poll index, so nothing else may poll
 * through that monitor meanwhile.
 */
#include "session/Cycles.h"

#include <algorithm>

#include "access/Devices.h"

bool IsMeasurement(const RegisterEntry& entry) {
  if (entry.measure == Measure::Reading) return true;
  if (DataClassOf(entry.facts) == DataClass::Bits) return true;  // STATUS_*
  // An alert entry that can be written is a setting and does not count.
  return entry.facts.format == KIND_ALERT_SIGNAL && !entry.facts.writable;
}

// The pointer leads into `cycle` and holds only while that is unchanged.
const Reading* ReadingAt(const Cycle& cycle, int index) {
  const auto found =
      std::find_if(cycle.begin(), cycle.end(), [&](const CycleReading& item) { return item.index == index; });
  return found == cycle.end() ? nullptr : &found->reading;
}

namespace {

// The registers beyond the table a cycle reads on a device of `description`:
// their indexes and entries, in order.
std::vector<std::pair<int, const RegisterEntry*>> ExtrasOf(const DeviceDescription& description, CycleExtras extras) {
  // An index is the base plus the position in the full list, skipped entries included: if entry 1
  // is not wanted, entry 2 still gets OffScreenIndexBase + 2. Readings kept from an earlier cycle
  // therefore still match their registers.
  std::vector<std::pair<int, const RegisterEntry*>> entries;
  if (extras == CycleExtras::None) return entries;
  for (std::size_t i = 0; i < OffScreenRegisters.size(); ++i) {
    const RegisterEntry& entry = OffScreenRegisters[i];
    const bool wanted =
        extras == CycleExtras::Served ? register_table::ServedOffScreen(entry) : !description.dumpsScreenOnly;
    if (wanted && !description.Lacks(*entry.facts.command))
      entries.emplace_back(OffScreenIndexBase + static_cast<int>(i), &entry);
  }
  for (std::size_t i = 0; i < description.own.size(); ++i) {
    entries.emplace_back(OwnIndexBase + static_cast<int>(i), &description.own[i].entry);
  }
  return entries;
}

}  // namespace

std::optional<Cycle> ReadCycle(Monitor& monitor, const DevicePage& place, const CycleWatch& watch, CycleScope scope,
                               const Cycle& last, CycleExtras extras) {
  monitor.DeviceAddress = place.address;
  monitor.Page = place.write;
  monitor.PollIndex = 0;
  Cycle cycle;
  // Index 0 is both the start and the sign that the table has wrapped, so the test has to come
  // after the first poll.
  do {
    if (scope == CycleScope::Measurements) {
      // Past the entries the last cycle holds and no measurement: their
      // readings are the last ones.
      while (monitor.PollIndex < RegisterCount) {
        const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(monitor.PollIndex)];
        // Null for a measurement, which must be read afresh, and for an entry the last cycle
        // lacks. The latter is read if it is polled at all, and otherwise passed over without a
        // reading.
        const Reading* kept = IsMeasurement(entry) ? nullptr : ReadingAt(last, monitor.PollIndex);
        if (kept == nullptr && (IsPolled(entry.kind) || IsMeasurement(entry))) break;
        if (kept != nullptr) cycle.push_back({monitor.PollIndex, *kept});
        ++monitor.PollIndex;
      }
    }
    if (watch.stop && watch.stop()) return std::nullopt;
    const PollOutcome outcome = PollNextEntry(monitor);
    // Tested before the outcome is used, so a reading from a lost or silenced link never enters a
    // cycle.
    if (monitor.link.Offline || monitor.link.Silenced) return std::nullopt;
    if (watch.polled) watch.polled(outcome, monitor.PollIndex);
    if (outcome.index != NoEntry) cycle.push_back({outcome.index, outcome.reading});
  } while (monitor.PollIndex != 0);
  if (extras == CycleExtras::None) return cycle;
  const DeviceDescription& description = *DescriptionInForce(monitor).description;
  for (const auto& [index, entry] : ExtrasOf(description, extras)) {
    // Settings, limits and texts come with the whole table, as the table's do.
    const Reading* kept =
        scope == CycleScope::Measurements && !IsMeasurement(*entry) ? ReadingAt(last, index) : nullptr;
    if (kept != nullptr) {
      cycle.push_back({index, *kept});
      continue;
    }
    if (watch.stop && watch.stop()) return std::nullopt;
    // The index alone tells the two kinds apart, so OwnIndexBase has to lie above every off-screen
    // index.
    const Reading reading =
        index >= OwnIndexBase
            ? ReadOwnRegister(monitor, description.own[static_cast<std::size_t>(index - OwnIndexBase)])
            : PollEntry(monitor, *entry);
    if (monitor.link.Offline || monitor.link.Silenced) return std::nullopt;
    if (watch.polled) watch.polled({index, reading}, monitor.PollIndex);
    cycle.push_back({index, reading});
  }
  return cycle;
}

CycleScope RefreshPlan::Next(const Monitor& monitor) {
  const Clock::time_point now = now_();
  // With a last whole cycle begun at 0 s and an interval of 60 s, 59 s gives measurements and 60 s
  // the whole table. A clock that reads earlier than the last whole cycle also gives the whole
  // table.
  const bool full = !lastFull_ || now - *lastFull_ >= fullEvery_ || now < *lastFull_ ||
                    monitor.AdapterStarts != adapterStarts_ || monitor.WritesSent != writes_;
  adapterStarts_ = monitor.AdapterStarts;
  writes_ = monitor.WritesSent;
  if (full) {
    begun_ = now;
    return CycleScope::All;
  }
  begun_.reset();
  return CycleScope::Measurements;
}

void RefreshPlan::Done(Cycle cycle) {
  // The interval counts from the cycle's start, not its end. After a measurements cycle `begun_`
  // is empty and the earlier time stands.
  if (begun_) lastFull_ = begun_;
  begun_.reset();
  // No measurement of the device answered: read it whole next time.
  const bool answered = std::any_of(cycle.begin(), cycle.end(), [](const CycleReading& item) {
    // Extras have indexes beyond the table and must not be used to look into it.
    if (item.index < 0 || item.index >= RegisterCount) return false;
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(item.index)];
    const Reading& reading = item.reading;
    // Settings do not count, as they may be copies from the last cycle; nor do entries without a
    // command.
    return entry.facts.command && IsMeasurement(entry) && reading.kind == Reading::Kind::Value &&
           reading.trouble == LinkTrouble::None;
  });
  // Has to follow the assignment above, or a whole cycle without an answer would still count as
  // done.
  if (!answered) lastFull_.reset();
  last_ = std::move(cycle);
}

std::optional<Cycle> ReadPlannedCycle(Monitor& monitor, const DevicePage& place, RefreshPlan& plan,
                                      const CycleWatch& watch, CycleExtras extras) {
  const CycleScope scope = plan.Next(monitor);
  std::optional<Cycle> cycle = ReadCycle(monitor, place, watch, scope, plan.Last(), extras);
  // The plan gets a copy because the caller is given the cycle too.
  if (cycle) plan.Done(*cycle);
  return cycle;
}
