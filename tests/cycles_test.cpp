// Whole cycles of the table on the in-process simulated adapter: which
// entries are measurements, what a measurements cycle reads and keeps, and
// when a RefreshPlan reads the whole table again (at the start, a minute on
// by its clock, after an adapter start-up, after a write, after a cycle in
// which the device did not answer).
#include "session/Cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/Writes.h"
#include "formats/ReadingFormats.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "record/RecordedPlaces.h"
#include "registers/Pmbus.h"
#include "session/AdapterStartup.h"
#include "session/ScriptSession.h"
#include "sim/InProcessAdapter.h"
#include "sim/SimDevice.h"

namespace {

using Clock = RefreshPlan::Clock;

// The labels are looked up in the table itself, and the ASSERT stops at a label that no entry has,
// so a renamed entry shows up as a missing one rather than as a wrong answer.
TEST(Measurements, ReadingsStatusAndTheAlertLineAreMeasurementsTheRestIsNot) {
  struct Case {
    const char* label;
    bool measurement;
  };
  const std::vector<Case> cases = {
      {"Read Vout", true},
      {"Read Iout", true},
      {"Read Temperature", true},
      {"Read Fan Speed 2", true},
      {"Read Vout Button Adj.", true},  // a reading charted nowhere
      {"Status Word", true},
      {"Status Byte", true},
      {"Status CML", true},
      {"Status Fans 1 2", true},
      {"SMBALERT signal", true},
      {"Read Iin", true},  // the exporter's own readings
      {"Read Pout", true},
      {"Vout Command", false},  // settings
      {"Operation", false},
      {"Vout Mode", false},
      {"Vout OV Warn Limit", false},  // limits
      {"Vin UV Fault Limit", false},
      {"MFR ID", false},  // identity texts
      {"Software Version", false},
      {"Capability", false},
      {"Alert Response Add.", false},  // the adapter's settings
      {"Device Address", false},
      {"Clear Faults", false},  // commands
  };
  for (const Case& c : cases) {
    const RegisterEntry* entry = DescriptionLabelled(c.label);
    ASSERT_NE(entry, nullptr) << c.label;
    EXPECT_EQ(IsMeasurement(*entry), c.measurement) << c.label;
  }
}

// Gives a test a monitor whose port is opened by name on a simulated supply at address AA. What a
// cycle did can then be judged twice: by the reads left in the adapter's transcript and by the
// readings it returned.
class Cycles : public ::testing::Test {
 protected:
  // The resolver has to be registered before the port is opened, since it turns the name
  // "cycles-sim" into this adapter. The transcript is cleared last, so that the first TakeSent of
  // a test holds nothing of the set-up.
  void SetUp() override {
    std::string error;
    const std::optional<SimOptions> parsed = ParseSimOptions("frozen,supply=AA", error);
    ASSERT_TRUE(parsed) << error;
    adapter = std::make_shared<InProcessAdapter>(*parsed);
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != "cycles-sim") return std::nullopt;
      return PortTarget{{}, adapter, 0};
    });
    ASSERT_EQ(monitor.Port.Open("cycles-sim"), 0);
    ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
    adapter->ClearTranscript();
  }
  // The resolver holds a pointer to this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { ClearPortResolvers(); }

  // The command codes of the device reads the adapter was sent since the
  // last call ("SAA21SAB02P" reads 0x21), and how many times the alert line
  // was read ("Q").
  struct Sent {
    // A multiset, because the comparisons are to catch a command read twice as well as one left
    // out.
    std::multiset<int> commands;
    int alertReads = 0;
  };
  // Finds a read by its shape: "SAA21SAB02P" has the address at 0, the two hexadecimal digits of
  // the command at 3 and the second start, "SAB", at 5, which gives 0x21. A command not followed
  // by "SAB" is not counted. The transcript is emptied as it is taken, so a call whose result is
  // ignored serves to discard what was sent before.
  Sent TakeSent() {
    const std::string sent = adapter->Transcript();
    adapter->ClearTranscript();
    Sent result;
    for (std::size_t at = 0; (at = sent.find("SAA", at)) != std::string::npos; at += 3) {
      if (sent.compare(at + 5, 3, "SAB") == 0) result.commands.insert(std::stoi(sent.substr(at + 3, 2), nullptr, 16));
    }
    for (const char c : sent) result.alertReads += c == 'Q' ? 1 : 0;
    return result;
  }

  // An entry the cycle lacks gives "absent", so a comparison fails as readable text; the table is
  // indexed only once a reading was found.
  static std::string Shown(const Cycle& cycle, const char* label) {
    const int index = EntryIndex(label);
    const Reading* reading = ReadingAt(cycle, index);
    return reading == nullptr ? "absent" : PlainValue(RegisterTable[static_cast<std::size_t>(index)], *reading);
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  // Must stay above the monitor, which is built from it: members are constructed in the order they
  // are declared.
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
  // TakeSent looks for "SAA", so this address has to be that of the supply set up above.
  const DevicePage place{DefaultDeviceAddress, std::nullopt, std::nullopt};
};

