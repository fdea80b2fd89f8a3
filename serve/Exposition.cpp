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

// clang-format off
constexpr std::array<MetricFamily, 51> Families{{
    {"pmbus_port_up", "gauge", "", "1 while the port is open and its adapter started, else 0"},
    {"pmbus_up", "gauge", "", "1 when the device's last reading succeeded, else 0"},
    {"pmbus_output_voltage_volts", "gauge", "volts", "Output voltage (READ_VOUT)"},
    {"pmbus_output_current_amperes", "gauge", "amperes", "Output current (READ_IOUT)"},
    {"pmbus_input_voltage_volts", "gauge", "volts", "Input voltage (READ_VIN)"},
    {"pmbus_input_current_amperes", "gauge", "amperes", "Input current (READ_IIN)"},
    {"pmbus_input_power_watts", "gauge", "watts", "Input power (READ_PIN)"},
    {"pmbus_output_power_watts", "gauge", "watts", "Output power (READ_POUT)"},
    {"pmbus_temperature_celsius", "gauge", "celsius", "Temperature by sensor (READ_TEMPERATURE_n)"},
    {"pmbus_fan_speed_rpm", "gauge", "rpm", "Fan speed by fan (READ_FAN_SPEED_n)"},
    {"pmbus_holdup_capacitor_voltage_volts", "gauge", "volts", "Hold-up capacitor voltage (READ_VCAP)"},
    {"pmbus_current_share_amperes", "gauge", "amperes", "Current share bus reading (MFR_READ_ISHARE)"},
    {"pmbus_output_voltage_adjustment_volts", "gauge", "volts", "Output voltage adjustment by the front button"},
    {"pmbus_vout_command_volts", "gauge", "volts", "Output voltage setting (VOUT_COMMAND)"},
    {"pmbus_vout_trim_volts", "gauge", "volts", "Output voltage trim (VOUT_TRIM)"},
    {"pmbus_vout_max_volts", "gauge", "volts", "Highest output voltage setting accepted (VOUT_MAX)"},
    {"pmbus_vout_margin_high_volts", "gauge", "volts", "Output voltage when margined high (VOUT_MARGIN_HIGH)"},
    {"pmbus_vout_margin_low_volts", "gauge", "volts", "Output voltage when margined low (VOUT_MARGIN_LOW)"},
    {"pmbus_vout_transition_rate_volts_per_second", "gauge", "volts_per_second",
     "Output voltage slew rate on a change of setting (VOUT_TRANSITION_RATE)"},
    {"pmbus_vout_ov_warn_limit_volts", "gauge", "volts", "Output overvoltage warning limit (VOUT_OV_WARN_LIMIT)"},
    {"pmbus_vout_uv_fault_limit_volts", "gauge", "volts", "Output undervoltage fault limit (VOUT_UV_FAULT_LIMIT)"},
    {"pmbus_vout_uv_warn_limit_volts", "gauge", "volts", "Output undervoltage warning limit (VOUT_UV_WARN_LIMIT)"},
    {"pmbus_iout_oc_fault_limit_amperes", "gauge", "amperes", "Output overcurrent fault limit (IOUT_OC_FAULT_LIMIT)"},
    {"pmbus_iout_oc_warn_limit_amperes", "gauge", "amperes", "Output overcurrent warning limit (IOUT_OC_WARN_LIMIT)"},
    {"pmbus_ot_fault_limit_celsius", "gauge", "celsius", "Overtemperature fault limit (OT_FAULT_LIMIT)"},
    {"pmbus_ot_warn_limit_celsius", "gauge", "celsius", "Overtemperature warning limit (OT_WARN_LIMIT)"},
    {"pmbus_ut_fault_limit_celsius", "gauge", "celsius", "Undertemperature fault limit (UT_FAULT_LIMIT)"},
    {"pmbus_ut_warn_limit_celsius", "gauge", "celsius", "Undertemperature warning limit (UT_WARN_LIMIT)"},
    {"pmbus_ton_delay_seconds", "gauge", "seconds", "Delay from turn-on to the output rising (TON_DELAY)"},
    {"pmbus_ton_rise_seconds", "gauge", "seconds", "Output rise time at turn-on (TON_RISE)"},
    {"pmbus_toff_delay_seconds", "gauge", "seconds", "Delay from turn-off to the output falling (TOFF_DELAY)"},
    {"pmbus_power_good_on_volts", "gauge", "volts", "Output voltage at which POWER_GOOD asserts (POWER_GOOD_ON)"},
    {"pmbus_power_good_off_volts", "gauge", "volts", "Output voltage at which POWER_GOOD negates (POWER_GOOD_OFF)"},
    {"pmbus_mfr_ovp_setting_volts", "gauge", "volts", "Output overvoltage protection setting (MFR_OVP_SETTING)"},
    {"pmbus_mfr_min_fan_speed_rpm", "gauge", "rpm", "Lowest fan speed setting (MFR_MIN_FAN_SPEED)"},
    {"pmbus_mfr_model_voltage_volts", "gauge", "volts", "Rated output voltage of the model (MFR_MODEL_VOLTAGE)"},
    {"pmbus_operation", "gauge", "", "OPERATION register, raw byte"},
    {"pmbus_status_word", "gauge", "", "STATUS_WORD register, raw word"},
    {"pmbus_status", "gauge", "", "1 when the named bit of the STATUS_* register is set, else 0"},
    {"pmbus_device_info", "gauge", "", "The device's identification texts; always 1"},
    {"pmbus_read_errors", "counter", "", "Register reads that failed since the start, by reason"},
    {"pmbus_readings", "counter", "", "Complete readings of the device (polling cycles) since the start"},
    {"pmbus_reading_age_seconds", "gauge", "seconds", "Seconds since the device's last complete reading ended"},
    {"pmbus_reading_duration_seconds", "gauge", "seconds", "Seconds the device's last complete reading took on the bus"},
    {"pmbusmon_build_info", "gauge", "", "The exporter's version; always 1"},
    {"process_cpu_seconds", "counter", "seconds", "Total user and system CPU time spent in seconds"},
    {"process_resident_memory_bytes", "gauge", "bytes", "Resident memory size in bytes"},
    {"process_virtual_memory_bytes", "gauge", "bytes", "Virtual memory size in bytes"},
    {"process_open_fds", "gauge", "", "Number of open file descriptors"},
    {"process_max_fds", "gauge", "", "Maximum number of open file descriptors"},
    {"process_start_time_seconds", "gauge", "seconds", "Start time of the process since unix epoch in seconds"},
}};

