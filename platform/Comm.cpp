/*
 * Offers the Win32 serial-port and event calls on Linux terminals and in-process devices. A handle
 * is a key into one process-wide table of ports and events, and calls turn it into a shared
 * pointer before they work on the object. Reads, writes and event waits become transfers: a
 * synchronous port runs one to its end, an overlapped port keeps it in its pending list. No thread
 * works in the background, so a pending transfer moves on only when a caller steps it by waiting
 * on its event or asking for its result. Finishing a transfer takes it off the list, fills in the
 * caller's record and then signals the event.
 */
#include "platform/Comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/CommDetail.h"
#include "platform/CommDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Deadline = std::optional<Clock::time_point>;

// One value per thread, so a failure in one thread does not overwrite what another is about to
// read. Success does not reset it, so it means something only after a call that reported failure.
thread_local DWORD threadError = 0;

// Returns FALSE so that a BOOL function can record the error and leave in one statement; functions
// that return a handle ignore the result and return their own failure value.
BOOL Fail(DWORD error) {
  threadError = error;
  return FALSE;
}

// --- Objects behind handles -------------------------------------------------

// A terminal descriptor with the exclusive lock; undoes only what it did.
class TerminalFd {
 public:
  explicit TerminalFd(int fd) : fd_(fd) {}
  // The object owns the descriptor, and a copy would close it a second time.
  TerminalFd(const TerminalFd&) = delete;
  TerminalFd& operator=(const TerminalFd&) = delete;
  ~TerminalFd() {
    // The exclusive mark sits on the terminal and the lock on the open file description, so a
    // duplicate of the descriptor, in a forked child for instance, would keep both in force after
    // the close. They are therefore given back explicitly, and before the descriptor is gone.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    if (locked_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

  int Get() const { return fd_; }

  // 0 or the error number.
  DWORD Lock() {
    // LOCK_NB makes a port held elsewhere fail at once instead of blocking. The lock only keeps
    // out programs that use flock too; TIOCEXCL below makes ordinary further opens fail.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return comm::OpenErrorFromErrno(errno);
    locked_ = true;
    if (::ioctl(fd_, TIOCEXCL) == 0) {
      // A driver that does not know the request answers EINVAL or ENOTTY, and the port is then
      // held by the lock alone. Another error fails the open, and the destructor releases the lock
      // because locked_ is already set.
      exclusive_ = true;
    } else if (errno != EINVAL && errno != ENOTTY) {
      return comm::ErrorFromErrno(errno);
    }
    return 0;
  }

 private:
  int fd_;
  bool locked_ = false;
  bool exclusive_ = false;
};

enum class TransferKind { Read, Write, WaitEvent };

// One ReadFile, WriteFile or WaitCommEvent, synchronous or pending.
struct Transfer {
  TransferKind kind = TransferKind::Read;
  // The caller's buffer, not a copy: it must stay valid until the transfer finishes, as must `out`
  // and `events`.
  std::uint8_t* in = nullptr;
  const std::uint8_t* out = nullptr;
  DWORD count = 0;
  // Bytes moved so far, never above `count`; the next step goes on at this offset in the buffer.
  DWORD done = 0;
  DWORD* events = nullptr;
  OVERLAPPED* record = nullptr;  // null for a synchronous call
  // Finish signals this copy, so a change to the record's hEvent during the transfer has no
  // effect.
  HANDLE event = nullptr;        // the record's event when it started
  Deadline deadline;             // total time-out
  milliseconds interval{0};      // interval time-out, 0 for none
  // Set only when bytes arrive, so it has a meaning only while `done` is above 0.
  Clock::time_point lastByte{};
  // The first step ends the read with whatever is there, even nothing; returnOnAny instead ends it
  // at the first step that has brought a byte.
  bool returnAtOnce = false;
  bool returnOnAny = false;
  bool finished = false;
  DWORD error = 0;
};

// What a port handle stands for. Once open, it has either a terminal or a device, not both. Calls
// hold it by shared pointer, so a call still running when another thread closes the handle keeps
// the descriptor open until it returns.
struct Port {
  std::string name;
  std::unique_ptr<TerminalFd> terminal;  // a terminal, or
  std::shared_ptr<CommDevice> device;    // an in-process device
  bool overlapped = false;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  DWORD inQueue = 0;
  DWORD outQueue = 0;
  DWORD mask = 0;
  DWORD history = 0;     // masked events seen and not yet reported
  DWORD lineErrors = 0;  // CE_ bits not yet reported
  // Looking for EV_RXCHAR and EV_RXFLAG means reading the bytes, so they wait here and TakeInput
  // hands them out before anything newer.
  std::deque<std::uint8_t> received;  // taken from the line while watching for events
  // The previous sample, empty before the first. The driver keeps running totals, so only a
  // difference between two samples is an event.
  std::optional<serial_icounter_struct> counters;
  // Set by output and cleared when EV_TXEMPTY is recorded, so a queue that stays empty is reported
  // once and not at each sample.
  bool txPending = false;
  std::vector<std::shared_ptr<Transfer>> pending;  // guarded by the handle table's mutex

