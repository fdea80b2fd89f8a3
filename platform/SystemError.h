// The operating system's own words for a failure, as Windows' FormatMessage
// gives them for an error number: the platform notes the system error behind
// each error number it hands out, and SystemErrorText finds the words again.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

// Notes that the system error `error` (an errno value) was reported as `code`.
void NoteSystemError(int error, DWORD code);
// The same with the words to give for it ("/dev/i2c-3: Permission denied; add
// yourself to the i2c group").
void NoteSystemError(int error, DWORD code, std::string_view text);
// The system's words for the latest failure reported as `code` on this
// thread ("No such file or directory"), or a general text for the code.
std::string SystemErrorText(DWORD code);