// A register's value in a family: the command read, the family, an extra
// label, and the factor to the family's base unit.
struct RegisterMetric {
  std::uint8_t command;
  std::string_view family;
  std::string_view label;
  std::string_view labelValue;
  double scale;
};

constexpr std::array<RegisterMetric, 36> RegisterMetrics{{
    {pmbus::READ_VOUT, "pmbus_output_voltage_volts", "", "", 1},
    {pmbus::READ_IOUT, "pmbus_output_current_amperes", "", "", 1},
    {pmbus::READ_VIN, "pmbus_input_voltage_volts", "", "", 1},
    {pmbus::READ_IIN, "pmbus_input_current_amperes", "", "", 1},
    {pmbus::READ_PIN, "pmbus_input_power_watts", "", "", 1},
    {pmbus::READ_POUT, "pmbus_output_power_watts", "", "", 1},
    {pmbus::READ_TEMPERATURE_1, "pmbus_temperature_celsius", "sensor", "1", 1},
    {pmbus::READ_FAN_SPEED_1, "pmbus_fan_speed_rpm", "fan", "1", 1},
    {pmbus::READ_FAN_SPEED_2, "pmbus_fan_speed_rpm", "fan", "2", 1},
    {pmbus::READ_VCAP, "pmbus_holdup_capacitor_voltage_volts", "", "", 1},
    {pmbus::MFR_READ_ISHARE, "pmbus_current_share_amperes", "", "", 1},
    {pmbus::MFR_READ_VOUT_BUTTON_ADJ, "pmbus_output_voltage_adjustment_volts", "", "", 1},
    {pmbus::VOUT_COMMAND, "pmbus_vout_command_volts", "", "", 1},
    {pmbus::VOUT_TRIM, "pmbus_vout_trim_volts", "", "", 1},
    {pmbus::VOUT_MAX, "pmbus_vout_max_volts", "", "", 1},
    {pmbus::VOUT_MARGIN_HIGH, "pmbus_vout_margin_high_volts", "", "", 1},
    {pmbus::VOUT_MARGIN_LOW, "pmbus_vout_margin_low_volts", "", "", 1},
    {pmbus::VOUT_TRANSITION_RATE, "pmbus_vout_transition_rate_volts_per_second", "", "", 1000},  // V/ms
    {pmbus::VOUT_OV_WARN_LIMIT, "pmbus_vout_ov_warn_limit_volts", "", "", 1},
    {pmbus::VOUT_UV_FAULT_LIMIT, "pmbus_vout_uv_fault_limit_volts", "", "", 1},
    {pmbus::VOUT_UV_WARN_LIMIT, "pmbus_vout_uv_warn_limit_volts", "", "", 1},
    {pmbus::IOUT_OC_FAULT_LIMIT, "pmbus_iout_oc_fault_limit_amperes", "", "", 1},
    {pmbus::IOUT_OC_WARN_LIMIT, "pmbus_iout_oc_warn_limit_amperes", "", "", 1},
    {pmbus::OT_FAULT_LIMIT, "pmbus_ot_fault_limit_celsius", "", "", 1},
    {pmbus::OT_WARN_LIMIT, "pmbus_ot_warn_limit_celsius", "", "", 1},
    {pmbus::UT_FAULT_LIMIT, "pmbus_ut_fault_limit_celsius", "", "", 1},
    {pmbus::UT_WARN_LIMIT, "pmbus_ut_warn_limit_celsius", "", "", 1},
    {pmbus::TON_DELAY, "pmbus_ton_delay_seconds", "", "", 0.001},  // ms
    {pmbus::TON_RISE, "pmbus_ton_rise_seconds", "", "", 0.001},
    {pmbus::TOFF_DELAY, "pmbus_toff_delay_seconds", "", "", 0.001},
    {pmbus::POWER_GOOD_ON, "pmbus_power_good_on_volts", "", "", 1},
    {pmbus::POWER_GOOD_OFF, "pmbus_power_good_off_volts", "", "", 1},
    {pmbus::MFR_OVP_SETTING, "pmbus_mfr_ovp_setting_volts", "", "", 1},
    {pmbus::MFR_MIN_FAN_SPEED, "pmbus_mfr_min_fan_speed_rpm", "", "", 1},
    {pmbus::MFR_MODEL_VOLTAGE, "pmbus_mfr_model_voltage_volts", "", "", 1},
    {pmbus::OPERATION, "pmbus_operation", "", "", 1},
}};