  int Fd() const { return terminal ? terminal->Get() : -1; }
};

// A manual-reset event stays signalled until it is reset or an overlapped transfer starts with it;
// otherwise the first wait that sees the signal uses it up. `mutex` guards `signalled`.
struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool manualReset = true;
};

using Object = std::variant<std::shared_ptr<Port>, std::shared_ptr<Event>>;

// The mutex guards the map and also every port's pending list. It is not recursive and Finish
// takes it, so code that ends or steps pending transfers first copies them out and lets go of it.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Object> objects;
  // Values run 0x100, 0x104, 0x108 and so on. A closed one is not handed out again, so a stale
  // handle is not found instead of meaning a newer object.
  std::uintptr_t next = 0x100;
};

// Never destroyed: a CSerial with static storage may close its port while the
// process exits.
HandleTable& Handles() {
  static auto* table = new HandleTable;
  return *table;
}

HANDLE Insert(Object object) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Null for an unknown handle and for one of the other kind. The pointer is copied under the lock,
// so the object outlives a CloseHandle from another thread. It leaves the thread's error alone;
// FindPort and FindEvent set it.
template <typename T>
std::shared_ptr<T> Find(HANDLE handle) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == table.objects.end()) return nullptr;
  if (const auto* object = std::get_if<std::shared_ptr<T>>(&found->second)) return *object;
  return nullptr;
}

std::shared_ptr<Port> FindPort(HANDLE handle) {
  auto port = Find<Port>(handle);
  if (!port) threadError = ERROR_INVALID_HANDLE;
  return port;
}

std::shared_ptr<Event> FindEvent(HANDLE handle) {
  auto event = Find<Event>(handle);
  if (!event) threadError = ERROR_INVALID_HANDLE;
  return event;
}

// Sets an event without touching the thread's error number.
void Signal(HANDLE handle) {
  // Find has let go of the table's mutex before the event's is taken; the two are not held
  // together, here or elsewhere, so their order cannot deadlock.
  if (const auto event = Find<Event>(handle)) {
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    event->changed.notify_all();
  }
}

// --- Moving bytes without waiting -------------------------------------------

// Reads what the device has, up to out.size(); 0 or the error number. Data
// comes before an error, which the next call reports again.
DWORD ReadLine(Port& port, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (out.empty()) return 0;
  if (port.device) {
    // Capped at the room offered, so that a device reporting more cannot push a transfer's `done`
    // past its `count`.
    got = std::min(port.device->Read(out), out.size());
    return 0;
  }
  // Reads until the buffer is full or the line has no more. This relies on the O_NONBLOCK set at
  // opening: EAGAIN ends the loop without an error, where a blocking descriptor would hold the
  // caller here.
  while (got < out.size()) {
    const ssize_t n = ::read(port.Fd(), out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got > 0) return 0;
    // 0 is end of file: the line hung up.
    return n == 0 ? ERROR_GEN_FAILURE : comm::ErrorFromErrno(errno);
  }
  return 0;
}

// Older bytes from `received` go first, to keep the order of the line. ReadLine sets `got` anew,
// so the queued count is added after it: 3 bytes queued and 2 read from the line give 5, also when
// ReadLine returns an error.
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
  // Without this, an empty write to a device would set txPending and bring an EV_TXEMPTY with
  // nothing sent.
  if (data.empty()) return 0;
  if (port.device) {
    port.device->Write(data);
    put = data.size();
    port.txPending = true;
    return 0;
  }
  // A partial write is no error. If the kernel takes 60 of 100 bytes and then answers EAGAIN,
  // `put` is 60 and the result 0, and the next step offers the other 40.
  while (put < data.size()) {
    const ssize_t n = ::write(port.Fd(), data.data() + put, data.size() - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
      port.txPending = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n == 0 ? ERROR_GEN_FAILURE : comm::ErrorFromErrno(errno);
  }
  return 0;
}

// --- Line events --------------------------------------------------------------

// Gathers line errors and the events that the driver counts.
void SampleCounters(Port& port) {
  if (!port.terminal) return;
  serial_icounter_struct now{};
  if (::ioctl(port.Fd(), TIOCGICOUNT, &now) != 0) return;  // the driver keeps no counters
  // The first sample is only the baseline. OpenTerminal takes it, so errors counted before the
  // port was opened are not reported.
  if (port.counters) {
    const auto& before = *port.counters;
    DWORD events = 0;
    DWORD errors = 0;
    // The comma joins both assignments under the one condition. Totals are compared for a
    // difference only, so three breaks since the last sample give one EV_BREAK.
    if (now.brk != before.brk) events |= EV_BREAK, errors |= CE_BREAK;
    if (now.frame != before.frame) events |= EV_ERR, errors |= CE_FRAME;
    if (now.overrun != before.overrun) events |= EV_ERR, errors |= CE_OVERRUN;
    if (now.parity != before.parity) events |= EV_ERR, errors |= CE_RXPARITY;
    if (now.buf_overrun != before.buf_overrun) events |= EV_ERR, errors |= CE_RXOVER;
    if (now.cts != before.cts) events |= EV_CTS;
    if (now.dsr != before.dsr) events |= EV_DSR;
    if (now.dcd != before.dcd) events |= EV_RLSD;
    if (now.rng != before.rng) events |= EV_RING;
    // Events outside the mask are dropped here for good, while errors are kept whatever the mask,
    // since ClearCommError reports them without one.
    port.history |= events & port.mask;
    port.lineErrors |= errors;
  }
  port.counters = now;
}

