/*
 * Holds the simulated devices as one constant table, with lookups by model name and by command
 * code. Each entry is filled by position in SimModel's member order, so a member added or moved in
 * the struct shifts what the values mean. The lists of lacked and own commands are spans onto
 * constant arrays above the table, and both hot-swap models share one such list. The lookups hand
 * out references, pointers and spans into the table itself: nothing is copied or freed, and they
 * stay valid while the program runs.
 */
#include "sim/SimModels.h"

#include <algorithm>

#include "registers/Pmbus.h"

namespace {

using namespace pmbus;
using Kind = SensorFormat::Kind;

// A SensorFormat left at its defaults stands for the linear format in these tables. AllLinear
// leans on the same defaults for its entries, so a change to them in SensorFormat would change the
// readings' format of each model that uses either.
constexpr SensorFormat Linear{};
// The arguments go in the order of PMBus direct format, where a word is (m * x + b) * 10^r. With
// the 48 V hot-swap controller's numbers, 48 V codes as 4062 * 48 / 100, about 1950; 10 A as (1326
// * 10 + 20480) / 10 = 3374; and 25 degrees as (42 * 25 + 31871) / 10, about 3292.
constexpr SensorFormat Direct(std::int32_t m, std::int32_t b, std::int32_t r) { return {Kind::Direct, {m, b, r}}; }

// The classes in SensorClass order: none, voltage in, voltage out, current
// in, current out, power, temperature, fan.
constexpr std::array<SensorFormat, SensorClassCount> AllLinear{};

// A hot-swap controller on a 48 V backplane: direct format throughout, with
// the coefficients of its 100 V and 15 mV ranges and a 1 mOhm shunt.
constexpr std::array<SensorFormat, SensorClassCount> HotSwapFormats{Linear,
                                                                    Direct(4062, 0, -2),
                                                                    Direct(4062, 0, -2),
                                                                    Direct(1326, 20480, -1),
                                                                    Direct(1326, 20480, -1),
                                                                    Direct(3512, 0, -2),
                                                                    Direct(42, 31871, -1),
                                                                    Linear};

// A hot-swap controller on a 24 V bus that no device description names: the
// coefficients of its own ranges, which the tool learns from the device with
// QUERY and COEFFICIENTS (--query).
constexpr std::array<SensorFormat, SensorClassCount> QueriedHotSwapFormats{Linear,
                                                                           Direct(8125, 0, -2),
                                                                           Direct(8125, 0, -2),
                                                                           Direct(1600, 10000, -1),
                                                                           Direct(1600, 10000, -1),
                                                                           Direct(3000, 0, -2),
                                                                           Direct(50, 30000, -1),
                                                                           Linear};

// What a hot-swap controller does not have: no output to set or margin, no
// sequencing, no fans, no undertemperature, faults of its own kind (the FET
// turns off), and none of the built-in supply's manufacturer registers.
constexpr std::uint8_t HotSwapLacks[] = {VOUT_COMMAND,
                                         VOUT_TRIM,
                                         VOUT_MAX,
                                         VOUT_MARGIN_HIGH,
                                         VOUT_MARGIN_LOW,
                                         VOUT_TRANSITION_RATE,
                                         VOUT_OV_FAULT_LIMIT,
                                         VOUT_OV_FAULT_RESPONSE,
                                         VOUT_UV_FAULT_LIMIT,
                                         VOUT_UV_FAULT_RESPONSE,
                                         IOUT_OC_FAULT_LIMIT,
                                         IOUT_OC_FAULT_RESPONSE,
                                         OT_FAULT_RESPONSE,
                                         UT_WARN_LIMIT,
                                         UT_FAULT_LIMIT,
                                         UT_FAULT_RESPONSE,
                                         VIN_OV_FAULT_LIMIT,
                                         VIN_OV_FAULT_RESPONSE,
                                         VIN_UV_FAULT_LIMIT,
                                         VIN_UV_FAULT_RESPONSE,
                                         POWER_GOOD_ON,
                                         POWER_GOOD_OFF,
                                         TON_DELAY,
                                         TON_RISE,
                                         TOFF_DELAY,
                                         STATUS_FANS_1_2,
                                         READ_IIN,
                                         READ_VCAP,
                                         READ_POUT,
                                         READ_FAN_SPEED_1,
                                         READ_FAN_SPEED_2,
                                         MFR_OVP_SETTING,
                                         MFR_READ_ISHARE,
                                         MFR_READ_VOUT_BUTTON_ADJ,
                                         MFR_MIN_FAN_SPEED,
                                         MFR_MISC_CONFIG,
                                         MFR_SOFTWARE_VERSION,
                                         MFR_MODEL_VOLTAGE,
                                         MFR_PART_NUMBER};

// The hot-swap controller's own registers.
constexpr std::uint8_t HotSwapOwn[] = {sim_models::MFR_PEAK_IOUT,   sim_models::MFR_PEAK_VIN,
                                       sim_models::MFR_PEAK_VOUT,   sim_models::MFR_PEAK_TEMPERATURE,
                                       sim_models::MFR_PMON_CONFIG, sim_models::MFR_FIRMWARE};

// A two-phase point-of-load regulator: VID output voltages, LINEAR11
// readings, no fans, no hold-up capacitor, no trim.
constexpr std::uint8_t MultiphaseLacks[] = {VOUT_TRIM,        STATUS_FANS_1_2,          READ_VCAP,
                                            READ_FAN_SPEED_1, READ_FAN_SPEED_2,         MFR_OVP_SETTING,
                                            MFR_READ_ISHARE,  MFR_READ_VOUT_BUTTON_ADJ, MFR_MIN_FAN_SPEED,
                                            MFR_MISC_CONFIG,  MFR_SOFTWARE_VERSION,     MFR_MODEL_VOLTAGE,
                                            MFR_PART_NUMBER};

// clang-format off
constexpr SimModel Models[] = {
    {"qps600", "the built-in 12 V / 600 W AC-DC supply, LINEAR11, VOUT exponent -10",
     "Quorvane", "QPS600-12 600W", "A03", "Tilburg NL", "240611", "1.07", "QPS600-12-AC",
     DefaultVoutModeByte, AllLinear, {{{12.0, 30.0}, {5.0, 10.0}, {3.3, 8.0}}}, 230.0, {}, false},
    {"qhs48", "a 48 V / 10 A hot-swap controller, direct format with its own coefficients",
     "Quorvane", "QHS48-10 hot-swap", "B01", "Tilburg NL", "250301", "", "",
     0x40, HotSwapFormats, {{{48.0, 10.0}, {48.0, 10.0}, {48.0, 10.0}}}, 48.0, HotSwapLacks, false, 0, HotSwapOwn},
    {"qvr2", "a two-rail point-of-load regulator, VID (VR12) output voltages, LINEAR11 readings",
     "Quorvane", "QVR2-1V2 multiphase", "C02", "Tilburg NL", "250915", "", "",
     0x22, AllLinear, {{{1.2, 60.0}, {0.9, 40.0}, {0.9, 40.0}}}, 12.0, MultiphaseLacks, false, 2},
    {"qps300", "a 5 V / 300 W supply with VOUT exponent -12 that wants PEC",
     "Quorvane", "QPS300-5 300W", "A01", "Tilburg NL", "250120", "1.02", "QPS300-5-AC",
     0x14, AllLinear, {{{5.0, 60.0}, {3.3, 20.0}, {1.8, 10.0}}}, 230.0, {}, true},
    {"qhs24", "a 24 V / 20 A hot-swap controller no description names, direct format (--query learns it)",
     "Quorvane", "QHS24-20 hot-swap", "B02", "Tilburg NL", "260410", "", "",
     0x40, QueriedHotSwapFormats, {{{24.0, 20.0}, {24.0, 20.0}, {24.0, 20.0}}}, 24.0, HotSwapLacks, false},
};
// clang-format on

}  // namespace

