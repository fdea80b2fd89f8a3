/*
 * Turns snapshots of devices, ports and the process into one metrics text, and reads from request
 * headers which format and compression the client takes. The served families are laid out at
 * compile time from Head, the register descriptions and Tail, each with a Source that says where
 * its samples come from. RenderMetrics walks that list once and has the Writer put out a family's
 * header lines, then its samples for all devices, so the lines of a family stay together. The
 * models' own registers depend on the devices and are slotted in during that walk. No state
 * outlives a call: the Writer and its buffer serve one rendering.
 */
#include "serve/Exposition.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "registers/Pmbus.h"
#include "registers/Values.h"
#include "session/Version.h"

namespace {

using Kind = Reading::Kind;

// Where a family's samples come from.
enum class Source : std::uint8_t {
  // Sources are answered in two places: RenderMetrics takes those of the ports, the build and the
  // process, and Samples takes the rest, device by device. A new value without a case ends in the
  // default of Samples, where its family gets header lines but no samples.
  PortUp,
  Up,
  Register,  // the registers described with the family's metric
  StatusBits,
  DeviceInfo,
  ReadErrors,
  Readings,
  ReadingAge,
  ReadingDuration,
  BuildInfo,
  ProcessCpu,
  ProcessResident,
  ProcessVirtual,
  ProcessOpenFds,
  ProcessMaxFds,
  ProcessStartTime,
};

struct SourcedFamily {
  MetricFamily family;
  Source source;
};

// clang-format off
constexpr std::array<SourcedFamily, 2> Head{{
    {{"pmbus_port_up", "gauge", "", "1 while the port is open and its adapter started, else 0"}, Source::PortUp},
    {{"pmbus_up", "gauge", "", "1 when the device's last reading succeeded, else 0"}, Source::Up},
}};
// Then the registers' families, in the descriptions' order; then these.
constexpr std::array<SourcedFamily, 13> Tail{{
    {{"pmbus_status", "gauge", "", "1 when the named bit of the STATUS_* register is set, else 0"}, Source::StatusBits},
    {{"pmbus_device_info", "gauge", "", "The device's identification texts; always 1"}, Source::DeviceInfo},
    {{"pmbus_read_errors", "counter", "", "Register reads that failed since the start, by reason"}, Source::ReadErrors},
    {{"pmbus_readings", "counter", "",
      "Complete readings of the device since the start: each reads its measurements, one a minute every register"},
     Source::Readings},
    {{"pmbus_reading_age_seconds", "gauge", "seconds", "Seconds since the device's last complete reading ended"},
     Source::ReadingAge},
    {{"pmbus_reading_duration_seconds", "gauge", "seconds",
      "Seconds the device's last complete reading took on the bus (its measurements, or once a minute every register)"},
     Source::ReadingDuration},
    {{"pmbusmon_build_info", "gauge", "", "The exporter's version; always 1"}, Source::BuildInfo},
    {{"process_cpu_seconds", "counter", "seconds", "Total user and system CPU time spent in seconds"},
     Source::ProcessCpu},
    {{"process_resident_memory_bytes", "gauge", "bytes", "Resident memory size in bytes"}, Source::ProcessResident},
    {{"process_virtual_memory_bytes", "gauge", "bytes", "Virtual memory size in bytes"}, Source::ProcessVirtual},
    {{"process_open_fds", "gauge", "", "Number of open file descriptors"}, Source::ProcessOpenFds},
    {{"process_max_fds", "gauge", "", "Maximum number of open file descriptors"}, Source::ProcessMaxFds},
    {{"process_start_time_seconds", "gauge", "seconds", "Start time of the process since unix epoch in seconds"},
     Source::ProcessStartTime},
}};
// clang-format on

// The models' own registers: a family a unit (the metric unit of the
// register's units), then the raw values and the texts.
// clang-format off
constexpr std::array<MetricFamily, 7> OwnFamilies{{
    {"pmbus_mfr_register_volts", "gauge", "volts", "A voltage register of the model's own (register: its name)"},
    {"pmbus_mfr_register_amperes", "gauge", "amperes", "A current register of the model's own (register: its name)"},
    {"pmbus_mfr_register_watts", "gauge", "watts", "A power register of the model's own (register: its name)"},
    {"pmbus_mfr_register_celsius", "gauge", "celsius",
     "A temperature register of the model's own (register: its name)"},
    {"pmbus_mfr_register_rpm", "gauge", "rpm", "A fan speed register of the model's own (register: its name)"},
    {"pmbus_mfr_register_raw", "gauge", "",
     "A byte or word register of the model's own, raw (register: its name)"},
    {"pmbus_mfr_register_info", "gauge", "",
     "A text register of the model's own (register: its name, value: its text); always 1"},
}};
// clang-format on
constexpr std::size_t RawFamily = 5, TextFamily = 6;

// The family of an own register's entry: by its units' metric unit.
std::size_t OwnFamilyOf(const RegisterEntry& entry) {
  // Tested before the units, so a block register is a text whatever units its entry names.
  if (entry.facts.block) return TextFamily;
  const MetricUnit* unit = MetricUnitOf(entry.units);
  if (unit == nullptr || unit->metric.empty()) return RawFamily;
  // Stops before RawFamily: the raw and text families have an empty unit and are chosen by
  // position. The families with a unit must therefore stay in front, and RawFamily and TextFamily
  // must follow any change to the order of OwnFamilies.
  for (std::size_t i = 0; i < RawFamily; ++i) {
    if (OwnFamilies[i].unit == unit->metric) return i;
  }
  // A unit that has no family of its own also ends here; OwnSamples still multiplies such a value
  // by the unit's scale.
  return RawFamily;
}

// Whether description `index` is the first of its metric's family.
constexpr bool FirstOfFamily(std::size_t index) {
  const RegisterMetric& metric = RegisterDescriptions[index].metric;
  // A description without a metric belongs to no family, so it is neither counted nor served as
  // one.
  if (metric.name.empty()) return false;
  // If descriptions 3 and 7 share a metric name, index 3 finds no earlier match and is the first,
  // while index 7 meets 3 and is not.
  for (std::size_t i = 0; i < index; ++i) {
    if (RegisterDescriptions[i].metric.name == metric.name) return false;
  }
  return true;
}

// Sizes the arrays of Served, so it must count by the same test that MakeServed uses to add;
// otherwise entries would stay empty or run past the end.
constexpr std::size_t CountRegisterFamilies() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < RegisterDescriptions.size(); ++i) count += FirstOfFamily(i) ? 1 : 0;
  return count;
}

