// An adapter that goes away: the first failure that means the port has gone
// takes the link offline without holding anything up (the session shows the
// box while it reconnects), and says why; nothing is sent while offline, and
// a write then answers NO ADAPTER.
#include <gtest/gtest.h>

#include <string>

#include "Pty.h"
#include "access/Monitor.h"
#include "access/Writes.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"
#include "screen/ScreenView.h"

namespace {

class Offline : public ::testing::Test {
 protected:
  void SetUp() override {
    host.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn wake) {
      if (wake == WakeOn::Input) {
        bool box = false;
        for (int row = 0; row < 41; ++row) box = box || TheConsole().Text(row).find("TORV ERROR") != std::string::npos;
        ASSERT_TRUE(box) << "only the error box waits for a key here";
        ++boxes;
        h.Enter();
      } else {
        h.Advance(timeout);
      }
    };
    ASSERT_EQ(monitor.Port.Open(pty.Path()), 0);
    ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
  }

  HeadlessHost host{COORD{108, 41}, COORD{108, 41}};
  Pty pty;
  ScreenView view;
  Monitor monitor{view};
  EditLineState edit;
  int boxes = 0;
};

TEST_F(Offline, AnUnpluggedAdapterIsReportedOnceAndNothingIsSentAfterwards) {
  LinkSend(monitor.link, "SAA8BSAB02P");
  EXPECT_EQ(pty.Receive(), "SAA8BSAB02P");
  pty.CloseMaster();  // the adapter is unplugged

  const LinkResult first = LinkReadChar(monitor.link);
  EXPECT_EQ(first.status, LinkStatus::Offline);
  EXPECT_EQ(boxes, 0) << "no box waits for a key at the link";
  EXPECT_TRUE(monitor.link.Offline);
  ASSERT_TRUE(monitor.link.OfflineCause.has_value());
  EXPECT_TRUE(PortIsGone(monitor.link.OfflineCause->code)) << monitor.link.OfflineCause->code;
  EXPECT_EQ(monitor.link.OfflineCause->operation, PortOperation::Receive);

  EXPECT_EQ(LinkExpect(monitor.link, "----\n").status, LinkStatus::Offline);
  EXPECT_EQ(LinkReadChar(monitor.link).status, LinkStatus::Offline);
  LinkSend(monitor.link, "SAA0180P");
  EXPECT_EQ(boxes, 0);
  EXPECT_EQ(TheConsole().Text(TxLineRow, TxLineColumn, 14), "TX=SAA8BSAB02P") << "nothing more went out";
}

TEST_F(Offline, AWriteWithoutTheAdapterSendsNothingAndSaysSo) {
  pty.CloseMaster();
  LinkReadChar(monitor.link);  // finds the port gone
  ASSERT_TRUE(monitor.link.Offline);

  SelectEntry(edit, EntryIndex("Vout Command"));
  for (const char c : std::string("12.5")) EditKey(edit, monitor, c);
  const auto outcome = EditKey(edit, monitor, 13);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->sent, "");
  EXPECT_EQ(outcome->result, WriteResult::NoAdapter);
  EXPECT_EQ(TheConsole().Text(EditRow, EditFieldColumn, 21), "NO ADAPTER\xDB          ");

  // Setting the device address needs no adapter.
  SelectEntry(edit, EntryIndex("Device Address"));
  for (const char c : std::string("B0")) EditKey(edit, monitor, c);
  EditKey(edit, monitor, 13);
  EXPECT_EQ(monitor.DeviceAddress, 0xB0);
  EXPECT_EQ(boxes, 0);
}

}  // namespace
