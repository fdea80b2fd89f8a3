// Threads, a mutex, a condition variable, std::jthread's stop token and the
// steady clock, each checked for a result that only working code gives.
// Exit status 0 when every check holds; the failures are printed.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

int passes = 0, failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  ++(ok ? passes : failures);
}

template <std::integral T>
T Sum(std::span<const T> values) {
  return std::accumulate(values.begin(), values.end(), T{0});
}

}  // namespace

int main() {
  using namespace std::chrono;

  // Four threads add to one counter under a mutex; a lost update shows.
  constexpr int Threads = 4, Rounds = 100000;
  long counter = 0;
  std::mutex m;
  std::vector<DWORD> threadIds(Threads);
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < Threads; ++t) {
      pool.emplace_back([&, t] {
        threadIds[t] = GetCurrentThreadId();
        for (int i = 0; i < Rounds; ++i) {
          std::lock_guard lock(m);
          ++counter;
        }
      });
    }
    for (auto& th : pool) th.join();
  }
  Check(counter == long{Threads} * Rounds, "mutex-guarded counter from 4 threads");
  std::sort(threadIds.begin(), threadIds.end());
  Check(std::adjacent_find(threadIds.begin(), threadIds.end()) == threadIds.end() &&
            threadIds.front() != GetCurrentThreadId(),
        "each std::thread is its own Windows thread");

  // A condition variable hands a value over; the wait is timed.
  std::condition_variable cv;
  int handed = 0;
  const auto t0 = steady_clock::now();
  std::thread producer([&] {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(m);
    handed = 42;
    cv.notify_one();
  });
  {
    std::unique_lock lock(m);
    Check(cv.wait_for(lock, 5s, [&] { return handed != 0; }) && handed == 42, "condition variable hand-over");
  }
  producer.join();
  const auto waited = duration_cast<microseconds>(steady_clock::now() - t0);
  std::printf("     hand-over took %lld us (sleep 50 ms)\n", static_cast<long long>(waited.count()));

  // std::jthread stops its worker through the stop token when destroyed.
  int spins = 0;
  {
    std::jthread worker([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        ++spins;
        std::this_thread::sleep_for(1ms);
      }
    });
    std::this_thread::sleep_for(30ms);
  }
  Check(spins > 0, "jthread ran and stopped on request");
  std::printf("     1 ms sleeps in 30 ms: %d\n", spins);

  const int values[] = {1, 2, 3, 4};
  Check(Sum(std::span<const int>(values)) == 10, "concepts and span");

  // Both clocks move over a sleep; how far, and how coarse the tick count is,
  // is reported only.
  const ULONGLONG tick0 = GetTickCount64();
  const auto c0 = steady_clock::now();
  Sleep(200);
  const auto us = duration_cast<microseconds>(steady_clock::now() - c0).count();
  const ULONGLONG ticks = GetTickCount64() - tick0;
  Check(us > 0 && ticks > 0, "steady clock and GetTickCount64 advance over Sleep(200)");
  std::printf("     Sleep(200): steady_clock %lld us, GetTickCount64 %llu ms\n", static_cast<long long>(us), ticks);
  ULONGLONG step = 0;
  for (ULONGLONG a = GetTickCount64(), b = a; step == 0; b = GetTickCount64()) step = b - a;
  std::printf("     GetTickCount64 step: %llu ms\n", step);

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