constexpr std::size_t FamilyCount = Head.size() + CountRegisterFamilies() + Tail.size();

// Every family in the order served, with its source; a register family's
// `first` is the first description of its metric.
struct Served {
  // The three arrays run in parallel: one index gives a family, its source and its first
  // description. `first` means something only where the source is Register, and is 0 elsewhere.
  std::array<MetricFamily, FamilyCount> families{};
  std::array<Source, FamilyCount> sources{};
  std::array<std::size_t, FamilyCount> first{};
};

constexpr Served MakeServed() {
  Served served;
  std::size_t at = 0;
  const auto add = [&](const MetricFamily& family, Source source, std::size_t first) {
    served.families[at] = family;
    served.sources[at] = source;
    served.first[at] = first;
    ++at;
  };
  for (const SourcedFamily& f : Head) add(f.family, f.source, 0);
  for (std::size_t i = 0; i < RegisterDescriptions.size(); ++i) {
    if (!FirstOfFamily(i)) continue;
    const RegisterEntry& entry = RegisterDescriptions[i];
    // The first description alone gives the family its unit and help, so others with the same
    // metric name should agree with it. MetricUnitOf is dereferenced during constant evaluation,
    // so units it does not know stop the build here.
    add({entry.metric.name, "gauge", MetricUnitOf(entry.units)->metric, entry.metric.help}, Source::Register, i);
  }
  for (const SourcedFamily& f : Tail) add(f.family, f.source, 0);
  return served;
}

// Built wholly by the compiler, so the string views handed out by MetricFamilies stay valid for
// the life of the program.
constexpr Served Families = MakeServed();

