// Device descriptions: the shipped files, the files refused, choosing a
// description for a device, and each simulated model read by its description.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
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
#include "serve/Exposition.h"
#include "session/Cycles.h"
#include "session/ScriptSession.h"
#include "sim/SimModels.h"

namespace {

// Parses the shipped texts one by one, so a broken file is reported by its name with the parser's
// message. The count at the end would show a file that ShippedDescriptions had dropped.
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

// The built-in supply is described twice, by its shipped file and by the description used when no
// file is chosen. The fields that decide how its words are read are compared, so a change to one
// has to be made in the other as well.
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

// Manufacturer-specific registers count as lacking by default, while standard ones such as
// READ_VOUT count as present. Naming one in "mfr_registers" lifts the default for that one alone:
// MFR_PART_NUMBER stays lacking beside the named MFR_OVP_SETTING.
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
  // Written as "49d281" in the file: the hexadecimal id is kept in capitals, whichever way it was
  // typed.
  EXPECT_EQ(d->match.icDeviceId, "49D281");
  EXPECT_EQ(d->pages, 2);
  EXPECT_EQ(d->RailOf(1), "VDDSOC");
  // Pages count from 0, so 2 is past the last of the two rails and gives an empty name rather than
  // an error.
  EXPECT_EQ(d->RailOf(2), "");
  EXPECT_TRUE(d->pec);
  EXPECT_EQ(d->vid, VidTable::Vr13);
  EXPECT_EQ(d->FormatOf(SensorClass::VoltageIn), (SensorFormat{SensorFormat::Kind::Direct, {1, -5, 2}}));
  EXPECT_EQ(d->FormatOf(SensorClass::Temperature).kind, SensorFormat::Kind::Ieee);
  // No format was given for this class, and a class left out falls back to linear.
  EXPECT_EQ(d->FormatOf(SensorClass::CurrentOut).kind, SensorFormat::Kind::Linear);
  EXPECT_TRUE(d->Lacks(pmbus::READ_VCAP));
  EXPECT_TRUE(d->Lacks(pmbus::MFR_LOCATION));
}

// A refusal is matched by a part of its message, enough to show that the right rule refused the
// text. The rest of the wording is free to change.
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
    // A fresh string for each text, so that an earlier message cannot satisfy the search.
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription(c.text, error).has_value()) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " said: " << error;
  }
}

