// Device descriptions: the shipped files, the files refused, choosing a
// description for a device, and each simulated model read by its description.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "SimulatorPort.h"
#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "devices/DeviceFiles.h"
#include "formats/ReadingFormats.h"
#include "platform/HeadlessHost.h"
#include "registers/Pmbus.h"
#include "registers/Values.h"
#include "session/Cycles.h"
#include "session/ScriptSession.h"
#include "sim/SimModels.h"

namespace {

TEST(DeviceFiles, EveryShippedFileIsADescriptionOfItsOwnName) {
  const std::vector<ShippedFile> files = ShippedDeviceFiles();
  ASSERT_FALSE(files.empty());
  for (const ShippedFile& file : files) {
    std::string error;
    const std::optional<DeviceDescription> description = ParseDeviceDescription(file.text, error);
    ASSERT_TRUE(description.has_value()) << file.name << ": " << error;
    EXPECT_EQ(std::string(file.name), description->model + ".json");
  }
  EXPECT_EQ(ShippedDescriptions().size(), files.size());
}

TEST(DeviceFiles, TheBuiltInSupplysFileSaysWhatItDoesWithoutOne) {
  const std::vector<DeviceDescription> shipped = ShippedDescriptions();
  const auto file =
      std::find_if(shipped.begin(), shipped.end(), [](const DeviceDescription& d) { return d.model == BuiltInModel; });
  ASSERT_NE(file, shipped.end());
  const DeviceDescription& builtIn = BuiltInDescription();
  EXPECT_EQ(file->formats, builtIn.formats);
  EXPECT_EQ(file->lacks, builtIn.lacks) << "it has every register of the tool";
  EXPECT_EQ(file->pages, builtIn.pages);
  EXPECT_EQ(file->pec, builtIn.pec);
  EXPECT_EQ(file->vid, builtIn.vid);
}

TEST(DeviceFiles, AnotherModelLacksTheBuiltInSupplysOwnRegistersUnlessItNamesThem) {
  std::string error;
  const auto plain = ParseDeviceDescription(R"({"model": "x", "title": "X"})", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_TRUE(plain->Lacks(pmbus::MFR_OVP_SETTING));
  EXPECT_TRUE(plain->Lacks(pmbus::MFR_PART_NUMBER));
  EXPECT_FALSE(plain->Lacks(pmbus::READ_VOUT));
  const auto own =
      ParseDeviceDescription(R"({"model": "x", "title": "X", "mfr_registers": ["MFR_OVP_SETTING"]})", error);
  ASSERT_TRUE(own) << error;
  EXPECT_FALSE(own->Lacks(pmbus::MFR_OVP_SETTING));
  EXPECT_TRUE(own->Lacks(pmbus::MFR_PART_NUMBER));
}

TEST(DeviceFiles, ReadsEveryField) {
  std::string error;
  const auto d = ParseDeviceDescription(R"({
    "model": "vr-9", "title": "A regulator",
    "match": {"mfr_id": "ACME", "mfr_model": "VR9*", "ic_device_id": "49d281"},
    "pages": 2, "rails": ["VDDCR", "VDDSOC"], "pec": true, "vid": "vr13",
    "formats": {"voltage_in": {"direct": {"m": 1, "b": -5, "R": 2}}, "temperature": "ieee754", "fan": "linear"},
    "lacks": ["READ_VCAP", "MFR_LOCATION"]})",
                                        error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->match.mfrId, "ACME");
  EXPECT_EQ(d->match.icDeviceId, "49D281");
  EXPECT_EQ(d->pages, 2);
  EXPECT_EQ(d->RailOf(1), "VDDSOC");
  EXPECT_EQ(d->RailOf(2), "");
  EXPECT_TRUE(d->pec);
  EXPECT_EQ(d->vid, VidTable::Vr13);
  EXPECT_EQ(d->FormatOf(SensorClass::VoltageIn), (SensorFormat{SensorFormat::Kind::Direct, {1, -5, 2}}));
  EXPECT_EQ(d->FormatOf(SensorClass::Temperature).kind, SensorFormat::Kind::Ieee);
  EXPECT_EQ(d->FormatOf(SensorClass::CurrentOut).kind, SensorFormat::Kind::Linear);
  EXPECT_TRUE(d->Lacks(pmbus::READ_VCAP));
  EXPECT_TRUE(d->Lacks(pmbus::MFR_LOCATION));
}

