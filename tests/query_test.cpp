// QUERY (0x1A) and COEFFICIENTS (0x30): the block write-block read process
// call on the adapter's text and its answers taken apart, then devices asked
// over the simulator: an unknown direct-format device read right, what it
// lacks never polled, a device that refuses QUERY asked once, a description's
// own entries asked nothing, and a limit written in the learnt coefficients.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "SimulatorPort.h"
#include "access/Devices.h"
#include "access/Polling.h"
#include "access/Writes.h"
#include "devices/DeviceFiles.h"
#include "formats/ReadingFormats.h"
#include "link/Transaction.h"
#include "platform/HeadlessHost.h"
#include "registers/Pmbus.h"
#include "registers/QueryAnswer.h"
#include "session/Cycles.h"
#include "session/ScriptSession.h"

namespace {

constexpr std::uint8_t Device = 0xC0;

Transaction Query(std::uint8_t command, bool pec = false) {
  const std::array<std::uint8_t, 1> asked{command};
  return Transaction::BlockProcessCall(Device, pmbus::QUERY, asked, 1).WithPec(pec);
}

Transaction Coefficients(std::uint8_t command, bool pec = false) {
  const std::array<std::uint8_t, 2> asked{command, static_cast<std::uint8_t>(CoefficientsFor::Reading)};
  return Transaction::BlockProcessCall(Device, pmbus::COEFFICIENTS, asked, CoefficientBytes).WithPec(pec);
}

TEST(BlockProcessCall, TheAdaptersTextAndWhatTheReplyCarries) {
  struct Case {
    const char* name;
    Transaction transaction;
    const char* text;
    std::size_t acknowledgements;
    std::size_t dataDigits;  // expected, PEC included
  };
  const Case cases[] = {
      {"QUERY", Query(pmbus::READ_VOUT), "SC01A018BSC100P", 5, 2},
      {"QUERY with PEC", Query(pmbus::READ_VOUT, true), "SC01A018BSC10001P", 5, 4},
      {"COEFFICIENTS", Coefficients(pmbus::READ_IOUT), "SC030028C01SC100P", 6, 10},
      {"COEFFICIENTS with PEC", Coefficients(pmbus::READ_IOUT, true), "SC030028C01SC10001P", 6, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.transaction.Text(), c.text) << c.name;
    EXPECT_EQ(c.transaction.Acknowledgements(), c.acknowledgements) << c.name;
    EXPECT_EQ(c.transaction.DataDigits(), c.dataDigits) << c.name;
    EXPECT_TRUE(c.transaction.IsBlockRead()) << c.name;
    EXPECT_EQ(c.transaction.Command(), c.transaction.Text()[4] == 'A' ? pmbus::QUERY : pmbus::COEFFICIENTS);
    // The count and the bytes asked about are data of the write: a refusal
    // of them is the command's, the read address its own.
    EXPECT_EQ(c.transaction.RoleOf(2), ByteRole::Count) << c.name;
    EXPECT_EQ(c.transaction.RoleOf(3), ByteRole::Data) << c.name;
    EXPECT_EQ(c.transaction.RoleOf(c.acknowledgements - 1), ByteRole::ReadAddress) << c.name;
  }
}

TEST(BlockProcessCall, AnAnswerIsExactlyTheBytesAskedForWithTheirPec) {
  // PECs over the whole transaction as on the wire: C0 1A 01 8B C1, the
  // count, the bytes (computed once with the CRC-8 of PacketErrorCode.h).
  struct Case {
    const char* name;
    Transaction transaction;
    const char* digits;
    BlockFault fault;
    std::vector<std::uint8_t> bytes;
  };
  const Transaction query = Query(pmbus::READ_VOUT);
  const Transaction queryPec = Query(pmbus::READ_VOUT, true);
  const Transaction coefficients = Coefficients(pmbus::READ_IOUT);
  const Case cases[] = {
      {"one byte", query, "A0", BlockFault::None, {0xA0}},
      {"nothing counted", query, "", BlockFault::Short, {}},
      {"two bytes for one", query, "A0A0", BlockFault::Long, {}},
      {"lower-case digits", query, "a0", BlockFault::NotDigits, {}},
      {"a lone digit", query, "A", BlockFault::NotDigits, {}},
      {"an escape", query, "\x1b[", BlockFault::NotDigits, {}},
      {"five bytes", coefficients, "40061027FF", BlockFault::None, {0x40, 0x06, 0x10, 0x27, 0xFF}},
      {"four of five", coefficients, "40061027", BlockFault::Short, {}},
      {"the idle bus's 255", coefficients, "", BlockFault::Long, {}},
      {"with its PEC",
       queryPec,
       "A0"
       "0F",
       BlockFault::None,
       {0xA0}},
      {"a wrong PEC",
       queryPec,
       "A0"
       "0E",
       BlockFault::Pec,
       {}},
      {"no PEC", queryPec, "A0", BlockFault::Pec, {}},
      {"nothing at all", queryPec, "", BlockFault::Pec, {}},
      {"not a block read", Transaction::ReadWord(Device, pmbus::READ_VOUT), "0030", BlockFault::NotDigits, {}},
  };
  for (const Case& c : cases) {
    std::string digits = c.digits;
    if (std::string_view(c.name) == "the idle bus's 255") digits.assign(2 * 255, 'F');
    const BlockAnswer answer = ParseBlockAnswer(c.transaction, digits);
    EXPECT_EQ(answer.fault, c.fault) << c.name;
    EXPECT_EQ(answer.bytes, c.bytes) << c.name;
  }
}

TEST(QueryAnswers, TheBitsOfQueryAndTheBytesOfCoefficients) {
  struct QueryCase {
    std::uint8_t byte;
    QueryAnswer answer;
  };
  using F = QueryAnswer::Format;
  const QueryCase queries[] = {
      {0x00, {false, false, false, F::Linear11}},  // not supported
      {0xE0, {true, true, true, F::Linear11}},     // a LINEAR11 limit
      {0xAC, {true, false, true, F::Direct}},      // a direct reading
      {0xC0, {true, true, false, F::Linear11}},    // written, never read
      {0xB4, {true, false, true, F::Vid}},         // a VID output voltage
      {0xBF, {true, false, true, F::NotNumeric}},  // reserved bits ignored
  };
  for (const QueryCase& q : queries) {
    EXPECT_EQ(QueryAnswer::Of(q.byte), q.answer) << int{q.byte};
    EXPECT_EQ(QueryAnswer::Of(q.answer.Byte()), q.answer) << int{q.byte};
  }
  EXPECT_FALSE(QueryAnswer::Of(0xC0).Readable()) << "write-only";
  EXPECT_FALSE(QueryAnswer::Of(0x2C).Readable()) << "readable but not supported";

  struct CoefficientCase {
    std::array<std::uint8_t, CoefficientBytes> bytes;
    std::optional<DirectCoefficients> coefficients;
  };
  const CoefficientCase coefficients[] = {
      {{0x40, 0x06, 0x10, 0x27, 0xFF}, DirectCoefficients{1600, 10000, -1}},
      {{0xFF, 0xFF, 0x00, 0x80, 0x7F}, DirectCoefficients{-1, -32768, 127}},
      {{0x01, 0x00, 0x00, 0x00, 0x80}, DirectCoefficients{1, 0, -128}},
      {{0x00, 0x00, 0x05, 0x00, 0x02}, std::nullopt},  // m = 0 decodes nothing
  };
  for (const CoefficientCase& c : coefficients) {
    EXPECT_EQ(CoefficientsOf(c.bytes), c.coefficients);
    if (c.coefficients) {
      EXPECT_EQ(BytesOfCoefficients(*c.coefficients), c.bytes);
    }
  }
}

TEST(QueryDescriptions, AFileSaysWhetherItsModelAnswersAndWhichClassesItGives) {
  std::string error;
  const auto asked = ParseDeviceDescription(R"({"model": "x", "title": "X", "query": true,
    "formats": {"temperature": {"direct": {"m": 50, "b": 30000, "R": -1}}, "fan": "linear"}})",
                                            error);
  ASSERT_TRUE(asked) << error;
  EXPECT_TRUE(asked->query);
  EXPECT_TRUE(asked->GivesFormatOf(SensorClass::Temperature));
  EXPECT_TRUE(asked->GivesFormatOf(SensorClass::Fan)) << "LINEAR11 said is LINEAR11 given";
  EXPECT_FALSE(asked->GivesFormatOf(SensorClass::CurrentOut));
  const auto plain = ParseDeviceDescription(R"({"model": "x", "title": "X"})", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_FALSE(plain->query);
  EXPECT_FALSE(ParseDeviceDescription(R"({"model": "x", "title": "X", "query": "yes"})", error));
  EXPECT_NE(error.find("\"query\" is true or false"), std::string::npos) << error;
  for (const DeviceDescription& shipped : ShippedDescriptions()) {
    EXPECT_FALSE(shipped.query) << shipped.model
                                << ": a shipped description asks nothing: its devices read as without QUERY";
  }
}

