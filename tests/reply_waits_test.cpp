// How the link learns to wait for replies: the allowance a pause settles on
// for a given lateness, and the switch between waking on arrival and pausing.
#include <gtest/gtest.h>

#include <chrono>

#include "link/ReplyWaits.h"

namespace {

using Way = ReplyWaits::Way;
using std::chrono::microseconds;

// Waits for `replies` replies, each `lateness(i)` beyond its line time,
// pausing for all of them; returns the share that woke early.
template <typename Lateness>
double PauseFor(ReplyWaits& waits, int replies, Lateness lateness) {
  int early = 0;
  for (int i = 0; i < replies; ++i) {
    if (lateness(i) > waits.Allowance()) {
      ++early;
      waits.Incomplete(Way::Pause);
    } else {
      waits.Complete(Way::Pause);
    }
  }
  return static_cast<double>(early) / replies;
}

TEST(ReplyWaits, TheAllowanceSettlesWhereAboutOnePauseInTenWakesEarly) {
  struct Case {
    const char* name;
    int spread;  // lateness cycles through 0 .. spread - 1 us
    int base;
  };
  const Case cases[] = {{"a quick line", 100, 20}, {"a slow adapter", 400, 900}, {"a steady adapter", 1, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWaits waits;
    const auto lateness = [&](int i) { return microseconds(c.base + (i * 37) % c.spread); };
    PauseFor(waits, 2000, lateness);  // learning
    const double early = PauseFor(waits, 4000, lateness);
    EXPECT_GT(early, 0.03);
    EXPECT_LT(early, 0.2);
    // Never much beyond the latest reply: the line is not left idle for nothing.
    EXPECT_LE(waits.Allowance(), microseconds(c.base + c.spread) + ReplyWaits::Raise);
  }
}

TEST(ReplyWaits, TheAllowanceStaysWithinItsBoundsAndComesBackAfterASilence) {
  ReplyWaits waits;
  for (int i = 0; i < 200; ++i) waits.Incomplete(Way::Pause);  // an adapter that does not answer
  EXPECT_EQ(waits.Allowance(), ReplyWaits::MostAllowance);
  // It answers again, at once: within a few hundred replies the pause is short again.
  PauseFor(waits, 400, [](int) { return microseconds(0); });
  EXPECT_EQ(waits.Allowance(), microseconds(0));
  waits.Complete(Way::Pause);
  EXPECT_EQ(waits.Allowance(), microseconds(0));
}

TEST(ReplyWaits, RepliesThatComeWholeAreWaitedForOnArrivalUntilTwoInARowComeInPieces) {
  ReplyWaits waits;
  // Pausing at first; arrival is tried for one reply in TryEvery.
  int tries = 0;
  for (int i = 0; i < 3 * ReplyWaits::TryEvery; ++i) {
    const Way way = waits.Next();
    if (way == Way::OnArrival) {
      ++tries;
      waits.Incomplete(way);  // it trickled: back to pausing
    } else {
      waits.Complete(way);
    }
  }
  EXPECT_EQ(tries, 3);
  // A try that finds the reply whole keeps waking on arrival.
  while (waits.Next() != Way::OnArrival) waits.Complete(Way::Pause);
  waits.Complete(Way::OnArrival);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(waits.Next(), Way::OnArrival);
    waits.Complete(Way::OnArrival);
  }
  // A reply in pieces now and then changes nothing; two in a row do.
  for (int i = 0; i < 3; ++i) {
    waits.Incomplete(Way::OnArrival);
    ASSERT_EQ(waits.Next(), Way::OnArrival);
    waits.Complete(Way::OnArrival);
  }
  waits.Incomplete(Way::OnArrival);
  waits.Incomplete(Way::OnArrival);
  EXPECT_EQ(waits.Next(), Way::Pause);
}

}  // namespace
