// The --log record: reading rows for complete polling cycles, held back to
// one per --log-every interval, and event rows at once whatever the interval.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/RunLog.h"

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

// Every test of this fixture starts with a freshly created record at its own path. The log is held
// in an optional so that a test can close it with reset() and open it again under other
// conditions.
class RunLogTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps the tests of this fixture from sharing a record, even when
    // they run side by side.
    path_ = std::filesystem::temp_directory_path() /
            ("pmbusmon-runlog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    // RunLog::Open appends to a record that is already there, so rows left by an interrupted run
    // would be counted as this test's rows.
    std::filesystem::remove(path_);
    std::string error;
    log_ = RunLog::Open(path_.string(), error);
    ASSERT_TRUE(log_) << error;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // One whole polling cycle of a device that answers, all zero, ending at `end`.
  void Cycle(Clock::time_point end) {
    const std::vector<int> entries = PolledEntries();
    // All polls of a cycle carry the same end time. Each call passes the polled index and that
    // index plus one, and the closing call after the loop passes a default outcome and 0. That
    // closing pass completes the cycle, and without it no reading row is due.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      PollOutcome outcome;
      outcome.index = entries[i];
      outcome.reading.kind = Reading::Kind::Value;
      log_->Poll(outcome, entries[i] + 1, end);
    }
    log_->Poll(PollOutcome{}, 0, end);  // the terminator's pass
  }

  // The rows after the header: their time column and whether they are events.
  std::vector<std::pair<std::string, bool>> Rows() const {
    // The file is read through a second stream while log_ is usually still open. The counts
    // therefore also check that a row has reached the file by the time the log call returns.
    std::ifstream in(path_);
    std::vector<std::pair<std::string, bool>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      // Rows end in CR LF and getline removes just the LF. With the CR left on, no line would end
      // in a comma and the next test would take reading rows for events.
      if (line.ends_with('\r')) line.pop_back();
      // The event text is the last column. A reading row leaves it empty and so ends in a comma,
      // as in "...,0,", while an event row ends in its text. This holds as long as no test logs an
      // event that itself ends in a comma.
      const bool event = !line.ends_with(',');
      rows.emplace_back(line.substr(0, line.find(',')), event);
    }
    return rows;
  }

  std::filesystem::path path_;
  std::optional<RunLog> log_;
};

