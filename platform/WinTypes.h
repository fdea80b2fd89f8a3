// The types of the Windows API that the system's code uses, under their
// Windows names: scalars, handles, and the console's structures and
// constants. On Windows they are the system's own; elsewhere our stand-ins.
#pragma once

#if defined(_WIN32)
#include "platform/windows/WinTypes.h"
#else
#include "platform/posix/WinTypes.h"
#endif
