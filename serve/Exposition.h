// The exporter's metrics as text: the Prometheus text format (version 0.0.4)
// or OpenMetrics 1.0, from the last complete readings of every device.
//
// Every family is in one list (MetricFamilies), whose names and help texts the
// exporter's page (docs/exporter.md) lists: a register's family, unit and
// help come from its description (registers/RegisterDescriptions.h). A register whose last
// read failed is left out; its failure is counted in pmbus_read_errors_total.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ReadingFormats.h"

enum class ExpositionFormat { Text, OpenMetrics };

// A device on a port as the exporter names it. The page is the PMBus page
// the readings belong to; "0" while a device is read at its current page.
struct DeviceKey {
  std::string port;
  std::uint8_t address = DefaultDeviceAddress;
  std::string page = "0";

  auto operator<=>(const DeviceKey&) const = default;
};

// What the exporter knows of one device at scrape time.
struct DeviceSnapshot {
  DeviceKey key;
  bool up = false;
  Cycle cycle;                                               // the last complete reading; empty if none yet
  std::optional<double> ageSeconds;                          // since the last complete reading ended
  std::optional<double> cycleSeconds;                        // how long that reading took
  std::map<std::string, std::uint64_t, std::less<>> errors;  // failed reads so far, by reason
  std::uint64_t cycles = 0;                                  // complete readings so far
  std::string model;        // the model whose description it is read by; empty until chosen
  std::string modelSource;  // why that one
  // The model's own registers, whose readings stand in `cycle` at
  // OwnIndexBase + their position.
  std::vector<OwnRegister> own;
};

struct MetricFamily {
  std::string_view name;  // without _total for counters
  std::string_view type;  // gauge or counter
  std::string_view unit;  // OpenMetrics unit, the name's last word; may be empty
  std::string_view help;
};

// Every family the exporter serves, in the order it serves them.
std::span<const MetricFamily> MetricFamilies();

// The families of the models' own registers (description-defined, 0xD0 and
// up): one a unit, each sample labelled with the register's name, then the
// raw bytes and words and the texts. A family is served only while a device
// has a reading for it; none is in MetricFamilies.
std::span<const MetricFamily> OwnRegisterFamilies();

// The registers a poller reads after each cycle of the table, for the
// exporter alone (described with a metric and no screen cell: input current
// and power, output power). In a cycle they stand at ExtraIndexBase + their
// position (they are the first of OffScreenRegisters); ExportedEntry gives
// the entry of either kind of index, and the terminator for a model's own
// registers.
inline constexpr int ExtraIndexBase = OffScreenIndexBase;
std::span<const RegisterEntry> ExtraRegisters();
const RegisterEntry& ExportedEntry(int index);

// The Content-Type of a format.
std::string_view ContentType(ExpositionFormat format);
// OpenMetrics when the Accept header asks for it, else the text format.
ExpositionFormat FormatForAccept(std::string_view accept);
// Whether an Accept-Encoding header takes gzip (by name or "*", q above 0).
bool GzipAccepted(std::string_view acceptEncoding);

// A label value with \, " and line ends escaped for the exposition.
std::string EscapeLabelValue(std::string_view value);
// A device text made safe: printable ASCII stays, any other byte becomes \xHH.
std::string PrintableText(std::string_view bytes);

// A port as the exporter knows it: up while it is open and its adapter started.
struct PortSnapshot {
  std::string port;
  bool up = false;
  // Labels of the port's own (rack, slot...), on every series of the port
  // and its devices, right after `port`.
  std::vector<std::pair<std::string, std::string>> labels;
};

// The exporter's own process, as the usual process_* metrics give it; none
// where the system does not say.
struct ProcessFigures {
  std::optional<double> cpuSeconds;  // user and system time
  std::optional<double> residentBytes;
  std::optional<double> virtualBytes;
  std::optional<double> openFds;
  std::optional<double> maxFds;
  std::optional<double> startTimeSeconds;  // since the Unix epoch
};

// The whole exposition of `devices` and `ports`, the process and the build.
// A device that is down has only pmbus_up, its counters and the age and
// duration of its last reading.
std::string RenderMetrics(std::span<const DeviceSnapshot> devices, std::span<const PortSnapshot> ports,
                          ExpositionFormat format, const ProcessFigures& process = {});
