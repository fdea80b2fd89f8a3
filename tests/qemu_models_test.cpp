// The shipped descriptions of QEMU's PMBus models (devices/*.json) against
// what the Linux kernel's drivers for them decode with
// (drivers/hwmon/pmbus: isl68137, adm1275, max34440, max31785). Rig c
// (tests/qemu/kernel_rig.py) compares the tool and those drivers on the
// models themselves; these catch a description that is dropped or drifts
// without a QEMU at hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/DeviceFiles.h"
#include "registers/DeviceDescription.h"
#include "registers/Pmbus.h"

namespace {

std::optional<DeviceDescription> Shipped(const std::string& model) {
  for (DeviceDescription& d : ShippedDescriptions()) {
    if (d.model == model) return d;
  }
  return std::nullopt;
}

SensorFormat Direct(std::int32_t m, std::int32_t b, std::int32_t r) {
  SensorFormat f;
  f.kind = SensorFormat::Kind::Direct;
  f.direct = {m, b, r};
  return f;
}

// The kernel's pmbus_reg2data_direct in the tool's units (V, A, W, °C, rpm),
// without its rounding to milli-units: X = (Y * 10^-R - b) / m.
double KernelDirect(std::int32_t m, std::int32_t b, std::int32_t r, std::uint16_t word) {
  return (static_cast<std::int16_t>(word) * std::pow(10.0, -r) - b) / m;
}

}  // namespace

TEST(QemuModels, EveryFileInDevicesIsShippedUnderItsOwnName) {
  // ShippedDescriptions() leaves out a file that does not parse: each file
  // of the folder must parse, and be the model its name says.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PMBUSMON_SOURCE_DIR) + "/devices")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const std::optional<DeviceDescription> d = ParseDeviceDescription(text.str(), error);
    ASSERT_TRUE(d.has_value()) << entry.path() << ": " << error;
    EXPECT_EQ(d->model, entry.path().stem().string());
    names.push_back(d->model);
  }
  std::vector<std::string> shipped;
  for (const DeviceDescription& d : ShippedDescriptions()) shipped.push_back(d.model);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(shipped, names);
  for (const char* model : {"adm1272", "isl69259", "isl69260", "max31785", "max34451", "raa228000", "raa229004"}) {
    EXPECT_NE(std::find(shipped.begin(), shipped.end(), model), shipped.end()) << model;
  }
}

TEST(QemuModels, FormatsAndPagesAreTheKernelDrivers) {
  struct Expected {
    const char* model;
    int pages;
    std::map<SensorClass, SensorFormat> formats;  // the classes not named are LINEAR11
  };
  using enum SensorClass;
  const std::map<SensorClass, SensorFormat> isl = {{VoltageIn, Direct(1, 0, 2)}, {VoltageOut, Direct(1, 0, 3)},
                                                   {CurrentIn, Direct(1, 0, 2)}, {CurrentOut, Direct(1, 0, 1)},
                                                   {Power, Direct(1, 0, 0)},     {Temperature, Direct(1, 0, 0)}};
  const Expected expected[] = {
      {"isl69259", 2, isl},
      {"isl69260", 2, isl},
      {"raa229004", 2, isl},
      // isl68137's raa_dmpvr2_hv
      {"raa228000",
       1,
       {{VoltageIn, Direct(1, 0, 1)},
        {VoltageOut, Direct(2, 0, 2)},
        {CurrentIn, Direct(2, 0, 2)},
        {CurrentOut, Direct(1, 0, 1)},
        {Power, Direct(2, 0, -1)},
        {Temperature, Direct(1, 0, 0)}}},
      // adm1275 at the 100 V and 30 mV ranges with its default 1 mOhm shunt
      {"adm1272",
       1,
       {{VoltageIn, Direct(4062, 0, -2)},
        {VoltageOut, Direct(4062, 0, -2)},
        {CurrentOut, Direct(663, 20480, -1)},
        {Power, Direct(10535, 0, -3)},
        {Temperature, Direct(42, 31871, -1)}}},
      {"max34451",
       21,
       {{VoltageIn, Direct(1, 0, 3)},
        {VoltageOut, Direct(1, 0, 3)},
        {CurrentIn, Direct(1, 0, 2)},
        {CurrentOut, Direct(1, 0, 2)},
        {Temperature, Direct(1, 0, 2)}}},
      {"max31785", 23, {{VoltageOut, Direct(1, 0, 0)}, {Temperature, Direct(1, 0, 2)}, {Fan, Direct(1, 0, 0)}}},
  };
  for (const Expected& e : expected) {
    const std::optional<DeviceDescription> d = Shipped(e.model);
    ASSERT_TRUE(d.has_value()) << e.model;
    EXPECT_EQ(d->pages, e.pages) << e.model;
    EXPECT_FALSE(d->pec) << e.model;
    for (const SensorClass sensor : {VoltageIn, VoltageOut, CurrentIn, CurrentOut, Power, Temperature, Fan}) {
      const auto it = e.formats.find(sensor);
      const SensorFormat want = it == e.formats.end() ? SensorFormat{} : it->second;
      EXPECT_EQ(d->FormatOf(sensor), want) << e.model << " " << SensorClassName(sensor);
    }
  }
}