// Bounds the memory used when a program waits for events but never reads. Beyond it, input stays
// with the driver until reads make room.
constexpr std::size_t ReceiveLimit = 64 * 1024;

bool WatchesInput(const Port& port) {
  return (port.mask & (EV_RXCHAR | EV_RXFLAG)) != 0 && port.received.size() < ReceiveLimit;
}

// Records the line events that have happened; 0 or the error number of a
// line that hung up.
DWORD Watch(Port& port) {
  // Bytes must be taken off the line to be noticed. When input is not watched, or the queue is
  // full, the other branch only asks whether the line hung up.
  if (WatchesInput(port)) {
    std::array<std::uint8_t, 256> chunk{};
    while (port.received.size() < ReceiveLimit) {
      // Keeps the queue within its limit: with 65,500 bytes held, the next read may bring only 36
      // and not 256.
      const std::size_t room = std::min(chunk.size(), ReceiveLimit - port.received.size());
      std::size_t got = 0;
      const DWORD error = ReadLine(port, std::span(chunk).first(room), got);
      if (error != 0) return error;
      if (got == 0) break;
      port.history |= EV_RXCHAR & port.mask;
      const auto bytes = std::span(chunk).first(got);
      // The cast brings EvtChar into the unsigned range of the bytes, so a character above 0x7F
      // still matches.
      if (std::find(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(port.dcb.EvtChar)) != bytes.end()) {
        port.history |= EV_RXFLAG & port.mask;
      }
      port.received.insert(port.received.end(), bytes.begin(), bytes.end());
    }
  } else if (port.terminal) {
    // No events are requested because poll reports POLLHUP unasked; the time-out of 0 makes it a
    // mere look.
    pollfd probe{port.Fd(), 0, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP)) return ERROR_GEN_FAILURE;
  }
  SampleCounters(port);
  if (port.txPending && (port.mask & EV_TXEMPTY)) {
    int queued = 0;
    // A device takes its output within Write, so it counts as empty at once; a terminal does only
    // when the driver's output queue reads 0.
    if (port.device || (::ioctl(port.Fd(), TIOCOUTQ, &queued) == 0 && queued == 0)) {
      port.txPending = false;
      port.history |= EV_TXEMPTY;
    }
  }
  return 0;
}

// --- Transfers ----------------------------------------------------------------

void Finish(Port& port, Transfer& transfer, DWORD error) {
  transfer.finished = true;
  transfer.error = error;
  // A synchronous transfer has no record and was never listed as pending; its caller reads the
  // result from the transfer itself.
  if (!transfer.record) return;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    // This may drop the list's reference to the transfer, so callers must hold a shared pointer of
    // their own for `transfer` to stay valid below.
    std::erase_if(port.pending, [&](const auto& item) { return item.get() == &transfer; });
  }
  // The record is complete before the event is signalled, because a thread woken by it may read
  // both fields at once.
  transfer.record->Internal = error;
  transfer.record->InternalHigh = transfer.done;
  if (transfer.event) Signal(transfer.event);
}

bool TimedOut(const Transfer& transfer, Clock::time_point now) {
  if (transfer.deadline && now >= *transfer.deadline) return true;
  // The interval counts only after a first byte; until then only the deadline can end the
  // transfer. With an interval of 50 ms and the last byte at 1000 ms, this is true from 1050 ms
  // on.
  return transfer.interval.count() > 0 && transfer.done > 0 && now - transfer.lastByte >= transfer.interval;
}

// The next moment at which the transfer ends by time, if any.
Deadline NextLimit(const Transfer& transfer) {
  // The same rules as in TimedOut, given as a moment, and the two must agree: if this came
  // earlier, AwaitAny would keep returning to a transfer not yet timed out. A deadline at 1200 ms
  // and an interval ending at 1050 ms give 1050 ms.
  Deadline limit = transfer.deadline;
  if (transfer.interval.count() > 0 && transfer.done > 0) {
    const auto intervalEnd = transfer.lastByte + transfer.interval;
    if (!limit || intervalEnd < *limit) limit = intervalEnd;
  }
  return limit;
}