// What the exporter reads beyond the screen's table: the input's current and
// power and the output's power, which a supply's efficiency is watched by.
constexpr std::array<RegisterEntry, 3> Extras{{
    {0, 0, KIND_LINEAR11, pmbus::READ_IIN, "Read Iin", "A"},
    {0, 0, KIND_LINEAR11, pmbus::READ_PIN, "Read Pin", "W"},
    {0, 0, KIND_LINEAR11, pmbus::READ_POUT, "Read Pout", "W"},
}};

// The texts of pmbus_device_info: command, label.
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 8> InfoTexts{{
    {pmbus::MFR_ID, "mfr_id"},
    {pmbus::MFR_MODEL, "mfr_model"},
    {pmbus::MFR_REVISION, "mfr_revision"},
    {pmbus::MFR_PART_NUMBER, "part_number"},
    {pmbus::MFR_SERIAL, "mfr_serial"},
    {pmbus::MFR_DATE, "mfr_date"},
    {pmbus::MFR_LOCATION, "mfr_location"},
    {pmbus::MFR_SOFTWARE_VERSION, "software_version"},
}};

// The status registers whose bits are served, by the names the tool gives
// them (STATUS_BYTE is the low byte of STATUS_WORD).
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 7> StatusRegisters{{
    {pmbus::STATUS_WORD, "STATUS_WORD"},
    {pmbus::STATUS_VOUT, "STATUS_VOUT"},
    {pmbus::STATUS_IOUT, "STATUS_IOUT"},
    {pmbus::STATUS_INPUT, "STATUS_INPUT"},
    {pmbus::STATUS_TEMPERATURE, "STATUS_TEMPERATURE"},
    {pmbus::STATUS_CML, "STATUS_CML"},
    {pmbus::STATUS_FANS_1_2, "STATUS_FANS_1_2"},
}};
// clang-format on

