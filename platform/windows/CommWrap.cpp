// The wrapped comm calls (Comm.h): handles of in-process devices are served
// here, everything else goes to the system.
//
// GNU ld's --wrap=__imp_NAME sends every call through the import slot
// __imp_NAME to the pointer __wrap___imp_NAME defined here, and makes
// __real___imp_NAME the system's slot. The names are bound with asm labels.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/windows/CommInProcess.h"
#include "platform/windows/PortWatch.h"

namespace {

// --- The system's calls ------------------------------------------------------

// The name of a call is needed as a word and in a string (the asm label):
// only the preprocessor makes both from one.
#define PMBUS_REAL(name) extern decltype(&::name) const Real##name __asm__("__real___imp_" #name)
// clang-format off
PMBUS_REAL(CreateFileA); PMBUS_REAL(CloseHandle); PMBUS_REAL(ReadFile); PMBUS_REAL(WriteFile);
PMBUS_REAL(GetOverlappedResult); PMBUS_REAL(CancelIo); PMBUS_REAL(GetCommState); PMBUS_REAL(SetCommState);
PMBUS_REAL(GetCommTimeouts); PMBUS_REAL(SetCommTimeouts); PMBUS_REAL(SetupComm); PMBUS_REAL(GetDefaultCommConfigA);
PMBUS_REAL(SetCommConfig); PMBUS_REAL(SetCommMask); PMBUS_REAL(GetCommMask); PMBUS_REAL(WaitCommEvent);
PMBUS_REAL(PurgeComm); PMBUS_REAL(SetCommBreak); PMBUS_REAL(ClearCommBreak); PMBUS_REAL(ClearCommError);
PMBUS_REAL(GetCommModemStatus); PMBUS_REAL(EscapeCommFunction);
// clang-format on
#undef PMBUS_REAL

// --- Handles of our own ------------------------------------------------------

// In-process handles carry this tag in their top 16 bits, where no handle of
// the system and no pseudo-handle has it; the rest is a counter.
constexpr std::uintptr_t TagMask = std::uintptr_t{0xFFFF} << 48;
constexpr std::uintptr_t DeviceTag = std::uintptr_t{0x5050} << 48;
constexpr std::uintptr_t HandleStep = 4;

bool IsDeviceHandle(HANDLE handle) { return (reinterpret_cast<std::uintptr_t>(handle) & TagMask) == DeviceTag; }

// A serial port of the system opened through CreateFileA, watched by the
// hosts' waits. Line errors that a wait's look at the port collected are kept
// for the next ClearCommError.
struct SystemPort {
  HANDLE handle;
  DWORD lineErrors = 0;
};

// A lock that needs no handle and no allocation: the wrapped CloseHandle takes
// it, and the thread library closes handles of its own.
class SlimLock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

struct Registry {
  SlimLock mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<comm::DevicePort>> devices;
  std::uintptr_t next = 0;
  std::vector<SystemPort> systemPorts;
};

Registry& Ports() {
  static Registry registry;
  return registry;
}

// How many system ports are watched: while none is, closing a handle of the
// system does not look at the registry at all.
std::atomic<int> systemPortCount{0};

std::shared_ptr<comm::DevicePort> FindDevice(HANDLE handle) {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  const auto found = ports.devices.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == ports.devices.end() ? nullptr : found->second;
}

bool DeviceInUse(const CommDevice& device) {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  return std::any_of(ports.devices.begin(), ports.devices.end(),
                     [&](const auto& entry) { return entry.second->device.get() == &device; });
}

bool DeviceOpenAs(std::string_view name) {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  return std::any_of(ports.devices.begin(), ports.devices.end(),
                     [&](const auto& entry) { return entry.second->name == name; });
}

HANDLE InsertDevice(std::shared_ptr<comm::DevicePort> port) {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  ports.next += HandleStep;
  const std::uintptr_t value = DeviceTag | ports.next;
  ports.devices.emplace(value, std::move(port));
  return reinterpret_cast<HANDLE>(value);
}

// Sets the thread's error number for a call that failed with `error`.
BOOL Result(DWORD error) {
  if (error == 0) return TRUE;
  SetLastError(error);
  return FALSE;
}

BOOL InvalidHandle() { return Result(ERROR_INVALID_HANDLE); }

// The end of a transfer on an in-process port: a port opened for overlapped
// I/O reports it in the caller's record and its event, as a transfer that
// completed at once.
BOOL Complete(const comm::DevicePort& port, OVERLAPPED* record, DWORD error, DWORD count) {
  if (port.overlapped && record != nullptr) {
    record->Internal = error;
    record->InternalHigh = count;
    if (record->hEvent != nullptr) SetEvent(record->hEvent);
  }
  return Result(error);
}

// An overlapped port needs a record; its event is reset as the transfer starts.
bool RecordUsable(const comm::DevicePort& port, OVERLAPPED* record) {
  if (!port.overlapped) return true;
  if (record == nullptr) return false;
  if (record->hEvent != nullptr) ResetEvent(record->hEvent);
  return true;
}

// A name without the device namespace prefix "\\.\".
std::string_view PlainName(std::string_view name) {
  constexpr std::string_view DeviceNamespace = "\\\\.\\";
  if (name.starts_with(DeviceNamespace)) name.remove_prefix(DeviceNamespace.size());
  return name;
}

// "COMn" as the device path that opens it whatever n is.
std::string SystemName(std::string_view name) {
  if (name.size() < 4 || name.size() > 9) return std::string(name);
  for (std::size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return std::string(name);
  }
  const std::string_view digits = name.substr(3);
  if (digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(name);
  }
  return "\\\\.\\" + std::string(name);
}

// --- The wrapped calls ---------------------------------------------------------

HANDLE WINAPI OpenPort(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                       DWORD flags, HANDLE templateFile) {
  if (name == nullptr) return RealCreateFileA(name, access, shareMode, security, creation, flags, templateFile);
  std::optional<PortTarget> target = ResolvePortName(name);
  if (!target) {
    const HANDLE handle =
        RealCreateFileA(SystemName(name).c_str(), access, shareMode, security, creation, flags, templateFile);
    if (handle != INVALID_HANDLE_VALUE) {
      DCB dcb{};
      dcb.DCBlength = sizeof(dcb);
      const DWORD error = GetLastError();
      if (RealGetCommState(handle, &dcb)) {
        auto& ports = Ports();
        std::lock_guard lock(ports.mutex);
        ports.systemPorts.push_back(SystemPort{handle});
        ++systemPortCount;
      }
      SetLastError(error);
    }
    return handle;
  }
  if (target->error != 0) {
    Result(target->error);
    return INVALID_HANDLE_VALUE;
  }
  if (!target->device) {
    return RealCreateFileA(target->path.c_str(), access, shareMode, security, creation, flags, templateFile);
  }
  if (creation != OPEN_EXISTING) {
    Result(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (DeviceInUse(*target->device)) {
    Result(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto port = std::make_shared<comm::DevicePort>();
  port->name = name;
  port->device = std::move(target->device);
  port->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  port->dcb = comm::DefaultDcb();
  SetLastError(0);
  return InsertDevice(std::move(port));
}

BOOL WINAPI ClosePort(HANDLE handle) {
  if (!IsDeviceHandle(handle)) {
    if (systemPortCount.load() > 0) {
      auto& ports = Ports();
      std::lock_guard lock(ports.mutex);
      systemPortCount -= static_cast<int>(
          std::erase_if(ports.systemPorts, [&](const SystemPort& port) { return port.handle == handle; }));
    }
    return RealCloseHandle(handle);
  }
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  return ports.devices.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0 ? TRUE : InvalidHandle();
}

BOOL WINAPI ReadPort(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED record) {
  if (!IsDeviceHandle(handle)) return RealReadFile(handle, buffer, count, read, record);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if ((buffer == nullptr && count > 0) || !RecordUsable(*port, record)) return Result(ERROR_INVALID_PARAMETER);
  DWORD got = 0;
  const DWORD error = comm::Read(*port, std::span(static_cast<std::uint8_t*>(buffer), count), got);
  if (read != nullptr) *read = got;
  return Complete(*port, record, error, got);
}

BOOL WINAPI WritePort(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED record) {
  if (!IsDeviceHandle(handle)) return RealWriteFile(handle, data, count, written, record);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if ((data == nullptr && count > 0) || !RecordUsable(*port, record)) return Result(ERROR_INVALID_PARAMETER);
  DWORD put = 0;
  const DWORD error = comm::Write(*port, std::span(static_cast<const std::uint8_t*>(data), count), put);
  if (written != nullptr) *written = put;
  return Complete(*port, record, error, put);
}

BOOL WINAPI PortOverlappedResult(HANDLE handle, LPOVERLAPPED record, LPDWORD transferred, BOOL wait) {
  if (!IsDeviceHandle(handle)) return RealGetOverlappedResult(handle, record, transferred, wait);
  if (!FindDevice(handle)) return InvalidHandle();
  if (record == nullptr || transferred == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *transferred = static_cast<DWORD>(record->InternalHigh);
  return Result(static_cast<DWORD>(record->Internal));
}

BOOL WINAPI CancelPortIo(HANDLE handle) {
  if (!IsDeviceHandle(handle)) return RealCancelIo(handle);
  return FindDevice(handle) ? TRUE : InvalidHandle();  // nothing is ever pending
}

BOOL WINAPI GetPortState(HANDLE handle, LPDCB dcb) {
  if (!IsDeviceHandle(handle)) return RealGetCommState(handle, dcb);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (dcb == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *dcb = port->dcb;
  return TRUE;
}

BOOL WINAPI SetPortState(HANDLE handle, LPDCB dcb) {
  if (!IsDeviceHandle(handle)) return RealSetCommState(handle, dcb);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (dcb == nullptr) return Result(ERROR_INVALID_PARAMETER);
  return Result(comm::SetState(*port, *dcb));
}

BOOL WINAPI GetPortTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  if (!IsDeviceHandle(handle)) return RealGetCommTimeouts(handle, timeouts);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (timeouts == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *timeouts = port->timeouts;
  return TRUE;
}

BOOL WINAPI SetPortTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
  if (!IsDeviceHandle(handle)) return RealSetCommTimeouts(handle, timeouts);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (timeouts == nullptr) return Result(ERROR_INVALID_PARAMETER);
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL WINAPI SetupPort(HANDLE handle, DWORD inQueue, DWORD outQueue) {
  if (!IsDeviceHandle(handle)) return RealSetupComm(handle, inQueue, outQueue);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  port->inQueue = inQueue;
  port->outQueue = outQueue;
  return TRUE;
}

BOOL WINAPI DefaultPortConfig(LPCSTR name, LPCOMMCONFIG config, LPDWORD size) {
  if (name == nullptr) return RealGetDefaultCommConfigA(name, config, size);
  // An in-process port open under this name is the device the name stands
  // for; asking the resolvers again could start what is behind it again.
  bool device = DeviceOpenAs(name);
  if (!device) {
    const std::optional<PortTarget> target = ResolvePortName(name);
    if (!target) return RealGetDefaultCommConfigA(std::string(PlainName(name)).c_str(), config, size);
    if (target->error != 0) return Result(target->error);
    if (!target->device) return RealGetDefaultCommConfigA(target->path.c_str(), config, size);
    device = true;
  }
  if (config == nullptr || size == nullptr) return Result(ERROR_INVALID_PARAMETER);
  if (*size < sizeof(COMMCONFIG)) {
    *size = sizeof(COMMCONFIG);
    return Result(ERROR_INSUFFICIENT_BUFFER);
  }
  *config = COMMCONFIG{};
  config->dwSize = sizeof(COMMCONFIG);
  config->wVersion = 1;
  config->dcb = comm::DefaultDcb();
  config->dwProviderSubType = PST_RS232;
  *size = sizeof(COMMCONFIG);
  return TRUE;
}

BOOL WINAPI SetPortConfig(HANDLE handle, LPCOMMCONFIG config, DWORD size) {
  if (!IsDeviceHandle(handle)) return RealSetCommConfig(handle, config, size);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (config == nullptr || size < offsetof(COMMCONFIG, dwProviderSubType)) return Result(ERROR_INVALID_PARAMETER);
  return Result(comm::SetState(*port, config->dcb));
}

BOOL WINAPI SetPortMask(HANDLE handle, DWORD mask) {
  if (!IsDeviceHandle(handle)) return RealSetCommMask(handle, mask);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  port->mask = mask;
  port->history &= mask;
  return TRUE;
}

BOOL WINAPI GetPortMask(HANDLE handle, LPDWORD mask) {
  if (!IsDeviceHandle(handle)) return RealGetCommMask(handle, mask);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (mask == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *mask = port->mask;
  return TRUE;
}

BOOL WINAPI WaitPortEvent(HANDLE handle, LPDWORD events, LPOVERLAPPED record) {
  if (!IsDeviceHandle(handle)) return RealWaitCommEvent(handle, events, record);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  if (events == nullptr || !RecordUsable(*port, record)) return Result(ERROR_INVALID_PARAMETER);
  const DWORD error = comm::WaitEvent(*port, *events);
  return Complete(*port, record, error, 0);
}

BOOL WINAPI PurgePort(HANDLE handle, DWORD flags) {
  if (!IsDeviceHandle(handle)) return RealPurgeComm(handle, flags);
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  return Result(comm::Purge(*port, flags));
}

BOOL WINAPI SetPortBreak(HANDLE handle) {
  if (!IsDeviceHandle(handle)) return RealSetCommBreak(handle);
  return FindDevice(handle) ? TRUE : InvalidHandle();
}

BOOL WINAPI ClearPortBreak(HANDLE handle) {
  if (!IsDeviceHandle(handle)) return RealClearCommBreak(handle);
  return FindDevice(handle) ? TRUE : InvalidHandle();
}

BOOL WINAPI ClearPortError(HANDLE handle, LPDWORD errors, LPCOMSTAT status) {
  if (!IsDeviceHandle(handle)) {
    COMSTAT own{};
    DWORD found = 0;
    const BOOL ok = RealClearCommError(handle, &found, status != nullptr ? status : &own);
    if (!ok) return FALSE;
    auto& ports = Ports();
    std::lock_guard lock(ports.mutex);
    for (SystemPort& port : ports.systemPorts) {
      if (port.handle == handle) found |= std::exchange(port.lineErrors, 0);
    }
    if (errors != nullptr) *errors = found;
    return TRUE;
  }
  const auto port = FindDevice(handle);
  if (!port) return InvalidHandle();
  comm::Pull(*port);
  if (errors != nullptr) *errors = 0;
  if (status != nullptr) {
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(port->received.size());
  }
  return TRUE;
}

BOOL WINAPI PortModemStatus(HANDLE handle, LPDWORD status) {
  if (!IsDeviceHandle(handle)) return RealGetCommModemStatus(handle, status);
  if (!FindDevice(handle)) return InvalidHandle();
  if (status == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *status = 0;  // an in-process device has no modem lines
  return TRUE;
}

BOOL WINAPI EscapePortFunction(HANDLE handle, DWORD function) {
  if (!IsDeviceHandle(handle)) return RealEscapeCommFunction(handle, function);
  return FindDevice(handle) ? TRUE : InvalidHandle();
}

}  // namespace

// --- The slots the wrapped import symbols lead to ----------------------------

#define PMBUS_WRAP(name, ours)                                              \
  extern decltype(&::name) const Wrap##name __asm__("__wrap___imp_" #name); \
  decltype(&::name) const Wrap##name = &ours
// clang-format off
PMBUS_WRAP(CreateFileA, OpenPort); PMBUS_WRAP(CloseHandle, ClosePort); PMBUS_WRAP(ReadFile, ReadPort);
PMBUS_WRAP(WriteFile, WritePort); PMBUS_WRAP(GetOverlappedResult, PortOverlappedResult);
PMBUS_WRAP(CancelIo, CancelPortIo); PMBUS_WRAP(GetCommState, GetPortState); PMBUS_WRAP(SetCommState, SetPortState);
PMBUS_WRAP(GetCommTimeouts, GetPortTimeouts); PMBUS_WRAP(SetCommTimeouts, SetPortTimeouts);
PMBUS_WRAP(SetupComm, SetupPort); PMBUS_WRAP(GetDefaultCommConfigA, DefaultPortConfig);
PMBUS_WRAP(SetCommConfig, SetPortConfig); PMBUS_WRAP(SetCommMask, SetPortMask); PMBUS_WRAP(GetCommMask, GetPortMask);
PMBUS_WRAP(WaitCommEvent, WaitPortEvent); PMBUS_WRAP(PurgeComm, PurgePort); PMBUS_WRAP(SetCommBreak, SetPortBreak);
PMBUS_WRAP(ClearCommBreak, ClearPortBreak); PMBUS_WRAP(ClearCommError, ClearPortError);
PMBUS_WRAP(GetCommModemStatus, PortModemStatus); PMBUS_WRAP(EscapeCommFunction, EscapePortFunction);
// clang-format on
#undef PMBUS_WRAP

// --- For the hosts' waits (PortWatch.h) ----------------------------------------

namespace comm {

bool AnyPortOpen() {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  return !ports.devices.empty() || !ports.systemPorts.empty();
}

bool AnyPortReadable() {
  auto& ports = Ports();
  std::lock_guard lock(ports.mutex);
  for (auto& [value, port] : ports.devices) {
    if (Pull(*port, 1)) return true;  // one byte tells
  }
  for (SystemPort& port : ports.systemPorts) {
    DWORD errors = 0;
    COMSTAT status{};
    // A port that cannot say is readable: the read tells what is wrong.
    if (!RealClearCommError(port.handle, &errors, &status)) return true;
    port.lineErrors |= errors;
    if (status.cbInQue > 0) return true;
  }
  return false;
}

}  // namespace comm
