// Every entry of the register table against the adapter's own engine (the
// simulator in this process), with every acknowledgement the device can
// refuse: the reply-length rule must come out at zero with nothing left
// unread, and the outcome (the reading, the write's outcome) must name the
// refused byte.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/Polling.h"
#include "access/Writes.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "registers/RegisterTable.h"
#include "session/AdapterStartup.h"
#include "sim/InProcessAdapter.h"

namespace {

constexpr const char* PortName = "every-entry-sim";

// The session's events without a screen; prompts go on past a wrong
// character (any key but 'c' and Escape) and are kept.
class Recorder : public MonitorEvents {
 public:
  void Transmitted(std::string_view) override {}
  void ReceiveStarted() override {}
  void Received(std::string_view) override {}
  std::int32_t Prompt(const LinkPrompt& prompt) override {
    prompts.push_back(prompt);
    return 'x';
  }
  void PortFailed(const PortFailure&) override { portFailed = true; }
  std::optional<std::int32_t> TakeKey() override { return std::nullopt; }
  void Idle(std::chrono::milliseconds timeout, bool port) override {
    CurrentHost().Wait(timeout, port ? WakeOn::InputOrPort : WakeOn::Input);
  }
  void Pause(std::chrono::microseconds duration) override { CurrentHost().Pause(duration); }
  std::int32_t SillyWait() override { return 'x'; }
  void WriteReported(const WriteOutcome& outcome) override { results.push_back(outcome.result); }
  void ReadingShown(const RegisterEntry&, const Reading&) override {}

  std::vector<LinkPrompt> prompts;
  std::vector<WriteResult> results;
  bool portFailed = false;
};

// Where the device refuses an acknowledgement, as a simulator option.
enum class Refused { Nothing, Address, Command, ReadAddress, Data };

std::string OptionsFor(Refused refused, std::uint8_t command) {
  char code[8];
  std::snprintf(code, sizeof code, "%.2X", command);
  switch (refused) {
    case Refused::Nothing: return "fast,frozen";
    case Refused::Address: return "fast,frozen,nodevice";
    case Refused::Command: return std::string("fast,frozen,nack-cmd=") + code;
    case Refused::ReadAddress: return "fast,frozen,nack-read";
    case Refused::Data: return "fast,frozen,nack-data";
  }
  return "fast";
}

const char* NameOf(Refused refused) {
  switch (refused) {
    case Refused::Nothing: return "nothing refused";
    case Refused::Address: return "address refused";
    case Refused::Command: return "command refused";
    case Refused::ReadAddress: return "read address refused";
    case Refused::Data: return "data refused";
  }
  return "";
}

// A value each writable format accepts (blocks: a text; commands: nothing typed).
const char* TypedFor(const RegisterFacts& facts) {
  if (facts.block) return "A";
  switch (facts.format) {
    case KIND_SEND_BYTE:
    case KIND_ALERT_RESPONSE: return "";
    default: return "1";
  }
}

class EveryEntry : public ::testing::Test {
 protected:
  void TearDown() override { ClearPortResolvers(); }

  // A fresh session on a fresh simulator with `refused` acknowledgements.
  void Start(Refused refused, std::uint8_t command) {
    ClearPortResolvers();
    std::string error;
    const std::optional<SimOptions> options = ParseSimOptions(OptionsFor(refused, command), error);
    ASSERT_TRUE(options) << error;
    adapter = std::make_shared<InProcessAdapter>(*options);
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != PortName) return std::nullopt;
      PortTarget target;
      target.device = adapter;
      return target;
    });
    view = std::make_unique<Recorder>();
    monitor = std::make_unique<Monitor>(*view);
    ASSERT_FALSE(OpenAdapterPort(monitor->Port, PortName));
    ASSERT_FALSE(SetAdapterPortModes(monitor->Port));
  }

  // The reply-length rule is back at zero and the adapter has nothing left to read.
  void ExpectAllRead() {
    EXPECT_EQ(monitor->link.Reply.Expected(), 0u);
    EXPECT_EQ(adapter->Pending(), 0u) << "characters left unread";
    EXPECT_FALSE(view->portFailed);
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  std::shared_ptr<InProcessAdapter> adapter;
  std::unique_ptr<Recorder> view;
  std::unique_ptr<Monitor> monitor;
};

