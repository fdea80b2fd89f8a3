/*
 * Records the places that are not on the screen. Start lists all places, leaves the first to the
 * screen's log and opens a log on the same path for each other; ReadNext then serves those in
 * rotation, one cycle a call, feeding RunLog::Poll. Until Start has filled others_, ReadNext does
 * nothing.
 */
#include "record/RecordedPlaces.h"

#include <chrono>

#include "access/Devices.h"
#include "session/Cycles.h"

bool RecordedPlaces::Start(Monitor& monitor, RunLog& screenLog, std::string& error) {
  places_ = DevicePages(monitor, addresses_, page_, allPages_);
  if (places_.empty()) return true;
  const DevicePage& shown = places_.front();
  monitor.DeviceAddress = shown.address;
  monitor.Page = shown.write;
  screenLog.SetPlace({shown.address, shown.page});
  for (std::size_t i = 1; i < places_.size(); ++i) {
    std::optional<RunLog> log = RunLog::Open(logPath_, error, DevicePlace{places_[i].address, places_[i].page});
    if (!log) return false;
    if (readingInterval_) log->SetReadingInterval(std::chrono::duration<double>(*readingInterval_));
    others_.push_back({places_[i], std::move(*log), RefreshPlan()});
  }
  return true;
}

void RecordedPlaces::ReadNext(Monitor& monitor) {
  if (others_.empty()) return;
  Other& other = others_[next_];
  next_ = (next_ + 1) % others_.size();

  // Saved because the cycle below is read at another place, and put back even when it is cut off.
  const std::uint8_t address = monitor.DeviceAddress;
  const std::optional<std::uint8_t> page = monitor.Page;
  const std::int32_t pollIndex = monitor.PollIndex;
  // Cut off (the adapter has gone, or the operator gave up): no row for the
  // rest. A measurements cycle is recorded whole, the settings as last read.
  if (const std::optional<Cycle> cycle = ReadPlannedCycle(monitor, other.place, other.plan)) {
    for (const CycleReading& item : *cycle) other.log.Poll({item.index, item.reading}, item.index + 1);
    // A following index of 0 tells Poll that the cycle is over, so rows are written here and not
    // during the loop above.
    other.log.Poll({}, 0);
    if (const Monitor::DeviceChoice* choice = ChosenDescription(monitor, other.place.address)) {
      other.log.InputOf(*choice->description);
    }
  }
  monitor.DeviceAddress = address;
  monitor.Page = page;
  monitor.PollIndex = pollIndex;
}
