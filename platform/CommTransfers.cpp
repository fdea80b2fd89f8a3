// Transfers: ReadFile, WriteFile, GetOverlappedResult and CancelIo, and what
// drives a transfer to its end: moving bytes without waiting, stepping,
// waiting for the line, and the read and write time-outs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/CommLinux.h"
#include "platform/CommObjects.h"

namespace comm::internal {

// --- Moving bytes without waiting --------------------------------------------

DWORD ReadLine(Port& port, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (out.empty()) return 0;
  if (port.device) {
    if (const DWORD error = port.device->Error()) return error;
    got = std::min(port.device->Read(out), out.size());
    return 0;
  }
  return ReadTerminal(port.Fd(), out, got);
}

namespace {

DWORD TakeInput(Port& port, std::span<std::uint8_t> out, std::size_t& got) {
  std::size_t queued = 0;
  while (queued < out.size() && !port.received.empty()) {
    out[queued++] = port.received.front();
    port.received.pop_front();
  }
  const DWORD error = ReadLine(port, out.subspan(queued), got);
  got += queued;
  return error;
}

DWORD PutOutput(Port& port, std::span<const std::uint8_t> data, std::size_t& put) {
  put = 0;
  if (data.empty()) return 0;
  if (port.device) {
    if (const DWORD error = port.device->Error()) return error;
    port.device->Write(data);
    put = data.size();
    port.txPending = true;
    return 0;
  }
  const DWORD error = WriteTerminal(port.Fd(), data, put);
  if (put > 0) port.txPending = true;
  return error;
}

}  // namespace

// --- Transfers ---------------------------------------------------------------

namespace {

bool TimedOut(const Transfer& transfer, Clock::time_point now) {
  if (transfer.deadline && now >= *transfer.deadline) return true;
  return transfer.interval.count() > 0 && transfer.done > 0 && now - transfer.lastByte >= transfer.interval;
}

// The next moment at which the transfer ends by time, if any.
Deadline NextLimit(const Transfer& transfer) {
  Deadline limit = transfer.deadline;
  if (transfer.interval.count() > 0 && transfer.done > 0) {
    const auto intervalEnd = transfer.lastByte + transfer.interval;
    if (!limit || intervalEnd < *limit) limit = intervalEnd;
  }
  return limit;
}

}  // namespace

void Finish(Port& port, Transfer& transfer, DWORD error) {
  transfer.finished = true;
  transfer.error = error;
  if (!transfer.record) return;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    std::erase_if(port.pending, [&](const auto& item) { return item.get() == &transfer; });
  }
  transfer.record->Internal = error;
  transfer.record->InternalHigh = transfer.done;
  if (transfer.event) Signal(transfer.event);
}

bool Step(Port& port, Transfer& transfer) {
  if (transfer.finished) return true;
  const auto now = Clock::now();
  switch (transfer.kind) {
    case TransferKind::Read: {
      std::size_t got = 0;
      const DWORD error = TakeInput(port, std::span(transfer.in + transfer.done, transfer.count - transfer.done), got);
      transfer.done += static_cast<DWORD>(got);
      if (got > 0) transfer.lastByte = now;
      if (error != 0) {
        Finish(port, transfer, error);
      } else if (transfer.done == transfer.count || transfer.returnAtOnce ||
                 (transfer.returnOnAny && transfer.done > 0) || TimedOut(transfer, now)) {
        Finish(port, transfer, 0);
      }
      break;
    }
    case TransferKind::Write: {
      std::size_t put = 0;
      const DWORD error = PutOutput(port, std::span(transfer.out + transfer.done, transfer.count - transfer.done), put);
      transfer.done += static_cast<DWORD>(put);
      if (error != 0) {
        Finish(port, transfer, error);
      } else if (transfer.done == transfer.count || TimedOut(transfer, now)) {
        Finish(port, transfer, 0);
      }
      break;
    }
    case TransferKind::WaitEvent: {
      if (const DWORD error = Watch(port); error != 0) {
        Finish(port, transfer, error);
      } else if (const DWORD seen = port.history & port.mask; seen != 0) {
        port.history &= ~seen;
        *transfer.events = seen;
        Finish(port, transfer, 0);
      }
      break;
    }
  }
  return transfer.finished;
}

