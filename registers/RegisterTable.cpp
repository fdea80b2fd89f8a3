#include "registers/RegisterTable.h"

#include <cstring>

#include "registers/Pmbus.h"

using namespace pmbus;

constexpr std::array<RegisterEntry, RegisterCount + 1> RegisterTable = MakeRegisterTable();

namespace {

constexpr bool TableHoldsItsInvariants() {
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& e = RegisterTable[i];
    if (e.kind == 0 || (e.kind & 0xFFFF0000u) != 0) return false;
    // Every entry means something: a block or a known format, never inert.
    if (!e.facts.block && e.facts.format == 0) return false;
    if (e.row < 2 || e.row > 33) return false;
    if (e.column != 1 && e.column != 37 && e.column != 73) return false;
    const std::size_t name = std::string_view(e.name).size();
    if (std::string_view(e.units).size() > 4 || name > 25) return false;
    if (e.facts.block) {
      if (name + static_cast<std::size_t>(e.facts.blockWidth) > 29) return false;
    } else if (e.facts.format == KIND_LINEAR11 ? name > 20 : name > 21) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (RegisterTable[j].column == e.column && RegisterTable[j].row == e.row) return false;
    }
  }
  const RegisterEntry& end = RegisterTable[RegisterCount];
  if (end.facts.command || end.facts.block || end.facts.format != 0) return false;
  return end.kind == 0 && end.column == 0 && end.row == 0 && end.commandCode == 0 && end.name[0] == 0;
}

static_assert(TableHoldsItsInvariants(), "register table: positions, kinds, label widths or terminator");

constexpr bool Same(std::string_view a, const char* b) { return a == std::string_view(b); }

// Every description: a device register has a PMBus name and a command code
// sent; the adapter's own entries have neither. PMBus names and labels are
// unique, and a label fits the screen's field as the table's do.
constexpr bool DescriptionsAreWhole() {
  for (std::size_t i = 0; i < RegisterDescriptions.size(); ++i) {
    const RegisterEntry& e = RegisterDescriptions[i];
    const bool adapter = DataClassOf(e.facts) == DataClass::Adapter;
    if (adapter != e.pmbusName.empty() || adapter == e.facts.command.has_value()) return false;
    if (adapter && e.commandCode != 0) return false;
    if (!e.facts.block && e.facts.format == 0) return false;
    const std::string_view label(e.name);
    if (label.empty() || label.size() > (e.facts.format == KIND_LINEAR11 ? 20u : 21u)) return false;
    if (!MetricUnitOf(e.units) && !Same("Txt", e.units) && e.units[0] != 0) return false;
    for (std::size_t j = 0; j < i; ++j) {
      const RegisterEntry& o = RegisterDescriptions[j];
      if (Same(label, o.name)) return false;
      if (!adapter && o.pmbusName == e.pmbusName) return false;
      if (e.facts.command && o.facts.command == e.facts.command) return false;
    }
  }
  return true;
}
static_assert(DescriptionsAreWhole(), "register descriptions: PMBus names, command codes or labels");

// A limit names a reading the table describes, and goes on no chart or on its reading's.
constexpr bool LimitsNameTheirReadings() {
  for (const RegisterEntry& e : RegisterDescriptions) {
    if ((e.measure == Measure::Limit) != (e.limitOf != 0)) return false;
    if ((e.measure == Measure::Limit) != (e.level != LimitLevel::None)) return false;
    if (e.measure != Measure::Limit) continue;
    const RegisterEntry* reading = DescriptionOf(e.limitOf);
    if (reading == nullptr || reading->measure != Measure::Reading) return false;
    if (e.chart != ChartClass::None && e.chart != reading->chart) return false;
    if (!Same(reading->units, e.units)) return false;
  }
  return true;
}
static_assert(LimitsNameTheirReadings(), "register descriptions: a limit of no reading, or in other units");

// Whether `name` ends in "_" and the unit `unit`.
constexpr bool EndsInUnit(std::string_view name, std::string_view unit) {
  return name.size() > unit.size() && name.substr(name.size() - unit.size()) == unit &&
         name[name.size() - unit.size() - 1] == '_';
}

// A metric's name starts pmbus_ and ends in its unit (a raw value's in none);
// a family several registers share has one help text and one extra label,
// whose values tell them apart. The texts pmbus_device_info serves have
// labels of their own.
constexpr bool MetricsAreConsistent() {
  for (std::size_t i = 0; i < RegisterDescriptions.size(); ++i) {
    const RegisterEntry& e = RegisterDescriptions[i];
    if (!e.infoLabel.empty() && (!e.facts.block || !e.metric.name.empty())) return false;
    for (std::size_t j = 0; j < i && !e.infoLabel.empty(); ++j) {
      if (RegisterDescriptions[j].infoLabel == e.infoLabel) return false;
    }
    if (e.metric.name.empty()) continue;
    const MetricUnit* unit = MetricUnitOf(e.units);
    if (unit == nullptr || !e.metric.name.starts_with("pmbus_") || e.metric.help.empty()) return false;
    for (const MetricUnit& other : MetricUnits) {
      if (!other.metric.empty() && other.metric != unit->metric && EndsInUnit(e.metric.name, other.metric))
        return false;
    }
    if (!unit->metric.empty() && !EndsInUnit(e.metric.name, unit->metric)) return false;
    const DataClass data = DataClassOf(e.facts);
    if (data == DataClass::Text || data == DataClass::None || data == DataClass::Adapter) return false;
    for (std::size_t j = 0; j < i; ++j) {
      const RegisterEntry& o = RegisterDescriptions[j];
      if (o.metric.name != e.metric.name) continue;
      if (o.metric.help != e.metric.help || o.metric.labelName != e.metric.labelName || e.metric.labelName.empty() ||
          o.metric.labelValue == e.metric.labelValue || MetricUnitOf(o.units) != unit) {
        return false;
      }
    }
  }
  return true;
}
static_assert(MetricsAreConsistent(), "register descriptions: metric names, units, help texts or labels");