// Every family has a name, its own: the registers' among the others too.
constexpr bool NamesAreUnique() {
  for (std::size_t i = 0; i < FamilyCount; ++i) {
    if (Families.families[i].name.empty() || Families.families[i].help.empty()) return false;
    // Compares with the earlier families only, which meets each pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (Families.families[i].name == Families.families[j].name) return false;
    }
  }
  return true;
}
// Covers the families in Families alone; the names in OwnFamilies are not compared here and have
// to be kept distinct by hand.
static_assert(NamesAreUnique(), "a metric family without a name or help, or named twice");

std::string Number(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// Room for two digits and the terminating null: 5 becomes 05 and 0x5B becomes 5B.
std::string HexByte(std::uint8_t value) {
  std::array<char, 3> text{};
  std::snprintf(text.data(), text.size(), "%02X", value);
  return text.data();
}

// A successful reading of the register of `command` in the cycle, or null.
const Reading* Found(const Cycle& cycle, std::optional<std::uint8_t> command) {
  // Takes the first usable reading in cycle order; a failed or blank one is passed over and the
  // search goes on. The pointer leads into `cycle` and lasts only as long as it. Without a command
  // nothing matches.
  for (const CycleReading& item : cycle) {
    const RegisterEntry& entry = ExportedEntry(item.index);
    if (command && entry.facts.command == command && !ReadingFailed(item.reading) && item.reading.kind != Kind::Blank) {
      return &item.reading;
    }
  }
  return nullptr;
}

// A reading as a number in the register's own units.
std::optional<double> NumberOf(const Reading& reading) {
  if (reading.kind != Kind::Value) return std::nullopt;
  // Decodes with the format, VOUT_MODE and sensor kept in the reading itself, not with the
  // description's, so a value is read as it was taken.
  const RegisterNumber number = DecodeRegisterValue(reading.format, reading.Value(), reading.voutMode, reading.sensor);
  switch (number.form) {
    case RegisterNumber::Form::Unknown: break;
    case RegisterNumber::Form::Real: return number.real;
    case RegisterNumber::Form::Integer:
    case RegisterNumber::Form::Hex: return number.integer;
    case RegisterNumber::Form::None: break;
  }
  // No number means no sample: the callers leave the register out rather than serve a 0 that looks
  // measured.
  return std::nullopt;
}

class Writer {
 public:
  // Renders each port's labels once, since they are repeated on every sample of the port and its
  // devices. A label rack with value A1 becomes ,rack="A1" and can be pasted straight after the
  // port label. Only values are escaped, so label names must already be valid.
  Writer(ExpositionFormat format, std::span<const PortSnapshot> ports) : format_(format) {
    for (const PortSnapshot& port : ports) {
      std::string& text = portLabels_[port.port];
      for (const auto& [name, value] : port.labels) text += "," + name + "=\"" + EscapeLabelValue(value) + '"';
    }
  }

  void Family(const MetricFamily& family) {
    // The text format names a counter with _total in its header lines too, while OpenMetrics keeps
    // the bare name there. The samples carry _total in both, added by the callers, so
    // pmbus_readings heads pmbus_readings_total in OpenMetrics.
    const bool counterText = family.type == "counter" && format_ == ExpositionFormat::Text;
    const std::string name = std::string(family.name) + (counterText ? "_total" : "");
    out_ += "# HELP " + name + ' ' + std::string(family.help) + '\n';
    out_ += "# TYPE " + name + ' ' + std::string(family.type) + '\n';
    // Only OpenMetrics knows a UNIT line, and there the family's name must end in the unit.
    if (format_ == ExpositionFormat::OpenMetrics && !family.unit.empty()) {
      out_ += "# UNIT " + name + ' ' + std::string(family.unit) + '\n';
    }
  }

  // One sample with the labels given (already escaped pairs), or none.
  void PlainSample(std::string_view name, std::string_view labels, double value) {
    // The name is written as given, so a counter's caller must have added _total already.
    out_ += name;
    if (!labels.empty()) out_ += "{" + std::string(labels) + "}";
    out_ += " " + Number(value) + '\n';
  }

  // One sample of a port: its label alone.
  void PortSample(std::string_view name, std::string_view port, double value) {
    out_ +=
        std::string(name) + "{port=\"" + EscapeLabelValue(port) + '"' + PortLabels(port) + "} " + Number(value) + '\n';
  }

  // One sample: the device's labels, then `extra` (already escaped pairs).
  void Sample(std::string_view name, const DeviceKey& key, std::string_view extra, double value) {
    // A sample without extra labels reads like name{port="a",address="5B",page="0"} 1, with the
    // port's own labels between port and address. `extra` must come without a leading comma, which
    // is added here.
    out_ += name;
    out_ += "{port=\"" + EscapeLabelValue(key.port) + '"' + PortLabels(key.port) + ",address=\"" +
            HexByte(key.address) + "\",page=\"" + EscapeLabelValue(key.page) + '"';
    if (!extra.empty()) {
      out_ += ',';
      out_ += extra;
    }
    out_ += "} " + Number(value) + '\n';
  }

  std::string Finish() {
    // OpenMetrics requires this last line; a client takes a text without it as cut short.
    if (format_ == ExpositionFormat::OpenMetrics) out_ += "# EOF\n";
    // Moves the buffer out, so nothing may be written through this Writer afterwards.
    return std::move(out_);
  }

 private:
  std::string PortLabels(std::string_view port) const {
    // The map's transparent comparison lets a string_view be looked up without making a string. A
    // device whose port has no snapshot simply gets no extra labels.
    const auto found = portLabels_.find(port);
    return found == portLabels_.end() ? std::string() : found->second;
  }

  ExpositionFormat format_;
  std::string out_;
  std::map<std::string, std::string, std::less<>> portLabels_;  // escaped, each with its leading comma
};

// Escapes the value but not the name. Results are joined with commas and passed on as `extra`, and
// must not be escaped a second time.
std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + '"';
}

