// The event a stop request sets (StopSignals.h), for the hosts' waits.
// Internal to platform/windows/.
#pragma once

#include "platform/windows/WinTypes.h"

// A manual-reset event, set once a stop has been requested; made on first use.
HANDLE StopEvent();
