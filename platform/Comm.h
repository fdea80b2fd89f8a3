// Placeholder: the serial communications stand-in is built next to CSerial.
#pragma once
#include "platform/WinTypes.h"
struct OVERLAPPED;
