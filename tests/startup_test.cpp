// The whole program headless: start-up in its order, the main loop over
// console input, shutdown, and the start-up failures.
#include "app/Startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptedPort.h"
#include "app/Screen.h"
#include "app/ScreenView.h"
#include "app/Version.h"
#include "link/Link.h"
#include "platform/CommDevice.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "sim/InProcessAdapter.h"

namespace {

TEST(Startup, APortThatCannotBeOpenedShowsTheBoxAndEndsWithStatusOne) {
  HeadlessHost host({108, 41}, {80, 25});
  std::string box;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn) {
    for (int row = 0; row < 25; ++row) box += TheConsole().Text(row) + "\n";
    h.Enter();
  };
  // A name that stands for nothing on any system: /dev/no-such-port here, or
  // a file of that name in the current folder.
  EXPECT_EQ(RunMonitor("no-such-port here"), 1);
  EXPECT_NE(box.find("TORV ERROR"), std::string::npos);
  EXPECT_NE(box.find("Unable to open the COM-port"), std::string::npos);
  EXPECT_NE(box.find("(error code 2)"), std::string::npos);
  EXPECT_EQ(TheConsole().Text(0, 0, 38), " Opening serial port no-such-port here");
  EXPECT_EQ(TheConsole().Size().X, 80) << "no screen set-up";
  EXPECT_EQ(TheConsole().Title(), "");
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != "whole-program-sim") return std::nullopt;
      PortTarget target;
      target.device = adapter;
      return target;
    });
  }
  void TearDown() override {
    ClearPortResolvers();  // they refer to this fixture
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  std::shared_ptr<InProcessAdapter> adapter = std::make_shared<InProcessAdapter>();
  // The program's session, on the screen.
  ScreenView view;
  Monitor monitor{view};
};

TEST_F(WholeProgram, StartsUpInOrderPollsEveryRegisterAndEndsOnEscape) {
  int passes = 0;
  host.onPump = [&](HeadlessHost& h) {
    if (++passes == 140) h.Escape();
  };
  EXPECT_EQ(RunMonitor(monitor, "whole-program-sim"), 0);

  const std::string& sent = adapter->Transcript();
  EXPECT_EQ(sent.rfind("\nS1901PX5A\nG2J0ASAAD5SAB00P", 0), 0u) << sent.substr(0, 40);
  EXPECT_NE(sent.find("SAA8BSAB02P"), std::string::npos);
  const auto& console = TheConsole();
  EXPECT_EQ(console.Title(), ConsoleTitle);
  EXPECT_EQ(console.Text(2, 37 + 22, 8), "  12.000") << "Vout Command";
  EXPECT_EQ(console.Text(4, 1 + 22, 8), "      16") << "Vout Mode";
  for (const RegisterEntry& entry : RegisterTable) {
    if (entry.kind == 0) break;
    const bool polled = entry.kind != Writable(KIND_SEND_BYTE) && entry.kind != Writable(KIND_ALERT_RESPONSE) &&
                        entry.kind != Writable(KIND_DEVICE_ADDRESS);
    const std::string field = console.Text(static_cast<int>(entry.row), static_cast<int>(entry.column) + 21, 9);
    if (polled && entry.kind != KIND_ALERT_SIGNAL) {
      EXPECT_NE(field, std::string(9, ' ')) << entry.name << " shows a value";
      EXPECT_EQ(field.find("ERR"), std::string::npos) << entry.name;
    }
  }
  EXPECT_EQ(console.Text(console.Cursor().Y, 0, 3), "BYE");
  EXPECT_EQ(monitor.Port.Read(nullptr, 0), 6) << "the port is closed at shutdown";
}

TEST_F(WholeProgram, TheKeysOfTheLoopReachTheEditLineAndEnterWritesOnce) {
  int passes = 0;
  host.onPump = [&](HeadlessHost& h) {
    switch (++passes) {
      case 2: h.Click(40, 2); break;  // Vout Command
      case 3: h.Keys("12.5"); break;
      case 4: h.Enter(); break;
      case 140: h.Escape(); break;
    }
  };
  EXPECT_EQ(RunMonitor(monitor, "whole-program-sim"), 0);
  EXPECT_EQ(scripted::OperatorTransactions(adapter->Transcript()),
            (std::vector<std::string>{"\nS1901P", "SAA210032P"}));
  EXPECT_EQ(TheConsole().Text(2, 37 + 22, 8), "  12.500");
  EXPECT_EQ(TheConsole().Text(39, 14, 25), "             Vout Command");
}

TEST_F(WholeProgram, EscapeAtTheGreetingPromptSilencesTheLinkAndItsReleaseEndsTheLoop) {
  auto silent = std::make_shared<scripted::ScriptedDevice>();
  RegisterPortResolver([&](std::string_view name) -> std::optional<PortTarget> {
    if (name != "silent") return std::nullopt;
    return PortTarget{{}, silent, 0};
  });
  std::string prompt;
  int passes = 0;
  host.onPump = [&](HeadlessHost&) { ++passes; };
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn wake) {
    if (wake == WakeOn::InputOrPort) {
      h.Advance(timeout);
    } else {
      if (prompt.empty()) prompt = TheConsole().Text(RxLineRow, RxLineColumn, 12);
      h.Escape();
    }
  };
  const std::uint64_t start = host.TickMs();
  EXPECT_EQ(RunMonitor(monitor, "silent"), 0);
  EXPECT_EQ(prompt, "RX=Timeout 1");
  EXPECT_EQ(silent->Written(), "\nS1901PX5A\n") << "nothing is sent once the link is silenced";
  EXPECT_EQ(host.TickMs() - start, 2000u) << "one second of drain, one of waiting for the greeting";
  EXPECT_TRUE(monitor.link.Silenced);
  EXPECT_EQ(TheConsole().Text(TheConsole().Cursor().Y, 0, 3), "BYE");
}

}  // namespace
