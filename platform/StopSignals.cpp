#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
std::atomic<std::uint64_t> continues{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counted inside a signal handler");

extern "C" void OnStopSignal(int) { stopRequested = 1; }
extern "C" void OnContinue(int) { NoteContinued(); }

void Catch(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait returns at once with EINTR
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void WatchStopSignals() {
  Catch(SIGINT, OnStopSignal);
  Catch(SIGTERM, OnStopSignal);
  Catch(SIGCONT, OnContinue);
}

bool StopRequested() { return stopRequested != 0; }

void NoteContinued() { continues.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t ContinueCount() { return continues.load(std::memory_order_relaxed); }
