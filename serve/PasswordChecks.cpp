/*
 * Runs slow checks on worker threads fed from one queue, with one mutex over the queue and its
 * counts. Submit settles admission at once and counts the job against its address; Work takes jobs
 * in order of arrival, checks each with the lock released and reports the outcome. Stop empties
 * the queue, tells those jobs they were abandoned and joins the workers.
 */
#include "serve/PasswordChecks.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace {

// A password copy is wiped before its memory goes back.
void Wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

PasswordChecks::PasswordChecks(Check check, Limits limits) : check_(std::move(check)), limits_(limits) {
  // With no worker, a job taken would sit in the queue until Stop.
  limits_.workers = std::max(limits_.workers, 1U);
  limits_.perAddress = std::max(limits_.perAddress, 1U);
  for (unsigned i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

PasswordChecks::~PasswordChecks() { Stop(); }

PasswordChecks::Admission PasswordChecks::Submit(const std::string& address, std::string user, std::string password,
                                                 Done done, const std::function<void()>& accepted) {
  std::lock_guard lock(mutex_);
  const auto found = byAddress_.find(address);
  Admission admission = Admission::Queued;
  if (stopping_) {
    admission = Admission::Stopped;
  } else if (found != byAddress_.end() && found->second >= limits_.perAddress) {
    admission = Admission::AddressBusy;
  } else if (waiting_.size() + running_ >= limits_.workers + limits_.waiting) {
    // With 2 workers and 8 waiting, ten jobs are taken and the eleventh lands here. Both counts
    // are summed because a new job sits in `waiting_` until a worker wakes, even when workers are
    // idle.
    admission = Admission::Full;
  }
  if (admission != Admission::Queued) {
    Wipe(password);
    return admission;
  }
  if (accepted) accepted();
  ++byAddress_[address];
  waiting_.push_back({address, std::move(user), password, std::move(done)});
  Wipe(password);
  wake_.notify_one();
  return admission;
}

void PasswordChecks::Release(const std::string& address) {
  // Dropping the entry at 0 keeps the map from growing with every address ever seen.
  if (const auto found = byAddress_.find(address); found != byAddress_.end() && --found->second == 0) {
    byAddress_.erase(found);
  }
}

void PasswordChecks::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    // Submit needs this lock, so holding it through a check would stall the server's thread.
    lock.unlock();
    bool passed = false;
    try {
      passed = check_(job.user, job.password);
    } catch (...) {
      // An exception leaving the thread would end the process, so a check that throws counts as
      // failed.
      passed = false;
    }
    Wipe(job.password);
    lock.lock();
    --running_;
    // The address may ask again as soon as it is told.
    Release(job.address);
    lock.unlock();
    // The mutex is not recursive; with it released, `done` can call Submit.
    job.done(passed ? Outcome::Passed : Outcome::Failed);
    lock.lock();
  }
}

void PasswordChecks::Stop() {
  std::deque<Job> abandoned;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Work returns on an empty queue once `stopping_` is set, so each worker ends after the job in
    // hand.
    abandoned.swap(waiting_);
    for (const Job& job : abandoned) Release(job.address);
  }
  wake_.notify_all();
  for (Job& job : abandoned) {
    Wipe(job.password);
    job.done(Outcome::Abandoned);
  }
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

unsigned PasswordChecks::Taken() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(waiting_.size()) + running_;
}

unsigned PasswordChecks::TakenFrom(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = byAddress_.find(address);
  return found != byAddress_.end() ? found->second : 0;
}
