// Password checks away from the HTTP server's thread. A bcrypt check costs a
// good part of a second by design; the server's one thread hands each to a
// few workers through a bounded queue and goes on serving.
//
// Bounds: at most `workers + waiting` checks are taken at once (a check
// beyond that is refused, Full), and at most `perAddress` of them from one
// client address (refused, AddressBusy). So one address cannot fill the
// queue, a check taken waits at most (waiting / workers + 1) checks' time,
// and an address guessing passwords gets no more than `perAddress` guesses
// checked at a time, however many connections it opens.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PasswordChecks {
 public:
  enum class Outcome { Passed, Failed, Abandoned };
  enum class Admission { Queued, Full, AddressBusy, Stopped };
  // The full check of a user and password; called on a worker.
  using Check = std::function<bool(const std::string& user, const std::string& password)>;
  // Told a check's outcome: on a worker, or for a check abandoned by Stop on
  // Stop's caller.
  using Done = std::function<void(Outcome)>;

  struct Limits {
    unsigned workers = 2;
    unsigned waiting = 8;     // beyond the ones being checked
    unsigned perAddress = 2;  // waiting or being checked
  };

  PasswordChecks(Check check, Limits limits);
  ~PasswordChecks();  // Stop()
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Takes a check of `user` and `password` from `address` (any bytes that
  // name a client), or says why not. A check taken has `done` called exactly
  // once, at the latest before Stop returns; `accepted` runs first, under
  // the queue's lock, before any worker can begin the check (a refused one
  // has neither called).
  Admission Submit(const std::string& address, std::string user, std::string password, Done done,
                   const std::function<void()>& accepted = {});

  // Takes no more checks: the waiting ones are told Abandoned, the ones being
  // checked finish and are told their outcome; returns when every worker has
  // ended.
  void Stop();

  // Checks waiting or being checked, in all and from `address`.
  unsigned Taken() const;
  unsigned TakenFrom(const std::string& address) const;

 private:
  struct Job {
    std::string address;
    std::string user;
    std::string password;
    Done done;
  };
  void Work();
  void Release(const std::string& address);  // with the lock held

  Check check_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  unsigned running_ = 0;
  std::map<std::string, unsigned> byAddress_;  // waiting or being checked; no entry at 0
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
