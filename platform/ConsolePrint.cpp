// ConsolePrintf and ConsoleVPrintf: the text is formatted here and handed to
// ConsoleWrite, whichever console that writes to.
#include <array>
#include <cstdio>
#include <string>

#include "platform/Console.h"

int ConsoleVPrintf(const char* format, std::va_list args) {
  std::array<char, 512> small{};
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small.data(), small.size(), format, args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (static_cast<std::size_t>(n) < small.size()) {
    ConsoleWrite(std::string_view(small.data(), static_cast<std::size_t>(n)));
  } else {
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    ConsoleWrite(std::string_view(large.data(), static_cast<std::size_t>(n)));
  }
  va_end(again);
  return n;
}

int ConsolePrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = ConsoleVPrintf(format, args);
  va_end(args);
  return n;
}