// A description's own registers: each form read as its entry, in its
// class's units; the input and what --dump shows.
TEST(DeviceFiles, ReadsRegistersOfTheModelsOwn) {
  std::string error;
  const auto d = ParseDeviceDescription(R"({"model": "x", "title": "X", "input": "ac", "dump": "all",
    "mfr_registers": [
      "MFR_READ_ISHARE",
      {"name": "MFR_PEAK_VIN", "code": "0xD0", "class": "voltage_in"},
      {"name": "MFR_PEAK_VOUT", "code": "0xd9", "class": "voltage_out", "measurement": true},
      {"name": "MFR_VOUT_MIN", "code": 218, "format": "vout"},
      {"name": "MFR_PEAK_PIN", "code": "0xFD", "class": "power"},
      {"name": "MFR_FAN_TARGET", "code": "0xE0", "class": "fan"},
      {"name": "MFR_FLAGS", "code": "0xE1", "format": "byte"},
      {"name": "MFR_CONFIG", "code": "0xE2", "format": "word", "measurement": false},
      {"name": "MFR_BUILD", "code": "0xE3", "format": "block", "length": 31}]})",
                                        error);
  ASSERT_TRUE(d) << error;
  EXPECT_TRUE(d->acInput);
  EXPECT_FALSE(d->dumpsScreenOnly);
  struct Case {
    const char* name;
    std::uint8_t code;
    RegisterKind kind;
    const char* units;
    bool measurement;
  };
  // The expected entries stand in the order of the file, since they are compared by position.
  // "Vac" comes from the class voltage_in together with "input": "ac". MFR_PEAK_VOUT is the one
  // entry that asks to be a measurement; the others show that the default is not to be one.
  const Case cases[] = {
      {"MFR_PEAK_VIN", 0xD0, KIND_LINEAR11, "Vac", false},  // the built-in's 0xD0 is free: not named
      {"MFR_PEAK_VOUT", 0xD9, KIND_VOUT_UNSIGNED, "V", true}, {"MFR_VOUT_MIN", 0xDA, KIND_VOUT_UNSIGNED, "V", false},
      {"MFR_PEAK_PIN", 0xFD, KIND_LINEAR11, "W", false},      {"MFR_FAN_TARGET", 0xE0, KIND_LINEAR11, "RPM", false},
      {"MFR_FLAGS", 0xE1, KIND_BYTE_HEX, "Hex", false},       {"MFR_CONFIG", 0xE2, KIND_WORD_HEX, "Hex", false},
      {"MFR_BUILD", 0xE3, Block(31), "Txt", false},
  };
  // Has to be an ASSERT: the loop indexes cases by the position in own, and own[7] is used after
  // it.
  ASSERT_EQ(d->own.size(), std::size(cases));
  for (std::size_t i = 0; i < d->own.size(); ++i) {
    const OwnRegister& own = d->own[i];
    const Case& c = cases[i];
    EXPECT_EQ(own.name, c.name);
    EXPECT_EQ(own.code, c.code) << c.name;
    EXPECT_EQ(own.entry.kind, c.kind) << c.name << ": read-only, of its form";
    EXPECT_FALSE(own.entry.facts.writable) << c.name;
    EXPECT_EQ(own.entry.facts.command, c.code) << c.name;
    EXPECT_STREQ(own.entry.name, c.name);
    EXPECT_STREQ(own.entry.units, c.units);
    EXPECT_EQ(own.entry.column, 0u) << c.name << ": no screen cell";
    EXPECT_EQ(own.entry.pmbusName, "") << c.name << ": no lookup of the tool's registers finds it";
    EXPECT_EQ(own.entry.measure == Measure::Reading, c.measurement) << c.name;
  }
  EXPECT_EQ(d->own[0].sensor, SensorClass::VoltageIn);
  EXPECT_EQ(d->own[7].length, 31);
  EXPECT_FALSE(d->Lacks(pmbus::MFR_READ_ISHARE)) << "named";
  EXPECT_TRUE(d->Lacks(pmbus::MFR_OVP_SETTING)) << "the tool's register at 0xD0 is never read: the code is the model's";
  // The same register built again with the input given as not AC: the units follow the input, not
  // the register.
  EXPECT_STREQ(OwnRegisterEntry(d->own[0], false).units, "V") << "a DC input's voltage";

  const auto plain = ParseDeviceDescription(R"({"model": "x", "title": "X"})", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->acInput) << "DC unless said";
  EXPECT_FALSE(plain->dumpsScreenOnly);
  EXPECT_TRUE(plain->own.empty());
}

