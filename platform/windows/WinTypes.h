// On Windows the types, handles and calls of the Windows API are the system's
// own: <windows.h>, without its min and max macros and its seldom used parts.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
