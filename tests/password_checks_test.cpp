// The exporter's password checks: on workers, bounded in all and per client
// address, every check told its outcome exactly once, and stopping with
// checks waiting and running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CheckGate.h"
#include "serve/PasswordChecks.h"

namespace {

using Outcome = PasswordChecks::Outcome;
using Admission = PasswordChecks::Admission;
// Checks run on worker threads while the test thread submits them and waits for what they tell.
// Told hands out one callback for each name and collects the outcomes under a mutex; AwaitCount
// blocks until enough have come or this patience runs out, so a lost outcome fails a test instead
// of hanging it. Where a test needs a check to stay in progress, a gate holds the worker inside
// the check until the test opens it. In each test Told is declared after the PasswordChecks and so
// is destroyed first, which is why a test waits for its queued outcomes before it ends.
constexpr auto Patience = std::chrono::seconds(10);

using Gate = CheckGate;

// The outcomes told, by the name each check was submitted under.
class Told {
 public:
  PasswordChecks::Done For(const std::string& name) {
    // The name is copied into the callback, which runs later on another thread; the Told is held
    // by pointer and must outlive the callback.
    return [this, name](Outcome outcome) {
      std::lock_guard lock(mutex_);
      outcomes_[name].push_back(outcome);
      // Notified with the mutex held, so a waiter cannot see the new count, return and destroy the
      // condition variable while this call is still using it.
      changed_.notify_all();
    };
  }
  bool AwaitCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count runs over all names and is a lower bound: an outcome told twice also raises it, so
    // the tests compare each name's whole list afterwards.
    return changed_.wait_for(lock, Patience, [&] {
      std::size_t told = 0;
      for (const auto& [name, list] : outcomes_) told += list.size();
      return told >= count;
    });
  }
  std::vector<Outcome> Of(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name never told gets an empty list here, which reads as "no outcome" and adds nothing to
    // the count.
    return outcomes_[name];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Outcome>> outcomes_;
};

TEST(PasswordChecks, RunOnAWorkerAfterTheirAcceptanceAndTellTheirOutcomeOnce) {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> checkers;
  PasswordChecks checks(
      [&](const std::string& user, const std::string& password) {
        std::lock_guard lock(mutex);
        events.push_back("check " + user);
        checkers.push_back(std::this_thread::get_id());
        return password == "right";
      },
      {});
  Told told;
  const auto accepted = [&](const std::string& user) {
    return [&, user] {
      std::lock_guard lock(mutex);
      events.push_back("accepted " + user);
    };
  };
  EXPECT_EQ(checks.Submit("a", "alice", "right", told.For("alice"), accepted("alice")), Admission::Queued);
  EXPECT_EQ(checks.Submit("b", "bob", "wrong", told.For("bob"), accepted("bob")), Admission::Queued);
  ASSERT_TRUE(told.AwaitCount(2));
  EXPECT_EQ(told.Of("alice"), std::vector{Outcome::Passed});
  EXPECT_EQ(told.Of("bob"), std::vector{Outcome::Failed});
  // Taken last and so released first when the test ends, before the checks are destroyed.
  std::lock_guard lock(mutex);
  for (const std::string user : {"alice", "bob"}) {
    const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event); };
    ASSERT_NE(at("check " + user), events.end());
    // An acceptance that never ran would be found at end(), which is not before the check, so its
    // absence fails here too.
    EXPECT_LT(at("accepted " + user), at("check " + user)) << user;
  }
  for (const std::thread::id checker : checkers) EXPECT_NE(checker, std::this_thread::get_id());
}

