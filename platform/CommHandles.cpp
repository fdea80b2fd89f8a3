// The handle table and what lives in it: opening and closing ports
// (CreateFileA, CloseHandle), the event objects (CreateEventA, SetEvent,
// ResetEvent, WaitForSingleObject), the thread's error number, Sleep, and
// the descriptors of the terminals open now.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDetail.h"
#include "platform/CommDevice.h"
#include "platform/CommLinux.h"
#include "platform/CommObjects.h"

namespace comm::internal {

thread_local DWORD threadError = 0;

BOOL Fail(DWORD error) {
  threadError = error;
  return FALSE;
}

// Never destroyed: a CSerial with static storage may close its port while the
// process exits.
HandleTable& Handles() {
  static auto* table = new HandleTable;
  return *table;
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

void Signal(HANDLE handle) {
  if (const auto event = Find<Event>(handle)) {
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    event->changed.notify_all();
  }
}

PortTarget TargetFor(std::string_view name) {
  if (auto target = ResolvePortName(name)) {
    if (target->error == 0 && !target->device && target->path.empty()) target->error = ERROR_FILE_NOT_FOUND;
    return *target;
  }
  auto node = comm::DeviceNodeFor(name);
  return {.path = std::move(node.path), .device = nullptr, .error = node.error};
}

namespace {

HANDLE Insert(Object object) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// In-process devices are held exclusively too.
bool DeviceInUse(const CommDevice& device) {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  for (const auto& [value, object] : table.objects) {
    const auto* port = std::get_if<std::shared_ptr<Port>>(&object);
    if (port && (*port)->device.get() == &device) return true;
  }
  return false;
}

// Opens a terminal exclusively and switches it to raw mode.
DWORD OpenTerminalPort(const std::string& path, Port& port) {
  DCB dcb{};
  if (const DWORD error = OpenTerminal(path, port.terminal, dcb); error != 0) return error;
  if (const DWORD error = Apply(port, dcb); error != 0) return error;
  SampleCounters(port);
  return 0;
}

}  // namespace
}  // namespace comm::internal

using namespace comm::internal;

DWORD GetLastError() { return threadError; }

void SetLastError(DWORD error) { threadError = error; }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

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
    error = OpenTerminalPort(target.path, *port);
  }
  if (error != 0) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  return Insert(std::move(port));
}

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

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const auto event = FindEvent(handle);
  if (!event) return WAIT_FAILED;
  Deadline deadline;
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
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
    if (bound.empty()) {
      std::unique_lock lock(event->mutex);
      if (deadline) {
        event->changed.wait_until(lock, *deadline, [&] { return event->signalled; });
      } else {
        event->changed.wait(lock, [&] { return event->signalled; });
      }
      return consume() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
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

bool InProcessPortOpen() {
  auto& table = Handles();
  std::lock_guard lock(table.mutex);
  return std::any_of(table.objects.begin(), table.objects.end(), [](const auto& entry) {
    const auto* port = std::get_if<std::shared_ptr<Port>>(&entry.second);
    return port && (*port)->device;
  });
}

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