// Moves what can be moved without waiting; true once the transfer finished.
bool Step(Port& port, Transfer& transfer) {
  // Another call may have finished or aborted it meanwhile; its record and the caller's buffer
  // must not be touched again.
  if (transfer.finished) return true;
  const auto now = Clock::now();
  switch (transfer.kind) {
    case TransferKind::Read: {
      std::size_t got = 0;
      // A read of 0 bytes takes nothing, finds `done` equal to `count` and finishes at once.
      const DWORD error = TakeInput(port, std::span(transfer.in + transfer.done, transfer.count - transfer.done), got);
      // Counted before the error is looked at, so a failed read still reports the bytes that came
      // first.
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
        // A write that ran out of time also ends with error 0, so only `done` shows that it was
        // cut short.
        Finish(port, transfer, 0);
      }
      break;
    }
    case TransferKind::WaitEvent: {
      if (const DWORD error = Watch(port); error != 0) {
        Finish(port, transfer, error);
      } else if (const DWORD seen = port.history & port.mask; seen != 0) {
        // The events are handed over once. One gathered between two waits stays in `history` and
        // ends the next wait at its first step.
        port.history &= ~seen;
        *transfer.events = seen;
        Finish(port, transfer, 0);
      }
      break;
    }
  }
  return transfer.finished;
}

// Keeps port and transfer alive while they are stepped and waited for without the table's mutex.
struct Bound {
  std::shared_ptr<Port> port;
  std::shared_ptr<Transfer> transfer;
};

// Waits until one of the transfers may make progress, one of them reaches its
// time limit, or `until` passes; never longer than `slice`.
void AwaitAny(std::span<const Bound> transfers, Deadline until, milliseconds slice) {
  std::vector<pollfd> watched;
  Clock::time_point limit = Clock::now() + slice;
  if (until) limit = std::min(limit, *until);
  for (const auto& [port, transfer] : transfers) {
    if (const auto end = NextLimit(*transfer)) limit = std::min(limit, *end);
    if (port->device) {
      // Polling again after 1 ms bounds the delay before a device's new bytes are seen.
      limit = std::min(limit, Clock::now() + milliseconds(1));  // devices cannot be polled
      continue;
    }
    short events = 0;
    switch (transfer->kind) {
      case TransferKind::Read:
        events = POLLIN;
        break;
      case TransferKind::Write:
        events = POLLOUT;
        break;
      case TransferKind::WaitEvent:
        // With no events requested the descriptor is still watched, since poll wakes for a hang-up
        // anyway.
        if (WatchesInput(*port)) events = POLLIN;
        // Counters and the output queue are sampled, not signalled.
        if (port->mask & ~(EV_RXCHAR | EV_RXFLAG)) limit = std::min(limit, Clock::now() + milliseconds(10));
        break;
    }
    watched.push_back({port->Fd(), events, 0});
  }
  // Rounded up, because 0.4 ms left would otherwise become a time-out of 0 and the caller would
  // spin until the limit.
  const auto left = std::chrono::ceil<milliseconds>(limit - Clock::now());
  // A limit already past gives a negative rest, which poll would take as waiting for ever.
  const int timeout = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
  if (watched.empty()) {
    std::this_thread::sleep_for(milliseconds(timeout));
  } else {
    ::poll(watched.data(), watched.size(), timeout);
  }
}

// Runs a transfer to its end.
void Drive(const std::shared_ptr<Port>& port, const std::shared_ptr<Transfer>& transfer) {
  const Bound bound[] = {{port, transfer}};
  while (!Step(*port, *transfer)) AwaitAny(bound, std::nullopt, milliseconds(1000));
}

// Total time-outs are clamped to some 35 years so that they fit a duration.
milliseconds TotalTimeout(DWORD multiplier, DWORD constant, DWORD count) {
  constexpr std::uint64_t Limit = std::uint64_t{1} << 40;
  // Widened to 64 bits before multiplying; even the largest three values fit. A multiplier of 10,
  // 20 bytes and a constant of 100 give 300 ms.
  const std::uint64_t total = std::uint64_t{multiplier} * count + constant;
  return milliseconds(static_cast<milliseconds::rep>(std::min(total, Limit)));
}

// Fixes the limits when the read starts, by the Win32 rules for COMMTIMEOUTS. In the ordinary
// case, an interval of 50, a multiplier of 10 and a constant of 100 give a 20-byte read 300 ms in
// all; if 5 bytes come and then 50 ms of silence, it ends with those 5.
void SetReadLimits(const COMMTIMEOUTS& timeouts, Transfer& transfer) {
  const auto now = Clock::now();
  if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == 0 &&
      timeouts.ReadTotalTimeoutConstant == 0) {
    // An interval of MAXDWORD with both totals 0 asks for what has already arrived, without
    // waiting.
    transfer.returnAtOnce = true;
  } else if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD) {
    transfer.returnOnAny = true;
    if (timeouts.ReadTotalTimeoutConstant != 0 && timeouts.ReadTotalTimeoutConstant != MAXDWORD) {
      transfer.deadline = now + milliseconds(timeouts.ReadTotalTimeoutConstant);
    }
  } else {
    const auto total = TotalTimeout(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, transfer.count);
    // A total of 0 means no total limit, so with no interval either the read waits until it is
    // full or fails.
    if (total.count() > 0) transfer.deadline = now + total;
    if (timeouts.ReadIntervalTimeout != 0 && timeouts.ReadIntervalTimeout != MAXDWORD) {
      transfer.interval = milliseconds(timeouts.ReadIntervalTimeout);
    }
  }
}