// Devices asked over the simulator, each read whole.
class QueriedDevice : public ::testing::Test {
 protected:
  void Start(const char* options, bool query = true) {
    adapter = OpenSimulatorPort(monitor.Port, "query-sim", options);
    ASSERT_TRUE(adapter);
    monitor.FollowsVoutMode = true;
    monitor.GiveUpOnTrouble = true;
    monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(ShippedDescriptions());
    monitor.Query = query;
    monitor.DeviceAddress = Device;
  }
  void TearDown() override { ClearPortResolvers(); }

  std::map<std::string, std::string> ReadValues() {
    std::map<std::string, std::string> values;
    const std::optional<Cycle> cycle = ReadCycle(monitor, {Device, std::nullopt, std::nullopt});
    EXPECT_TRUE(cycle);
    if (!cycle) return values;
    for (const CycleReading& item : *cycle) {
      values[RegisterTable[item.index].name] = PlainValue(RegisterTable[item.index], item.reading);
    }
    return values;
  }
  std::size_t Sent(std::string_view text) const {
    const std::string& sent = adapter->Transcript();
    std::size_t count = 0;
    for (std::size_t at = sent.find(text); at != std::string::npos; at = sent.find(text, at + 1)) ++count;
    return count;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

TEST_F(QueriedDevice, AnUnknownDirectDeviceReadsItsPlantsValuesAndItsLacksAreNotPolled) {
  // qhs24: a hot-swap controller no description names, in direct format
  // with coefficients of its own (no description has them).
  Start("supply=C0:qhs24,frozen");
  const auto values = ReadValues();
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches, QUERY");
  EXPECT_NEAR(std::stod(values.at("Read Vout")), 24.0, 0.05);
  EXPECT_NEAR(std::stod(values.at("Read Vin")), 24.0, 0.5);
  EXPECT_NEAR(std::stod(values.at("Read Iout")), 20.0, 1.0);
  EXPECT_GT(std::stod(values.at("Read Temperature")), 20.0);
  EXPECT_LT(std::stod(values.at("Read Temperature")), 80.0);
  // Limits are exact: the factory's, scaled to the 24 V / 20 A rail.
  EXPECT_NEAR(std::stod(values.at("Vout OV Warn Limit")), 26.4, 0.02);
  EXPECT_NEAR(std::stod(values.at("OT Fault Limit")), 100.0, 0.2);
  EXPECT_NEAR(std::stod(values.at("Iout OC Warn Limit")), 55.0 * 20 / 30, 0.07);
  // What QUERY said is not supported is never read: no refusal, no CML bit.
  EXPECT_EQ(values.count("Read Fan Speed 1"), 0u);
  EXPECT_EQ(values.count("Vout Command"), 0u);
  EXPECT_EQ(Sent("SC090SC1"), 0u) << "READ_FAN_SPEED_1 read";
  for (const auto& [name, value] : values) EXPECT_EQ(value.find("ERR"), std::string::npos) << name << " " << value;
  EXPECT_EQ(values.at("Status CML"), "00");
  // Asked once: QUERY of each register, COEFFICIENTS of each direct class.
  EXPECT_EQ(Sent("SC01A018BSC100P"), 1u) << "QUERY of READ_VOUT";
  EXPECT_EQ(Sent("SC0300288"), 1u) << "COEFFICIENTS of READ_VIN";
  ReadValues();
  EXPECT_EQ(Sent("SC01A018BSC100P"), 1u) << "asked again within a start-up";
}

TEST_F(QueriedDevice, WithoutQueryTheUnknownDeviceIsTheBuiltInSupplyAndIsAskedNothing) {
  Start("supply=C0:qhs24,frozen", false);
  const auto values = ReadValues();
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches");
  EXPECT_EQ(Sent("SC01A"), 0u);
  EXPECT_EQ(Sent("SC030"), 0u);
  EXPECT_GT(std::abs(std::stod(values.at("Read Vout")) - 24.0), 1.0) << "its words taken for something else";
  EXPECT_NE(values.at("Status CML"), "00") << "the registers it lacks were read";
}

TEST_F(QueriedDevice, QueryWithPecReadsTheSame) {
  Start("supply=C0:qhs24,frozen");
  monitor.Pec = true;
  const auto values = ReadValues();
  EXPECT_EQ(Sent("SC01A018BSC10001P"), 1u);
  EXPECT_NEAR(std::stod(values.at("Read Vout")), 24.0, 0.05);
  EXPECT_NEAR(std::stod(values.at("Iout OC Warn Limit")), 55.0 * 20 / 30, 0.07);
  EXPECT_EQ(values.count("Read Fan Speed 1"), 0u);
}

TEST_F(QueriedDevice, AnAnswerWithAWrongPecTeachesNothing) {
  // Every PEC the device sends is wrong: no answer is taken, so nothing is
  // learnt (and no reading is a value either).
  Start("supply=C0:qhs24,pec-corrupt=C0:1,frozen");
  monitor.Pec = true;
  const DeviceDescription& learnt = *DescriptionInForce(monitor).description;
  EXPECT_EQ(learnt.lacks, BuiltInDescription().lacks);
  EXPECT_EQ(learnt.formats, BuiltInDescription().formats);
  EXPECT_GT(Sent("SC01A"), 1u) << "a wrong PEC is no refusal: the others are still asked";
}

TEST_F(QueriedDevice, ADeviceThatRefusesQueryIsAskedOnceAStartUp) {
  Start("supply=C0:qhs24,no-query=C0,frozen");
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches, QUERY refused");
  EXPECT_EQ(DescriptionInForce(monitor).description->formats, BuiltInDescription().formats);
  ReadValues();
  ReadValues();
  EXPECT_EQ(Sent("SC01A"), 1u) << adapter->Transcript();
  EXPECT_EQ(Sent("SC030"), 0u);
  // The next start-up forgets it: asked once more.
  monitor.DevicesKnown.clear();
  DescriptionInForce(monitor);
  EXPECT_EQ(Sent("SC01A"), 2u);
}

TEST_F(QueriedDevice, AReplyLostStopsTheAsking) {
  // The adapter hangs on QUERY: its reply is given up, and nothing more is
  // asked until the next start-up (a reconnect).
  Start("supply=C0:qhs24,hang-cmd=1A,frozen");
  EXPECT_EQ(DescriptionInForce(monitor).why, "default: no description matches, QUERY");
  EXPECT_EQ(Sent("SC01A"), 1u) << adapter->Transcript();
  EXPECT_EQ(Sent("SC030"), 0u);
}

TEST_F(QueriedDevice, ADescriptionThatSaysQueryIsCompletedButWinsWhereItSpeaks) {
  // The model's file gives the temperature class and lacks READ_IIN; the
  // device is asked about the rest only.
  std::string error;
  const auto description = ParseDeviceDescription(R"({
    "model": "hs24", "title": "A 24 V hot-swap controller", "match": {"mfr_model": "QHS24*"}, "query": true,
    "formats": {"temperature": {"direct": {"m": 50, "b": 30000, "R": -1}}}, "lacks": ["READ_IIN"]})",
                                                  error);
  ASSERT_TRUE(description) << error;
  Start("supply=C0:qhs24,frozen", false);
  monitor.Catalogue = std::make_shared<const std::vector<DeviceDescription>>(std::vector{*description});
  const auto values = ReadValues();
  EXPECT_EQ(DescriptionInForce(monitor).description->model, "hs24");
  EXPECT_EQ(DescriptionInForce(monitor).why, "MFR_MODEL, QUERY");
  EXPECT_EQ(Sent("SC01A018D"), 0u) << "QUERY of READ_TEMPERATURE_1: the description gives its class";
  EXPECT_EQ(Sent("SC01A014F"), 0u) << "QUERY of OT_FAULT_LIMIT";
  EXPECT_EQ(Sent("SC01A0189"), 0u) << "QUERY of READ_IIN: the description lacks it";
  EXPECT_EQ(Sent("SC030028D"), 0u) << "COEFFICIENTS of the temperature";
  EXPECT_EQ(Sent("SC01A018B"), 1u) << "QUERY of READ_VOUT";
  EXPECT_NEAR(std::stod(values.at("Read Vout")), 24.0, 0.05);
  EXPECT_NEAR(std::stod(values.at("OT Fault Limit")), 100.0, 0.2);
  EXPECT_EQ(values.count("Read Fan Speed 1"), 0u);
}

TEST_F(QueriedDevice, ALimitIsWrittenInTheCoefficientsTheDeviceGave) {
  Start("supply=C0:qhs24,frozen");
  const RegisterEntry& limit = *DescriptionOf(pmbus::IOUT_OC_WARN_LIMIT);
  const WriteOutcome outcome = WriteLinear11(monitor, limit, "30");
  EXPECT_EQ(outcome.result, WriteResult::Written);
  // 30 A at m = 1600, b = 10000, R = -1: (1600 * 30 + 10000) / 10 = 5800 = 0x16A8.
  EXPECT_NE(outcome.sent.find("SC04AA816P"), std::string::npos) << outcome.sent;
  EXPECT_NEAR(std::stod(PlainValue(limit, PollEntry(monitor, limit))), 30.0, 0.07);
}

}  // namespace