TEST_F(Cycles, AMeasurementsCycleReadsTheMeasurementsAloneAndKeepsTheRestAsLastRead) {
  const std::optional<Cycle> full = ReadCycle(monitor, place);
  ASSERT_TRUE(full);
  const Sent fullSent = TakeSent();

  std::multiset<int> measured;
  std::multiset<int> everything;
  int alertLines = 0;
  // The expected reads are worked out from the polled entries, so the test follows the table when
  // entries are added. A measurement without a command code is no device read; it is expected as a
  // "Q", a read of the alert line.
  for (const int index : PolledEntries()) {
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(index)];
    if (entry.facts.command) everything.insert(*entry.facts.command);
    if (entry.facts.command && IsMeasurement(entry)) measured.insert(*entry.facts.command);
    if (!entry.facts.command && IsMeasurement(entry)) ++alertLines;
  }
  EXPECT_EQ(fullSent.commands, everything);
  // Without this, the count of alert reads below could agree at zero and prove nothing.
  ASSERT_GT(alertLines, 0);

  // The last cycle says something the device does not: kept, not read again.
  Cycle last = *full;
  const int voutCommand = EntryIndex("Vout Command");
  for (CycleReading& item : last) {
    if (item.index == voutCommand) item.reading.raw = 0x1234;
  }
  const std::optional<Cycle> measurements = ReadCycle(monitor, place, {}, CycleScope::Measurements, last);
  ASSERT_TRUE(measurements);
  const Sent measurementsSent = TakeSent();
  EXPECT_EQ(measurementsSent.commands, measured);
  EXPECT_EQ(measurementsSent.alertReads, alertLines);
  EXPECT_LT(measured.size() * 2, everything.size()) << "a measurements cycle is the smaller part of the table";

  // Every entry is there, in the same order, the ones not read as last read.
  ASSERT_EQ(measurements->size(), full->size());
  // Position i is the same entry in full and in last, because last is a copy with one raw value
  // changed. Measurements are passed over: they were read anew and need not equal the earlier
  // ones.
  for (std::size_t i = 0; i < full->size(); ++i) {
    const CycleReading& item = (*measurements)[i];
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(item.index)];
    EXPECT_EQ(item.index, (*full)[i].index);
    if (IsMeasurement(entry)) continue;
    EXPECT_EQ(item.reading.raw, last[i].reading.raw) << entry.name;
    EXPECT_EQ(item.reading.text, last[i].reading.text) << entry.name;
  }
  // The pair shows where the value came from: equal to the planted one and unlike the device's.
  // Had Vout Command been read again, both checks would fail.
  EXPECT_EQ(Shown(*measurements, "Vout Command"), Shown(last, "Vout Command"));
  EXPECT_NE(Shown(*measurements, "Vout Command"), Shown(*full, "Vout Command"));

  // With no last cycle a measurements cycle reads everything.
  ASSERT_TRUE(ReadCycle(monitor, place, {}, CycleScope::Measurements, {}));
  EXPECT_EQ(TakeSent().commands, everything);
}

TEST_F(Cycles, TheWatchIsToldTheReadsAndTheTerminatorOfAMeasurementsCycle) {
  const std::optional<Cycle> full = ReadCycle(monitor, place);
  ASSERT_TRUE(full);
  std::vector<int> told;
  std::vector<std::int32_t> after;
  // The watch's first member, which can stop a cycle, is left empty here; the second collects what
  // it is told, the terminator included.
  const CycleWatch watch{{}, [&](const PollOutcome& outcome, std::int32_t pollIndexAfter) {
                           told.push_back(outcome.index);
                           after.push_back(pollIndexAfter);
                         }};
  ASSERT_TRUE(ReadCycle(monitor, place, watch, CycleScope::Measurements, *full));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), NoEntry);
  EXPECT_EQ(after.back(), 0);
  // The bound leaves out the last item, since NoEntry is no place in the table. For the others the
  // poll index has moved one on: an entry told as 7 comes with 8.
  for (std::size_t i = 0; i + 1 < told.size(); ++i) {
    EXPECT_TRUE(IsMeasurement(RegisterTable[static_cast<std::size_t>(told[i])])) << told[i];
    EXPECT_EQ(after[i], told[i] + 1);
  }
  // A stop ends it unfinished.
  EXPECT_FALSE(ReadCycle(monitor, place, {[] { return true; }, {}}, CycleScope::Measurements, *full));
}

