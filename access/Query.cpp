#include "access/Query.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "registers/Pmbus.h"
#include "registers/QueryAnswer.h"

namespace {

// Why asking stopped: the device refused a transaction, or a reply was lost
// (the adapter gone or silent: a reconnect asks again).
enum class Stop { No, Refused, Lost };

// QUERY of `command`: its answer; none when the device gave none, and `stop`
// set when nothing more is to be asked.
std::optional<QueryAnswer> AskQuery(Monitor& monitor, std::uint8_t command, Stop& stop) {
  const std::array<std::uint8_t, 1> asked{command};
  const ProcessCallAnswer answer = AskProcessCall(monitor, pmbus::QUERY, asked, 1);
  stop = answer.refused ? Stop::Refused : answer.lost ? Stop::Lost : Stop::No;
  if (!answer.Ok()) return std::nullopt;
  return QueryAnswer::Of(answer.bytes[0]);
}

// COEFFICIENTS of `command` for reading; none when the device gave none.
std::optional<DirectCoefficients> AskCoefficients(Monitor& monitor, std::uint8_t command) {
  const std::array<std::uint8_t, 2> asked{command, static_cast<std::uint8_t>(CoefficientsFor::Reading)};
  const ProcessCallAnswer answer = AskProcessCall(monitor, pmbus::COEFFICIENTS, asked, CoefficientBytes);
  if (!answer.Ok()) return std::nullopt;
  return CoefficientsOf(std::span<const std::uint8_t, CoefficientBytes>(answer.bytes.data(), CoefficientBytes));
}

bool IsReading(std::uint8_t command) { return command >= pmbus::READ_VIN && command <= pmbus::READ_PIN; }

// The registers any mode polls: the screen's table, and those the exporter
// reads beyond it.
std::vector<const RegisterEntry*> PolledRegisters() {
  std::vector<const RegisterEntry*> entries;
  for (const int index : PolledEntries()) entries.push_back(&RegisterTable[static_cast<std::size_t>(index)]);
  for (const RegisterEntry& entry : ExporterRegisters) entries.push_back(&entry);
  return entries;
}

}  // namespace

bool AsksDevice(const Monitor& monitor, const Monitor::DeviceChoice& choice) {
  if (choice.tentative || choice.description == nullptr) return false;
  if (choice.description->query) return true;
  // No description matched: the built-in supply's is the fallback.
  return monitor.Query && monitor.ModelAsked.empty() && choice.description == &BuiltInDescription();
}

void CompleteFromDevice(Monitor& monitor, Monitor::DeviceChoice& choice) {
  const DeviceDescription& given = *choice.description;
  auto learnt = std::make_shared<DeviceDescription>(given);
  // A class the device says is direct, and a register of it to ask COEFFICIENTS with.
  std::array<std::optional<std::uint8_t>, SensorClassCount> direct{};
  std::vector<std::uint8_t> asked;
  Stop stop = Stop::No;
  if (SelectPage(monitor) != PageSelection::NoSuchPage) {
    for (const RegisterEntry* polled : PolledRegisters()) {
      const RegisterEntry& entry = *polled;
      if (!entry.facts.command) continue;
      const std::uint8_t command = *entry.facts.command;
      const SensorClass sensor = SensorClassOf(entry);
      if (given.Lacks(command) || (sensor != SensorClass::None && given.GivesFormatOf(sensor)) ||
          std::find(asked.begin(), asked.end(), command) != asked.end()) {
        continue;
      }
      asked.push_back(command);
      const std::optional<QueryAnswer> answer = AskQuery(monitor, command, stop);
      if (stop != Stop::No) break;
      if (!answer) continue;
      if (!answer->Readable()) {
        learnt->lacks.push_back(command);
      } else if (answer->format == QueryAnswer::Format::Direct && sensor != SensorClass::None) {
        // The class's coefficients are its first reading's (READ_VIN ...
        // READ_PIN) when the device has one, else its first limit's.
        std::optional<std::uint8_t>& asking = direct[static_cast<std::size_t>(sensor)];
        if (!asking || (IsReading(command) && !IsReading(*asking))) asking = command;
      }
    }
  }
  if (stop == Stop::No) {
    for (std::size_t sensor = 0; sensor < SensorClassCount; ++sensor) {
      if (!direct[sensor]) continue;
      if (const std::optional<DirectCoefficients> coefficients = AskCoefficients(monitor, *direct[sensor])) {
        learnt->formats[sensor] = {SensorFormat::Kind::Direct, *coefficients};
      }
    }
  }
  choice.query = stop == Stop::Refused ? "QUERY refused" : "QUERY";
  choice.why += ", " + choice.query;
  choice.description = learnt.get();
  choice.learnt = std::move(learnt);
}
