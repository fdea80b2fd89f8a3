// The whole program headless: start-up in its order, the main loop over
// console input, shutdown, and the start-up failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptedPort.h"
#include "link/Link.h"
#include "platform/CommDevice.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "screen/Screen.h"
#include "screen/ScreenLoop.h"
#include "screen/ScreenView.h"
#include "session/Version.h"
#include "sim/InProcessAdapter.h"

namespace {

// Each test runs RunMonitor to its end with a HeadlessHost in place of the real console and clock.
// The test acts from inside the run: onPump counts passes of the main loop, onWait is called when
// the program waits, and both can press keys, while onWait can also move time on. A callback must
// therefore bring the run to its end. Afterwards the assertions read what is left on the console
// and what the simulated device was sent. The fixture's resolver links a made-up port name to that
// device.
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
  // Row 0 still holds the opening message after the run; its 38 characters are the whole text with
  // the leading blank.
  EXPECT_EQ(TheConsole().Text(0, 0, 38), " Opening serial port no-such-port here");
  EXPECT_EQ(TheConsole().Size().X, 80) << "no screen set-up";
  EXPECT_EQ(TheConsole().Title(), "");
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The target shares ownership of the fixture's adapter, so the test can read the transcript
    // after the program has closed the port. Other names give nullopt and are left to other
    // resolvers.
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

  // Members are built from top to bottom and destroyed in reverse, so the host is there before the
  // view and the monitor and outlives both.
  HeadlessHost host{{108, 41}, {108, 41}};
  std::shared_ptr<InProcessAdapter> adapter = std::make_shared<InProcessAdapter>();
  // The program's session, on the screen.
  ScreenView view;
  Monitor monitor{view};
};

TEST_F(WholeProgram, StartsUpInOrderPollsEveryRegisterAndEndsOnEscape) {
  int passes = 0;
  host.onPump = [&](HeadlessHost& h) {
    // Pass 140 leaves time for every polled entry to be read at least once; with too few passes
    // the field checks below would find blanks.
    if (++passes == 140) h.Escape();
  };
  EXPECT_EQ(RunMonitor(monitor, "whole-program-sim"), 0);

  const std::string& sent = adapter->Transcript();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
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
    // Nine characters from offset 21 take in the blank before the value: for column 37 that is 58
    // to 66, where the Vout Command check above reads 59 to 66.
    const std::string field = console.Text(static_cast<int>(entry.row), static_cast<int>(entry.column) + 21, 9);
    if (polled && entry.kind != KIND_ALERT_SIGNAL) {
      EXPECT_NE(field, std::string(9, ' ')) << entry.name << " shows a value";
      EXPECT_EQ(field.find("ERR"), std::string::npos) << entry.name;
    }
  }
  EXPECT_EQ(console.Text(console.Cursor().Y, 0, 3), "BYE");
  EXPECT_EQ(monitor.Port.Read(nullptr, 0), 6) << "the port is closed at shutdown";
}

// The simulated adapter behind a plug: unplugged, every transfer fails as
// with a removed USB adapter and the port name opens nothing; plugged in
// again, the name opens a fresh adapter.
class Plug {
 public:
  class Device : public InProcessAdapter {
   public:
    DWORD Error() const override { return gone ? GeneralFailure : 0; }
    // The flag belongs to the device, not to the plug. After PlugIn the old device still fails for
    // whoever holds it, so only opening the name again helps.
    bool gone = false;
  };
  static constexpr DWORD GeneralFailure = 31;

  // The resolver keeps a pointer to this object, so a Plug must stay where it is for as long as
  // its name may be opened.
  Plug() {
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != "plugged-sim") return std::nullopt;
      // Noted before the outcome is known, so failed opens count as well.
      opens.push_back(now());
      if (device->gone) return PortTarget{{}, nullptr, 2};  // no such device
      return PortTarget{{}, device, 0};
    });
  }
  void Unplug() { device->gone = true; }
  void PlugIn() {
    device = std::make_shared<Device>();  // a new adapter: it must be started again
  }

  // Must be set before the name is first opened, because calling an empty std::function throws.
  std::function<std::uint64_t()> now;
  std::shared_ptr<Device> device = std::make_shared<Device>();
  std::vector<std::uint64_t> opens;  // the tick of every open of the name
};

bool BoxShown() {
  for (int row = 0; row < ScreenRows; ++row) {
    if (TheConsole().Text(row).find("TORV ERROR") != std::string::npos) return true;
  }
  return false;
}

