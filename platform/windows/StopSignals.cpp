// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console window being
// closed reach a console control handler, which only records the request and
// sets the stop event, so that a wait in progress ends at once. Windows does
// not stop and continue programs: the count of continuations only grows by
// NoteContinued.
#include "platform/StopSignals.h"

#include <atomic>

#include "platform/windows/StopEvent.h"
#include "platform/windows/UniqueHandle.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<std::uint64_t> continues{0};

BOOL WINAPI OnControl(DWORD event) {
  if (!IsStopControl(event)) return FALSE;
  stopRequested = true;
  SetEvent(StopEvent());
  return TRUE;
}

}  // namespace

HANDLE StopEvent() {
  static const UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  return event.Get();
}

void WatchStopSignals() {
  StopEvent();  // made now, not inside the handler
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopRequested() { return stopRequested.load(); }

void NoteContinued() { continues.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t ContinueCount() { return continues.load(std::memory_order_relaxed); }
