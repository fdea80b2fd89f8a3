// The host of an interactive run: the real console or terminal as the
// program's screen and keyboard. Available() says whether there is one;
// construction takes it over, Restore() (or destruction) gives it back.
#pragma once

#if defined(_WIN32)
#include "platform/windows/TerminalHost.h"
#else
#include "platform/posix/TerminalHost.h"
#endif
