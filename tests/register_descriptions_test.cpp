// The register descriptions as every view takes them: the names records and
// golden files know entries by, the exporter's families and units, the
// report's charts, the failure labels, and the adapter's own entries kept
// apart from the device's registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "formats/ReadingFormats.h"
#include "formats/StatusEvents.h"
#include "formats/ValueFields.h"
#include "registers/Pmbus.h"
#include "report/Report.h"
#include "serve/Exporter.h"
#include "serve/Exposition.h"

namespace {

// A reading of entry `index` holding the register value `value`, words low
// byte first as the reply carries them.
CycleReading ValueOf(int index, std::uint32_t value) {
  const RegisterEntry& entry = ExportedEntry(index);
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = entry.facts.format;
  const bool word = entry.facts.format != KIND_BYTE_HEX && entry.facts.format != KIND_BYTE_DECIMAL &&
                    entry.facts.format != KIND_DEVICE_ADDRESS;
  reading.raw = word ? (((value & 0xFF) << 8) | ((value >> 8) & 0xFF)) : value;
  return {index, reading};
}

std::string Exposition(const Cycle& cycle, ExpositionFormat format = ExpositionFormat::Text) {
  const DeviceKey key{"sim", 0xB0, "0"};
  ReadingStore store;
  store.Add(key);
  const auto now = ReadingStore::Clock::now();
  store.Answered(key, now);
  store.CycleDone(key, cycle, now, std::chrono::milliseconds(100));
  return RenderMetrics(store.Snapshot(now, std::chrono::seconds(10)), store.Ports(), format);
}

// The sample lines of family `name` (without the labels' end), one a line.
std::vector<std::string> SampleLines(const std::string& exposition, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + "{")) lines.push_back(line);
  }
  return lines;
}

// Entries records, golden files and --set know by their labels: the column
// and the names stay what they were.
TEST(RegisterDescriptions, KnownEntriesKeepTheirColumnsAndNames) {
  struct Case {
    std::uint8_t command;
    const char* pmbusName;
    const char* column;  // the CSV column
    bool byPmbusName;    // golden files and --set take the PMBus name too
  };
  const Case cases[] = {
      {pmbus::READ_VOUT, "READ_VOUT", "Read Vout [V]", false},
      {pmbus::READ_VIN, "READ_VIN", "Read Vin [Vac]", false},
      {pmbus::VOUT_UV_FAULT_RESPONSE, "VOUT_UV_FAULT_RESPONSE", "Vout UV Flt Response [Hex]", true},
      {pmbus::VOUT_TRANSITION_RATE, "VOUT_TRANSITION_RATE", "Vout Transition Rate [V/ms]", true},
      {pmbus::MFR_SOFTWARE_VERSION, "MFR_SOFTWARE_VERSION", "Software Version [Txt]", false},
      {pmbus::MFR_OVP_SETTING, "MFR_OVP_SETTING", "OVP Setting [V]", true},
      {pmbus::STATUS_FANS_1_2, "STATUS_FANS_1_2", "Status Fans 1 2 [Hex]", false},
      {pmbus::CLEAR_FAULTS, "CLEAR_FAULTS", "Clear Faults", true},
  };
  for (const Case& c : cases) {
    const int index = EntryIndexOfCommand(c.command);
    ASSERT_NE(index, NoEntry) << c.pmbusName;
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(index)];
    EXPECT_EQ(entry.pmbusName, c.pmbusName);
    EXPECT_EQ(CsvHeader({index}, false), std::string("time,") + c.column + "\r\n") << c.pmbusName;
    EXPECT_EQ(EntryByName(entry.name), index) << c.pmbusName;
    EXPECT_EQ(EntryByName(c.pmbusName), c.byPmbusName ? index : NoEntry) << c.pmbusName;
  }
  // The adapter's own entries have labels and no PMBus name or command.
  const int address = EntryIndexOfFormat(KIND_DEVICE_ADDRESS);
  ASSERT_NE(address, NoEntry);
  EXPECT_EQ(CsvHeader({address}, false), "time,Device Address [Hex]\r\n");
  EXPECT_EQ(EntryByName("device address"), address);
  EXPECT_TRUE(RegisterTable[static_cast<std::size_t>(address)].pmbusName.empty());
}