// A cycle whose only reading is `label`'s, answered or failed.
Cycle OneReading(const char* label, bool answered) {
  Reading reading;
  reading.kind = answered ? Reading::Kind::Value : Reading::Kind::Failed;
  reading.failure = ReadFailure::Address;  // when failed
  return {{EntryIndex(label), reading}};
}

// Runs one plan through a history on a clock the test moves by hand: Next is asked for a scope and
// Done is handed a made-up cycle. The steps build on one another, so one added or moved can change
// what the later ones should expect.
TEST(RefreshPlanTest, TheWholeTableAtTheStartEveryMinuteAfterAStartUpAWriteOrSilence) {
  Clock::time_point now{};
  RefreshPlan plan([&now] { return now; });
  ScriptView view;
  Monitor monitor(view);
  enum class Then { Answered, Silent, CutShort };
  struct Step {
    const char* what;
    std::chrono::seconds wait;
    void (*event)(Monitor&);
    CycleScope scope;
    Then then;
  };
  const auto nothing = [](Monitor&) {};
  // These events merely bump a counter of the monitor; the plan has to notice that the count has
  // moved since it last looked.
  const auto restarted = [](Monitor& m) { ++m.AdapterStarts; };
  const auto written = [](Monitor& m) { ++m.WritesSent; };
  using enum CycleScope;
  // On the clock, whole cycles fall at 0 and 60 s, then at 62 (start-up), 64 (write) and 66 s
  // (silence at 65). The minute runs from the last whole cycle, so 59 s still gives measurements.
  // The whole cycle at 128 s is cut short and is therefore due again at 129 s.
  const std::vector<Step> steps = {
      {"the first cycle", std::chrono::seconds(0), nothing, All, Then::Answered},
      {"the next", std::chrono::seconds(1), nothing, Measurements, Then::Answered},
      {"59 s after the whole one began", std::chrono::seconds(58), nothing, Measurements, Then::Answered},
      {"60 s after it", std::chrono::seconds(1), nothing, All, Then::Answered},
      {"after it", std::chrono::seconds(1), nothing, Measurements, Then::Answered},
      {"after an adapter start-up", std::chrono::seconds(1), restarted, All, Then::Answered},
      {"after that", std::chrono::seconds(1), nothing, Measurements, Then::Answered},
      {"after a write", std::chrono::seconds(1), written, All, Then::Answered},
      {"after that", std::chrono::seconds(1), nothing, Measurements, Then::Silent},
      {"after a cycle without an answer", std::chrono::seconds(1), nothing, All, Then::Answered},
      {"after that", std::chrono::seconds(1), nothing, Measurements, Then::CutShort},
      {"after a measurements cycle cut short", std::chrono::seconds(1), nothing, Measurements, Then::Answered},
      {"a minute on", std::chrono::seconds(60), nothing, All, Then::CutShort},
      {"after a whole cycle cut short", std::chrono::seconds(1), nothing, All, Then::Answered},
      {"after that", std::chrono::seconds(1), nothing, Measurements, Then::Answered},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now += step.wait;
    step.event(monitor);
    EXPECT_EQ(plan.Next(monitor), step.scope);
    // Leaving out Done is what makes a cycle cut short. The plan must not count such a whole cycle
    // as done, while a measurements cycle lost this way makes no whole one due.
    if (step.then != Then::CutShort) plan.Done(OneReading("Read Vout", step.then == Then::Answered));
  }
  // The last step left measurements due and no time has passed since, so All can come only from
  // this call.
  plan.ReadAllNext();
  EXPECT_EQ(plan.Next(monitor), All);
}

// VOUT_COMMAND is the witness throughout: it is a setting, so one read of it means a whole cycle
// and none means a measurements cycle.
TEST_F(Cycles, APlannedCycleAfterAWriteOrAnAdapterStartUpReadsTheWholeTableAgain) {
  Clock::time_point now{};
  RefreshPlan plan([&now] { return now; });
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan));
  EXPECT_EQ(TakeSent().commands.count(pmbus::VOUT_COMMAND), 1u);
  const std::string before = Shown(plan.Last(), "Vout Command");

  now += std::chrono::seconds(1);
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan));
  const Sent measurements = TakeSent();
  EXPECT_EQ(measurements.commands.count(pmbus::VOUT_COMMAND), 0u);
  // Shows that the cycle did reach the device; the zero above would also hold if nothing had been
  // read.
  EXPECT_EQ(measurements.commands.count(pmbus::READ_VOUT), 1u);

  // The operator's write: the next cycle shows what the device holds now.
  const WriteOutcome outcome = CommitEdit(monitor, EntryNamed("Vout Command"), "12.5");
  ASSERT_EQ(outcome.result, WriteResult::Written);
  // Discards what the commit itself sent, so that the next count is of the planned cycle alone.
  TakeSent();
  now += std::chrono::seconds(1);
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan));
  EXPECT_EQ(TakeSent().commands.count(pmbus::VOUT_COMMAND), 1u);
  EXPECT_EQ(Shown(plan.Last(), "Vout Command"), "12.5");
  EXPECT_NE(before, "12.5");

  // One whole cycle settles the write: the cycle after it is back to measurements.
  now += std::chrono::seconds(1);
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan));
  EXPECT_EQ(TakeSent().commands.count(pmbus::VOUT_COMMAND), 0u);

  StartAdapter(monitor);  // as after a reconnect
  TakeSent();
  now += std::chrono::seconds(1);
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan));
  EXPECT_EQ(TakeSent().commands.count(pmbus::VOUT_COMMAND), 1u);
}

