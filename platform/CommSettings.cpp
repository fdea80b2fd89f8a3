// Line settings and state: GetCommState/SetCommState, the time-outs, the
// default configuration, SetupComm, PurgeComm, ClearCommError, the modem
// status and break.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/Comm.h"
#include "platform/CommDetail.h"
#include "platform/CommDevice.h"
#include "platform/CommLinux.h"
#include "platform/CommObjects.h"

namespace comm::internal {

DWORD Apply(Port& port, const DCB& dcb) {
  if (port.device) {
    if (const DWORD error = CheckDcb(dcb); error != 0) return error;
    port.dcb = dcb;
    return 0;
  }
  const int fd = port.Fd();
  if (const DWORD error = SetLineFormat(fd, dcb); error != 0) return error;
  port.dcb = dcb;
  port.dcb.DCBlength = sizeof(DCB);
  return SetDtrRts(fd, dcb.fDtrControl != DTR_CONTROL_DISABLE, dcb.fRtsControl != RTS_CONTROL_DISABLE);
}

namespace {

BOOL BreakControl(HANDLE handle, bool on) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (port->terminal) {
    if (const DWORD error = SetTerminalBreak(port->Fd(), on); error != 0) return Fail(error);
  }
  return TRUE;
}

}  // namespace
}  // namespace comm::internal

using namespace comm::internal;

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
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* config, DWORD* size) {
  if (!name || !config || !size) return Fail(ERROR_INVALID_PARAMETER);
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
      if (const DWORD error = CheckCharacterDevice(target.path); error != 0) return Fail(error);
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

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) return Fail(ERROR_INVALID_PARAMETER);
  Abort(*port, [flags](const Transfer& transfer) {
    return ((flags & PURGE_TXABORT) && transfer.kind == TransferKind::Write) ||
           ((flags & PURGE_RXABORT) && transfer.kind == TransferKind::Read);
  });
  if (flags & PURGE_RXCLEAR) port->received.clear();
  if (port->device) {
    if (flags & PURGE_RXCLEAR) {
      // Bounded, in case the device never runs dry.
      std::array<std::uint8_t, 256> sink{};
      for (int i = 0; i < 4096 && port->device->Read(sink) > 0; ++i) {
      }
    }
    return TRUE;
  }
  const DWORD error = FlushTerminal(port->Fd(), (flags & PURGE_RXCLEAR) != 0, (flags & PURGE_TXCLEAR) != 0);
  if (error != 0) return Fail(error);
  return TRUE;
}

BOOL SetCommBreak(HANDLE handle) { return BreakControl(handle, true); }

BOOL ClearCommBreak(HANDLE handle) { return BreakControl(handle, false); }

BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) {
  const auto port = FindPort(handle);
  if (!port) return FALSE;
  SampleCounters(*port);
  if (errors) *errors = port->lineErrors;
  port->lineErrors = 0;
  if (status) {
    *status = COMSTAT{};
    int input = 0;
    int output = 0;
    if (port->terminal) {
      input = InputQueued(port->Fd()).value_or(0);
      output = OutputQueued(port->Fd()).value_or(0);
    }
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
  if (!port->terminal) return TRUE;
  if (const DWORD error = ReadModemStatus(port->Fd(), *status); error != 0) return Fail(error);
  return TRUE;
}