// Every entry is found again by its label (any case, as files give it), and
// by its PMBus name where a file may write it; no two entries share a column.
TEST(RegisterDescriptions, EveryEntryIsFoundByItsColumnName) {
  std::vector<std::string> columns;
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(i)];
    const std::string label = entry.name;
    std::string upper = label;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(EntryByName(label), i) << label;
    EXPECT_EQ(EntryByName(upper), i) << label;
    EXPECT_EQ(EntryIndex(label), i) << label;
    const bool writes = entry.facts.writable && entry.facts.command.has_value();
    if (!entry.pmbusName.empty()) {
      EXPECT_EQ(EntryByName(entry.pmbusName), writes ? i : NoEntry) << label;
    }
    const std::string header = CsvHeader({i}, false);
    const std::string column = header.substr(5, header.size() - 7);
    EXPECT_TRUE(column.starts_with(label)) << column;
    EXPECT_EQ(std::count(columns.begin(), columns.end(), column), 0) << column;
    columns.push_back(column);
    // The JSON object of a reading names it the same way.
    if (IsPolled(entry.kind)) {
      const std::string json = JsonReading(std::chrono::system_clock::time_point(), 0xB0, {ValueOf(i, 0)});
      EXPECT_NE(json.find("\"name\":\"" + label + "\""), std::string::npos) << json;
    }
  }
}

// The test's own account of the exporter's units: what a register's units
// become in a metric's name, and the factor to them.
struct UnitCase {
  std::string_view units;
  std::string_view suffix;  // empty: a raw value
  double factor;
};
constexpr UnitCase Units[] = {
    {"V", "_volts", 1},   {"Vac", "_volts", 1}, {"A", "_amperes", 1},      {"W", "_watts", 1},
    {"C", "_celsius", 1}, {"RPM", "_rpm", 1},   {"ms", "_seconds", 0.001}, {"V/ms", "_volts_per_second", 1000},
    {"Hex", "", 1},
};

// Every register with a metric is served, in a family named for its unit,
// scaled to it, with its extra label; a register read as 1 in its own units
// is served as the factor to the family's.
TEST(RegisterDescriptions, EveryRegisterWithAMetricIsServedInItsUnit) {
  Cycle cycle;
  std::vector<const RegisterEntry*> served;
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(i)];
    if (entry.metric.name.empty()) continue;
    // One in the register's units: VOUT_MODE's 2^-10 steps, LINEAR11 1 * 2^0, integers 1.
    cycle.push_back(ValueOf(i, DataClassOf(entry.facts) == DataClass::VoutMode ? 1024 : 1));
    served.push_back(&entry);
  }
  for (std::size_t i = 0; i < ExtraRegisters().size(); ++i) {
    cycle.push_back(ValueOf(ExtraIndexBase + static_cast<int>(i), 1));
    served.push_back(&ExtraRegisters()[i]);
  }
  ASSERT_GE(served.size(), 30u);
  const std::string text = Exposition(cycle);
  const std::string open = Exposition(cycle, ExpositionFormat::OpenMetrics);
  for (const RegisterEntry* each : served) {
    const RegisterEntry& entry = *each;
    const std::string name(entry.metric.name);
    const UnitCase* unit = nullptr;
    for (const UnitCase& u : Units) {
      if (u.units == std::string_view(entry.units)) unit = &u;
    }
    ASSERT_NE(unit, nullptr) << entry.name << " [" << entry.units << "]";
    EXPECT_TRUE(unit->suffix.empty() ? name.find("_volts") == std::string::npos && !name.ends_with("_seconds")
                                     : name.ends_with(unit->suffix))
        << name << " for " << entry.units;
    const std::vector<std::string> lines = SampleLines(text, name);
    std::string wanted = "page=\"0\"";
    if (!entry.metric.labelName.empty()) {
      wanted += "," + std::string(entry.metric.labelName) + "=\"" + std::string(entry.metric.labelValue) + "\"";
    }
    wanted += "} ";
    int found = 0;
    for (const std::string& line : lines) {
      const std::size_t at = line.find(wanted);
      if (at == std::string::npos) continue;
      ++found;
      EXPECT_DOUBLE_EQ(std::stod(line.substr(at + wanted.size())), unit->factor) << line;
    }
    EXPECT_EQ(found, 1) << name << " of " << entry.name << "\n" << text;
    EXPECT_NE(text.find("# HELP " + name + " " + std::string(entry.metric.help) + "\n"), std::string::npos) << name;
    const std::string unitLine =
        "# UNIT " + name + " " + std::string(unit->suffix.empty() ? "" : unit->suffix.substr(1));
    EXPECT_EQ(open.find(unitLine + "\n") != std::string::npos, !unit->suffix.empty()) << unitLine;
  }
}