// The cells of a CSV line (quoted cells as they stand: none here holds a comma).
std::vector<std::string> CsvCells(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line.substr(0, line.find_last_not_of("\r\n") + 1));
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// The other places of a --log record: the first cycle of each is whole, the
// next ones read its measurements, and every reading row holds every column;
// a write on the screen's place has them read whole again.
TEST_F(Cycles, TheOtherPlacesOfARecordReadTheirMeasurementsAndRecordEveryColumn) {
  // This fixture's supply has one page: give it a second, as --page all finds.
  ClearPortResolvers();
  std::string error;
  const std::optional<SimOptions> parsed = ParseSimOptions("frozen,supply=AA:2", error);
  ASSERT_TRUE(parsed) << error;
  adapter = std::make_shared<InProcessAdapter>(*parsed);
  RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
    if (name != "cycles-sim-2") return std::nullopt;
    return PortTarget{{}, adapter, 0};
  });
  // The monitor still has the first adapter's port open, so it is closed before the new name is
  // opened.
  monitor.Port.Close();
  ASSERT_EQ(monitor.Port.Open("cycles-sim-2"), 0);
  ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("cycles_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
  std::filesystem::remove(path);
  std::optional<RunLog> screenLog = RunLog::Open(path.string(), error, DevicePlace{DefaultDeviceAddress, 0});
  ASSERT_TRUE(screenLog) << error;
  RecordedPlaces places({DefaultDeviceAddress}, std::nullopt, true, path.string(), std::nullopt);
  ASSERT_TRUE(places.Start(monitor, *screenLog, error)) << error;
  // Cleared after Start, so that what was sent to find the pages is not counted as part of the
  // first pass.
  adapter->ClearTranscript();

  std::vector<std::size_t> voutCommandReads;
  for (int i = 0; i < 3; ++i) {
    places.ReadNext(monitor);
    voutCommandReads.push_back(TakeSent().commands.count(pmbus::VOUT_COMMAND));
  }
  EXPECT_EQ(voutCommandReads, (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(monitor.Page, std::optional<std::uint8_t>(0)) << "back on the screen's page";

  // The write goes to page 0, the screen's, yet it is page 1 that must be read whole again by the
  // next pass.
  ASSERT_EQ(CommitEdit(monitor, EntryNamed("Vout Command"), "12.5").result, WriteResult::Written);
  TakeSent();
  places.ReadNext(monitor);
  EXPECT_EQ(TakeSent().commands.count(pmbus::VOUT_COMMAND), 1u) << "read whole after a write";

  std::ifstream file(path);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  const std::vector<std::string> header = CsvCells(line);
  const auto column = [&](std::string_view name) {
    // A name that is not in the header gives header.size(), which the ASSERT on the largest of the
    // four catches before a cell is indexed.
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t page = column("page");
  const std::size_t event = column("event");
  const std::size_t voutCommand = column("Vout Command [V]");
  const std::size_t mfrId = column("MFR ID [Txt]");
  ASSERT_LT(std::max({page, event, voutCommand, mfrId}), header.size()) << line;
  int rows = 0;
  while (std::getline(file, line)) {
    const std::vector<std::string> cells = CsvCells(line);
    ASSERT_GT(cells.size(), std::max({page, voutCommand, mfrId})) << line;
    // The screen's log and the other places share this file, so page 1 alone is picked. A row too
    // short to reach the event column has no event and counts as a reading.
    if (cells[page] != "1" || (cells.size() > event && !cells[event].empty())) continue;
    ++rows;
    // Two of the passes did not read these columns from the device; their cells are filled from
    // the last whole cycle.
    EXPECT_FALSE(cells[voutCommand].empty()) << line;
    EXPECT_FALSE(cells[mfrId].empty()) << line;
  }
  // Three passes in the loop and one after the write.
  EXPECT_EQ(rows, 4);
  std::filesystem::remove(path);
}

}  // namespace