// The families a device that is down still has: whether it is up, its
// counters and how old its last reading is. Its values go at once.
bool KeptWhileDown(Source source) {
  return source == Source::Up || source == Source::ReadErrors || source == Source::Readings ||
         source == Source::ReadingAge || source == Source::ReadingDuration;
}

// The samples of the registers described with the metric of description `first`.
void RegisterSamples(Writer& writer, std::string_view name, std::size_t first, const DeviceSnapshot& device) {
  const RegisterMetric& family = RegisterDescriptions[first].metric;
  // Can start at `first` because no earlier description has this metric name. Several registers
  // share a family this way, told apart by the label in their descriptions.
  for (std::size_t i = first; i < RegisterDescriptions.size(); ++i) {
    const RegisterEntry& entry = RegisterDescriptions[i];
    if (entry.metric.name != family.name) continue;
    const Reading* reading = Found(device.cycle, entry.facts.command);
    if (reading == nullptr) continue;
    const std::optional<double> value = NumberOf(*reading);
    if (!value) continue;
    const RegisterMetric& metric = entry.metric;
    // The value is in the register's units and the family in its metric unit: with a scale of
    // 0.001, a reading of 12000 is served as 12. The units of each description with a metric must
    // be known to MetricUnitOf, as the result is dereferenced.
    writer.Sample(name, device.key,
                  metric.labelName.empty() ? std::string() : Label(metric.labelName, metric.labelValue),
                  *value * MetricUnitOf(entry.units)->scale);
  }
}

// The bits of every status register, by its PMBus name. STATUS_BYTE is left
// out: its bits are STATUS_WORD's low byte.
void StatusSamples(Writer& writer, std::string_view name, const DeviceSnapshot& device) {
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (DataClassOf(entry.facts) != DataClass::Bits || entry.facts.command == pmbus::STATUS_BYTE) continue;
    const Reading* reading = Found(device.cycle, entry.facts.command);
    // Each description of class Bits needs a command, because it is dereferenced here before the
    // reading is looked at.
    const pmbus::BitNames* bits = pmbus::StatusBitNames(*entry.facts.command);
    if (reading == nullptr || reading->kind != Kind::Value || bits == nullptr) continue;
    const int width = entry.facts.format == KIND_WORD_HEX ? 16 : 8;
    for (int bit = 0; bit < width; ++bit) {
      // Bits without a name are left out, so the position in the names table must match the bit's
      // number, counted from the lowest.
      if ((*bits)[bit].empty()) continue;
      // Clear bits are served as 0, not dropped. From a word of 0x0840, bits 6 and 11 give 1 and
      // the other named bits give 0.
      writer.Sample(name, device.key, Label("register", entry.pmbusName) + ',' + Label("bit", (*bits)[bit]),
                    (reading->Value() >> bit) & 1u);
    }
  }
}