std::string Number(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

std::string HexByte(std::uint8_t value) {
  std::array<char, 3> text{};
  std::snprintf(text.data(), text.size(), "%02X", value);
  return text.data();
}

// A successful reading of `command` in the cycle, or null.
const Reading* Found(const Cycle& cycle, std::uint8_t command) {
  for (const CycleReading& item : cycle) {
    const RegisterEntry& entry = ExportedEntry(item.index);
    if (entry.commandCode == command && entry.kind != KIND_ALERT_SIGNAL && !ReadingFailed(item.reading) &&
        item.reading.kind != Kind::Blank) {
      return &item.reading;
    }
  }
  return nullptr;
}

// A reading as a number in the register's own units.
std::optional<double> NumberOf(const Reading& reading) {
  if (reading.kind != Kind::Value) return std::nullopt;
  const RegisterNumber number = DecodeRegisterValue(reading.format, reading.Value());
  switch (number.form) {
    case RegisterNumber::Form::Real: return number.real;
    case RegisterNumber::Form::Integer:
    case RegisterNumber::Form::Hex: return number.integer;
    case RegisterNumber::Form::None: break;
  }
  return std::nullopt;
}

class Writer {
 public:
  explicit Writer(ExpositionFormat format) : format_(format) {}

  void Family(const MetricFamily& family) {
    const bool counterText = family.type == "counter" && format_ == ExpositionFormat::Text;
    const std::string name = std::string(family.name) + (counterText ? "_total" : "");
    out_ += "# HELP " + name + ' ' + std::string(family.help) + '\n';
    out_ += "# TYPE " + name + ' ' + std::string(family.type) + '\n';
    if (format_ == ExpositionFormat::OpenMetrics && !family.unit.empty()) {
      out_ += "# UNIT " + name + ' ' + std::string(family.unit) + '\n';
    }
  }

  // One sample with the labels given (already escaped pairs), or none.
  void PlainSample(std::string_view name, std::string_view labels, double value) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + std::string(labels) + "}";
    out_ += " " + Number(value) + '\n';
  }

  // One sample of a port: its label alone.
  void PortSample(std::string_view name, std::string_view port, double value) {
    out_ += std::string(name) + "{port=\"" + EscapeLabelValue(port) + "\"} " + Number(value) + '\n';
  }

  // One sample: the device's labels, then `extra` (already escaped pairs).
  void Sample(std::string_view name, const DeviceKey& key, std::string_view extra, double value) {
    out_ += name;
    out_ += "{port=\"" + EscapeLabelValue(key.port) + "\",address=\"" + HexByte(key.address) + "\",page=\"" +
            EscapeLabelValue(key.page) + '"';
    if (!extra.empty()) {
      out_ += ',';
      out_ += extra;
    }
    out_ += "} " + Number(value) + '\n';
  }

  std::string Finish() {
    if (format_ == ExpositionFormat::OpenMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  ExpositionFormat format_;
  std::string out_;
};

std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + '"';
}

// The families a device that is down still has: whether it is up, its
// counters and how old its last reading is. Its values go at once.
bool KeptWhileDown(std::string_view name) {
  return name == "pmbus_up" || name == "pmbus_read_errors" || name == "pmbus_readings" ||
         name == "pmbus_reading_age_seconds" || name == "pmbus_reading_duration_seconds";
}

void Samples(Writer& writer, const MetricFamily& family, std::span<const DeviceSnapshot> devices) {
  const std::string_view name = family.name;
  for (const DeviceSnapshot& device : devices) {
    const DeviceKey& key = device.key;
    if (!device.up && !KeptWhileDown(name)) continue;
    if (name == "pmbus_up") {
      writer.Sample(name, key, "", device.up ? 1 : 0);
    } else if (name == "pmbus_status_word") {
      if (const Reading* reading = Found(device.cycle, pmbus::STATUS_WORD)) {
        if (reading->kind == Kind::Value) writer.Sample(name, key, "", reading->Value());
      }
    } else if (name == "pmbus_status") {
      for (const auto& [command, registerName] : StatusRegisters) {
        const Reading* reading = Found(device.cycle, command);
        const pmbus::BitNames* bits = pmbus::StatusBitNames(command);
        if (reading == nullptr || reading->kind != Kind::Value || bits == nullptr) continue;
        const int width = command == pmbus::STATUS_WORD ? 16 : 8;
        for (int bit = 0; bit < width; ++bit) {
          if ((*bits)[bit].empty()) continue;
          writer.Sample(name, key, Label("register", registerName) + ',' + Label("bit", (*bits)[bit]),
                        (reading->Value() >> bit) & 1u);
        }
      }
    } else if (name == "pmbus_device_info") {
      std::string labels;
      for (const auto& [command, label] : InfoTexts) {
        const Reading* reading = Found(device.cycle, command);
        if (reading == nullptr || reading->kind != Kind::Text) continue;
        if (!labels.empty()) labels += ',';
        labels += Label(label, PrintableText(reading->text));
      }
      if (!labels.empty()) writer.Sample(name, key, labels, 1);
    } else if (name == "pmbus_read_errors") {
      for (const std::string_view reason : FailureReasons) {
        const auto count = device.errors.find(reason);
        writer.Sample("pmbus_read_errors_total", key, Label("reason", reason),
                      static_cast<double>(count == device.errors.end() ? 0 : count->second));
      }
    } else if (name == "pmbus_readings") {
      writer.Sample("pmbus_readings_total", key, "", static_cast<double>(device.cycles));
    } else if (name == "pmbus_reading_age_seconds") {
      if (device.ageSeconds) writer.Sample(name, key, "", *device.ageSeconds);
    } else if (name == "pmbus_reading_duration_seconds") {
      if (device.cycleSeconds) writer.Sample(name, key, "", *device.cycleSeconds);
    } else {
      for (const RegisterMetric& metric : RegisterMetrics) {
        if (metric.family != name) continue;
        const Reading* reading = Found(device.cycle, metric.command);
        if (reading == nullptr) continue;
        const std::optional<double> value = NumberOf(*reading);
        if (!value) continue;
        writer.Sample(name, key, metric.label.empty() ? std::string() : Label(metric.label, metric.labelValue),
                      *value * metric.scale);
      }
    }
  }
}

}  // namespace