// A fixed moment on a whole second makes the expected time columns computable and keeps the
// interval tests independent of the real clock.
const Clock::time_point Start = Clock::time_point(std::chrono::seconds(1'800'000'000));

TEST_F(RunLogTest, WithoutAnIntervalEveryCycleIsARow) {
  // Five cycles 100 ms apart, with SetReadingInterval never called, must give five rows, however
  // close together they are.
  for (int i = 0; i < 5; ++i) Cycle(Start + milliseconds(100 * i));
  EXPECT_EQ(Rows().size(), 5u);
}

TEST_F(RunLogTest, AnIntervalKeepsOneReadingRowPerIntervalAndEveryEvent) {
  log_->SetReadingInterval(std::chrono::seconds(1));
  // Cycles every 100 ms for 3 s: rows at 0, 1, 2 and 3 s.
  for (int i = 0; i <= 30; ++i) Cycle(Start + milliseconds(100 * i));
  // No cycle follows the event, so its row can't have been carried out by a later reading row.
  log_->Event("adapter offline: sim");
  const auto rows = Rows();
  std::vector<std::string> readings;
  for (const auto& [time, event] : rows) {
    if (!event) readings.push_back(time);
  }
  EXPECT_EQ(readings,
            (std::vector<std::string>{Iso8601Utc(Start), Iso8601Utc(Start + milliseconds(1000)),
                                      Iso8601Utc(Start + milliseconds(2000)), Iso8601Utc(Start + milliseconds(3000))}));
  // Four reading rows and one event make five. This is an ASSERT because back() on an empty vector
  // would be undefined.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows.back().second) << "the event row is written at once";
}

TEST_F(RunLogTest, ARecordOfAPageNamesItAndIsNeverMixedWithAnother) {
  // SetUp opened this record without a DevicePlace, so its header lacks the address and page
  // columns. It has to be closed and removed first, or the Open below would be refused for having
  // other columns.
  log_.reset();
  std::filesystem::remove(path_);
  std::string error;
  log_ = RunLog::Open(path_.string(), error, DevicePlace{0xB0, 1});
  ASSERT_TRUE(log_) << error;
  Cycle(Start);
  log_->Event("adapter back: sim");
  log_.reset();  // closed
  std::ifstream in(path_);
  std::string header, row, event;
  std::getline(in, header);
  std::getline(in, row);
  std::getline(in, event);
  // rfind with position 0 can match just at the start, so a result of 0 means that the line begins
  // with this text.
  EXPECT_EQ(header.rfind("time,address,page,Software Version [Txt],", 0), 0u) << header;
  EXPECT_EQ(row.rfind(Iso8601Utc(Start) + ",B0,1,", 0), 0u) << row;
  // Event takes no time argument, so the test can't predict the row's first column. It looks for
  // the address and page behind it instead.
  EXPECT_NE(event.find(",B0,1,"), std::string::npos) << event;

  // Appending: the same columns again, or refused.
  EXPECT_TRUE(RunLog::Open(path_.string(), error, DevicePlace{0xB0, 1})) << error;
  // Without a DevicePlace the columns would be time and readings, which differ from the header
  // already in the file. Open must return an empty optional and give the reason in error.
  EXPECT_FALSE(RunLog::Open(path_.string(), error));
  EXPECT_NE(error.find("holds a record with other columns"), std::string::npos) << error;
}

TEST_F(RunLogTest, AClockSetBackDoesNotHoldRowsBack) {
  log_->SetReadingInterval(std::chrono::seconds(60));
  Cycle(Start);
  // This cycle lies 3600 s before the last row. Waiting for Start plus 60 s would silence the
  // record for over an hour, so a time earlier than the last row gives a row at once.
  Cycle(Start - std::chrono::hours(1));
  // One second after the row just written is inside the 60 s interval again, now counted from the
  // set-back time. This cycle is held back, which leaves two rows from three cycles.
  Cycle(Start - std::chrono::hours(1) + std::chrono::seconds(1));
  EXPECT_EQ(Rows().size(), 2u);
}

}  // namespace

namespace {

// The event column of a write says what the write came to, from the outcome's facts alone.
// The header says Vac, the built-in supply's unit: a device with a DC input
// has it said once in an event row, and again only when the input changes.
TEST_F(RunLogTest, ADcInputIsSaidOnceInAnEventRow) {
  DeviceDescription ac;
  ac.model = "qps600";
  ac.acInput = true;
  DeviceDescription dc;
  // acInput keeps its default here, and the DC text expected below shows that the default means a
  // DC input.
  dc.model = "qhs48";
  log_->InputOf(ac);
  EXPECT_TRUE(Rows().empty()) << "the header's unit is an AC input's";
  log_->InputOf(dc);
  // Of the four InputOf calls two write a row: the first DC call, which departs from the header's
  // unit, and the return to AC. The repeated DC call has nothing new to say.
  log_->InputOf(dc);
  log_->InputOf(ac);
  // The raw text is searched rather than Rows(), because the line ends matter here. A match from
  // the comma to CR LF proves that the text fills the last column completely.
  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(",DC input (qhs48): Read Vin is in V\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",AC input (qps600): Read Vin is in Vac\r\n"), std::string::npos) << text;
  EXPECT_EQ(Rows().size(), 2u) << text;
}

TEST(RunLogWriteEvent, TellsWhatTheWriteCameTo) {
  // The same entry of kind KIND_LINEAR11 serves all cases, while the outcome's format varies. A
  // refused data byte reads "READ ONLY" for KIND_BYTE_DECIMAL and "READ ONLY ERROR" for
  // KIND_LINEAR11, so the wording follows the outcome and not the entry.
  const RegisterEntry entry{1, 20, Writable(KIND_LINEAR11), 0x40, "Entry", ""};
  // An empty typed drops the " = value" part of the text, and an empty sent drops the frame.
  // "Entry = 1: set" is a Written result with nothing in sent, and "Entry: SAA15P written" is one
  // with nothing typed.
  struct Case {
    const char* name;
    const char* typed;
    WriteResult result;
    RegisterKind format;
    RefusedByte refusedAt;
    const char* sent;
    LinkTrouble trouble;
    const char* text;
  };
  using enum WriteResult;
  // Address also fills the refusedAt column of the cases that weren't refused, where it has no
  // effect on the text.
  const RefusedByte Address = RefusedByte::Address;
  const LinkTrouble Fine = LinkTrouble::None;
  const Case cases[] = {
      {"written", "1", Written, KIND_LINEAR11, Address, "SAA4000BAP", Fine, "Entry = 1: SAA4000BAP written"},
      {"written, silenced", "1", Written, KIND_LINEAR11, Address, "", Fine, "Entry = 1: set"},
      {"stored", "", Stored, KIND_SEND_BYTE, Address, "SAA15P", Fine, "Entry: SAA15P written"},
      {"set", "B0", Set, KIND_DEVICE_ADDRESS, Address, "", Fine, "Entry = B0: set"},
      {"invalid", "x", InvalidInput, KIND_LINEAR11, Address, "", Fine, "Entry = x: INVALID INPUT"},
      {"address", "1", Refused, KIND_BYTE_DECIMAL, Address, "SAA4001P", Fine, "Entry = 1: SAA4001P ADDRESS ERROR"},
      {"command", "1", Refused, KIND_BYTE_DECIMAL, RefusedByte::Command, "SAA4001P", Fine,
       "Entry = 1: SAA4001P COMMAND ERROR"},
      {"byte decimal data", "1", Refused, KIND_BYTE_DECIMAL, RefusedByte::Data, "SAA4001P", Fine,
       "Entry = 1: SAA4001P READ ONLY"},
      {"linear11 data", "1", Refused, KIND_LINEAR11, RefusedByte::Data, "SAA4000BAP", Fine,
       "Entry = 1: SAA4000BAP READ ONLY ERROR"},
      {"no such page", "1", NoSuchPage, KIND_LINEAR11, Address, "SAA0001P", Fine, "Entry = 1: SAA0001P COMMAND ERROR"},
      {"nobody answered", "", AlertUnanswered, KIND_ALERT_RESPONSE, Address, "S1901P", Fine, "Entry: S1901P None"},
      {"no adapter", "1", NoAdapter, KIND_LINEAR11, Address, "", Fine, "Entry = 1: NO ADAPTER"},
      {"last byte refused", "AB", LastByteRefused, Block(16), Address, "SAA99024142P", Fine,
       "Entry = AB: SAA99024142P sent"},
      {"no encoding", "1", Nothing, KIND_LINEAR11, Address, "", Fine, "Entry = 1:"},
      {"timed out", "1", Written, KIND_LINEAR11, Address, "SAA4000BAP", LinkTrouble::Timeout,
       "Entry = 1: SAA4000BAP written (reply timed out)"},
      {"wrong reply", "1", Refused, KIND_BYTE_DECIMAL, Address, "SAA4001P", LinkTrouble::Mismatch,
       "Entry = 1: SAA4001P ADDRESS ERROR (wrong reply)"},
      {"port failed", "1", NoAdapter, KIND_LINEAR11, Address, "SAA4000BAP", LinkTrouble::PortFailed,
       "Entry = 1: SAA4000BAP NO ADAPTER (port failed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOutcome outcome;
    outcome.handled = true;
    outcome.result = c.result;
    outcome.format = c.format;
    outcome.refusedAt = c.refusedAt;
    outcome.sent = c.sent;
    outcome.trouble = c.trouble;
    EXPECT_EQ(WriteEventText(entry, c.typed, outcome), c.text);
  }

  // An answered alert stands outside the table because it needs alertAddress, which Case has no
  // field for. The address is written as two hex digits, 0xB0 giving "B0".
  WriteOutcome answered;
  answered.result = AlertAnswered;
  answered.alertAddress = 0xB0;
  answered.sent = "S1901P";
  EXPECT_EQ(WriteEventText(entry, "", answered), "Entry: S1901P answered B0");
}

}  // namespace