// Gathers the texts into the labels of a single sample, in the order of the descriptions. A text
// that was not read leaves its label out, so the label set can change from one scrape to the next.
void DeviceInfoSample(Writer& writer, std::string_view name, const DeviceSnapshot& device) {
  std::string labels;
  for (const RegisterEntry& entry : RegisterDescriptions) {
    if (entry.infoLabel.empty()) continue;
    const Reading* reading = Found(device.cycle, entry.facts.command);
    if (reading == nullptr || reading->kind != Kind::Text) continue;
    if (!labels.empty()) labels += ',';
    labels += Label(entry.infoLabel, PrintableText(reading->text));
  }
  if (!device.model.empty()) {
    if (!labels.empty()) labels += ',';
    labels += Label("model", device.model) + ',' + Label("model_source", device.modelSource);
  }
  // With no text read and no model chosen there is nothing to tell, and the device gets no sample.
  if (!labels.empty()) writer.Sample(name, device.key, labels, 1);
}

// A sample of a model's own register: its device, its labels, its value.
struct OwnSample {
  // Points into the span given to OwnSamples, so the samples must not outlive the snapshots.
  const DeviceSnapshot* device;
  std::string labels;
  double value;
};

// The samples of the models' own registers in family `family` (of
// OwnFamilies); none of a device that is down.
std::vector<OwnSample> OwnSamples(std::size_t family, std::span<const DeviceSnapshot> devices) {
  std::vector<OwnSample> samples;
  for (const DeviceSnapshot& device : devices) {
    if (!device.up) continue;
    // The position `i` links a register to its reading: the third one, at i = 2, is read from
    // index OwnIndexBase + 2. Reordering `own` without the cycle would give readings to the wrong
    // registers.
    for (std::size_t i = 0; i < device.own.size(); ++i) {
      const RegisterEntry& entry = device.own[i].entry;
      if (OwnFamilyOf(entry) != family) continue;
      const Reading* reading = nullptr;
      for (const CycleReading& item : device.cycle) {
        // The loop does not stop at a match, so the last reading wins should an index occur twice.
        if (item.index == OwnIndexBase + static_cast<int>(i)) reading = &item.reading;
      }
      if (reading == nullptr || ReadingFailed(*reading)) continue;
      const std::string name = Label("register", device.own[i].name);
      if (family == TextFamily) {
        if (reading->kind == Kind::Text) {
          samples.push_back({&device, name + ',' + Label("value", PrintableText(reading->text)), 1});
        }
        // Leaves the text family here whatever the reading's kind, so a block that holds no text
        // never reaches the number decoding below.
        continue;
      }
      if (const std::optional<double> value = NumberOf(*reading)) {
        const MetricUnit* unit = MetricUnitOf(entry.units);
        // Units without a metric unit have no scale, and the number is served as decoded.
        samples.push_back({&device, name, *value * (unit != nullptr ? unit->scale : 1)});
      }
    }
  }
  return samples;
}

// Each family of the models' own registers that has a sample.
void OwnRegisterFamilySamples(Writer& writer, std::span<const DeviceSnapshot> devices) {
  for (std::size_t family = 0; family < OwnFamilies.size(); ++family) {
    // Collects the samples before writing anything, because the header lines should appear only
    // when a device has a value for the family.
    const std::vector<OwnSample> samples = OwnSamples(family, devices);
    if (samples.empty()) continue;
    writer.Family(OwnFamilies[family]);
    for (const OwnSample& sample : samples) {
      writer.Sample(OwnFamilies[family].name, sample.device->key, sample.labels, sample.value);
    }
  }
}