// Every refusal of an own register names the register (when it has a name)
// and the field.
TEST(DeviceFiles, RefusesABadRegisterOfTheModelsOwnByItsField) {
  struct Case {
    const char* entries;
    const char* says;
  };
  // Several cases sit just beyond what the test above accepts: the code 0xFE after 0xFD and the
  // length 32 after 31. The long name has 34 characters where 32 are allowed, and 300 does not fit
  // a byte. In the clash with the bare "MFR_OVP_SETTING" no code is written twice; the named
  // register brings its own code, 0xD0, with it.
  const Case cases[] = {
      {R"({"code": "0xD0", "format": "word"})", "\"name\" is 1 to 32"},
      {R"({"name": "mfr_lower", "code": "0xD0", "format": "word"})", "\"name\" is 1 to 32"},
      {R"({"name": "_X", "code": "0xD0", "format": "word"})", "\"name\" is 1 to 32"},
      {R"({"name": "MFR_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "code": "0xD0", "format": "word"})", "\"name\" is 1 to 32"},
      {R"({"name": "READ_VOUT", "code": "0xD0", "format": "word"})", "READ_VOUT: \"name\" is one of the tool's"},
      {R"({"name": "MFR_OVP_SETTING", "code": "0xD0", "format": "word"})", "is one of the tool's"},
      {R"({"name": "MFR_X", "format": "word"})", "MFR_X: \"code\" is a manufacturer-specific"},
      {R"({"name": "MFR_X", "code": "0x8B", "format": "word"})", "MFR_X: \"code\""},
      {R"({"name": "MFR_X", "code": "0xFE", "format": "word"})", "MFR_X: \"code\""},
      {R"({"name": "MFR_X", "code": "D0", "format": "word"})", "MFR_X: \"code\""},
      {R"({"name": "MFR_X", "code": 300, "format": "word"})", "MFR_X: \"code\""},
      {R"({"name": "MFR_X", "code": "0xD0"})", "MFR_X: either \"class\" or \"format\""},
      {R"({"name": "MFR_X", "code": "0xD0", "class": "power", "format": "word"})", "either \"class\" or"},
      {R"({"name": "MFR_X", "code": "0xD0", "class": "voltage"})", "MFR_X: \"class\" is voltage_in"},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "linear"})", "MFR_X: \"format\" is \"vout\""},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "block"})", "MFR_X: \"length\""},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "word", "length": 2})", "MFR_X: \"length\""},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "block", "length": 32})", "MFR_X: \"length\" is a whole"},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "block", "length": 4, "measurement": true})",
       "MFR_X: \"measurement\""},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "word", "measurement": 1})", "MFR_X: \"measurement\" is true"},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "word", "unit": "V"})", "\"unit\" is not a field"},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "word"}, {"name": "MFR_X", "code": "0xD1", "format": "word"})",
       "MFR_X is defined twice"},
      {R"({"name": "MFR_X", "code": "0xD0", "format": "word"}, {"name": "MFR_Y", "code": "0xD0", "format": "byte"})",
       "MFR_Y: the code 0xD0 is another entry's"},
      {R"("MFR_OVP_SETTING", {"name": "MFR_Y", "code": "0xD0", "format": "byte"})",
       "MFR_Y: the code 0xD0 is another entry's"},
      {R"(7)", "\"mfr_registers\" is a list"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"model": "x", "title": "X", "mfr_registers": [)") + c.entries + "]}";
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription(text, error).has_value()) << c.entries;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.entries << " said: " << error;
  }
  // Uses the same struct for faults outside the list: here the text goes into the top level of the
  // description.
  const Case fields[] = {
      {R"("input": "230V")", "\"input\" is \"ac\" or \"dc\""},
      {R"("dump": "everything")", "\"dump\" is \"screen\" or \"all\""},
  };
  for (const Case& c : fields) {
    const std::string text = std::string(R"({"model": "x", "title": "X", )") + c.entries + "}";
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription(text, error).has_value()) << c.entries;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.entries << " said: " << error;
  }
}

// The built-in supply's file and the description taken without one: an AC
// input, a dump of the screen's registers alone; every other shipped model
// shows more.
TEST(DeviceFiles, OnlyTheBuiltInSupplyDumpsTheScreensRegistersAlone) {
  EXPECT_TRUE(BuiltInDescription().acInput);
  EXPECT_TRUE(BuiltInDescription().dumpsScreenOnly);
  for (const DeviceDescription& d : ShippedDescriptions()) {
    // An equality, so it fails both when another model dumps the screen's registers alone and when
    // the built-in supply does not.
    EXPECT_EQ(d.dumpsScreenOnly, d.model == BuiltInModel) << d.model;
    if (d.model == BuiltInModel) {
      EXPECT_TRUE(d.acInput);
    }
  }
}

