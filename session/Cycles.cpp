#include "session/Cycles.h"

std::optional<Cycle> ReadCycle(Monitor& monitor, const DevicePage& place, const CycleWatch& watch) {
  monitor.DeviceAddress = place.address;
  monitor.Page = place.write;
  monitor.PollIndex = 0;
  Cycle cycle;
  do {
    if (watch.stop && watch.stop()) return std::nullopt;
    const PollOutcome outcome = PollNextEntry(monitor);
    if (monitor.link.Offline || monitor.link.Silenced) return std::nullopt;
    if (watch.polled) watch.polled(outcome, monitor.PollIndex);
    if (outcome.index != NoEntry) cycle.push_back({outcome.index, outcome.reading});
  } while (monitor.PollIndex != 0);
  return cycle;
}
