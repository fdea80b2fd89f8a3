// One cell of the console's screen: a code page 437 byte and its attribute.
#pragma once

#include "platform/WinTypes.h"

struct ConsoleCell {
  unsigned char ch = ' ';
  WORD attr = 0x07;
  friend bool operator==(const ConsoleCell&, const ConsoleCell&) = default;
};
