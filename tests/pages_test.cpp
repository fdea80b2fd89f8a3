// Pages (PAGE, 0x00) on the in-process simulated adapter: PAGE is written
// before the first transaction on a page, not again while the page stands,
// again after an adapter start-up, and before an operator's write on another
// page; a device without PAGE has one page; the pages of a device are found by
// writing PAGE and reading it back, and left on the page they were on; a
// page that is acknowledged but not kept is refused.
#include "access/Pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SimulatorPort.h"
#include "access/Polling.h"
#include "access/Writes.h"
#include "formats/ReadingFormats.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "session/AdapterStartup.h"
#include "session/ScriptSession.h"
#include "sim/InProcessAdapter.h"
#include "sim/SimDevice.h"

namespace {

class Pages : public ::testing::Test {
 protected:
  void Start(const char* options) {
    adapter = OpenSimulatorPort(monitor.Port, "pages-sim", options);
    ASSERT_TRUE(adapter);
  }
  void TearDown() override { ClearPortResolvers(); }

  std::string Value(const char* name) {
    const RegisterEntry& entry = EntryNamed(name);
    return PlainValue(entry, PollEntry(monitor, entry));
  }
  std::string Sent() {
    std::string sent = adapter->Transcript();
    adapter->ClearTranscript();
    return sent;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

TEST_F(Pages, PageGoesBeforeTheFirstTransactionOnItAndNotAgainWhileItStands) {
  Start("frozen,supply=AA:2");
  monitor.Page = 1;
  EXPECT_EQ(Value("Vout Command"), "5");
  EXPECT_EQ(Value("Read Vout"), "5");
  EXPECT_EQ(Sent(), "SAA0001PSAA00SAB01PSAA21SAB02PSAA8BSAB02P") << "PAGE, read back the first time";

  monitor.Page = 0;
  EXPECT_EQ(Value("Vout Command"), "12");
  EXPECT_EQ(Sent(), "SAA0000PSAA00SAB01PSAA21SAB02P");
  monitor.Page = 1;
  EXPECT_EQ(Value("Vout Command"), "5");
  EXPECT_EQ(Sent(), "SAA0001PSAA21SAB02P") << "read back once since the start-up";

  // Another device on the same bus and page: its own PAGE write.
  monitor.Page = 0;
  monitor.DeviceAddress = 0xB0;
  Value("Vout Command");
  EXPECT_EQ(Sent(), "SB00000PSB021SB102P");
}

TEST_F(Pages, AnAdapterStartUpForgetsThePage) {
  Start("frozen,supply=AA:2");
  monitor.Page = 1;
  Value("Vout Command");
  Sent();
  StartAdapter(monitor);  // as after a reconnect
  Sent();
  EXPECT_EQ(Value("Vout Command"), "5");
  EXPECT_EQ(Sent(), "SAA0001PSAA00SAB01PSAA21SAB02P");
}

TEST_F(Pages, AnOperatorsWriteOnAnotherPageGoesAfterItsPageAndSaysSo) {
  Start("frozen,supply=AA:2");
  monitor.Page = 1;
  Value("Vout Command");
  Sent();
  monitor.Page = 0;
  const RegisterEntry& entry = EntryNamed("Vout Command");
  const WriteOutcome outcome = CommitEdit(monitor, entry, "12.5");
  EXPECT_EQ(outcome.sent, "SAA0000PSAA00SAB01PSAA210032P");
  EXPECT_EQ(outcome.result, WriteResult::Written) << "written: the edit line is cleared";
  EXPECT_EQ(Value("Vout Command"), "12.5");
  monitor.Page = 1;
  EXPECT_EQ(Value("Vout Command"), "5") << "the other page is untouched";
}

TEST_F(Pages, ADeviceWithoutPageHasPageZeroOnly) {
  Start("frozen");
  monitor.Page = 0;
  EXPECT_EQ(Value("Vout Command"), "12");
  EXPECT_EQ(Value("Read Vout"), "12");
  EXPECT_EQ(Sent(), "SAA0000PSAA21SAB02PSAA8BSAB02P") << "PAGE refused once, then not written again";

  monitor.Page = 1;
  const Reading reading = PollEntry(monitor, EntryNamed("Vout Command"));
  EXPECT_EQ(reading.kind, Reading::Kind::Failed);
  EXPECT_EQ(Sent(), "SAA0001P") << "a page it does not have: nothing read";
}

TEST_F(Pages, ThePagesOfADeviceAreFoundByWritingAndReadingPageBack) {
  Start("frozen,supply=AA:3,supply=B0,supply=B2:1");
  bool hasPage = false;
  EXPECT_EQ(FindPages(monitor, hasPage), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_TRUE(hasPage);
  monitor.DeviceAddress = 0xB0;
  EXPECT_EQ(FindPages(monitor, hasPage), (std::vector<std::uint8_t>{0}));
  EXPECT_FALSE(hasPage);
  monitor.DeviceAddress = 0xB2;
  EXPECT_EQ(FindPages(monitor, hasPage), (std::vector<std::uint8_t>{0}));
  EXPECT_TRUE(hasPage);
  const std::string sent = adapter->Transcript();
  for (std::size_t at = sent.find("SB2"); at != std::string::npos; at = sent.find("SB2", at + 1)) {
    EXPECT_EQ(sent.substr(at + 3, 2), "00") << "nothing but PAGE: " << sent.substr(at);
  }
}

// A device whose PAGE keeps a page it lacks and answers 0xFF from it, as
// QEMU's PMBus models and some controllers do.
SimDevice& DeviceAt(InProcessAdapter& adapter, std::uint8_t address) {
  return *adapter.Engine().Bus().DeviceAt(address);
}

TEST_F(Pages, AProbeLeavesTheDeviceOnThePageItWasFoundOn) {
  struct Case {
    const char* options;
    std::uint8_t startPage;
    std::vector<std::uint8_t> pages;
    std::uint8_t leftOn;
  };
  for (const Case& c :
       {Case{"frozen,supply=AA:1,lax-page=AA", 0, {0}, 0}, Case{"frozen,supply=AA:2,lax-page=AA", 1, {0, 1}, 1},
        Case{"frozen,supply=AA:2", 1, {0, 1}, 1}, Case{"frozen,supply=AA:2,lax-page=AA", 0xFF, {0, 1}, 0}}) {
    SCOPED_TRACE(c.options);
    Start(c.options);
    if (c.startPage != 0) {
      monitor.Page = c.startPage;
      ASSERT_EQ(SelectPage(monitor), PageSelection::Selected);
      monitor.Page.reset();
    }
    bool hasPage = false;
    EXPECT_EQ(FindPages(monitor, hasPage), c.pages);
    EXPECT_EQ(DeviceAt(*adapter, 0xAA).Page(), c.leftOn);
    monitor.PagesReadBack.clear();  // as after a start-up: each page is checked again below
    // Right after the probe each page reads its own rail, never the 0xFF of a page the device lacks.
    for (const std::uint8_t page : c.pages) {
      monitor.Page = page;
      EXPECT_EQ(Value("Vout Command"), page == 0 ? "12" : "5") << "page " << int{page};
    }
    monitor.Port.Close();
    monitor.Page.reset();
    monitor.PageWritten.reset();
    ClearPortResolvers();
  }
}

TEST_F(Pages, APageAcknowledgedButNotKeptIsRefusedAndTheDeviceGoesBackToPageZero) {
  Start("frozen,supply=AA:1,lax-page=AA");
  monitor.Page = 3;
  EXPECT_EQ(PollEntry(monitor, EntryNamed("Vout Command")).kind, Reading::Kind::Failed);
  EXPECT_EQ(Sent(), "SAA0003PSAA00SAB01PSAA0000P") << "read back, then put back on page 0";
  EXPECT_EQ(DeviceAt(*adapter, 0xAA).Page(), 0);
  monitor.Page = 0;
  EXPECT_EQ(Value("Vout Command"), "12");
  EXPECT_EQ(Sent(), "SAA21SAB02P") << "the device is known to be on page 0";
}

TEST_F(Pages, AfterARefusedPageWriteThePageIsWrittenAgain) {
  Start("frozen,supply=AA:2");
  monitor.Page = 1;
  Value("Vout Command");
  monitor.Page = 2;
  EXPECT_EQ(PollEntry(monitor, EntryNamed("Vout Command")).kind, Reading::Kind::Failed);
  Sent();
  monitor.Page = 1;
  EXPECT_EQ(Value("Vout Command"), "5");
  EXPECT_EQ(Sent(), "SAA0001PSAA21SAB02P") << "the page after a refusal is not assumed";
}

TEST(SimDevicePages, PageFFOfALaxDeviceReachesEveryRailAndReadsFromPageZero) {
  SimDevice device(0xAA, 2, 1, false, true);
  const auto transaction = [&](std::initializer_list<std::uint8_t> bytes) {
    device.Start(false);
    for (const std::uint8_t byte : bytes) EXPECT_TRUE(device.Write(byte));
    device.Stop();
  };
  const auto readWord = [&](std::uint8_t command) {
    device.Start(false);
    device.Write(command);
    device.Start(true);
    const int low = device.Read();
    const int word = low | device.Read() << 8;
    device.Stop();
    return word;
  };
  transaction({0x00, 0xFF});
  EXPECT_EQ(device.Page(), 0xFF);
  transaction({0x21, 0x00, 0x10});  // VOUT_COMMAND 4 V on both rails
  EXPECT_EQ(readWord(0x21), 0x1000);
  transaction({0x00, 0x01});
  EXPECT_EQ(readWord(0x21), 0x1000) << "page 1 was written too";
  transaction({0x00, 0x05});
  EXPECT_EQ(device.Page(), 5) << "a page it lacks, kept";
  EXPECT_EQ(readWord(0x21), 0xFFFF);
  EXPECT_EQ(readWord(0x00) & 0xFF, 0xFF) << "PAGE itself reads FF there";
}

}  // namespace