// One path is used for three states of the file: a good description, a different file that is
// missing, and the same file overwritten with broken JSON. The error is expected to name the path
// in the last case, so that a user with several files knows which one to mend.
TEST(DeviceFiles, AUsersFileComesFirstAndReplacesAShippedModelOfItsName) {
  const std::string path = ::testing::TempDir() + "/qhs48.json";
  // The stream is a temporary and is destroyed at the end of the statement, which closes the file
  // and puts the text on disk before LoadCatalogue reads it.
  std::ofstream(path) << R"({"model": "qhs48", "title": "Mine", "pages": 1})";
  std::string error;
  const auto catalogue = LoadCatalogue({path}, error);
  ASSERT_TRUE(catalogue) << error;
  EXPECT_EQ(catalogue->front().title, "Mine");
  // The user's file must take the shipped model's place and not merely stand before it, so the
  // name may occur once.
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
  // LINEAR11: the top five bits of 0xD3C0 are -6 and the rest is 960, and 960 / 64 is 15. A direct
  // word gives (word * 10^-R - b) / m: (33740 - 20480) / 1326 is 10, and (33550 - 31871) / 42 is
  // 39.98, within one step of 40. The word for -100 has to be taken as signed, or it would read as
  // 65436. In half precision 0x4A00 is 1.5 * 8, which is 12.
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
    // The value of one count of the word, used as the tolerance. For m = 1326 and R = -1 it is 10
    // / 1326, about 0.0075; for m = 42 it is about 0.24. The absolute value keeps the tolerance
    // positive for a negative m.
    const double step = c.format.kind == SensorFormat::Kind::Direct
                            ? std::pow(10.0, -c.format.direct.r) / std::abs(c.format.direct.m)
                            : 1.0 / 64;
    EXPECT_NEAR(*value, c.value, step) << c.word;
    const std::optional<std::uint16_t> word = EncodeSensorWord(c.format, *value);
    ASSERT_TRUE(word.has_value());
    // The values are compared and not the words, because LINEAR11 can write one value in several
    // ways: 960 / 64 and 480 / 32 are both 15.
    EXPECT_EQ(*DecodeSensorWord(c.format, *word), *value) << "round trip of " << c.word;
  }
  // 1000 * 4062 * 10^-2 is 40620, above the 32767 a signed word can hold, so nothing is returned
  // rather than a wrapped word.
  EXPECT_FALSE(EncodeSensorWord({SensorFormat::Kind::Direct, {4062, 0, -2}}, 1000.0)) << "beyond 16 bits";
  EXPECT_FALSE(DecodeSensorWord({SensorFormat::Kind::Ieee, {}}, 0x7C00)) << "infinity";
}

// The kind passed in is KIND_LINEAR11, yet the direct format of the class decides. Typing 10 must
// give (10 * 1326 + 20480) / 10, which is 3374, the word that was decoded to 10 just before. The
// value 100000 would need a word of about 13 million, so it is refused when it is parsed, before
// there is anything to encode.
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
  // Opens the simulated bus and sets the monitor up for reading it. Without a catalogue the
  // monitor has no descriptions to choose from, which one test below needs. The catalogue has to
  // be in place before the first read of a device, because the choice made then is remembered in
  // the monitor.
  void Start(const char* options, bool catalogue = true) {
    adapter = OpenSimulatorPort(monitor.Port, "models-sim", options);
    ASSERT_TRUE(adapter);
    monitor.FollowsVoutMode = true;
    monitor.GiveUpOnTrouble = true;
    if (catalogue) monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(ShippedDescriptions());
  }
  // The port resolvers are shared by the whole program, so the one set up for this test is taken
  // out before the next test sets up its own.
  void TearDown() override { ClearPortResolvers(); }

  // The model asked for is set before the pages are looked up, so that it already holds for the
  // first contact with the device. A place whose cycle does not finish is left out of cycles, so
  // callers check the size before indexing. The model and the reason stay empty when no
  // description was chosen.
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
  // Indexes the table directly, so it is meant for cycles that hold table entries alone; one with
  // a model's own registers goes through Named. A register that was not read has no key: count
  // gives 0 for it, and at throws.
  static std::map<std::string, std::string> Values(const Cycle& cycle) {
    std::map<std::string, std::string> values;
    for (const CycleReading& item : cycle) {
      values[RegisterTable[item.index].name] = PlainValue(RegisterTable[item.index], item.reading);
    }
    return values;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  // Must stay above the monitor, which is constructed from it.
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

// With the three supplies on one bus, a choice made for one address must not carry over to the
// next. The regulator at 0x60 is expected with two pages and the other two with one.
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
        // One refused register fails the test, so a description has to list under "lacks" whatever
        // its simulated model does not answer. The message gives the register and what it showed.
        EXPECT_FALSE(ReadingFailed(item.reading)) << c.model << ": " << RegisterTable[item.index].name << " "
                                                  << PlainValue(RegisterTable[item.index], item.reading);
      }
    }
  }
}

