// Status changes between polling cycles, and the event rows --log writes for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/StatusEvents.h"
#include "record/RunLog.h"

namespace {

// Checks how two polling cycles are compared for status changes, first on the text alone and then
// through the log file. The helpers build readings by register name, and a table of before and
// after cycles is run through StatusChangeText. The last test feeds whole cycles to RunLog one
// poll at a time, closes it and reads the rows back. A name missing from the table fails the test
// here, and index 0 is returned so that the caller can still go on.
int IndexOf(std::string_view name) {
  for (int i = 0; i < RegisterCount; ++i) {
    if (name == RegisterTable[i].name) return i;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// A status register's reading of `value`, as the poller hands it over (words
// low byte first).
CycleReading Status(std::string_view name, std::uint16_t value) {
  const int index = IndexOf(name);
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = RegisterTable[index].kind & KIND_FORMAT_MASK;
  // Swaps the two bytes of a word: 0x8020 becomes 0x2080. Byte registers keep their value as it
  // is.
  reading.raw =
      reading.format == KIND_WORD_HEX ? static_cast<std::uint32_t>(((value & 0xFF) << 8) | (value >> 8)) : value;
  return {index, reading};
}

CycleReading NotAcknowledged(std::string_view name) {
  Reading reading;
  reading.kind = Reading::Kind::Failed;
  reading.failure = ReadFailure::Address;
  return {IndexOf(name), reading};
}

// A read whose reply was given up: the adapter, not the device.
CycleReading GivenUp(std::string_view name) {
  // Still a failed read with the address failure set; the trouble field alone tells it from a
  // device that did not acknowledge, so it has to outweigh the failure.
  CycleReading item = NotAcknowledged(name);
  item.reading.trouble = LinkTrouble::Timeout;
  return item;
}

struct ChangeCase {
  const char* what;
  // Empty for the first cycle of a run; bits set in the cycle after it then count as newly set.
  Cycle before;
  Cycle after;
  // Empty when no event is due. Within a register the bits set come before those cleared, and
  // registers are parted by a semicolon.
  std::string text;
};

TEST(StatusChangeText, NamesTheBitsSetAndClearedByTheirDumpNames) {
  // Going from 0x80 to 0x40, bit 0x40 is new and bit 0x80 is gone, so one register reports both. A
  // register counts only if neither cycle has a failed read of it. When the device comes back,
  // that alone is reported, even though Status Vout now reads 0x10.
  const ChangeCase cases[] = {
      {"nothing changed", {Status("Status Vout", 0x80)}, {Status("Status Vout", 0x80)}, ""},
      {"a fault set", {Status("Status Vout", 0x00)}, {Status("Status Vout", 0x80)}, "STATUS_VOUT: VOUT_OV_FAULT set"},
      {"a fault cleared, a warning set",
       {Status("Status Vout", 0x80)},
       {Status("Status Vout", 0x40)},
       "STATUS_VOUT: VOUT_OV_WARNING set, VOUT_OV_FAULT cleared"},
      {"the status word's high byte",
       {Status("Status Word", 0x0000)},
       {Status("Status Word", 0x8020)},
       "STATUS_WORD: VOUT_OV_FAULT set, VOUT set"},
      {"two registers",
       {Status("Status Word", 0x0000), Status("Status Temperature", 0x00)},
       {Status("Status Word", 0x0004), Status("Status Temperature", 0x40)},
       "STATUS_WORD: TEMPERATURE set; STATUS_TEMPERATURE: OT_WARNING set"},
      {"a failed read is not a change",
       {Status("Status Vout", 0x80), Status("Status Word", 0)},
       {NotAcknowledged("Status Vout"), Status("Status Word", 0)},
       ""},
      {"nor is the read after one",
       {NotAcknowledged("Status Vout"), Status("Status Word", 0)},
       {Status("Status Vout", 0x80), Status("Status Word", 0)},
       ""},
      {"the first cycle of a run", {}, {Status("Status Fans 1 2", 0x80)}, "STATUS_FANS_1_2: FAN1_FAULT set"},
      {"the device stops answering",
       {Status("Status Vout", 0x00)},
       {NotAcknowledged("Status Vout"), NotAcknowledged("Status Word")},
       "device not answering"},
      {"an adapter that stops answering is not the device",
       {Status("Status Vout", 0x00)},
       {GivenUp("Status Vout"), GivenUp("Status Word")},
       ""},
      {"and answers again, a bit set meanwhile",
       {NotAcknowledged("Status Vout"), NotAcknowledged("Status Word")},
       {Status("Status Vout", 0x10), Status("Status Word", 0x0000)},
       "device answering again"},
  };
  for (const ChangeCase& c : cases) EXPECT_EQ(StatusChangeText(c.before, c.after), c.text) << c.what;
}

// A full polling cycle through RunLog: every polled entry, then the terminator's pass.
void PollCycle(RunLog& log, std::uint8_t statusVout) {
  const std::vector<int> entries = PolledEntries();
  for (const int index : entries) {
    PollOutcome outcome;
    outcome.index = index;
    if (std::string_view(RegisterTable[index].name) == "Status Vout") {
      outcome.reading = Status("Status Vout", statusVout).reading;
    } else {
      // Every other entry reads zero in each cycle, whatever its real format, so Status Vout is
      // the only source of events.
      outcome.reading.kind = Reading::Kind::Value;
      outcome.reading.format = KIND_BYTE_HEX;
      outcome.reading.raw = 0;
    }
    log.Poll(outcome, index + 1);
  }
  // An outcome without a reading and with next index 0 ends the cycle.
  log.Poll(PollOutcome{}, 0);
}

TEST(RunLog, AStatusChangeGetsAnEventRowWithTheCycleReadings) {
  const auto path = std::filesystem::temp_directory_path() / "pmbusmon_status_events_test.csv";
  // Starts without a file, so the row count below depends on this run alone.
  std::filesystem::remove(path);
  {
    // The inner block destroys the log before the file is read back.
    std::string error;
    std::optional<RunLog> log = RunLog::Open(path.string(), error);
    ASSERT_TRUE(log) << error;
    PollCycle(*log, 0x00);
    PollCycle(*log, 0x80);
    // The same value again: a bit that stays set must not give a second event.
    PollCycle(*log, 0x80);
    PollCycle(*log, 0x00);
    EXPECT_EQ(log->Error(), "");
  }
  std::ifstream in(path);
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  std::filesystem::remove(path);
  // The order is header, 00, 80, its event, 80, 00, its event, so the events are rows 3 and 6.
  ASSERT_EQ(rows.size(), 1u + 4 + 2) << "the header, four cycles, two changes";
  // The time is cut off because the event row may carry a different one from its cycle's row.
  const auto withoutTime = [](const std::string& row) { return row.substr(row.find(',')); };
  // Takes the text after the last comma, which works because these events name a single bit and
  // hold no comma themselves.
  const auto event = [](const std::string& row) { return row.substr(row.rfind(',') + 1); };
  EXPECT_EQ(event(rows[1]), "\r");
  EXPECT_EQ(event(rows[3]), "STATUS_VOUT: VOUT_OV_FAULT set\r");
  EXPECT_EQ(event(rows[6]), "STATUS_VOUT: VOUT_OV_FAULT cleared\r");
  // The event row repeats its cycle's readings; the cycle rows stay as they were.
  const std::string cycleRow = withoutTime(rows[2]);
  // A cycle row ends in a comma, an empty event and a carriage return; dropping two characters
  // leaves just the readings to compare.
  EXPECT_EQ(withoutTime(rows[3]).substr(0, cycleRow.size() - 2), cycleRow.substr(0, cycleRow.size() - 2));
  // Makes sure the readings compared above really include the changed value.
  EXPECT_NE(cycleRow.find(",80,"), std::string::npos) << cycleRow;
  EXPECT_EQ(event(rows[4]), "\r");
}

}  // namespace