// The exporter's off-screen registers are the first of them all: an index
// beyond the table means the same register to both.
constexpr bool OffScreenHoldsTheExporters() {
  for (std::size_t i = 0; i < ExporterRegisters.size(); ++i) {
    if (OffScreenRegisters[i].facts.command != ExporterRegisters[i].facts.command) return false;
  }
  return true;
}
static_assert(OffScreenHoldsTheExporters(), "off-screen registers: the exporter's are not the first");

// The facts of the entries that send no register's code, and of a few that do.
constexpr const RegisterEntry& OfFormat(RegisterKind format) {
  for (const RegisterEntry& e : RegisterTable) {
    if (e.facts.format == format) return e;
  }
  return RegisterTable[RegisterCount];
}
constexpr const RegisterEntry& Of(std::uint8_t command) { return *DescriptionOf(command); }
static_assert(!OfFormat(KIND_ALERT_SIGNAL).facts.command && !OfFormat(KIND_ALERT_SIGNAL).facts.writable);
static_assert(!OfFormat(KIND_ALERT_RESPONSE).facts.command && OfFormat(KIND_ALERT_RESPONSE).facts.writable);
static_assert(!OfFormat(KIND_DEVICE_ADDRESS).facts.command && OfFormat(KIND_DEVICE_ADDRESS).commandCode == 0);
static_assert(DataClassOf(OfFormat(KIND_DEVICE_ADDRESS).facts) == DataClass::Adapter);
static_assert(Of(READ_VOUT).facts.command == READ_VOUT && !Of(READ_VOUT).facts.writable);
static_assert(Of(VOUT_COMMAND).facts.format == KIND_VOUT_UNSIGNED && Of(VOUT_COMMAND).facts.writable);
static_assert(Of(MFR_MODEL).facts.block && Of(MFR_MODEL).facts.blockWidth == 20);
static_assert(Of(CLEAR_FAULTS).facts.format == KIND_SEND_BYTE);
static_assert(DataClassOf(Of(STATUS_FANS_1_2).facts) == DataClass::Bits);
static_assert(DataClassOf(Of(OPERATION).facts) == DataClass::Hex);
static_assert(DataClassOf(Of(READ_VOUT).facts) == DataClass::VoutMode);
static_assert(DataClassOf(Of(MFR_MODEL_VOLTAGE).facts) == DataClass::Direct);
static_assert(DataClassOf(Of(MFR_ID).facts) == DataClass::Text);
// The screen's table is in the order of its cells.
constexpr bool InCellOrder() {
  for (int i = 1; i < RegisterCount; ++i) {
    if (!register_table::Before(RegisterTable[i - 1], RegisterTable[i])) return false;
  }
  return true;
}
static_assert(InCellOrder());
// Kinds the table does not hold come apart the same way.
static_assert(FactsOf(ProcessCall(0x12), 0xE0).subCommand == 0x12 && FactsOf(ProcessCall(0x12), 0xE0).command == 0xE0);
static_assert(FactsOf(KIND_PROCESS_CALL, 0xE0).format == 0, "a process call is writable or inert");
static_assert(FactsOf(KIND_BYTE_HEX | 0x01, 0x40).format == 0 && !FactsOf(KIND_BYTE_HEX | 0x01, 0x40).command);
static_assert(FactsOf(0x0B00, 0x40).format == 0, "an unknown format code is inert");
static_assert(RegisterCount < NoEntry, "an index must never read as 'no entry'");

}  // namespace

int EntryIndex(std::string_view name) {
  for (int i = 0; i < RegisterCount; ++i) {
    const char* entryName = RegisterTable[i].name;
    if (std::string_view(entryName, strnlen(entryName, sizeof RegisterTable[i].name)) == name) return i;
  }
  return NoEntry;
}

const RegisterEntry& EntryNamed(std::string_view name) {
  const int index = EntryIndex(name);
  return RegisterTable[index == NoEntry ? RegisterCount : index];
}

int EntryIndexOfCommand(std::uint8_t code) {
  for (int i = 0; i < RegisterCount; ++i) {
    if (RegisterTable[i].facts.command == code) return i;
  }
  return NoEntry;
}

const RegisterEntry& EntryOfCommand(std::uint8_t code) {
  const int index = EntryIndexOfCommand(code);
  return RegisterTable[index == NoEntry ? RegisterCount : index];
}

int EntryIndexOfFormat(RegisterKind format) {
  for (int i = 0; i < RegisterCount; ++i) {
    if (RegisterTable[i].facts.format == format) return i;
  }
  return NoEntry;
}

const RegisterEntry* DescriptionLabelled(std::string_view name) {
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (std::string_view(entry.name) == name) return &entry;
  }
  return nullptr;
}