void SetWriteLimits(const COMMTIMEOUTS& timeouts, Transfer& transfer) {
  const auto total = TotalTimeout(timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant, transfer.count);
  // As for reads, a total of 0 leaves the write without a limit.
  if (total.count() > 0) transfer.deadline = Clock::now() + total;
}

// Runs a transfer synchronously, or starts it on a port in overlapped mode.
BOOL Start(const std::shared_ptr<Port>& port, const std::shared_ptr<Transfer>& transfer, DWORD* transferred,
           OVERLAPPED* record) {
  if (port->overlapped) {
    // On an overlapped port the record is the only place for a later result, so a call without one
    // is refused.
    if (!record) return Fail(ERROR_INVALID_PARAMETER);
    transfer->record = record;
    transfer->event = record->hEvent;
    record->Internal = STATUS_PENDING;
    record->InternalHigh = 0;
    // Cleared before the first step, or a signal left from an earlier transfer would end the wait
    // for this one.
    if (const auto event = Find<Event>(record->hEvent)) {
      std::lock_guard lock(event->mutex);
      event->signalled = false;
    }
    {
      auto& table = Handles();
      std::lock_guard lock(table.mutex);
      // Listed before the first step, because Finish takes it off the list again, and because
      // waiting calls find the transfers to step there.
      port->pending.push_back(transfer);
    }
    // What can be done at once is done here: a read whose bytes are already there returns TRUE,
    // with the record filled and the event signalled too.
    if (!Step(*port, *transfer)) return Fail(ERROR_IO_PENDING);
  } else {
    Drive(port, transfer);
  }
  if (transferred) *transferred = transfer->done;
  return transfer->error != 0 ? Fail(transfer->error) : TRUE;
}

// Ends the pending transfers that `which` selects.
template <typename Predicate>
void Abort(Port& port, Predicate which) {
  // Finish locks the table itself and changes `pending`, so the transfers are collected first and
  // ended after the lock is released.
  std::vector<std::shared_ptr<Transfer>> ending;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    for (const auto& transfer : port.pending) {
      if (which(*transfer)) ending.push_back(transfer);
    }
  }
  // Bytes moved before the abort stay counted in the record's InternalHigh.
  for (const auto& transfer : ending) Finish(port, *transfer, ERROR_OPERATION_ABORTED);
}

// --- Line settings ------------------------------------------------------------

DWORD SetModemLine(int fd, int line, bool on) {
  // TIOCMBIS and TIOCMBIC change only the line named and leave the other modem lines as they are.
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
  // Pseudo-terminals have no modem lines.
  if (errno == ENOTTY || errno == EINVAL) return 0;
  return comm::ErrorFromErrno(errno);
}

// Whether the driver kept the line format asked for. Drivers adjust what
// their hardware cannot do (a pseudo-terminal, for one, is always 8 bits
// without parity) and tcsetattr still succeeds.
bool LineFormatKept(const termios& asked, const termios& got) {
  // The parity kind is compared only when parity was asked for; without it a leftover PARODD says
  // nothing about the format.
  tcflag_t significant = CSIZE | PARENB | CSTOPB | CRTSCTS;
  if (asked.c_cflag & PARENB) significant |= PARODD | CMSPAR;
  return cfgetospeed(&asked) == cfgetospeed(&got) && (asked.c_cflag & significant) == (got.c_cflag & significant);
}

// Puts `dcb` into force; 0 or the error number, the line format unchanged then.
DWORD Apply(Port& port, const DCB& dcb) {
  termios state{};
  if (port.device) {
    if (const DWORD error = comm::TermiosFromDcb(dcb, state); error != 0) return error;
    port.dcb = dcb;
    return 0;
  }
  const int fd = port.Fd();
  if (::tcgetattr(fd, &state) != 0) return comm::ErrorFromErrno(errno);
  const termios previous = state;
  if (const DWORD error = comm::TermiosFromDcb(dcb, state); error != 0) return error;
  if (::tcsetattr(fd, TCSANOW, &state) != 0) return comm::ErrorFromErrno(errno);
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return comm::ErrorFromErrno(errno);
  // Asked for 7 bits with even parity, a pseudo-terminal reads back 8 bits without: the sizes
  // differ, the previous state is put back and port.dcb keeps its old value.
  if (!LineFormatKept(state, got)) {
    ::tcsetattr(fd, TCSANOW, &previous);
    return ERROR_INVALID_PARAMETER;
  }
  port.dcb = dcb;
  port.dcb.DCBlength = sizeof(DCB);
  // Every mode but DISABLE raises the line, the handshake modes included.
  if (const DWORD error = SetModemLine(fd, TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE); error != 0) return error;
  return SetModemLine(fd, TIOCM_RTS, dcb.fRtsControl != RTS_CONTROL_DISABLE);
}

