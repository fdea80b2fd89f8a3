// The models of device the simulator can put on its bus (supply=XX[:P][:MODEL]).
// Each is the same plant (sim/PowerSupply.h) dressed as another device: its
// identification texts, the VOUT_MODE it declares, how it codes the words of
// each class of sensor (LINEAR11, direct with its coefficients), its rails,
// its input, the commands it does not have (refused at the command byte, as
// a real device refuses them) and whether it wants PEC. devices/*.json
// describes each for the tool.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "registers/DeviceDescription.h"

// The rail a supply regulates: its nominal output and the current it delivers there.
struct SupplyRail {
  double volts = 12.0;
  double amps = 30.0;
};

// The manufacturer registers only some models have (SimModel::own), all
// read-only: the hot-swap controller's peak readings since its start, its
// power monitor's configuration word and its firmware's text.
namespace sim_models {
inline constexpr std::uint8_t MFR_PEAK_IOUT = 0xDA;         // current_out class, a measurement
inline constexpr std::uint8_t MFR_PEAK_VIN = 0xDB;          // voltage_in class
inline constexpr std::uint8_t MFR_PEAK_VOUT = 0xDC;         // VOUT_MODE
inline constexpr std::uint8_t MFR_PEAK_TEMPERATURE = 0xDD;  // temperature class
inline constexpr std::uint8_t MFR_PMON_CONFIG = 0xDE;       // a raw word
inline constexpr std::uint8_t MFR_FIRMWARE = 0xDF;          // a block text
}  // namespace sim_models

struct SimModel {
  std::string_view name;  // what supply=XX:MODEL names
  std::string_view summary;
  // Identification texts.
  std::string_view id, model, revision, location, date, software, part;
  std::uint8_t voutMode = DefaultVoutModeByte;
  std::array<SensorFormat, SensorClassCount> formats{};
  std::array<SupplyRail, 3> rails{};  // page 0, 1, 2
  double inputVolts = 230.0;          // nominal READ_VIN
  std::span<const std::uint8_t> lacks;
  bool pec = false;      // refuses writes without PEC
  int defaultPages = 0;  // the pages it has when supply= names none (0: no PAGE command)
  // The manufacturer registers of its own (sim_models::...), which no other model has.
  std::span<const std::uint8_t> own = {};

  bool Lacks(std::uint8_t command) const;
  bool Owns(std::uint8_t command) const;
  const SensorFormat& FormatOf(SensorClass sensor) const { return formats[static_cast<std::size_t>(sensor)]; }
};

// The built-in supply: a 12 V / 30 A AC-DC supply in LINEAR11 throughout.
const SimModel& BuiltInSimModel();
// The model called `name`, or null.
const SimModel* SimModelNamed(std::string_view name);
// Every model, the built-in first.
std::span<const SimModel> SimModels();