void Samples(Writer& writer, std::size_t family, std::span<const DeviceSnapshot> devices) {
  const std::string_view name = Families.families[family].name;
  const Source source = Families.sources[family];
  for (const DeviceSnapshot& device : devices) {
    const DeviceKey& key = device.key;
    // Checked before the switch, so the cases for registers, status bits and device information
    // never serve the old cycle of a device that is down.
    if (!device.up && !KeptWhileDown(source)) continue;
    switch (source) {
      case Source::Up: writer.Sample(name, key, "", device.up ? 1 : 0); break;
      case Source::Register: RegisterSamples(writer, name, Families.first[family], device); break;
      case Source::StatusBits: StatusSamples(writer, name, device); break;
      case Source::DeviceInfo: DeviceInfoSample(writer, name, device); break;
      case Source::ReadErrors:
        // Serves each known reason, with 0 until it happens, so that a series exists before the
        // first failure and its increase can be seen. A reason in the device's map that
        // FailureReasons lacks is not served.
        for (const std::string_view reason : FailureReasons) {
          const auto count = device.errors.find(reason);
          writer.Sample(std::string(name) + "_total", key, Label("reason", reason),
                        static_cast<double>(count == device.errors.end() ? 0 : count->second));
        }
        break;
      case Source::Readings:
        writer.Sample(std::string(name) + "_total", key, "", static_cast<double>(device.cycles));
        break;
      case Source::ReadingAge:
        // Before the first complete reading there is no age, and none is served; a 0 would claim a
        // reading that has just ended.
        if (device.ageSeconds) writer.Sample(name, key, "", *device.ageSeconds);
        break;
      case Source::ReadingDuration:
        if (device.cycleSeconds) writer.Sample(name, key, "", *device.cycleSeconds);
        break;
      default: break;  // the port's, the build's and the process's families have no device samples
    }
  }
}

// The figure of a process family, or none.
std::optional<double> ProcessFigure(Source source, const ProcessFigures& process) {
  // Returns none both for a figure the system does not give and for a source that is not a process
  // family; RenderMetrics then writes no sample.
  switch (source) {
    case Source::ProcessCpu: return process.cpuSeconds;
    case Source::ProcessResident: return process.residentBytes;
    case Source::ProcessVirtual: return process.virtualBytes;
    case Source::ProcessOpenFds: return process.openFds;
    case Source::ProcessMaxFds: return process.maxFds;
    case Source::ProcessStartTime: return process.startTimeSeconds;
    default: return std::nullopt;
  }
}

}  // namespace

std::span<const MetricFamily> MetricFamilies() { return Families.families; }

std::span<const MetricFamily> OwnRegisterFamilies() { return OwnFamilies; }

std::span<const RegisterEntry> ExtraRegisters() { return ExporterRegisters; }

const RegisterEntry& ExportedEntry(int index) {
  const RegisterEntry* entry = EntryAt(index, nullptr);
  // An index that EntryAt does not resolve gives the terminating entry, so callers such as Found
  // can look at any item of a cycle without a null check.
  return entry != nullptr ? *entry : RegisterTable[RegisterCount];
}

std::string_view ContentType(ExpositionFormat format) {
  // Must name the same format that RenderMetrics is given, since a client picks its parser by this
  // type.
  return format == ExpositionFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                 : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Still a view into the caller's text; a text of blanks alone comes back empty.
  return text;
}

bool SameLowerCase(std::string_view text, std::string_view lower) {
  // Only `text` is folded, so `lower` must be given in lower case. Sizes are compared first
  // because std::equal reads as many characters from the second range as the first has. The cast
  // matters: std::tolower is undefined for negative values.
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A media range's quality: its q parameter (0 to 1), 1 without one.
double QualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = TrimmedBlanks(parameters.substr(0, semicolon));
    // Steps past this parameter before it is judged, so that `continue` moves on; with no
    // semicolon left the rest becomes empty and ends the loop.
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    // Skips other parameters: in version=1.0.0; q=0.5 the first is passed over and the second
    // gives 0.5.
    if (parameter.size() < 2 || !SameLowerCase(parameter.substr(0, 2), "q=")) continue;
    double q = 0;
    const std::string_view digits = parameter.substr(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
    // A malformed or out-of-range quality counts as 0, a refusal: q=0.5x leaves a character unread
    // and q=1.5 is too large. The negated test also catches NaN, which from_chars can parse and
    // which fails any comparison.
    if (error != std::errc() || end != digits.data() + digits.size() || !(q >= 0 && q <= 1)) return 0;
    return q;
  }
  return 1;
}

}  // namespace