// The state of a freshly opened terminal as a DCB, with DTR and RTS as they are.
DWORD CurrentDcb(int fd, DCB& dcb) {
  termios state{};
  if (::tcgetattr(fd, &state) != 0) return comm::ErrorFromErrno(errno);
  DCB base = comm::DefaultDcb();
  int lines = 0;
  // The lines are read so that the Apply that follows at opening sets them to the state they
  // already have. Where the request fails, as on a pseudo-terminal, the defaults stand.
  if (::ioctl(fd, TIOCMGET, &lines) == 0) {
    base.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    base.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  }
  dcb = comm::DcbFromTermios(state, base);
  return 0;
}

// --- Opening ------------------------------------------------------------------

PortTarget TargetFor(std::string_view name) {
  // Resolvers are asked before the device nodes, and their answer is final even when it is an
  // error. An answer with no error, device or path becomes ERROR_FILE_NOT_FOUND, so that no empty
  // path is opened.
  if (auto target = ResolvePortName(name)) {
    if (target->error == 0 && !target->device && target->path.empty()) target->error = ERROR_FILE_NOT_FOUND;
    return *target;
  }
  auto node = comm::DeviceNodeFor(name);
  return {.path = std::move(node.path), .device = nullptr, .error = node.error};
}

// In-process devices are held exclusively too.
bool DeviceInUse(const CommDevice& device) {
  // The lock on a terminal has no counterpart for a device, so the open ports are searched for the
  // same object, compared by address.
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  for (const auto& [value, object] : table.objects) {
    const auto* port = std::get_if<std::shared_ptr<Port>>(&object);
    if (port && (*port)->device.get() == &device) return true;
  }
  return false;
}

// Opens a terminal exclusively and switches it to raw mode.
DWORD OpenTerminal(const std::string& path, Port& port) {
  // O_NONBLOCK keeps the open from waiting for a carrier and the later reads and writes from
  // blocking. O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps
  // it out of programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return comm::OpenErrorFromErrno(errno);
  // Owned from here on, so each early return below closes it along with the port.
  port.terminal = std::make_unique<TerminalFd>(fd);
  if (!::isatty(fd)) return ERROR_INVALID_FUNCTION;
  // Taken before any setting changes, so that a port another program holds is not reconfigured
  // under it.
  if (const DWORD error = port.terminal->Lock(); error != 0) return error;
  DCB dcb{};
  if (const DWORD error = CurrentDcb(fd, dcb); error != 0) return error;
  if (const DWORD error = Apply(port, dcb); error != 0) return error;
  SampleCounters(port);
  return 0;
}

// Sets or clears the break condition by the request given; a device has none, and the call
// succeeds without effect.
BOOL BreakControl(HANDLE handle, unsigned long request) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (port->terminal && ::ioctl(port->Fd(), request) != 0) return Fail(comm::ErrorFromErrno(errno));
  return TRUE;
}

}  // namespace

DWORD GetLastError() { return threadError; }

void SetLastError(DWORD error) { threadError = error; }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Opens an existing port by name. Access, share mode, security and template are ignored: a
// terminal is opened for reading and writing, and ports are held exclusively. The port enters the
// table only once fully open; on failure its destruction closes what was opened. Failure is
// INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileA(const char* name, DWORD /*access*/, DWORD /*shareMode*/, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD creation, DWORD flags, HANDLE /*templateFile*/) {
  if (!name || creation != OPEN_EXISTING) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto port = std::make_shared<Port>();
  port->name = name;
  port->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  PortTarget target = TargetFor(port->name);
  DWORD error = target.error;
  if (error == 0 && target.device) {
    if (DeviceInUse(*target.device)) {
      error = ERROR_ACCESS_DENIED;
    } else {
      port->device = std::move(target.device);
      port->dcb = comm::DefaultDcb();
    }
  } else if (error == 0) {
    error = OpenTerminal(target.path, *port);
  }
  if (error != 0) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  return Insert(std::move(port));
}

// The handle leaves the table first, so later calls no longer find it; then the pending transfers
// end with ERROR_OPERATION_ABORTED, outside the lock because Finish takes it. The descriptor
// closes with the last reference, normally on return from here.
BOOL CloseHandle(HANDLE handle) {
  Object object;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.objects.end()) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(found->second);
    table.objects.erase(found);
  }
  if (const auto* port = std::get_if<std::shared_ptr<Port>>(&object)) {
    Abort(**port, [](const Transfer&) { return true; });
  }
  return TRUE;
}

// Failure is null here, unlike CreateFileA's INVALID_HANDLE_VALUE.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (name && *name) {  // named events are not supported
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<Event>();
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  return Insert(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
  const auto event = FindEvent(handle);
  if (!event) return FALSE;
  std::lock_guard lock(event->mutex);
  event->signalled = true;
  // All waiters wake, but each checks the signal again under the mutex, so an auto-reset event
  // lets only one of them through.
  event->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  const auto event = FindEvent(handle);
  if (!event) return FALSE;
  std::lock_guard lock(event->mutex);
  event->signalled = false;
  return TRUE;
}