TEST(DeviceFiles, RefusesWhatIsNoDescriptionAndSaysWhy) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "syntax error"},
      {"[1]", "a JSON object"},
      {R"({"title": "X"})", "\"model\""},
      {R"({"model": "Has Caps", "title": "X"})", "\"model\""},
      {R"({"model": "x"})", "\"title\" is missing"},
      {R"({"model": "x", "title": "X", "colour": 1})", "\"colour\" is not a field"},
      {R"({"model": "x", "title": "X", "match": {}})", "at least one"},
      {R"({"model": "x", "title": "X", "match": {"mfr_id": "\u001b[2J"}})", "printable"},
      {R"({"model": "x", "title": "X", "match": {"ic_device_id": "4G"}})", "hexadecimal"},
      {R"({"model": "x", "title": "X", "pages": 0})", "\"pages\""},
      {R"({"model": "x", "title": "X", "pages": 33})", "\"pages\""},
      {R"({"model": "x", "title": "X", "rails": ["A", "B"]})", "one a page"},
      {R"({"model": "x", "title": "X", "formats": {"voltage": "linear"}})", "no class of sensor"},
      {R"({"model": "x", "title": "X", "formats": {"power": "direct"}})", "\"power\" is"},
      {R"({"model": "x", "title": "X", "formats": {"power": {"direct": {"m": 0, "b": 0, "R": 0}}}})", "m is not 0"},
      {R"({"model": "x", "title": "X", "formats": {"power": {"direct": {"m": 1, "b": 0}}}})", "all three"},
      {R"({"model": "x", "title": "X", "formats": {"power": {"direct": {"m": 1, "b": 0, "R": 99}}}})", "R is"},
      {R"({"model": "x", "title": "X", "formats": {"power": {"direct": {"m": 40000, "b": 0, "R": 0}}}})", "m is"},
      {R"({"model": "x", "title": "X", "vid": "vr99"})", "\"vid\""},
      {R"({"model": "x", "title": "X", "lacks": ["READ_NOTHING"]})", "none of the tool's registers"},
      {R"({"model": "x", "title": "X", "mfr_registers": ["READ_VOUT"]})", "manufacturer-specific"},
      {R"({"model": "x", "title": "X", "pec": "yes"})", "\"pec\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription(c.text, error).has_value()) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said: " << error;
  }
}

