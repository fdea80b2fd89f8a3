// A port handle that stands for an in-process device (CommDevice.h), and the
// comm calls on it, with the meaning the Windows calls have. Internal to
// platform/windows/Comm*.cpp.
//
// A port serves one thread at a time. Transfers complete before the call
// returns, also on a port opened for overlapped I/O: the OVERLAPPED record is
// then filled in (Internal the error number, InternalHigh the byte count) and
// its event set, and the call reports success at once. A read that has to
// wait for bytes looks at the device every millisecond: in-process devices
// make their bytes on Write or as time passes.
//
// Read time-outs (COMMTIMEOUTS) as documented: interval MAXDWORD with both
// totals 0 returns at once with what has arrived; MAXDWORD, MAXDWORD and a
// constant returns with the first byte or after the constant; otherwise the
// total is multiplier * count + constant (0: none), and a non-zero interval
// ends a read that has bytes when that long passes without another.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "platform/CommDevice.h"
#include "platform/DefaultDcb.h"
#include "platform/windows/WinTypes.h"

namespace comm {

struct DevicePort {
  std::string name;
  std::shared_ptr<CommDevice> device;
  bool overlapped = false;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  DWORD inQueue = 0;
  DWORD outQueue = 0;
  DWORD mask = 0;
  DWORD history = 0;                  // events seen and not yet reported
  std::deque<std::uint8_t> received;  // taken from the device, not yet read
};

// Whether `dcb` describes a line format a UART can have; 0 or
// ERROR_INVALID_PARAMETER.
DWORD CheckDcb(const DCB& dcb);

// What a port takes in from its device at most, so that a device that never
// runs dry cannot grow the queue without bound.
inline constexpr std::size_t PullLimit = 4096;

// Moves what the device has into port.received, until that holds `limit`
// bytes; true when anything is waiting there.
bool Pull(DevicePort& port, std::size_t limit = PullLimit);

// The calls. Each returns 0 or the error number and leaves the thread's
// error number alone.
DWORD Read(DevicePort& port, std::span<std::uint8_t> out, DWORD& read);
DWORD Write(DevicePort& port, std::span<const std::uint8_t> data, DWORD& written);
DWORD WaitEvent(DevicePort& port, DWORD& events);
DWORD Purge(DevicePort& port, DWORD flags);
DWORD SetState(DevicePort& port, const DCB& dcb);

}  // namespace comm