std::span<const MetricFamily> MetricFamilies() { return Families; }

std::span<const RegisterEntry> ExtraRegisters() { return Extras; }

const RegisterEntry& ExportedEntry(int index) {
  if (index >= ExtraIndexBase) return Extras[static_cast<std::size_t>(index - ExtraIndexBase)];
  return RegisterTable[static_cast<std::size_t>(index)];
}

std::string_view ContentType(ExpositionFormat format) {
  return format == ExpositionFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                 : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameLowerCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A media range's quality: its q parameter (0 to 1), 1 without one.
double QualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = TrimmedBlanks(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || !SameLowerCase(parameter.substr(0, 2), "q=")) continue;
    double q = 0;
    const std::string_view digits = parameter.substr(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
    if (error != std::errc() || end != digits.data() + digits.size() || !(q >= 0 && q <= 1)) return 0;
    return q;
  }
  return 1;
}

}  // namespace

ExpositionFormat FormatForAccept(std::string_view accept) {
  // The best quality the client gives each format; a range with q=0 is refused.
  double openMetrics = 0, text = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const std::size_t semicolon = range.find(';');
    const std::string_view media = TrimmedBlanks(range.substr(0, semicolon));
    const double q = semicolon == std::string_view::npos ? 1 : QualityOf(range.substr(semicolon + 1));
    if (SameLowerCase(media, "application/openmetrics-text")) {
      openMetrics = std::max(openMetrics, q);
    } else if (SameLowerCase(media, "text/plain") || SameLowerCase(media, "text/*") || media == "*/*") {
      text = std::max(text, q);
    }
  }
  return openMetrics > 0 && openMetrics >= text ? ExpositionFormat::OpenMetrics : ExpositionFormat::Text;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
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
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += "\\x" + HexByte(byte);
    }
  }
  return text;
}

std::string RenderMetrics(std::span<const DeviceSnapshot> devices, std::span<const PortSnapshot> ports,
                          ExpositionFormat format, const ProcessFigures& process) {
  // The process figures by family, and the counter's name in the text format.
  const std::array<std::pair<std::string_view, std::optional<double>>, 6> figures{{
      {"process_cpu_seconds", process.cpuSeconds},
      {"process_resident_memory_bytes", process.residentBytes},
      {"process_virtual_memory_bytes", process.virtualBytes},
      {"process_open_fds", process.openFds},
      {"process_max_fds", process.maxFds},
      {"process_start_time_seconds", process.startTimeSeconds},
  }};
  Writer writer(format);
  for (const MetricFamily& family : Families) {
    writer.Family(family);
    if (family.name == "pmbus_port_up") {
      for (const PortSnapshot& port : ports) writer.PortSample(family.name, port.port, port.up ? 1 : 0);
    } else if (family.name == "pmbusmon_build_info") {
      writer.PlainSample(family.name, Label("version", ProgramVersion), 1);
    } else if (family.name.starts_with("process_")) {
      for (const auto& [name, value] : figures) {
        if (name != family.name || !value) continue;
        const bool counter = family.type == "counter";
        writer.PlainSample(counter ? std::string(name) + "_total" : std::string(name), "", *value);
      }
    } else {
      Samples(writer, family, devices);
    }
  }
  return writer.Finish();
}