// Waits for an event, not for a port, and does the work of the overlapped transfers tied to it:
// each round steps them, and the one that finishes sets the signal. With a time of 0 they are
// stepped once before the call gives up.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const auto event = FindEvent(handle);
  if (!event) return WAIT_FAILED;
  Deadline deadline;
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Must be called with the event's mutex held: testing and clearing an auto-reset signal has to
  // be one step, or two waiters could both take it.
  const auto consume = [&] {
    if (!event->signalled) return false;
    if (!event->manualReset) event->signalled = false;
    return true;
  };
  for (;;) {
    {
      std::lock_guard lock(event->mutex);
      if (consume()) return WAIT_OBJECT_0;
    }
    // Gathered anew each round, since finished transfers leave the pending lists and another
    // thread may have started more.
    std::vector<Bound> bound;
    {
      auto& table = Handles();
      std::lock_guard lock(table.mutex);
      for (const auto& [value, object] : table.objects) {
        const auto* port = std::get_if<std::shared_ptr<Port>>(&object);
        if (!port) continue;
        for (const auto& transfer : (*port)->pending) {
          if (transfer->event == handle) bound.push_back({*port, transfer});
        }
      }
    }
    // With no transfer to drive, the thread can sleep until the event is signalled or the deadline
    // passes.
    if (bound.empty()) {
      std::unique_lock lock(event->mutex);
      if (deadline) {
        event->changed.wait_until(lock, *deadline, [&] { return event->signalled; });
      } else {
        event->changed.wait(lock, [&] { return event->signalled; });
      }
      return consume() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // Run without the event's mutex, because a transfer that finishes takes it in Signal.
    for (const auto& [port, transfer] : bound) Step(*port, *transfer);
    {
      std::lock_guard lock(event->mutex);
      if (consume()) return WAIT_OBJECT_0;
    }
    if (deadline && Clock::now() >= *deadline) return WAIT_TIMEOUT;
    // Short slices, so that a SetEvent from another thread is seen.
    AwaitAny(bound, deadline, std::chrono::milliseconds(10));
  }
}

// The time-outs are read here, so a later SetCommTimeouts does not alter a read in progress. A
// read that times out still returns TRUE with a short count, possibly 0.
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

// The data is not copied, so with an overlapped port the buffer must stay unchanged until the
// write has finished.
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

// Gives the result of the transfer started with this record. If still pending it gets one step,
// and with `wait` it is driven to its end here, which needs no event in the record. A finished
// transfer is no longer listed; its result comes from the record alone.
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
  // Reached when the record says pending but this port lists no such transfer.
  if (overlapped->Internal == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
  if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
  return TRUE;
}

BOOL CancelIo(HANDLE handle) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  // Ends the port's pending transfers whichever thread started them; each record then holds
  // ERROR_OPERATION_ABORTED.
  Abort(*port, [](const Transfer&) { return true; });
  return TRUE;
}

// Answers with the settings last applied, not with a fresh look at the driver.
BOOL GetCommState(HANDLE handle, DCB* dcb) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  *dcb = port->dcb;
  dcb->DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL SetCommState(HANDLE handle, const DCB* dcb) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  if (const DWORD error = Apply(*port, *dcb); error != 0) return Fail(error);
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  *timeouts = port->timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  if (timeouts->ReadTotalTimeoutMultiplier == MAXDWORD && timeouts->ReadTotalTimeoutConstant == MAXDWORD) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Applies to transfers started from now on; those pending keep the limits they started with.
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* config, DWORD* size) {
  if (!name || !config || !size) return Fail(ERROR_INVALID_PARAMETER);
  // The usual Win32 size exchange: a buffer too small fails, but the caller learns the size to
  // come back with.
  if (*size < sizeof(COMMCONFIG)) {
    *size = sizeof(COMMCONFIG);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // A port open under this name exists; asking the resolvers again could
  // start whatever stands behind the name a second time.
  bool open = false;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    for (const auto& [value, object] : table.objects) {
      const auto* port = std::get_if<std::shared_ptr<Port>>(&object);
      if (port && (*port)->name == name) open = true;
    }
  }
  if (!open) {
    const PortTarget target = TargetFor(name);
    if (target.error != 0) return Fail(target.error);
    if (!target.device) {
      // The node is only examined, not opened, so asking does not disturb its modem lines or a
      // program using it.
      struct stat info{};
      if (::stat(target.path.c_str(), &info) != 0) return Fail(comm::OpenErrorFromErrno(errno));
      if (!S_ISCHR(info.st_mode)) return Fail(ERROR_INVALID_FUNCTION);
    }
  }
  *config = COMMCONFIG{};
  config->dwSize = sizeof(COMMCONFIG);
  config->wVersion = 1;
  config->dcb = comm::DefaultDcb();
  config->dwProviderSubType = PST_RS232;
  *size = sizeof(COMMCONFIG);
  return TRUE;
}

