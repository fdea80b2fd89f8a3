// Typed values at the limits of each writable format, and just outside them:
// parsed, encoded and written to the simulator, polled back, and shown on the
// screen, in CSV and in JSON, which must agree with each other and with what
// was typed. Values just outside a limit never reach the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "access/Polling.h"
#include "access/Writes.h"
#include "formats/ReadingFormats.h"
#include "formats/ValueFields.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "screen/ScreenView.h"
#include "session/AdapterStartup.h"
#include "sim/InProcessAdapter.h"

namespace {

constexpr const char* PortName = "typed-value-sim";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The "value" member of the one register in a JSON reading, quotes removed.
std::string JsonValue(const std::string& json) {
  const std::string key = "\"value\":";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  std::string value = json.substr(at + key.size(), json.find(",\"raw\"", at) - at - key.size());
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

double Number(const std::string& text, bool hexadecimal) {
  return hexadecimal ? static_cast<double>(std::strtol(text.c_str(), nullptr, 16)) : std::strtod(text.c_str(), nullptr);
}

class TypedValue : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != PortName) return std::nullopt;
      PortTarget target;
      target.device = adapter;
      return target;
    });
    ASSERT_FALSE(OpenAdapterPort(monitor.Port, PortName));
    ASSERT_FALSE(SetAdapterPortModes(monitor.Port));
  }
  void TearDown() override { ClearPortResolvers(); }

  HeadlessHost host{{108, 41}, {108, 41}};
  std::string error;
  std::shared_ptr<InProcessAdapter> adapter =
      std::make_shared<InProcessAdapter>(*ParseSimOptions("fast,frozen", error));
  ScreenView view;
  Monitor monitor{view};
};

TEST_F(TypedValue, LimitsRoundTripAndAgreeOnScreenInCsvAndInJson) {
  struct Case {
    const char* entry;
    const char* typed;
    bool accepted;
    double resolution;  // what the encoding can hold of the typed value
  };
  const Case cases[] = {
      {"Misc Config", "0", true, 0},
      {"Misc Config", "FF", true, 0},
      {"Misc Config", "100", false, 0},
      {"Misc Config", "-1", false, 0},
      {"Power Good On", "0", true, 1 / 1024.0},
      {"Power Good On", "63.999", true, 1 / 1024.0},
      {"Power Good On", "64", false, 0},
      {"Power Good On", "-0.001", false, 0},
      {"Vout Trim", "-32", true, 1 / 1024.0},
      {"Vout Trim", "31.999", true, 1 / 1024.0},
      {"Vout Trim", "32", false, 0},
      {"Vout Trim", "-32.001", false, 0},
      // Typed text is read as single precision: 33554430 is the largest
      // magnitude below 2^25 it holds, 33554431 already reads as 2^25.
      {"Ton Delay", "0", true, 0},
      {"Ton Delay", "33554430", true, 33554432.0 / 512},
      {"Ton Delay", "-33554430", true, 33554432.0 / 512},
      {"Ton Delay", "33554432", false, 0},
      {"Ton Delay", "-33554432", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " = " + c.typed);
    const int index = EntryIndex(c.entry);
    ASSERT_NE(index, NoEntry);
    const RegisterEntry& entry = RegisterTable[static_cast<std::size_t>(index)];
    const bool hexadecimal = entry.facts.format == KIND_BYTE_HEX;

    adapter->ClearTranscript();
    const WriteOutcome outcome = CommitEdit(monitor, entry, c.typed);
    if (!c.accepted) {
      EXPECT_EQ(outcome.result, WriteResult::InvalidInput);
      EXPECT_EQ(adapter->Transcript(), "") << "nothing reaches the device";
      continue;
    }
    ASSERT_NE(adapter->Transcript(), "");
    EXPECT_FALSE(outcome.refused);

    const Reading reading = PollEntry(monitor, entry);
    ASSERT_EQ(reading.kind, Reading::Kind::Value);
    const std::string screen = Trimmed(ValueField(entry, reading).text);
    const Cycle cycle{{index, reading}};
    const std::string csv = PlainValue(entry, reading);
    const std::string json = JsonValue(JsonReading({}, monitor.DeviceAddress, cycle));
    const double typed = Number(c.typed, hexadecimal);
    const double shown = Number(screen, hexadecimal);
    EXPECT_EQ(csv, json) << "CSV and JSON give the same value";
    EXPECT_NEAR(Number(csv, hexadecimal), shown, hexadecimal ? 0 : 0.0005) << "screen " << screen << ", CSV " << csv;
    EXPECT_NEAR(Number(csv, hexadecimal), typed, c.resolution) << "what was typed, as the encoding holds it";
  }
}

}  // namespace
