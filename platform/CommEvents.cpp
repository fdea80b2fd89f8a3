// Line events: SetCommMask, GetCommMask and WaitCommEvent, and watching the
// line for them: bytes taken in while a wait is in progress, the driver's
// error and modem line counters, and the output queue running dry.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommLinux.h"
#include "platform/CommObjects.h"

namespace comm::internal {

namespace {

constexpr std::size_t ReceiveLimit = 64 * 1024;

}  // namespace

void SampleCounters(Port& port) {
  if (!port.terminal) return;
  const auto now = ReadLineCounters(port.Fd());
  if (!now) return;  // the driver keeps no counters
  if (port.counters) {
    const auto& before = *port.counters;
    DWORD events = 0;
    DWORD errors = 0;
    if (now->brk != before.brk) events |= EV_BREAK, errors |= CE_BREAK;
    if (now->frame != before.frame) events |= EV_ERR, errors |= CE_FRAME;
    if (now->overrun != before.overrun) events |= EV_ERR, errors |= CE_OVERRUN;
    if (now->parity != before.parity) events |= EV_ERR, errors |= CE_RXPARITY;
    if (now->buf_overrun != before.buf_overrun) events |= EV_ERR, errors |= CE_RXOVER;
    if (now->cts != before.cts) events |= EV_CTS;
    if (now->dsr != before.dsr) events |= EV_DSR;
    if (now->dcd != before.dcd) events |= EV_RLSD;
    if (now->rng != before.rng) events |= EV_RING;
    port.history |= events & port.mask;
    port.lineErrors |= errors;
  }
  port.counters = now;
}

bool WatchesInput(const Port& port) {
  return (port.mask & (EV_RXCHAR | EV_RXFLAG)) != 0 && port.received.size() < ReceiveLimit;
}

DWORD Watch(Port& port) {
  if (WatchesInput(port)) {
    std::array<std::uint8_t, 256> chunk{};
    while (port.received.size() < ReceiveLimit) {
      const std::size_t room = std::min(chunk.size(), ReceiveLimit - port.received.size());
      std::size_t got = 0;
      const DWORD error = ReadLine(port, std::span(chunk).first(room), got);
      if (error != 0) return error;
      if (got == 0) break;
      port.history |= EV_RXCHAR & port.mask;
      const auto bytes = std::span(chunk).first(got);
      if (std::find(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(port.dcb.EvtChar)) != bytes.end()) {
        port.history |= EV_RXFLAG & port.mask;
      }
      port.received.insert(port.received.end(), bytes.begin(), bytes.end());
    }
  } else if (port.terminal) {
    if (TerminalHungUp(port.Fd())) return ERROR_GEN_FAILURE;
  }
  SampleCounters(port);
  if (port.txPending && (port.mask & EV_TXEMPTY)) {
    if (port.device || OutputQueued(port.Fd()) == 0) {
      port.txPending = false;
      port.history |= EV_TXEMPTY;
    }
  }
  return 0;
}

}  // namespace comm::internal

using namespace comm::internal;

BOOL SetCommMask(HANDLE handle, DWORD mask) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  constexpr DWORD KnownEvents = 0x1FFF;
  if (mask & ~KnownEvents) return Fail(ERROR_INVALID_PARAMETER);
  port->mask = mask;
  port->history = 0;
  // A new mask ends the wait in progress with no events.
  std::vector<std::shared_ptr<Transfer>> waits;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    for (const auto& transfer : port->pending) {
      if (transfer->kind == TransferKind::WaitEvent) waits.push_back(transfer);
    }
  }
  for (const auto& transfer : waits) {
    *transfer->events = 0;
    Finish(*port, *transfer, 0);
  }
  return TRUE;
}

BOOL GetCommMask(HANDLE handle, DWORD* mask) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!mask) return Fail(ERROR_INVALID_PARAMETER);
  *mask = port->mask;
  return TRUE;
}

BOOL WaitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!events || port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = TransferKind::WaitEvent;
  transfer->events = events;
  return Start(port, transfer, nullptr, overlapped);
}