BOOL SetCommConfig(HANDLE handle, const COMMCONFIG* config, DWORD size) {
  if (!config || size < sizeof(COMMCONFIG)) {
    // A bad handle is reported ahead of a bad argument: FindPort has then set ERROR_INVALID_HANDLE
    // already.
    return FindPort(handle) ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
  }
  return SetCommState(handle, &config->dcb);
}

BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  port->inQueue = inQueue;
  port->outQueue = outQueue;
  return TRUE;
}

BOOL SetCommMask(HANDLE handle, DWORD mask) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  constexpr DWORD KnownEvents = 0x1FFF;
  if (mask & ~KnownEvents) return Fail(ERROR_INVALID_PARAMETER);
  port->mask = mask;
  // Events seen under the old mask must not end a wait started under the new one.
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
    // Error 0 makes the wait succeed. The zero is stored before this call, since the signal may
    // wake a thread that reads it at once.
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

// Waits for one of the masked events. No deadline is set, so COMMTIMEOUTS do not apply, and an
// empty mask is refused because nothing could end the wait. On an overlapped port `events` must
// stay valid until the transfer finishes.
BOOL WaitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!events || port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
  auto transfer = std::make_shared<Transfer>();
  transfer->kind = TransferKind::WaitEvent;
  transfer->events = events;
  return Start(port, transfer, nullptr, overlapped);
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) return Fail(ERROR_INVALID_PARAMETER);
  // Aborted before the queues are emptied, so that these transfers take no further part; the CLEAR
  // flags alone leave pending transfers running.
  Abort(*port, [flags](const Transfer& transfer) {
    return ((flags & PURGE_TXABORT) && transfer.kind == TransferKind::Write) ||
           ((flags & PURGE_RXABORT) && transfer.kind == TransferKind::Read);
  });
  // These bytes have left the driver already, so tcflush below would miss them.
  if (flags & PURGE_RXCLEAR) port->received.clear();
  if (port->device) {
    if (flags & PURGE_RXCLEAR) {
      // Bounded, in case the device never runs dry.
      std::array<std::uint8_t, 256> sink{};
      // At most 4096 reads of 256 bytes, 1 MiB in all.
      for (int i = 0; i < 4096 && port->device->Read(sink) > 0; ++i) {
      }
    }
    return TRUE;
  }
  // With only ABORT flags there is no queue to flush, which -1 marks.
  const int queues = (flags & PURGE_RXCLEAR) ? ((flags & PURGE_TXCLEAR) ? TCIOFLUSH : TCIFLUSH)
                                              : ((flags & PURGE_TXCLEAR) ? TCOFLUSH : -1);
  if (queues != -1 && ::tcflush(port->Fd(), queues) != 0) return Fail(comm::ErrorFromErrno(errno));
  return TRUE;
}

BOOL SetCommBreak(HANDLE handle) { return BreakControl(handle, TIOCSBRK); }

BOOL ClearCommBreak(HANDLE handle) { return BreakControl(handle, TIOCCBRK); }

BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  // Sampled first, so that errors up to this moment are in the answer.
  SampleCounters(*port);
  if (errors) *errors = port->lineErrors;
  // Errors are reported once; they are cleared even when the caller passes no place for them.
  port->lineErrors = 0;
  if (status) {
    *status = COMSTAT{};
    int input = 0;
    int output = 0;
    if (port->terminal) {
      if (::ioctl(port->Fd(), FIONREAD, &input) != 0) input = 0;
      if (::ioctl(port->Fd(), TIOCOUTQ, &output) != 0) output = 0;
    }
    // Input waits in two places: 12 bytes already taken by Watch and 30 still with the driver make
    // 42. For a device only the first part is counted.
    status->cbInQue = static_cast<DWORD>(port->received.size()) + static_cast<DWORD>(std::max(input, 0));
    status->cbOutQue = static_cast<DWORD>(std::max(output, 0));
  }
  return TRUE;
}

BOOL GetCommModemStatus(HANDLE handle, DWORD* status) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  *status = 0;
  // A device has no modem lines, so the answer is success with no line on.
  if (!port->terminal) return TRUE;
  int lines = 0;
  if (::ioctl(port->Fd(), TIOCMGET, &lines) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return TRUE;  // no modem lines
    return Fail(comm::ErrorFromErrno(errno));
  }
  if (lines & TIOCM_CTS) *status |= MS_CTS_ON;
  if (lines & TIOCM_DSR) *status |= MS_DSR_ON;
  if (lines & TIOCM_RNG) *status |= MS_RING_ON;
  if (lines & TIOCM_CAR) *status |= MS_RLSD_ON;
  return TRUE;
}

// Lists the descriptors of the open terminals and leaves out in-process devices. The ports still
// own them: a caller must not close them, and each is good only as long as its port is open.
std::vector<int> OpenPortDescriptors() {
  std::vector<int> descriptors;
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  for (const auto& [value, object] : table.objects) {
    const auto* port = std::get_if<std::shared_ptr<Port>>(&object);
    if (port && (*port)->terminal) descriptors.push_back((*port)->Fd());
  }
  return descriptors;
}
