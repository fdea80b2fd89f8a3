// The ports open through CreateFileA (Comm.h), for the hosts' waits: Windows
// cannot wait for a port opened without overlapped I/O to become readable,
// so a wait looks at the open ports' input every millisecond instead.
// Internal to platform/windows/.
#pragma once

namespace comm {

// Whether a port is open: an in-process device, or a serial port of the system.
bool AnyPortOpen();

// Whether an open port has bytes waiting to be read, or cannot say (it has
// failed, and reading it tells how). A serial port's line errors seen on the
// way are kept for its next ClearCommError.
bool AnyPortReadable();

}  // namespace comm