// The answer is by command code alone, whatever the page. A model with an empty list, as qps600
// and qps300 have, lacks nothing; qvr2 answers true for VOUT_TRIM and false for VOUT_COMMAND,
// which only the hot-swap list names.
bool SimModel::Lacks(std::uint8_t command) const {
  return std::find(lacks.begin(), lacks.end(), command) != lacks.end();
}

// True only for codes in the model's own list, so false does not mean that the device refuses the
// command. Of the table's entries only qhs48 fills this list; qhs24 shares its lacked commands but
// leaves this member at its empty default, and so owns none of the peak registers.
bool SimModel::Owns(std::uint8_t command) const { return std::find(own.begin(), own.end(), command) != own.end(); }

// The table's first entry has to stay the built-in supply. SimDevice takes this model by default,
// and a supply= option without a model name falls back to it, so another entry put in front would
// silently become the default device.
const SimModel& BuiltInSimModel() { return Models[0]; }

// The match is exact and minds case: "qvr2" is found, "QVR2" and an empty name give null.
// ParseSupplyPlace relies on that null to refuse a part that is neither a page count nor a model.
// The names in the table differ from each other, so the first match is the only one; a new entry
// needs a name of its own.
const SimModel* SimModelNamed(std::string_view name) {
  for (const SimModel& model : Models) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

// The span takes its length from the array, so a new entry in the table shows up here without a
// count to keep in step.
std::span<const SimModel> SimModels() { return Models; }