TEST(PasswordChecks, AreBoundedInAllAndPerAddressAndTakeMoreOnceDone) {
  Gate gate;
  PasswordChecks checks(
      [&](const std::string&, const std::string&) {
        gate.Pass();
        return false;
      },
      {.workers = 1, .waiting = 2, .perAddress = 2});
  Told told;
  bool acceptedRefused = false;
  const auto refusedMustNotBeAccepted = [&] { acceptedRefused = true; };
  ASSERT_EQ(checks.Submit("A", "u", "1", told.For("A1")), Admission::Queued);
  // Without this wait A1 might still be in the queue; A1 and A2 would then fill both waiting
  // places and B1 would be refused as Full.
  ASSERT_TRUE(gate.AwaitEntered(1));  // A1 being checked
  ASSERT_EQ(checks.Submit("A", "u", "2", told.For("A2")), Admission::Queued);
  // A third from A: its address has two taken.
  EXPECT_EQ(checks.Submit("A", "u", "3", told.For("A3"), refusedMustNotBeAccepted), Admission::AddressBusy);
  EXPECT_EQ(checks.Submit("B", "u", "1", told.For("B1")), Admission::Queued);
  // One checked and two waiting: full, whatever the address.
  EXPECT_EQ(checks.Submit("C", "u", "1", told.For("C1"), refusedMustNotBeAccepted), Admission::Full);
  EXPECT_FALSE(acceptedRefused);
  // The running check counts as well as the waiting ones: A1 runs, A2 and B1 wait. The two refused
  // submissions have left no trace in the counts.
  EXPECT_EQ(checks.Taken(), 3U);
  EXPECT_EQ(checks.TakenFrom("A"), 2U);
  EXPECT_EQ(checks.TakenFrom("B"), 1U);
  EXPECT_EQ(checks.TakenFrom("C"), 0U);
  gate.Open();
  ASSERT_TRUE(told.AwaitCount(3));
  for (const char* name : {"A1", "A2", "B1"}) EXPECT_EQ(told.Of(name), std::vector{Outcome::Failed}) << name;
  EXPECT_TRUE(told.Of("A3").empty());
  EXPECT_TRUE(told.Of("C1").empty());
  // Read straight after the last outcome was told, so a check has to give back its place before it
  // tells its outcome, not after.
  EXPECT_EQ(checks.Taken(), 0U);
  EXPECT_EQ(checks.TakenFrom("A"), 0U);
  EXPECT_EQ(checks.Submit("A", "u", "4", told.For("A4")), Admission::Queued);
  EXPECT_EQ(checks.Submit("C", "u", "2", told.For("C2")), Admission::Queued);
  // The three outcomes from before and the two new ones.
  ASSERT_TRUE(told.AwaitCount(5));
}

TEST(PasswordChecks, StoppingAbandonsTheWaitingAndFinishesTheRunning) {
  Gate gate;
  PasswordChecks checks(
      [&](const std::string&, const std::string& password) {
        gate.Pass();
        return password == "right";
      },
      {.workers = 1, .waiting = 4, .perAddress = 4});
  Told told;
  ASSERT_EQ(checks.Submit("A", "u", "right", told.For("running")), Admission::Queued);
  ASSERT_TRUE(gate.AwaitEntered(1));
  ASSERT_EQ(checks.Submit("A", "u", "right", told.For("waiting 1")), Admission::Queued);
  ASSERT_EQ(checks.Submit("B", "u", "wrong", told.For("waiting 2")), Admission::Queued);
  // Stop blocks until the running check is through, and that one is held at the gate, so it needs
  // a thread of its own while this one looks on and later opens the gate.
  std::thread stopper([&] { checks.Stop(); });
  // The waiting ones are told at once, while the running one still runs.
  ASSERT_TRUE(told.AwaitCount(2));
  EXPECT_EQ(told.Of("waiting 1"), std::vector{Outcome::Abandoned});
  EXPECT_EQ(told.Of("waiting 2"), std::vector{Outcome::Abandoned});
  EXPECT_TRUE(told.Of("running").empty());
  // A refusal is told by the return value alone; the callback of a check that was not queued is
  // never called, as the empty list for "late" shows at the end.
  EXPECT_EQ(checks.Submit("C", "u", "right", told.For("late")), Admission::Stopped);
  gate.Open();
  stopper.join();  // returns only once the running one is told
  EXPECT_EQ(told.Of("running"), std::vector{Outcome::Passed});
  EXPECT_TRUE(told.Of("late").empty());
  EXPECT_EQ(gate.Entered(), 1U);  // the abandoned were never checked
  checks.Stop();                  // again: nothing more
  EXPECT_EQ(told.Of("waiting 1").size(), 1U);
}

TEST(PasswordChecks, ACheckThatThrowsFailsAndTheWorkerGoesOn) {
  PasswordChecks checks(
      [](const std::string& user, const std::string&) {
        // An exception that left a worker's thread function would end the whole process, so it has
        // to be caught around the check and told as Failed.
        if (user == "thrower") throw std::runtime_error("broken check");
        return true;
      },
      {.workers = 1, .waiting = 2, .perAddress = 2});
  Told told;
  ASSERT_EQ(checks.Submit("A", "thrower", "x", told.For("thrower")), Admission::Queued);
  // With a single worker, this check can only run if the thread that met the exception is still
  // there.
  ASSERT_EQ(checks.Submit("A", "other", "x", told.For("other")), Admission::Queued);
  ASSERT_TRUE(told.AwaitCount(2));
  EXPECT_EQ(told.Of("thrower"), std::vector{Outcome::Failed});
  EXPECT_EQ(told.Of("other"), std::vector{Outcome::Passed});
}

}  // namespace
