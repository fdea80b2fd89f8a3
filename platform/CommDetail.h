// The pure parts of the serial layer (Comm.h), apart so that they can be
// checked without a device: the device node a port name stands for, the
// mapping between DCB and termios, and errno to error numbers.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "platform/Comm.h"
#include "platform/DefaultDcb.h"

namespace comm {

// The device node for a port name no resolver took, or the error number.
struct DeviceNode {
  std::string path;
  DWORD error = 0;
};
DeviceNode DeviceNodeFor(std::string_view name);

// Error numbers for errno values: while opening a device node, and on a port
// that is open.
DWORD OpenErrorFromErrno(int error);
DWORD ErrorFromErrno(int error);

// Rewrites `state` for `dcb` (raw mode, line format, flow control; the rest of
// `state` such as the line discipline stays). Returns 0, or
// ERROR_INVALID_PARAMETER with `state` unchanged.
DWORD TermiosFromDcb(const DCB& dcb, termios& state);

// The DCB that `state` stands for: line format, CTS/RTS and XON/XOFF flow
// control and characters; every other member comes from `base`.
DCB DcbFromTermios(const termios& state, const DCB& base);

}  // namespace comm