TEST_F(WholeProgram, AnUnpluggedAdapterIsLookedForWhileTheBoxIsUpAndTheBoxGoesWhenItIsBack) {
  Plug plug;
  plug.now = [&] { return host.TickMs(); };
  const int voutRow = 2, voutField = 37 + 22;
  // Zero means "not yet": the callbacks test for it so that each moment is recorded once and in
  // order.
  std::uint64_t unpluggedAt = 0, pluggedAt = 0, boxSeenAt = 0, boxGoneAt = 0;
  WORD staleAttribute = 0;
  std::string boxText;
  int passes = 0, passesAfterBox = 0;
  host.onPump = [&](HeadlessHost& h) {
    ++passes;
    if (passes == 140) {
      unpluggedAt = h.TickMs();
      plug.Unplug();
    }
    // The second counter moves only once the box is gone, which gives the new adapter 200 passes
    // to be started and polled.
    if (boxGoneAt != 0 && ++passesAfterBox == 200) h.Escape();
  };
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    if (boxSeenAt != 0 && boxGoneAt == 0 && !BoxShown()) boxGoneAt = h.TickMs();
    if (boxSeenAt == 0 && BoxShown()) {
      boxSeenAt = h.TickMs();
      for (int row = 0; row < ScreenRows; ++row) boxText += TheConsole().Text(row) + "\n";
      // Offset 7 is the last cell of the eight-wide value, which holds a digit even when the front
      // is padded, as in "  12.000".
      staleAttribute = TheConsole().At(voutField + 7, voutRow).attr;
    }
    // Time moves only by this call, and both the retries and the two-second unplugged spell depend
    // on it.
    h.Advance(timeout);  // nobody presses a key
    if (unpluggedAt != 0 && pluggedAt == 0 && h.TickMs() - unpluggedAt >= 2000) {
      pluggedAt = h.TickMs();
      plug.PlugIn();
    }
  };
  EXPECT_EQ(RunMonitor(monitor, "plugged-sim"), 0);

  ASSERT_NE(boxSeenAt, 0u) << "no box";
  EXPECT_LT(boxSeenAt - unpluggedAt, 100u) << "the box comes at the failure";
  EXPECT_NE(boxText.find("Unable to send data"), std::string::npos) << "the next pass sends first: " << boxText;
  EXPECT_NE(boxText.find("(error code 31)"), std::string::npos) << boxText;
  EXPECT_EQ(staleAttribute, StaleAttribute) << "the values shown turn grey";

  // The name is opened again every 500 ms while the box is up, with no key.
  std::vector<std::uint64_t> reopens;
  for (const std::uint64_t tick : plug.opens) {
    // Leaves out the open made at start-up.
    if (tick > unpluggedAt) reopens.push_back(tick - unpluggedAt);
  }
  ASSERT_GE(reopens.size(), 4u);
  for (std::size_t i = 1; i < reopens.size(); ++i) EXPECT_EQ(reopens[i] - reopens[i - 1], 500u) << i;
  // Rounds the unplugged time up to the next multiple of 500: 2000 stays 2000, while 2010 gives
  // 2010 + 490 = 2500. The first try at or after plugging in must succeed and be the last.
  EXPECT_EQ(reopens.back(), pluggedAt - unpluggedAt + (500 - (pluggedAt - unpluggedAt) % 500) % 500);

  ASSERT_NE(boxGoneAt, 0u) << "the box stayed";
  EXPECT_LE(boxGoneAt - pluggedAt, 500u) << "the box goes by itself once the adapter is back";
  // PlugIn replaced the device, so this transcript starts empty and holds only what was sent after
  // the return.
  const std::string& again = plug.device->Transcript();
  EXPECT_EQ(again.rfind("\nS1901PX5A\nG2J0A", 0), 0u) << "the adapter is started again: " << again.substr(0, 30);
  EXPECT_NE(again.find("SAA8BSAB02P"), std::string::npos) << "polling goes on";
  EXPECT_EQ(TheConsole().Text(voutRow, voutField, 8), "  12.000");
  EXPECT_EQ(TheConsole().At(voutField + 7, voutRow).attr, ScreenAttribute) << "read again: the screen's colours";
  EXPECT_EQ(TheConsole().Text(TheConsole().Cursor().Y, 0, 3), "BYE");
}

TEST_F(WholeProgram, TheKeysOfTheLoopReachTheEditLineAndEnterWritesOnce) {
  int passes = 0;
  host.onPump = [&](HeadlessHost& h) {
    switch (++passes) {
      // Click, typing and Enter each get a pass of their own. Column 40 of row 2 lies within the
      // entry that starts at column 37.
      case 2: h.Click(40, 2); break;  // Vout Command
      case 3: h.Keys("12.5"); break;
      case 4: h.Enter(); break;
      case 140: h.Escape(); break;
    }
  };
  EXPECT_EQ(RunMonitor(monitor, "whole-program-sim"), 0);
  // The whole list is compared, so a second write would fail. The data 00 32 is low byte first:
  // 0x3200 is 12800, and with the exponent -10 from Vout Mode 16 that is 12800 / 1024 = 12.5.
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
  // No key is pressed here, so the loop can end only through the Escape given in onWait.
  host.onPump = [&](HeadlessHost&) { ++passes; };
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn wake) {
    // A wait that the port can also end is the link waiting for a reply, so time just passes. Any
    // other wait is for a key and gets Escape without moving the clock, which keeps the total at
    // exactly 2000 ms.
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
