#include "readings/Dump.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "formats/ReadingFormats.h"
#include "platform/Host.h"
#include "platform/StopSignals.h"
#include "platform/SystemError.h"
#include "session/AdapterStartup.h"
#include "session/Cycles.h"
#include "session/ScriptSession.h"

namespace {

int CycleStatus(const Cycle& cycle) {
  bool anyFailed = false;
  bool allAddressFailed = true;
  for (const CycleReading& item : cycle) {
    // Beyond the table, every entry is a device register.
    const bool deviceRegister = item.index >= RegisterCount || RegisterTable[item.index].facts.command.has_value();
    const Reading& reading = item.reading;
    if (ReadingFailed(reading)) anyFailed = true;
    if (deviceRegister && !(reading.kind == Reading::Kind::Failed && reading.failure == ReadFailure::Address)) {
      allAddressFailed = false;
    }
  }
  if (allAddressFailed) return DumpNoDevice;
  return anyFailed ? DumpSomeFailed : DumpAllRead;
}

// The model the place's device was read as, and why.
DeviceModelText ModelOf(const Monitor& monitor, const DevicePage& place) {
  DeviceModelText text;
  const Monitor::DeviceChoice* choice = ChosenDescription(monitor, place.address);
  const DeviceDescription& description = choice != nullptr ? *choice->description : BuiltInDescription();
  text.model = description.model;
  text.why = choice != nullptr ? choice->why : "default";
  if (choice != nullptr) text.query = choice->query;
  text.rail = std::string(description.RailOf(place.page));
  text.description = &description;
  return text;
}

// Whether a --dump of `places` shows registers beyond the screen's: some
// place's model has registers with no screen cell it shows, or its own.
// Each device's description is chosen here, before the first reading, so
// that one CSV header holds every row.
bool ShowsBeyondScreen(Monitor& monitor, const std::vector<DevicePage>& places) {
  bool beyond = false;
  for (const DevicePage& place : places) {
    monitor.DeviceAddress = place.address;
    monitor.Page = place.write;
    const DeviceDescription& description = *DescriptionInForce(monitor).description;
    beyond = beyond || !description.dumpsScreenOnly || !description.own.empty();
  }
  return beyond;
}

void Print(std::ostream& out, const DumpSettings& settings, const DevicePlace& place, const DeviceModelText& model,
           const Cycle& cycle, std::chrono::system_clock::time_point time, bool first, bool beyondScreen) {
  const bool places = settings.target.NamesPlaces();
  switch (settings.format) {
    case DumpFormat::Table: {
      if (!first) out << '\n';
      if (places) {
        char heading[32];
        std::snprintf(heading, sizeof heading, "Device %.2X", place.address);
        out << heading;
        if (place.page) out << " page " << static_cast<int>(*place.page);
        if (!model.rail.empty()) out << " (" << model.rail << ')';
        out << '\n';
      }
      out << "Time                   " << Iso8601Utc(time) << '\n';
      out << "Description            " << model.model << " (" << model.why << ")\n"
          << TableReading(cycle, model.description);
      break;
    }
    case DumpFormat::Csv: {
      const std::vector<int> entries = PolledEntries();
      if (first) out << CsvHeader(entries, false, places, true, beyondScreen);
      out << CsvRow(time, entries, cycle, false, {}, places ? &place : nullptr, &model, beyondScreen);
      break;
    }
    case DumpFormat::Json: out << JsonReading(time, place.address, cycle, place.page, &model) << '\n'; break;
  }
  out.flush();
}

}  // namespace

int RunDump(const DumpSettings& settings, std::ostream& out, std::ostream& err) {
  const Target& target = settings.target;
  const std::string port = target.PortName();
  ScriptView view;
  Monitor monitor(view);
  if (target.address) monitor.DeviceAddress = *target.address;
  target.Describe(monitor);
  if (const auto status = StartScriptSession(monitor, view, port, err)) return *status;
  auto failed = [&](const PortFailure& failure) {
    ReportPortFailure(err, port, failure);
    return DumpPortFailed;
  };

  // Every device named, on the page asked for or on each page it keeps
  // (found once, at the start).
  const std::vector<DevicePage> places =
      DevicePages(monitor, target.Devices(monitor.DeviceAddress), target.page, target.allPages);
  if (view.failure) return failed(*view.failure);

  const bool beyondScreen = settings.format == DumpFormat::Csv && ShowsBeyondScreen(monitor, places);
  if (view.failure) return failed(*view.failure);

  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.everySeconds.value_or(0.0)));
  auto next = Clock::now();
  int status = DumpAllRead;
  bool first = true;
  // With --every, each place's measurements every reading and its settings,
  // limits and texts once a minute (the rows keep their last values).
  std::vector<RefreshPlan> plans(places.size());
  for (std::uint64_t readings = 0;;) {
    // One reading: every device and page, one after another.
    for (std::size_t p = 0; p < places.size(); ++p) {
      const DevicePage& place = places[p];
      const auto time = std::chrono::system_clock::now();
      const std::optional<Cycle> cycle =
          settings.everySeconds
              ? ReadPlannedCycle(monitor, place, plans[p], {StopRequested, {}}, CycleExtras::Dumped)
              : ReadCycle(monitor, place, {StopRequested, {}}, CycleScope::All, {}, CycleExtras::Dumped);
      if (view.failure) return failed(*view.failure);
      if (!cycle) break;  // stopped: no partial reading is printed
      Print(out, settings, DevicePlace{place.address, place.page}, ModelOf(monitor, place), *cycle, time, first,
            beyondScreen);
      first = false;
      // The worst over the devices: an absent one (4) outweighs a failed read (3).
      status = std::max(status, CycleStatus(*cycle));
    }
    ++readings;
    if (!settings.everySeconds || (settings.count && readings >= *settings.count) || StopRequested()) break;
    // The next reading starts on the next tick, or at once when this one
    // took longer than the interval.
    next += interval;
    if (next < Clock::now()) next = Clock::now();
    while (!StopRequested() && Clock::now() < next) {
      CurrentHost().Wait(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()), WakeOn::Input);
    }
    if (StopRequested()) break;
  }
  monitor.Port.Close();
  return status;
}
