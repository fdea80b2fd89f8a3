#include "platform/windows/HostWait.h"

#include <mmsystem.h>

#include <algorithm>
#include <array>

#include "platform/StopSignals.h"
#include "platform/windows/PortWatch.h"
#include "platform/windows/StopEvent.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait for a port looks at the ports this often.
constexpr milliseconds PortLook{1};
// While records wait unread, the input handle stays signalled; new ones are
// then looked for this often.
constexpr milliseconds InputLook{10};

// The system timer at 1 ms, for as long as the program runs, so that a
// wait's millisecond slices last about a millisecond (by default one lasts a
// timer tick, 15.6 ms).
class FineTimer {
 public:
  FineTimer() : set_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;
  ~FineTimer() {
    if (set_) timeEndPeriod(1);
  }

 private:
  bool set_;
};

// The fine timer is set by the first wait that needs it.
void NeedFineTimer() { static const FineTimer timer; }

DWORD InputRecords(HANDLE input) {
  DWORD count = 0;
  if (input == nullptr || !GetNumberOfConsoleInputEvents(input, &count)) return 0;
  return count;
}

}  // namespace

void WaitForWake(HANDLE input, milliseconds timeout, WakeOn wake) {
  const auto deadline = Clock::now() + std::max(timeout, milliseconds{0});
  const DWORD waitingAtStart = InputRecords(input);
  const bool ports = wake == WakeOn::InputOrPort && comm::AnyPortOpen();
  if (ports) NeedFineTimer();
  for (;;) {
    if (ports && comm::AnyPortReadable()) return;
    if (StopRequested()) return;
    // With nothing waiting at the start, the wait below watches the input.
    if (waitingAtStart > 0 && InputRecords(input) > waitingAtStart) return;
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds{0}) return;
    if (ports) left = std::min(left, PortLook);
    std::array<HANDLE, 2> handles{StopEvent(), nullptr};
    DWORD count = 1;
    if (input != nullptr && waitingAtStart == 0) {
      handles[count++] = input;
    } else if (input != nullptr) {
      left = std::min(left, InputLook);
    }
    const DWORD woken = WaitForMultipleObjects(count, handles.data(), FALSE,
                                               static_cast<DWORD>(std::min<long long>(left.count(), 60'000)));
    if (woken == WAIT_OBJECT_0 + 1) return;  // console input
  }
}

void PauseForInput(HANDLE input, std::chrono::microseconds duration) {
  const auto whole = std::chrono::floor<milliseconds>(duration);
  if (whole <= milliseconds{0}) return;
  NeedFineTimer();
  WaitForWake(input, whole, WakeOn::Input);
}
