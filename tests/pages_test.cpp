// Pages (PAGE, 0x00) on the in-process simulated adapter: PAGE is written
// before the first transaction on a page, not again while the page stands,
// again after an adapter start-up, and before an operator's write on another
// page; a device without PAGE has one page; the pages of a device are found by
// writing PAGE and reading it back.
#include "access/Pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/Polling.h"
#include "access/Writes.h"
#include "app/AdapterStartup.h"
#include "app/ReadingFormats.h"
#include "app/ScriptSession.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "sim/InProcessAdapter.h"

namespace {

class Pages : public ::testing::Test {
 protected:
  void Start(const char* options) {
    std::string error;
    const std::optional<SimOptions> parsed = ParseSimOptions(options, error);
    ASSERT_TRUE(parsed) << error;
    adapter = std::make_shared<InProcessAdapter>(*parsed);
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != "pages-sim") return std::nullopt;
      return PortTarget{{}, adapter, 0};
    });
    ASSERT_EQ(monitor.Port.Open("pages-sim"), 0);
    ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
    adapter->ClearTranscript();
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
  EXPECT_EQ(Sent(), "SAA0001PSAA21SAB02PSAA8BSAB02P");

  monitor.Page = 0;
  EXPECT_EQ(Value("Vout Command"), "12");
  EXPECT_EQ(Sent(), "SAA0000PSAA21SAB02P");

  // Another device on the same bus and page: its own PAGE write.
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
  EXPECT_EQ(Sent(), "SAA0001PSAA21SAB02P");
}

TEST_F(Pages, AnOperatorsWriteOnAnotherPageGoesAfterItsPageAndSaysSo) {
  Start("frozen,supply=AA:2");
  monitor.Page = 1;
  Value("Vout Command");
  Sent();
  monitor.Page = 0;
  const RegisterEntry& entry = EntryNamed("Vout Command");
  const WriteOutcome outcome = CommitEdit(monitor, entry, "12.5");
  EXPECT_EQ(outcome.sent, "SAA0000PSAA210032P");
  EXPECT_EQ(outcome.message, WriteMessage::LongClear) << "written: the edit line is cleared";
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
  EXPECT_EQ(adapter->Transcript().find("SB2"), adapter->Transcript().find("SB20000P")) << "reads and PAGE only";
}

}  // namespace