// Each item of a comma-separated header with its quality (q, 1 when not
// given), as `each(name, q)`.
template <typename Each>
void ForEachQualified(std::string_view header, Each each) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    // With no comma, substr takes all that is left. An empty item, as between two commas, is
    // passed on with an empty name that matches nothing in the callbacks here.
    const std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    each(TrimmedBlanks(item.substr(0, semicolon)),
         semicolon == std::string_view::npos ? 1 : QualityOf(item.substr(semicolon + 1)));
  }
}

ExpositionFormat FormatForAccept(std::string_view accept) {
  // The best quality the client gives each format; a range with q=0 is refused.
  double openMetrics = 0, text = 0;
  ForEachQualified(accept, [&](std::string_view media, double q) {
    // The wildcards below count for the text format alone, so a client gets OpenMetrics only by
    // naming it.
    if (SameLowerCase(media, "application/openmetrics-text")) {
      openMetrics = std::max(openMetrics, q);
    } else if (SameLowerCase(media, "text/plain") || SameLowerCase(media, "text/*") || media == "*/*") {
      text = std::max(text, q);
    }
  });
  return openMetrics > 0 && openMetrics >= text ? ExpositionFormat::OpenMetrics : ExpositionFormat::Text;
}

bool GzipAccepted(std::string_view acceptEncoding) {
  // gzip by name, else by "*"; a q of 0 refuses it.
  std::optional<double> gzip, any;
  ForEachQualified(acceptEncoding, [&](std::string_view name, double q) {
    if (SameLowerCase(name, "gzip") || SameLowerCase(name, "x-gzip")) {
      // Being set, even to 0, records that gzip was named, which the final choice depends on. Of
      // repeated entries the best quality counts.
      gzip = std::max(gzip.value_or(0), q);
    } else if (name == "*") {
      any = std::max(any.value_or(0), q);
    }
  });
  // A refusal by name outweighs the wildcard: gzip;q=0, * sets gzip to 0 and any to 1, and the
  // answer is no. An empty header names neither and also gives no.
  return gzip ? *gzip > 0 : any.value_or(0) > 0;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  // Works in one pass, so the backslashes it adds are not escaped again.
  for (const char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string PrintableText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative; the cast gives them their real value
    // for the range test and HexByte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      // Byte 0x07 becomes \x07 here. Label then doubles the backslash, and a client that undoes
      // the escaping sees \x07 again. A backslash in the device's text is printable and stays as
      // it is.
      text += "\\x" + HexByte(byte);
    }
  }
  return text;
}

std::string RenderMetrics(std::span<const DeviceSnapshot> devices, std::span<const PortSnapshot> ports,
                          ExpositionFormat format, const ProcessFigures& process) {
  Writer writer(format, ports);
  // The models' own registers after the tool's.
  constexpr std::size_t OwnFamiliesAt = Head.size() + CountRegisterFamilies();
  for (std::size_t i = 0; i < FamilyCount; ++i) {
    const MetricFamily& family = Families.families[i];
    // OwnFamiliesAt is the index of Tail's first family. The own families must be written before
    // that family's header lines, or they would come between the header and its samples.
    if (i == OwnFamiliesAt) OwnRegisterFamilySamples(writer, devices);
    // Header lines are written even when no sample follows, so the families of the fixed list are
    // announced in each scrape.
    writer.Family(family);
    switch (Families.sources[i]) {
      case Source::PortUp:
        for (const PortSnapshot& port : ports) writer.PortSample(family.name, port.port, port.up ? 1 : 0);
        break;
      case Source::BuildInfo: writer.PlainSample(family.name, Label("version", ProgramVersion), 1); break;
      case Source::ProcessCpu:
      case Source::ProcessResident:
      case Source::ProcessVirtual:
      case Source::ProcessOpenFds:
      case Source::ProcessMaxFds:
      case Source::ProcessStartTime:
        if (const std::optional<double> value = ProcessFigure(Families.sources[i], process)) {
          // PlainSample adds no suffix, so a counter such as process_cpu_seconds gets its _total
          // here, in both formats.
          const bool counter = family.type == "counter";
          writer.PlainSample(counter ? std::string(family.name) + "_total" : std::string(family.name), "", *value);
        }
        break;
      default: Samples(writer, i, devices);
    }
  }
  return writer.Finish();
}
