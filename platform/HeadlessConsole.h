// The console a headless host (HeadlessHost.h) queues input on and reads
// back: the emulated console where there is no Windows; on Windows the
// console in memory that the test programs' console calls are routed to
// (platform/windows/headless/).
#pragma once

#include "platform/ConsoleBuffer.h"

ConsoleBuffer& HeadlessConsole();