TEST(DeviceFiles, AUsersFileComesFirstAndReplacesAShippedModelOfItsName) {
  const std::string path = ::testing::TempDir() + "/qhs48.json";
  std::ofstream(path) << R"({"model": "qhs48", "title": "Mine", "pages": 1})";
  std::string error;
  const auto catalogue = LoadCatalogue({path}, error);
  ASSERT_TRUE(catalogue) << error;
  EXPECT_EQ(catalogue->front().title, "Mine");
  EXPECT_EQ(std::count_if(catalogue->begin(), catalogue->end(),
                          [](const DeviceDescription& d) { return d.model == "qhs48"; }),
            1);
  EXPECT_FALSE(LoadCatalogue({::testing::TempDir() + "/no-such-file.json"}, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  std::ofstream(path) << "{";
  EXPECT_FALSE(LoadCatalogue({path}, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(SensorWords, DecodeAndEncodeInEachFormat) {
  struct Case {
    SensorFormat format;
    std::uint16_t word;
    double value;
  };
  const Case cases[] = {
      {{}, 0xD3C0, 15.0},                                                                 // LINEAR11, exponent -6
      {{SensorFormat::Kind::Direct, {1326, 20480, -1}}, 3374, 10.0},                      // current with an offset
      {{SensorFormat::Kind::Direct, {42, 31871, -1}}, 3355, 40.0},                        // temperature with an offset
      {{SensorFormat::Kind::Direct, {1, 0, 2}}, static_cast<std::uint16_t>(-100), -1.0},  // negative words
      {{SensorFormat::Kind::Ieee, {}}, 0x4A00, 12.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> value = DecodeSensorWord(c.format, c.word);
    ASSERT_TRUE(value.has_value());
    const double step = c.format.kind == SensorFormat::Kind::Direct
                            ? std::pow(10.0, -c.format.direct.r) / std::abs(c.format.direct.m)
                            : 1.0 / 64;
    EXPECT_NEAR(*value, c.value, step) << c.word;
    const std::optional<std::uint16_t> word = EncodeSensorWord(c.format, *value);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(*DecodeSensorWord(c.format, *word), *value) << "round trip of " << c.word;
  }
  EXPECT_FALSE(EncodeSensorWord({SensorFormat::Kind::Direct, {4062, 0, -2}}, 1000.0)) << "beyond 16 bits";
  EXPECT_FALSE(DecodeSensorWord({SensorFormat::Kind::Ieee, {}}, 0x7C00)) << "infinity";
}

TEST(SensorWords, TheScreensFieldAndTheEditLineUseTheClassFormat) {
  const SensorFormat current{SensorFormat::Kind::Direct, {1326, 20480, -1}};
  const RegisterNumber number = DecodeRegisterValue(KIND_LINEAR11, 3374, {}, current);
  EXPECT_NEAR(number.real, 10.0, 0.001);
  const OperatorValue typed = ParseOperatorValue(KIND_LINEAR11, "10", "A", {}, current);
  ASSERT_TRUE(typed.valid);
  const EncodedValue encoded = EncodeRegisterValue(KIND_LINEAR11, typed, {}, current);
  EXPECT_EQ(encoded.raw, 3374);
  EXPECT_FALSE(ParseOperatorValue(KIND_LINEAR11, "100000", "A", {}, current).valid) << "beyond the direct word";
}

// The simulated models, each on its own bus and read whole by the tool.
class SimulatedModel : public ::testing::Test {
 protected:
  struct Read {
    std::string model;
    std::string why;
    std::vector<DevicePage> places;
    std::vector<Cycle> cycles;
  };
  void Start(const char* options, bool catalogue = true) {
    adapter = OpenSimulatorPort(monitor.Port, "models-sim", options);
    ASSERT_TRUE(adapter);
    monitor.FollowsVoutMode = true;
    monitor.GiveUpOnTrouble = true;
    if (catalogue) monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(ShippedDescriptions());
  }
  void TearDown() override { ClearPortResolvers(); }

  Read ReadAll(const char* options, std::uint8_t address, const std::string& model = {}) {
    Start(options);
    monitor.ModelAsked = model;
    Read read;
    read.places = DevicePages(monitor, {address}, std::nullopt, true);
    for (const DevicePage& place : read.places) {
      const std::optional<Cycle> cycle = ReadCycle(monitor, place);
      if (cycle) read.cycles.push_back(*cycle);
    }
    if (const Monitor::DeviceChoice* choice = ChosenDescription(monitor, address)) {
      read.model = choice->description->model;
      read.why = choice->why;
    }
    return read;
  }
  static std::map<std::string, std::string> Values(const Cycle& cycle) {
    std::map<std::string, std::string> values;
    for (const CycleReading& item : cycle) {
      values[RegisterTable[item.index].name] = PlainValue(RegisterTable[item.index], item.reading);
    }
    return values;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

TEST_F(SimulatedModel, EachIsRecognisedAndReadWithoutARefusal) {
  // Three models on one bus, each read whole by its own description.
  Start("supply=AA,supply=C0:qhs48,supply=60:qvr2");
  struct Case {
    std::uint8_t address;
    const char* model;
    std::size_t pages;
  };
  const Case cases[] = {{0xAA, "qps600", 1}, {0xC0, "qhs48", 1}, {0x60, "qvr2", 2}};
  for (const Case& c : cases) {
    const std::vector<DevicePage> places = DevicePages(monitor, {c.address}, std::nullopt, true);
    const Monitor::DeviceChoice* choice = ChosenDescription(monitor, c.address);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->description->model, c.model);
    EXPECT_EQ(choice->why, "MFR_ID and MFR_MODEL") << c.model;
    ASSERT_EQ(places.size(), c.pages) << c.model;
    for (const DevicePage& place : places) {
      const std::optional<Cycle> cycle = ReadCycle(monitor, place);
      ASSERT_TRUE(cycle) << c.model;
      for (const CycleReading& item : *cycle) {
        EXPECT_FALSE(ReadingFailed(item.reading)) << c.model << ": " << RegisterTable[item.index].name << " "
                                                  << PlainValue(RegisterTable[item.index], item.reading);
      }
    }
  }
}

TEST_F(SimulatedModel, AHotSwapControllersDirectWordsReadAsItsPlant) {
  const Read read = ReadAll("supply=C0:qhs48,frozen", 0xC0);
  ASSERT_EQ(read.cycles.size(), 1u);
  const auto values = Values(read.cycles[0]);
  EXPECT_NEAR(std::stod(values.at("Read Vin")), 48.0, 2.0);
  EXPECT_NEAR(std::stod(values.at("Read Vout")), 48.0, 0.5);
  EXPECT_NEAR(std::stod(values.at("Read Iout")), 10.0, 1.0);
  EXPECT_GT(std::stod(values.at("Read Temperature")), 20.0);
  EXPECT_LT(std::stod(values.at("Read Temperature")), 80.0);
  EXPECT_NEAR(std::stod(values.at("Vout OV Warn Limit")), 52.8, 0.05);
  EXPECT_EQ(values.count("Read Fan Speed 1"), 0u) << "a register the model lacks is not read at all";
  EXPECT_EQ(values.count("Vout Command"), 0u);
}

TEST_F(SimulatedModel, AMultiphaseRegulatorsVidRailsReadAsTheirVolts) {
  const Read read = ReadAll("supply=60:qvr2,frozen", 0x60);
  ASSERT_EQ(read.cycles.size(), 2u);
  EXPECT_NEAR(std::stod(Values(read.cycles[0]).at("Read Vout")), 1.2, 0.005);
  EXPECT_NEAR(std::stod(Values(read.cycles[1]).at("Read Vout")), 0.9, 0.005);
  EXPECT_NEAR(std::stod(Values(read.cycles[1]).at("Vout Command")), 0.9, 0.005);
}

TEST_F(SimulatedModel, AnUnknownDeviceIsReadAsTheBuiltInSupplyAndSaysSo) {
  // The hot-swap controller with no description of it: its words are taken
  // for LINEAR11, and the reading says why.
  Start("supply=C0:qhs48", false);
  monitor.DeviceAddress = 0xC0;
  EXPECT_EQ(DescriptionInForce(monitor).description->model, BuiltInModel);
  EXPECT_EQ(DescriptionInForce(monitor).why, "default");
  std::vector<DeviceDescription> builtInOnly = ShippedDescriptions();
  std::erase_if(builtInOnly, [](const DeviceDescription& d) { return d.model != BuiltInModel; });
  monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(builtInOnly);
  monitor.DevicesKnown.clear();
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches");
}

TEST_F(SimulatedModel, TheModelAskedForIsTakenWithoutReadingTheDevice) {
  const Read read = ReadAll("supply=C0:qhs48,frozen", 0xC0, "qhs48");
  EXPECT_EQ(read.model, "qhs48");
  EXPECT_EQ(read.why, "--model");
  const std::string sent = adapter->Transcript();
  const std::size_t first = sent.find("SC099");
  EXPECT_EQ(sent.find("SC099", first + 1), std::string::npos) << "MFR_ID read by the cycle alone: " << sent;
}

TEST_F(SimulatedModel, AnAbsentDeviceIsAskedAgainAtTheNextCycle) {
  Start("supply=AA");
  monitor.DeviceAddress = 0xB0;
  EXPECT_TRUE(DescriptionInForce(monitor).tentative);
  ReadCycle(monitor, {0xB0, std::nullopt, std::nullopt});
  EXPECT_EQ(ChosenDescription(monitor, 0xB0), nullptr) << "forgotten at the cycle's end";
}

}  // namespace
