#include "platform/windows/CommInProcess.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

namespace comm {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait for an in-process device looks at it again after this.
constexpr DWORD DeviceNapMs = 1;

// How a read ends, from the port's time-outs and the count asked for.
struct ReadRule {
  bool atOnce = false;  // return with what is there
  bool onAny = false;   // return with the first byte
  std::optional<Clock::time_point> deadline;
  milliseconds interval{0};
};

ReadRule RuleFor(const COMMTIMEOUTS& t, DWORD count) {
  ReadRule rule;
  const auto now = Clock::now();
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    rule.atOnce = true;
  } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
             t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
    rule.onAny = true;
    rule.deadline = now + milliseconds(t.ReadTotalTimeoutConstant);
  } else {
    const std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + std::uint64_t{t.ReadTotalTimeoutConstant};
    if (total != 0) rule.deadline = now + milliseconds(total);
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
      rule.interval = milliseconds(t.ReadIntervalTimeout);
    }
  }
  return rule;
}

}  // namespace

DWORD CheckDcb(const DCB& dcb) {
  if (dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return ERROR_INVALID_PARAMETER;
  if (dcb.Parity > SPACEPARITY) return ERROR_INVALID_PARAMETER;
  switch (dcb.StopBits) {
    case ONESTOPBIT: break;
    case ONE5STOPBITS:
      if (dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
      break;
    case TWOSTOPBITS:
      if (dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
      break;
    default: return ERROR_INVALID_PARAMETER;
  }
  if (dcb.fDtrControl > DTR_CONTROL_HANDSHAKE) return ERROR_INVALID_PARAMETER;
  if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;
  return 0;
}

bool Pull(DevicePort& port, std::size_t limit) {
  std::array<std::uint8_t, 256> chunk{};
  while (port.received.size() < limit) {
    const std::size_t want = std::min(chunk.size(), limit - port.received.size());
    const std::size_t n = std::min(port.device->Read(std::span(chunk).first(want)), want);
    if (n == 0) break;
    const auto first = chunk.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(n);
    port.received.insert(port.received.end(), first, last);
    port.history |= EV_RXCHAR;
    if (std::find(first, last, static_cast<std::uint8_t>(port.dcb.EvtChar)) != last) port.history |= EV_RXFLAG;
  }
  return !port.received.empty();
}

DWORD Read(DevicePort& port, std::span<std::uint8_t> out, DWORD& read) {
  read = 0;
  if (const DWORD error = port.device->Error()) return error;  // it has gone
  const ReadRule rule = RuleFor(port.timeouts, static_cast<DWORD>(out.size()));
  Clock::time_point lastByte = Clock::now();
  for (;;) {
    const DWORD before = read;
    // What waits took in comes first, then the device's bytes, no more than
    // asked for: the rest stays with the device.
    const std::size_t taken = std::min(out.size() - read, port.received.size());
    std::copy_n(port.received.begin(), taken, out.begin() + read);
    port.received.erase(port.received.begin(), port.received.begin() + static_cast<std::ptrdiff_t>(taken));
    read += static_cast<DWORD>(taken);
    if (read < out.size()) {
      const std::size_t want = out.size() - read;
      read += static_cast<DWORD>(std::min(port.device->Read(out.subspan(read)), want));
    }
    if (read > before) lastByte = Clock::now();
    if (read == out.size() || rule.atOnce || (rule.onAny && read > 0)) return 0;
    const auto now = Clock::now();
    if (rule.deadline && now >= *rule.deadline) return 0;
    if (rule.interval.count() > 0 && read > 0 && now - lastByte >= rule.interval) return 0;
    Sleep(DeviceNapMs);
  }
}

DWORD Write(DevicePort& port, std::span<const std::uint8_t> data, DWORD& written) {
  written = 0;
  if (const DWORD error = port.device->Error()) return error;
  port.device->Write(data);
  written = static_cast<DWORD>(data.size());
  port.history |= EV_TXEMPTY;  // the device takes everything at once
  return 0;
}

DWORD WaitEvent(DevicePort& port, DWORD& events) {
  events = 0;
  if (port.mask == 0) return ERROR_INVALID_PARAMETER;
  for (;;) {
    Pull(port);
    if (const DWORD seen = port.history & port.mask; seen != 0) {
      port.history &= ~seen;
      events = seen;
      return 0;
    }
    Sleep(DeviceNapMs);
  }
}

DWORD Purge(DevicePort& port, DWORD flags) {
  if ((flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((flags & PURGE_RXCLEAR) != 0) {
    // What the device has ready is input received, so it goes too.
    Pull(port);
    port.received.clear();
  }
  return 0;
}

DWORD SetState(DevicePort& port, const DCB& dcb) {
  if (const DWORD error = CheckDcb(dcb); error != 0) return error;
  port.dcb = dcb;
  port.dcb.DCBlength = sizeof(DCB);
  return 0;
}

}  // namespace comm