TEST_F(SimulatedModel, AHotSwapControllersDirectWordsReadAsItsPlant) {
  // This model's words are in the direct format, so values near those of the plant show that the
  // coefficients of its description were used. Taken as LINEAR11, the same words would give other
  // numbers.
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

// The two rails are set to different voltages, 1.2 and 0.9, so a cycle that read the wrong page
// would be noticed. The size is asserted first because both cycles are indexed.
TEST_F(SimulatedModel, AMultiphaseRegulatorsVidRailsReadAsTheirVolts) {
  const Read read = ReadAll("supply=60:qvr2,frozen", 0x60);
  ASSERT_EQ(read.cycles.size(), 2u);
  EXPECT_NEAR(std::stod(Values(read.cycles[0]).at("Read Vout")), 1.2, 0.005);
  EXPECT_NEAR(std::stod(Values(read.cycles[1]).at("Read Vout")), 0.9, 0.005);
  EXPECT_NEAR(std::stod(Values(read.cycles[1]).at("Vout Command")), 0.9, 0.005);
}

// The same device is judged twice. With no catalogue the reason is plainly "default"; with a
// catalogue that was searched in vain the reason says that nothing matched. The built-in model is
// in force both times.
TEST_F(SimulatedModel, AnUnknownDeviceIsReadAsTheBuiltInSupplyAndSaysSo) {
  // The hot-swap controller with no description of it: its words are taken
  // for LINEAR11, and the reading says why.
  Start("supply=C0:qhs48", false);
  monitor.DeviceAddress = 0xC0;
  EXPECT_EQ(DescriptionInForce(monitor).description->model, BuiltInModel);
  EXPECT_EQ(DescriptionInForce(monitor).why, "default");
  std::vector<DeviceDescription> builtInOnly = ShippedDescriptions();
  // Leaves a catalogue that is not empty but holds nothing for the hot-swap controller.
  std::erase_if(builtInOnly, [](const DeviceDescription& d) { return d.model != BuiltInModel; });
  monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(builtInOnly);
  // The first choice is remembered by address. Without forgetting it here, the earlier reason
  // would come back and the new catalogue would not be consulted.
  monitor.DevicesKnown.clear();
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches");
}

TEST_F(SimulatedModel, TheModelAskedForIsTakenWithoutReadingTheDevice) {
  const Read read = ReadAll("supply=C0:qhs48,frozen", 0xC0, "qhs48");
  EXPECT_EQ(read.model, "qhs48");
  EXPECT_EQ(read.why, "--model");
  // "SC099" is command 0x99, MFR_ID, sent to address C0. Recognising the device would read it once
  // and the cycle once more, so a second occurrence means that the model asked for was not simply
  // taken.
  const std::string sent = adapter->Transcript();
  const std::size_t first = sent.find("SC099");
  EXPECT_EQ(sent.find("SC099", first + 1), std::string::npos) << "MFR_ID read by the cycle alone: " << sent;
}

// The entry and reading of a cycle's register, by its label or the name
// its model gives it; null when the cycle lacks it.
const CycleReading* Named(const Cycle& cycle, const DeviceDescription& description, std::string_view name) {
  for (const CycleReading& item : cycle) {
    const RegisterEntry* entry = EntryAt(item.index, &description);
    if (entry != nullptr && std::string_view(entry->name) == name) return &item;
  }
  return nullptr;
}

// Follows one whole cycle of the hot-swap controller through its values, the order of its entries
// and the two views made from it, so that an own register is seen to be treated like one of the
// table from the read to the output.
TEST_F(SimulatedModel, AHotSwapControllersOwnRegistersAreReadInItsClassesAfterTheTable) {
  Start("supply=C0:qhs48,frozen");
  const DevicePage place{0xC0, std::nullopt, std::nullopt};
  // CycleExtras::Dumped asks for the registers beyond the table as well; the own registers checked
  // below come from there.
  const std::optional<Cycle> cycle = ReadCycle(monitor, place, {}, CycleScope::All, {}, CycleExtras::Dumped);
  ASSERT_TRUE(cycle);
  const DeviceDescription& qhs48 = *ChosenDescription(monitor, 0xC0)->description;
  ASSERT_EQ(qhs48.model, "qhs48");
  struct Case {
    const char* name;
    double value;
    double within;
  };
  // The peaks as the plant has them: its readings at the start, frozen.
  const Case cases[] = {
      {"MFR_PEAK_IOUT", 10.0, 1.0},        {"MFR_PEAK_VIN", 48.0, 2.0}, {"MFR_PEAK_VOUT", 48.0, 0.5},
      {"MFR_PEAK_TEMPERATURE", 43.5, 1.0}, {"Read Pin", 500.0, 60.0},
  };
  for (const Case& c : cases) {
    const CycleReading* item = Named(*cycle, qhs48, c.name);
    ASSERT_NE(item, nullptr) << c.name;
    ASSERT_FALSE(ReadingFailed(item->reading)) << c.name;
    EXPECT_NEAR(std::stod(PlainValue(*EntryAt(item->index, &qhs48), item->reading)), c.value, c.within) << c.name;
  }
  const CycleReading* config = Named(*cycle, qhs48, "MFR_PMON_CONFIG");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(PlainValue(*EntryAt(config->index, &qhs48), config->reading), "3F35");
  const CycleReading* firmware = Named(*cycle, qhs48, "MFR_FIRMWARE");
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->reading.text, "QHS-FW 2.4.1");
  EXPECT_EQ(Named(*cycle, qhs48, "Read Iin"), nullptr) << "the model lacks READ_IIN";
  // The table's pass first, then the registers with no cell, then its own.
  std::size_t firstBeyond = cycle->size();
  // firstBeyond starts at the size of the cycle, which stands for "none found yet", and is set
  // once, at the first index outside the table. From there on the indexes must rise, which puts
  // the extra registers before the model's own ones.
  for (std::size_t i = 0; i < cycle->size(); ++i) {
    if ((*cycle)[i].index >= RegisterCount && firstBeyond == cycle->size()) firstBeyond = i;
    if (i > firstBeyond) {
      EXPECT_GT((*cycle)[i].index, (*cycle)[i - 1].index);
    }
  }
  EXPECT_LT(firstBeyond, cycle->size());
  // The own registers are numbered from OwnIndexBase in the order of the description, so + 5 is
  // the last of six.
  EXPECT_EQ(cycle->back().index, OwnIndexBase + 5);

  // The views: every unit the device's, the text shown.
  const std::string table = TableReading(*cycle, &qhs48);
  // The patterns are tied to whole lines by matching the line breaks themselves, so a unit or a
  // raw word that runs on would fail. The last column is the raw word in hexadecimal; for
  // MFR_PMON_CONFIG, a hexadecimal register, it equals the value.
  for (const char* line : {"Read Vin +4[0-9.]+  V +[0-9A-F]{4}", "Read Pin +[0-9.]+  W +[0-9A-F]{4}",
                           "MFR_PEAK_VOUT +4[0-9.]+  V +[0-9A-F]{4}", "MFR_PEAK_VIN +4[0-9.]+  V +[0-9A-F]{4}",
                           "MFR_PEAK_TEMPERATURE +[0-9.]+  C +[0-9A-F]{4}", "MFR_PMON_CONFIG +3F35  Hex +3F35",
                           "MFR_FIRMWARE +QHS-FW 2.4.1  Txt +[0-9A-F]+"}) {
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("(^|\n)") + line + "\n"))) << line << "\n" << table;
  }
  DeviceModelText model{qhs48.model, "MFR_ID and MFR_MODEL", "", "", &qhs48};
  const std::string json = JsonReading({}, 0xC0, *cycle, std::nullopt, &model);
  // JSON gives the command in decimal: 136 is 0x88, READ_VIN, 221 is 0xDD and 223 is 0xDF. The
  // input voltage is in "V" and not "Vac", because this model has a DC input.
  EXPECT_NE(json.find(R"({"name":"Read Vin","command":136,"units":"V",)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"name":"MFR_PEAK_TEMPERATURE","command":221,"units":"C",)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"name":"MFR_FIRMWARE","command":223,"units":"Txt","value":"QHS-FW 2.4.1",)"),
            std::string::npos)
      << json;
}

