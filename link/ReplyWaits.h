// How the link waits for a whole reply, learned from the replies themselves.
//
// Some lines hand a reply over in one piece (an adapter that answers in a
// burst, a USB serial bridge that forwards a packet at a time): waking when
// its first characters arrive takes all of it in one wake-up, as soon as it
// is there. Others trickle, a character at a time (a plain UART): waking on
// arrival would wake once a character, so the link sleeps for the reply's
// line time and an allowance instead.
//
// The first wait for a reply decides the way; a second wait for the same
// reply shows the first to have ended too soon. Woken on arrival, the reply
// came in pieces: now and then that happens on any line, but on a line that
// trickles it happens every time, so once two replies in a row do, replies are
// paused for, and arrival is tried again for one reply in TryEvery. Paused
// for, the allowance was too short: it is raised by a large step, and lowered
// by a small one when a pause finds its reply whole, so it settles where about
// one pause in ten (Lower / (Raise + Lower)) wakes early. The adapter's
// turn-around and the lateness of line and scheduler differ from one adapter,
// machine and load to the next; the allowance follows them.
#pragma once

#include <algorithm>
#include <chrono>

class ReplyWaits {
 public:
  enum class Way { OnArrival, Pause };
  using Duration = std::chrono::microseconds;

  static constexpr Duration StartAllowance{200};
  static constexpr Duration Raise{40};
  static constexpr Duration Lower{5};
  // A reply later than this is waited for on its characters after the pause.
  static constexpr Duration MostAllowance{2000};
  static constexpr int TryEvery = 32;
  static constexpr int SplitsInARow = 2;

  // The way to wait for the next reply.
  Way Next() {
    if (way_ == Way::OnArrival) return Way::OnArrival;
    if (++sinceTry_ < TryEvery) return Way::Pause;
    sinceTry_ = 0;
    return Way::OnArrival;
  }
  Duration Allowance() const { return allowance_; }

  // A wait made in `way` ended and the reply was not yet complete.
  void Incomplete(Way way) {
    if (way == Way::OnArrival) {
      if (way_ == Way::Pause || ++splits_ == SplitsInARow) {
        way_ = Way::Pause;
        splits_ = 0;
      }
    } else {
      allowance_ = std::min(allowance_ + Raise, MostAllowance);
    }
  }
  // The reply was complete after a wait made in `way`, with no further wait.
  void Complete(Way way) {
    if (way == Way::OnArrival) {
      way_ = Way::OnArrival;
      splits_ = 0;
    } else {
      allowance_ = std::max(allowance_ - Lower, Duration::zero());
    }
  }

 private:
  Way way_ = Way::Pause;
  Duration allowance_ = StartAllowance;
  int sinceTry_ = 0;
  int splits_ = 0;  // replies in a row that came in pieces after a wait on their arrival
};
