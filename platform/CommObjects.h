// The objects behind the serial layer's handles (Comm.h): ports, events and
// the transfers in progress on a port, the handle table that holds them, the
// thread's error number, and the calls the Comm*.cpp files make into each
// other. Internal to platform/Comm*.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/CommLinux.h"

namespace comm::internal {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Deadline = std::optional<Clock::time_point>;

// The error number GetLastError gives.
extern thread_local DWORD threadError;

// Sets the thread's error number; returns FALSE.
BOOL Fail(DWORD error);

// --- Objects behind handles --------------------------------------------------

enum class TransferKind { Read, Write, WaitEvent };

// One ReadFile, WriteFile or WaitCommEvent, synchronous or pending.
struct Transfer {
  TransferKind kind = TransferKind::Read;
  std::uint8_t* in = nullptr;
  const std::uint8_t* out = nullptr;
  DWORD count = 0;
  DWORD done = 0;
  DWORD* events = nullptr;
  OVERLAPPED* record = nullptr;  // null for a synchronous call
  HANDLE event = nullptr;        // the record's event when it started
  Deadline deadline;             // total time-out
  milliseconds interval{0};      // interval time-out, 0 for none
  Clock::time_point lastByte{};
  bool returnAtOnce = false;
  bool returnOnAny = false;
  bool finished = false;
  DWORD error = 0;
};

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
  DWORD history = 0;                  // masked events seen and not yet reported
  DWORD lineErrors = 0;               // CE_ bits not yet reported
  std::deque<std::uint8_t> received;  // taken from the line while watching for events
  std::optional<LineCounters> counters;
  bool txPending = false;
  std::vector<std::shared_ptr<Transfer>> pending;  // guarded by the handle table's mutex

  int Fd() const { return terminal ? terminal->Get() : -1; }
};

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool manualReset = true;
};

using Object = std::variant<std::shared_ptr<Port>, std::shared_ptr<Event>>;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Object> objects;
  std::uintptr_t next = 0x100;
};

// --- The handle table (CommHandles.cpp) --------------------------------------

HandleTable& Handles();

template <typename T>
std::shared_ptr<T> Find(HANDLE handle) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == table.objects.end()) return nullptr;
  if (const auto* object = std::get_if<std::shared_ptr<T>>(&found->second)) return *object;
  return nullptr;
}

// These two set ERROR_INVALID_HANDLE when the handle is not one.
std::shared_ptr<Port> FindPort(HANDLE handle);
std::shared_ptr<Event> FindEvent(HANDLE handle);

// Sets an event without touching the thread's error number.
void Signal(HANDLE handle);

// What a port name stands for: a resolver's answer or a device node.
PortTarget TargetFor(std::string_view name);

// --- Transfers (CommTransfers.cpp) -------------------------------------------

// Reads what the device has, up to out.size(); 0 or the error number. Data
// comes before an error, which the next call reports again.
DWORD ReadLine(Port& port, std::span<std::uint8_t> out, std::size_t& got);

void Finish(Port& port, Transfer& transfer, DWORD error);

// Moves what can be moved without waiting; true once the transfer finished.
bool Step(Port& port, Transfer& transfer);

struct Bound {
  std::shared_ptr<Port> port;
  std::shared_ptr<Transfer> transfer;
};

// Waits until one of the transfers may make progress, one of them reaches its
// time limit, or `until` passes; never longer than `slice`.
void AwaitAny(std::span<const Bound> transfers, Deadline until, milliseconds slice);

// Runs a transfer synchronously, or starts it on a port in overlapped mode.
BOOL Start(const std::shared_ptr<Port>& port, const std::shared_ptr<Transfer>& transfer, DWORD* transferred,
           OVERLAPPED* record);

// Ends the pending transfers that `which` selects.
template <typename Predicate>
void Abort(Port& port, Predicate which) {
  std::vector<std::shared_ptr<Transfer>> ending;
  {
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    for (const auto& transfer : port.pending) {
      if (which(*transfer)) ending.push_back(transfer);
    }
  }
  for (const auto& transfer : ending) Finish(port, *transfer, ERROR_OPERATION_ABORTED);
}

// --- Line events (CommEvents.cpp) --------------------------------------------

// Gathers line errors and the events that the driver counts.
void SampleCounters(Port& port);

bool WatchesInput(const Port& port);

// Records the line events that have happened; 0 or the error number of a
// line that hung up.
DWORD Watch(Port& port);

// --- Line settings (CommSettings.cpp) ----------------------------------------

// Puts `dcb` into force; 0 or the error number, the line format unchanged then.
DWORD Apply(Port& port, const DCB& dcb);

}  // namespace comm::internal