TEST_F(SimulatedModel, TheBuiltInSupplysDumpReadsTheScreensRegistersAlone) {
  Start("supply=AA,frozen");
  const std::optional<Cycle> cycle =
      ReadCycle(monitor, {0xAA, std::nullopt, std::nullopt}, {}, CycleScope::All, {}, CycleExtras::Dumped);
  ASSERT_TRUE(cycle);
  for (const CycleReading& item : *cycle) EXPECT_LT(item.index, RegisterCount);
  // Has to stand before the second cycle, while the transcript holds the dump alone: no read of
  // command 0xEE was sent to the supply.
  EXPECT_EQ(adapter->Transcript().find("SAAEE"), std::string::npos);
  const std::optional<Cycle> served =
      ReadCycle(monitor, {0xAA, std::nullopt, std::nullopt}, {}, CycleScope::All, {}, CycleExtras::Served);
  ASSERT_TRUE(served);
  std::vector<int> beyond;
  for (const CycleReading& item : *served) {
    if (item.index >= RegisterCount) beyond.push_back(item.index);
  }
  // Compared as a whole list, so a fourth extra register or another order would fail too.
  EXPECT_EQ(beyond, (std::vector<int>{ExtraIndexBase, ExtraIndexBase + 1, ExtraIndexBase + 2}))
      << "the exporter's: input current and power, output power";
}