void AwaitAny(std::span<const Bound> transfers, Deadline until, milliseconds slice) {
  std::vector<TerminalWait> watched;
  Clock::time_point limit = Clock::now() + slice;
  if (until) limit = std::min(limit, *until);
  for (const auto& [port, transfer] : transfers) {
    if (const auto end = NextLimit(*transfer)) limit = std::min(limit, *end);
    if (port->device) {
      limit = std::min(limit, Clock::now() + milliseconds(1));  // devices cannot be polled
      continue;
    }
    TerminalWait wait{.fd = port->Fd()};
    switch (transfer->kind) {
      case TransferKind::Read: wait.input = true; break;
      case TransferKind::Write: wait.output = true; break;
      case TransferKind::WaitEvent:
        if (WatchesInput(*port)) wait.input = true;
        // Counters and the output queue are sampled, not signalled.
        if (port->mask & ~(EV_RXCHAR | EV_RXFLAG)) limit = std::min(limit, Clock::now() + milliseconds(10));
        break;
    }
    watched.push_back(wait);
  }
  const auto left = std::chrono::ceil<milliseconds>(limit - Clock::now());
  const int timeout = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
  if (watched.empty()) {
    std::this_thread::sleep_for(milliseconds(timeout));
  } else {
    AwaitTerminals(watched, timeout);
  }
}

namespace {

// Runs a transfer to its end.
void Drive(const std::shared_ptr<Port>& port, const std::shared_ptr<Transfer>& transfer) {
  const Bound bound[] = {{port, transfer}};
  while (!Step(*port, *transfer)) AwaitAny(bound, std::nullopt, milliseconds(1000));
}

}  // namespace

// --- Time-outs ---------------------------------------------------------------

namespace {

// Total time-outs are clamped to some 35 years so that they fit a duration.
milliseconds TotalTimeout(DWORD multiplier, DWORD constant, DWORD count) {
  constexpr std::uint64_t Limit = std::uint64_t{1} << 40;
  const std::uint64_t total = std::uint64_t{multiplier} * count + constant;
  return milliseconds(static_cast<milliseconds::rep>(std::min(total, Limit)));
}

void SetReadLimits(const COMMTIMEOUTS& timeouts, Transfer& transfer) {
  const auto now = Clock::now();
  if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == 0 &&
      timeouts.ReadTotalTimeoutConstant == 0) {
    transfer.returnAtOnce = true;
  } else if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD) {
    transfer.returnOnAny = true;
    if (timeouts.ReadTotalTimeoutConstant != 0 && timeouts.ReadTotalTimeoutConstant != MAXDWORD) {
      transfer.deadline = now + milliseconds(timeouts.ReadTotalTimeoutConstant);
    }
  } else {
    const auto total =
        TotalTimeout(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, transfer.count);
    if (total.count() > 0) transfer.deadline = now + total;
    if (timeouts.ReadIntervalTimeout != 0 && timeouts.ReadIntervalTimeout != MAXDWORD) {
      transfer.interval = milliseconds(timeouts.ReadIntervalTimeout);
    }
  }
}

void SetWriteLimits(const COMMTIMEOUTS& timeouts, Transfer& transfer) {
  const auto total =
      TotalTimeout(timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant, transfer.count);
  if (total.count() > 0) transfer.deadline = Clock::now() + total;
}

}  // namespace

// --- Starting ----------------------------------------------------------------

BOOL Start(const std::shared_ptr<Port>& port, const std::shared_ptr<Transfer>& transfer, DWORD* transferred,
           OVERLAPPED* record) {
  if (port->overlapped) {
    if (!record) return Fail(ERROR_INVALID_PARAMETER);
    transfer->record = record;
    transfer->event = record->hEvent;
    record->Internal = STATUS_PENDING;
    record->InternalHigh = 0;
    if (const auto event = Find<Event>(record->hEvent)) {
      std::lock_guard lock(event->mutex);
      event->signalled = false;
    }
    {
      auto& table = Handles();
      std::lock_guard lock(table.mutex);
      port->pending.push_back(transfer);
    }
    if (!Step(*port, *transfer)) return Fail(ERROR_IO_PENDING);
  } else {
    Drive(port, transfer);
  }
  if (transferred) *transferred = transfer->done;
  return transfer->error != 0 ? Fail(transfer->error) : TRUE;
}

}  // namespace comm::internal

using namespace comm::internal;

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped) {
  if (read) *read = 0;
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!buffer && count > 0) return Fail(ERROR_INVALID_PARAMETER);
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = TransferKind::Read;
  transfer->in = static_cast<std::uint8_t*>(buffer);
  transfer->count = count;
  SetReadLimits(port->timeouts, *transfer);
  return Start(port, transfer, read, overlapped);
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!data && count > 0) return Fail(ERROR_INVALID_PARAMETER);
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = TransferKind::Write;
  transfer->out = static_cast<const std::uint8_t*>(data);
  transfer->count = count;
  SetWriteLimits(port->timeouts, *transfer);
  return Start(port, transfer, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Transfer> pending;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    for (const auto& transfer : port->pending) {
      if (transfer->record == overlapped) pending = transfer;
    }
  }
  if (pending && !Step(*port, *pending)) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    Drive(port, pending);
  }
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
  if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
  return TRUE;
}

BOOL CancelIo(HANDLE handle) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  Abort(*port, [](const Transfer&) { return true; });
  return TRUE;
}
