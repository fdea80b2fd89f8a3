// The event a stop request sets (StopSignals.h), for the hosts' waits, and
// which console control events are stop requests. Internal to
// platform/windows/.
#pragma once

#include "platform/windows/WinTypes.h"

// A manual-reset event, set once a stop has been requested; made on first use.
HANDLE StopEvent();

// Ctrl+C, Ctrl+Break, the console window closed, logoff and shutdown.
constexpr bool IsStopControl(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
         event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}