// Between whole cycles, only the measurements among a model's own registers
// are read again; the others are the last whole cycle's.
TEST_F(SimulatedModel, AModelsOwnSettingsAreReadWithTheTablesAndItsMeasurementsEveryPass) {
  Start("supply=C0:qhs48,frozen");
  RefreshPlan::Clock::time_point now{};
  RefreshPlan plan([&] { return now; });
  const DevicePage place{0xC0, std::nullopt, std::nullopt};
  ASSERT_TRUE(ReadPlannedCycle(monitor, place, plan, {}, CycleExtras::Dumped));
  const std::string whole = adapter->Transcript();
  now += std::chrono::seconds(5);
  const std::optional<Cycle> next = ReadPlannedCycle(monitor, place, plan, {}, CycleExtras::Dumped);
  ASSERT_TRUE(next);
  // The transcript is not cleared in between, so it still begins with the first cycle; cutting off
  // that length leaves what the second one sent.
  const std::string measurements = adapter->Transcript().substr(whole.size());
  EXPECT_NE(measurements.find("SC0DA"), std::string::npos) << "the peak current is a measurement";
  // The settings are looked for in both parts. Finding them in the whole cycle shows that the
  // search text is right, without which their absence from the second part would prove little.
  for (const char* setting : {"SC0DB", "SC0DC", "SC0DE", "SC0DF"}) {
    EXPECT_NE(whole.find(setting), std::string::npos) << setting;
    EXPECT_EQ(measurements.find(setting), std::string::npos) << setting << " read between whole cycles";
  }
  const DeviceDescription& qhs48 = *ChosenDescription(monitor, 0xC0)->description;
  ASSERT_NE(Named(*next, qhs48, "MFR_FIRMWARE"), nullptr) << "kept from the whole cycle";
  EXPECT_EQ(Named(*next, qhs48, "MFR_FIRMWARE")->reading.text, "QHS-FW 2.4.1");
}