// docs/exporter.md lists every family the exporter serves with its help text.
TEST(RegisterDescriptions, TheExporterPageListsEveryFamily) {
  std::ifstream in(std::string(PMBUSMON_SOURCE_DIR) + "/docs/exporter.md");
  ASSERT_TRUE(in) << "docs/exporter.md";
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const MetricFamily& family : MetricFamilies()) {
    const std::string name = std::string(family.name) + (family.type == "counter" ? "_total" : "");
    EXPECT_NE(page.find("| `" + name + "` | " + std::string(family.help) + " |\n"), std::string::npos)
        << "docs/exporter.md lacks the row of " << name;
  }
}

// A reading or a limit with a chart is charted in its own units, a limit on
// its reading's chart; the others are not.
TEST(RegisterDescriptions, ReadingsAndLimitsGoOnTheirCharts) {
  int charted = 0;
  for (const RegisterEntry& entry : RegisterDescriptions) {
    const bool limit = entry.measure != Measure::Reading;
    const int chart = report::ChartOf(entry.name, entry.units, limit);
    EXPECT_EQ(chart >= 0, entry.chart != ChartClass::None) << entry.name;
    EXPECT_LT(report::ChartOf(entry.name, entry.units, !limit), 0) << entry.name << " read the other way";
    if (chart < 0) continue;
    ++charted;
    if (entry.measure == Measure::Limit) {
      const RegisterEntry* reading = DescriptionOf(entry.limitOf);
      ASSERT_NE(reading, nullptr) << entry.name;
      EXPECT_EQ(report::ChartOf(reading->name, reading->units, false), chart) << entry.name;
    }
  }
  EXPECT_GE(charted, 15);
}

// The adapter's own entries carry no command code: none of them is taken
// for the status register whose code the device address entry once carried
// (STATUS_FANS_1_2, 0x81), by the exporter, the status events or the report.
TEST(RegisterDescriptions, TheAdapterEntriesAreNoRegisters) {
  const int address = EntryIndexOfFormat(KIND_DEVICE_ADDRESS);
  const int alert = EntryIndexOfFormat(KIND_ALERT_SIGNAL);
  ASSERT_NE(address, NoEntry);
  ASSERT_NE(alert, NoEntry);
  for (const int index : {address, alert, EntryIndexOfFormat(KIND_ALERT_RESPONSE)}) {
    EXPECT_FALSE(RegisterTable[static_cast<std::size_t>(index)].facts.command) << index;
    EXPECT_EQ(RegisterTable[static_cast<std::size_t>(index)].commandCode, 0) << index;
  }
  // Every bit set in the device address's value.
  const Cycle cycle = {ValueOf(address, 0xFF)};
  EXPECT_EQ(Exposition(cycle).find("register=\"STATUS_FANS_1_2\""), std::string::npos);
  EXPECT_EQ(StatusChangeText({}, cycle), "");

  std::istringstream log("time,Device Address [Hex]\r\n2026-12-17T05:00:00Z,FF\r\n2026-12-17T05:00:01Z,FF\r\n");
  std::string error;
  const auto record = report::ReadRecord(log, error);
  ASSERT_TRUE(record) << error;
  EXPECT_TRUE(record->intervals.empty());
}

TEST(FailureLabels, EachFailureHasOneLabelTheReportKnows) {
  const ReadFailure failures[] = {ReadFailure::Address,     ReadFailure::Command, ReadFailure::Count,
                                  ReadFailure::ReadAddress, ReadFailure::Reply,   ReadFailure::Pec};
  std::vector<std::string_view> labels;
  for (const ReadFailure failure : failures) {
    const std::string_view label = FailureLabel(failure);
    EXPECT_EQ(label.size(), 8u) << label;
    EXPECT_EQ(FailureOfLabel(label), failure) << label;
    EXPECT_EQ(std::count(labels.begin(), labels.end(), label), 0) << label;
    labels.push_back(label);
  }
  for (const std::string_view text : {"", "ADDR ER", "ADDR ERR ", " ADDR ERR", "addr err", "XXXX ERR", "12.500"}) {
    EXPECT_FALSE(FailureOfLabel(text)) << '"' << text << '"';
  }
}

}  // namespace