TEST_F(EveryEntry, EveryReadEndsItsReplyAndNamesTheRefusedByte) {
  int reads = 0;
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    if (!IsPolled(entry.kind)) continue;
    ++reads;
    // The SMBALERT line is the adapter's own: no byte goes on the bus.
    const bool onTheBus = entry.facts.command.has_value();
    const std::vector<Refused> positions =
        onTheBus ? std::vector{Refused::Nothing, Refused::Address, Refused::Command, Refused::ReadAddress}
                 : std::vector{Refused::Nothing};
    for (const Refused refused : positions) {
      SCOPED_TRACE(std::string(entry.name) + ", " + NameOf(refused));
      Start(refused, entry.facts.command.value_or(0));
      const Reading reading = PollEntry(*monitor, entry);
      ExpectAllRead();
      EXPECT_TRUE(view->prompts.empty()) << "a reply of the expected length needs no prompt";
      EXPECT_EQ(reading.trouble, LinkTrouble::None);
      switch (refused) {
        case Refused::Nothing: EXPECT_NE(reading.kind, Reading::Kind::Failed); break;
        case Refused::Address:
          ASSERT_EQ(reading.kind, Reading::Kind::Failed);
          EXPECT_EQ(reading.failure, ReadFailure::Address);
          break;
        case Refused::Command:
          ASSERT_EQ(reading.kind, Reading::Kind::Failed);
          EXPECT_EQ(reading.failure, ReadFailure::Command);
          break;
        case Refused::ReadAddress:
          ASSERT_EQ(reading.kind, Reading::Kind::Failed);
          EXPECT_EQ(reading.failure, ReadFailure::ReadAddress);
          break;
        case Refused::Data: break;
      }
    }
  }
  EXPECT_EQ(reads, 58) << "every polled entry of the table";
}

TEST_F(EveryEntry, EveryWriteEndsItsReplyAndNamesTheRefusedByte) {
  int writes = 0;
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    if (!entry.facts.writable) continue;
    // The device address is set without a transaction; the alert response
    // is read from the SMBus alert response address, not from the device.
    const bool toTheDevice = entry.facts.command.has_value();
    const bool hasData = toTheDevice && entry.facts.format != KIND_SEND_BYTE;
    std::vector<Refused> positions{Refused::Nothing};
    if (toTheDevice) positions.insert(positions.end(), {Refused::Address, Refused::Command});
    if (hasData) positions.push_back(Refused::Data);
    for (const Refused refused : positions) {
      SCOPED_TRACE(std::string(entry.name) + ", " + NameOf(refused));
      Start(refused, entry.facts.command.value_or(0));
      const std::string typed = TypedFor(entry.facts);
      const WriteOutcome outcome = CommitEdit(*monitor, entry, typed);
      ++writes;
      EXPECT_TRUE(outcome.handled);
      ExpectAllRead();
      EXPECT_EQ(outcome.trouble, LinkTrouble::None);
      // The outcome names the refused byte, whether or not the edit line
      // shows it (some writes check only the first acknowledgement).
      const std::optional<RefusedByte> expected = refused == Refused::Address   ? RefusedByte::Address
                                                  : refused == Refused::Command ? RefusedByte::Command
                                                  : refused == Refused::Data    ? std::optional(RefusedByte::Data)
                                                                                : std::nullopt;
      if (entry.facts.format == KIND_ALERT_RESPONSE) {
        // No device pulls SMBALERT here: nobody acknowledges the alert
        // response address, and the edit line says None.
        EXPECT_EQ(outcome.refused, RefusedByte::Address);
        EXPECT_EQ(outcome.result, WriteResult::AlertUnanswered);
      } else {
        EXPECT_EQ(outcome.refused, expected);
      }
      bool errorShown = false;
      for (const WriteResult result : view->results) {
        errorShown = errorShown || result == WriteResult::Refused || result == WriteResult::NoSuchPage;
      }
      if (refused == Refused::Nothing) {
        EXPECT_FALSE(errorShown);
        EXPECT_TRUE(view->prompts.empty());
      }
    }
  }
  EXPECT_GT(writes, 0);
}

}  // namespace