// A model's own text, as a hostile device might send it, reaches no view
// raw: a control byte or C1 code is its code page 437 glyph in every format.
TEST(OwnRegisterViews, ADevicesTextIsShownSafely) {
  std::string error;
  const std::optional<DeviceDescription> d = ParseDeviceDescription(
      R"({"model": "x", "title": "X", "mfr_registers": [{"name": "MFR_FW", "code": "0xE0", "format": "block",
        "length": 16}]})",
      error);
  ASSERT_TRUE(d) << error;
  Reading text;
  text.kind = Reading::Kind::Text;
  // The literal is split after \x9b because a hexadecimal escape takes in as many digits as
  // follow: joined, the "1" would become part of it. The comma and the quotes are there for the
  // CSV row, which has to quote the cell.
  text.text =
      "\x1b[2J\x9b"
      "1m\x07,\"x\"";
  // OwnIndexBase is the first register of the description. The views find its name through that
  // description, so they are all handed it.
  const Cycle cycle{{OwnIndexBase, text}};
  DeviceModelText model{"x", "--model", "", "", &*d};
  const std::string shown[] = {TableReading(cycle, &*d), JsonReading({}, 0xAA, cycle, std::nullopt, &model),
                               CsvRow({}, {}, cycle, false, {}, nullptr, &model, true)};
  for (const std::string& out : shown) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    // The searches are for raw bytes, and a glyph written in UTF-8 does not contain them here:
    // 0x1B becomes the arrow U+2190, bytes E2 86 90, and 0x9B the cent sign, bytes C2 A2.
    EXPECT_EQ(out.find("\x9b"), std::string::npos) << out;
    EXPECT_NE(out.find("MFR_FW"), std::string::npos) << out;
  }
  EXPECT_NE(shown[1].find("\"value\":\"\u2190[2J"), std::string::npos) << "the escape as its glyph: " << shown[1];
  EXPECT_NE(shown[2].find("\"MFR_FW=\u2190[2J"), std::string::npos) << "quoted, the escape as its glyph: " << shown[2];
}

// A register only the hot-swap controller has is refused by the other
// models, as a real device refuses a command it does not know.
TEST_F(SimulatedModel, AnotherModelRefusesTheHotSwapControllersOwnRegisters) {
  Start("supply=AA,supply=C0:qhs48,frozen");
  // Kept in a variable because FindModel gives a pointer into it; a temporary would be gone before
  // the loop.
  const auto catalogue = ShippedDescriptions();
  const DeviceDescription* qhs48 = FindModel(catalogue, "qhs48");
  ASSERT_NE(qhs48, nullptr);
  for (const OwnRegister& own : qhs48->own) {
    monitor.DeviceAddress = 0xAA;
    const Reading refused = PollEntry(monitor, own.entry);
    EXPECT_EQ(refused.kind, Reading::Kind::Failed) << own.name;
    // The failure must be at the command and not at the address: the supply is there and answers,
    // but does not know the code.
    EXPECT_EQ(refused.failure, ReadFailure::Command) << own.name;
    monitor.DeviceAddress = 0xC0;
    EXPECT_FALSE(ReadingFailed(PollEntry(monitor, own.entry))) << own.name;
  }
}

// Nothing is simulated at 0xB0, so the description taken for it is marked as tentative. Dropping
// that choice when the cycle ends lets a device that appears there later be recognised, instead of
// being read as the built-in supply from then on.
TEST_F(SimulatedModel, AnAbsentDeviceIsAskedAgainAtTheNextCycle) {
  Start("supply=AA");
  monitor.DeviceAddress = 0xB0;
  EXPECT_TRUE(DescriptionInForce(monitor).tentative);
  ReadCycle(monitor, {0xB0, std::nullopt, std::nullopt});
  EXPECT_EQ(ChosenDescription(monitor, 0xB0), nullptr) << "forgotten at the cycle's end";
}

}  // namespace