TEST(QemuModels, WordsDecodeAsTheKernelDecodesThem) {
  struct Case {
    const char* model;
    SensorClass sensor;
    std::uint16_t word;
  };
  using enum SensorClass;
  const Case cases[] = {
      {"isl69260", VoltageIn, 1210}, {"isl69260", CurrentOut, 0xFF85},  {"isl69260", Temperature, 0x8000},
      {"raa228000", Power, 0x7FFF},  {"raa228000", CurrentIn, 250},     {"adm1272", CurrentOut, 2048},
      {"adm1272", CurrentOut, 0},    {"adm1272", CurrentOut, 3345},     {"adm1272", Temperature, 0},
      {"adm1272", Power, 0x0FFF},    {"max34451", Temperature, 0x8000}, {"max31785", Fan, 0xFFFF},
  };
  for (const Case& c : cases) {
    const std::optional<DeviceDescription> d = Shipped(c.model);
    ASSERT_TRUE(d.has_value()) << c.model;
    const SensorFormat& f = d->FormatOf(c.sensor);
    ASSERT_EQ(f.kind, SensorFormat::Kind::Direct) << c.model;
    const std::optional<double> value = DecodeSensorWord(f, c.word);
    ASSERT_TRUE(value.has_value()) << c.model << " " << c.word;
    const double step = std::pow(10.0, -f.direct.r) / std::abs(f.direct.m);
    EXPECT_NEAR(*value, KernelDirect(f.direct.m, f.direct.b, f.direct.r, c.word), step * 1e-6)
        << c.model << " " << SensorClassName(c.sensor) << " " << c.word;
  }
}

TEST(QemuModels, RegistersTheModelsLackAreNeverRead) {
  // What would crash QEMU 7.2 (the adm1272's MFR_LOCATION) or leave bytes
  // behind for the next read (texts the Maxim models answer with a byte or
  // eight, the max31785's two-byte STATUS_FANS_1_2), and what the models do
  // not have at all.
  const std::map<std::string, std::vector<std::uint8_t>> lacked = {
      {"adm1272", {pmbus::MFR_LOCATION, pmbus::MFR_DATE, pmbus::MFR_SERIAL, pmbus::READ_IIN, pmbus::READ_POUT}},
      {"isl69260", {pmbus::MFR_ID, pmbus::MFR_MODEL, pmbus::MFR_REVISION, pmbus::MFR_LOCATION, pmbus::READ_VCAP}},
      {"isl69259", {pmbus::MFR_ID, pmbus::MFR_LOCATION, pmbus::READ_FAN_SPEED_1}},
      {"raa229004", {pmbus::MFR_ID, pmbus::MFR_LOCATION, pmbus::TON_DELAY}},
      {"raa228000", {pmbus::MFR_ID, pmbus::MFR_LOCATION, pmbus::POWER_GOOD_ON}},
      {"max34451", {pmbus::MFR_ID, pmbus::MFR_MODEL, pmbus::MFR_LOCATION, pmbus::MFR_DATE, pmbus::READ_VIN}},
      {"max31785", {pmbus::MFR_ID, pmbus::MFR_REVISION, pmbus::MFR_SERIAL, pmbus::STATUS_FANS_1_2, pmbus::READ_IOUT}},
  };
  for (const auto& [model, codes] : lacked) {
    const std::optional<DeviceDescription> d = Shipped(model);
    ASSERT_TRUE(d.has_value()) << model;
    for (const std::uint8_t code : codes) EXPECT_TRUE(d->Lacks(code)) << model << " 0x" << std::hex << int{code};
    // The tool's own manufacturer-specific registers are none of theirs.
    EXPECT_TRUE(d->Lacks(pmbus::MFR_PART_NUMBER)) << model;
    // What the kernel driver reads the model by is kept.
    EXPECT_FALSE(d->Lacks(pmbus::READ_TEMPERATURE_1)) << model;
    EXPECT_FALSE(d->Lacks(pmbus::STATUS_WORD)) << model;
  }
  const std::optional<DeviceDescription> adm = Shipped("adm1272");
  ASSERT_TRUE(adm.has_value());
  EXPECT_TRUE(TextMatches(adm->match.mfrId, "ADI"));
  EXPECT_TRUE(TextMatches(adm->match.mfrModel, "ADM1272-A1"));
  EXPECT_FALSE(adm->Lacks(pmbus::MFR_ID));
  EXPECT_FALSE(adm->Lacks(pmbus::MFR_MODEL));
}
