// How both Windows hosts wait (Host::Wait). Internal to platform/windows/.
#pragma once

#include <chrono>

#include "platform/Host.h"
#include "platform/windows/WinTypes.h"

// Waits until `timeout` has passed, a stop is requested (StopSignals.h), new
// records arrive in the console input `input` (none when null) or, with
// WakeOn::InputOrPort, an open port has something to read (PortWatch.h).
// Records already waiting when the wait starts do not end it: the program
// has seen them and left them there.
void WaitForWake(HANDLE input, std::chrono::milliseconds timeout, WakeOn wake);

// Sleeps for `duration` (to the millisecond below it), or until new records
// arrive in the console input `input` or a stop is requested; the ports are
// not watched.
void PauseForInput(HANDLE input, std::chrono::microseconds duration);
