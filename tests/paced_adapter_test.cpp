// The simulated adapter in-process at the pace of its line (sim/PacedAdapter.h),
// on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Adapter.h"
#include "sim/PacedAdapter.h"
#include "sim/SimOptions.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A hand-moved clock drives these tests: a test writes command bytes, sets the time and checks
// which characters of the reply can be read by then. The fixture's device takes its time from the
// member `now`, so nothing sleeps, and a deadline can be probed one nanosecond before it and
// exactly on it. The expected text comes from a plain Adapter given the same command, which leaves
// the timing as the thing under test. The log tests read the file back between two moves of the
// clock.
SimOptions Options(std::string_view text) {
  std::string error;
  const auto options = ParseSimOptions(text, error);
  EXPECT_TRUE(options) << error;
  return options.value_or(SimOptions{});
}

// What the engine itself answers to `command`, all at once.
std::string ReplyTo(std::string_view command, const SimOptions& options = {}) {
  // A fresh engine for each call, so the answer never depends on earlier commands. Options that
  // change the reply's form or timing have to be passed here as well, as the burst test does.
  Adapter adapter(options);
  adapter.Receive(command);
  return adapter.TakeOutput();
}

class PacedAdapterTest : public ::testing::Test {
 protected:
  void Make(const SimOptions& options = {}) {
    // The clock is a lambda that reads the fixture's `now` at each call, so assigning `now` is all
    // it takes to move time for a device already made.
    device = std::make_unique<PacedAdapter>(options, [this] { return now; });
  }
  void Write(std::string_view text) {
    device->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::string Read() {
    std::vector<std::uint8_t> buffer(4096);
    const std::size_t n = device->Read(buffer);
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Starting away from zero shows up a deadline counted from the clock's origin instead of from
  // the write: it would already be past.
  nanoseconds now{5s};
  // Declared after `now` and so destroyed before it: the device's clock reads that member through
  // `this`.
  std::unique_ptr<PacedAdapter> device;
};

TEST_F(PacedAdapterTest, TheCharacterTimeIsTheOptionsDelayButNeverShorterThanTheLines) {
  struct Case {
    const char* options;
    nanoseconds expected;
  };
  // A delay below the line's own character time is raised to it, as with 10 us; a longer one, such
  // as 500 us, is taken as given.
  for (const Case& c :
       {Case{"", LineCharacterTime}, Case{"paced", LineCharacterTime}, Case{"delay-us=10", LineCharacterTime},
        Case{"delay-us=500", 500us}, Case{"delay-us=1000000", 1s}}) {
    Make(Options(c.options));
    EXPECT_EQ(device->CharacterTime(), c.expected) << c.options;
  }
}

TEST_F(PacedAdapterTest, ARepliesCharactersBecomeReadableOneCharacterTimeApartAfterTheCommandArrived) {
  Make();
  const nanoseconds pace = device->CharacterTime();
  const std::string reply = ReplyTo("X5A");
  // The steps below use size() - 1 and expect it to come after the second character, so a very
  // short reply would put them out of order.
  ASSERT_GE(reply.size(), 4u);
  const nanoseconds start = now;
  Write("X5A");
  // The third byte reaches the adapter after three character times; each
  // character of the reply takes one more.
  struct Step {
    // Counted from the write, not from the step before.
    nanoseconds at;
    std::size_t readable;  // characters of the reply readable by then, in all
  };
  const std::vector<Step> steps{
      {0ns, 0},
      {3 * pace, 0},
      {4 * pace - 1ns, 0},
      {4 * pace, 1},
      {5 * pace, 2},
      {(3 + static_cast<std::int64_t>(reply.size())) * pace - 1ns, reply.size() - 1},
      {(3 + static_cast<std::int64_t>(reply.size())) * pace, reply.size()},
      {1s, reply.size()},
  };
  std::string got;
  for (const Step& step : steps) {
    now = start + step.at;
    got += Read();
    EXPECT_EQ(got.size(), step.readable) << "at " << step.at.count() << " ns";
  }
  EXPECT_EQ(got, reply);
}

TEST_F(PacedAdapterTest, AReplyStartsTheTurnaroundAfterItsCommandIsIn) {
  Make(Options("turnaround-us=1000"));
  const nanoseconds pace = device->CharacterTime();
  const nanoseconds start = now;
  Write("X5A");
  // Three characters in, 1 ms of turnaround, then one character time for the first character of
  // the reply: one nanosecond short of that sum nothing may be readable.
  now = start + 3 * pace + 1ms + pace - 1ns;
  EXPECT_EQ(Read(), "");
  now += 1ns;
  EXPECT_EQ(Read(), ReplyTo("X5A").substr(0, 1));
}

TEST_F(PacedAdapterTest, BytesWrittenWhileTheLineIsBusyQueueBehindTheOthers) {
  Make();
  const nanoseconds pace = device->CharacterTime();
  const nanoseconds start = now;
  Write("X5");
  now = start + pace;  // the X is through, the 5 on its way
  Write("A");
  // The A starts once the 5 is through: it arrives at 3 character times.
  now = start + 4 * pace - 1ns;
  // Had the A started at once, it would have arrived at 2 character times and the reply's first
  // character would be readable from 3 on; this read would then not be empty.
  EXPECT_EQ(Read(), "");
  now = start + 4 * pace;
  EXPECT_EQ(Read(), ReplyTo("X5A").substr(0, 1));
}

TEST_F(PacedAdapterTest, ABurstReplyComesWholeWhenItsLastCharacterIsDue) {
  Make(Options("burst"));
  const nanoseconds pace = device->CharacterTime();
  const std::string reply = ReplyTo("X5A", Options("burst"));
  const nanoseconds start = now;
  Write("X5A");
  // The same moment at which the last character of an unburst reply is due: for a reply of 10
  // characters, 13 character times after the write.
  const nanoseconds last = (3 + static_cast<std::int64_t>(reply.size())) * pace;
  now = start + last - 1ns;
  EXPECT_EQ(Read(), "");
  now = start + last;
  EXPECT_EQ(Read(), reply);
}

TEST_F(PacedAdapterTest, TheLogGetsEachByteOnceItHasReachedTheAdapter) {
  const auto path = std::filesystem::temp_directory_path() / "pmbusmon-paced-adapter-test.log";
  std::filesystem::remove(path);
  Make(Options("log=" + path.string()));
  ASSERT_TRUE(device->LogOk());
  const nanoseconds pace = device->CharacterTime();
  const nanoseconds start = now;
  Write("SAA\\\n");
  const auto logged = [&] {
    std::ifstream log(path, std::ios::binary);
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
  };
  now = start + 2 * pace;
  // An empty span takes no characters, but the call still lets the device catch up with the clock,
  // which is what brings the log up to date.
  device->Read(std::span<std::uint8_t>());
  EXPECT_EQ(logged(), "SA");
  now = start + 5 * pace;
  device->Read(std::span<std::uint8_t>());
  // All five bytes are in: the backslash is logged as two, and the newline as a backslash and an n
  // followed by a real line break.
  EXPECT_EQ(logged(), "SAA\\\\\\n\n");
  device.reset();
  std::filesystem::remove(path);
}

TEST_F(PacedAdapterTest, ALogThatCannotBeWrittenIsReported) {
  // The folder is not created, so the file in it cannot be opened.
  const auto path = std::filesystem::temp_directory_path() / "pmbusmon-no-such-folder" / "sim.log";
  Make(Options("log=" + path.string()));
  EXPECT_FALSE(device->LogOk());
}

}  // namespace
