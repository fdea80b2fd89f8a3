/*
 * Wraps one Windows serial port: opening, line settings, transfers, event waits and modem lines.
 * Open comes first; without a port handle the settings and transfers fail with
 * SerialInvalidHandle. Line settings are changed by reading the port's whole state, altering some
 * fields and writing it back. Reads, writes and event waits share RunOverlappable, where a
 * non-null ioEvent marks a port opened for overlapped use. The outcome of a call is kept in
 * lastResult, which most calls clear on entry, so it must be looked at before the next one.
 */
#include "serial/Serial.h"

#include <cstring>

namespace {

// The event mask a port starts with: EV_RXCHAR | EV_BREAK | EV_ERR.
constexpr DWORD OpenEventMask = EV_RXCHAR | EV_BREAK | EV_ERR;
constexpr DWORD BreakMs = 100;

LONG Code(DWORD error) { return static_cast<LONG>(error); }

}  // namespace

CSerial::~CSerial() {
  if (portHandle) CSerial::Close();
}

LONG CSerial::Open(const char* port, DWORD inQueue, DWORD outQueue, bool overlapped) {
  lastResult = 0;
  if (portHandle) return lastResult = SerialAlreadyInitialized;

  // Share mode 0 makes the open exclusive: while this handle lives, a second open of the port
  // fails.
  HANDLE handle = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastResult = Code(GetLastError());
  portHandle = handle;

  if (overlapped) {
    // A manual-reset event, initially unsignalled, as overlapped calls expect; it stays signalled
    // until the next call on it starts.
    ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ioEvent) {
      lastResult = Code(GetLastError());
      CloseHandle(portHandle);
      portHandle = nullptr;
      return lastResult;
    }
  }

  if (inQueue || outQueue) {
    if (!SetupComm(portHandle, inQueue, outQueue)) {
      // The error is saved first, because Close sets lastResult back to 0.
      const LONG error = Code(GetLastError());
      Close();
      return lastResult = error;
    }
  }

  SetEventMask(OpenEventMask);
  SetReadMode(ReadNonBlocking);

  COMMCONFIG config{};
  config.dwSize = sizeof(config);
  DWORD size = sizeof(config);
  // The system's stored defaults for this port are applied if there are any; otherwise the port
  // keeps the settings it has. Configure and SetHandshaking then override single fields.
  if (GetDefaultCommConfigA(port, &config, &size)) SetCommConfig(portHandle, &config, size);

  return lastResult;
}

// Closing a port that is not open succeeds, so it may be called again without harm to the handle.
LONG CSerial::Close() {
  lastResult = 0;
  if (!portHandle) return 0;
  if (ioEvent) {
    CloseHandle(ioEvent);
    ioEvent = nullptr;
  }
  CloseHandle(portHandle);
  portHandle = nullptr;
  return 0;
}

// Clears the last result and reads the port's state into `dcb`; on failure
// (no open port, or the state cannot be read) sets the last result and
// returns false.
bool CSerial::ReadCommState(DCB& dcb) {
  lastResult = 0;
  if (!portHandle) {
    lastResult = SerialInvalidHandle;
    return false;
  }
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(portHandle, &dcb)) {
    lastResult = Code(GetLastError());
    return false;
  }
  return true;
}

// Parity and stop bits are the Windows codes, not counts: 8 data bits, no parity and one stop bit
// are passed as 8, 0, 0, and 2 stands for two stop bits. Parity 0 also switches parity checking
// off. Fields not set here keep what the port had.
LONG CSerial::Configure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits) {
  DCB dcb{};
  if (!ReadCommState(dcb)) return lastResult;
  dcb.BaudRate = baudRate;
  dcb.ByteSize = dataBits;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fParity = parity != 0 ? 1 : 0;
  if (!SetCommState(portHandle, &dcb)) return lastResult = Code(GetLastError());
  return 0;
}

LONG CSerial::SetEventCharacter(BYTE eventChar, bool enable) {
  DCB dcb{};
  if (!ReadCommState(dcb)) return lastResult;
  dcb.EvtChar = static_cast<char>(eventChar);
  // The flag is added to the current mask, so the events already watched for stay on.
  if (enable) SetEventMask(GetEventMask() | EV_RXFLAG);
  if (!SetCommState(portHandle, &dcb)) return lastResult = Code(GetLastError());
  // A failure of SetEventMask is still held in lastResult here and is passed on.
  return lastResult;
}

LONG CSerial::SetEventMask(DWORD mask) {
  lastResult = 0;
  if (!portHandle) return lastResult = SerialInvalidHandle;
  if (!SetCommMask(portHandle, mask)) return lastResult = Code(GetLastError());
  // Stored only once the system has accepted it, so a refused mask leaves the old one, which
  // GetEventMask and TakeEvents rely on.
  eventMask = mask;
  return 0;
}

// The shared course of a transfer or line-event wait. Checks the port and
// the mode, uses the port's own record when none is passed in overlapped
// mode, issues the call with `start`, and when it pends on the own record,
// waits up to `timeout` and collects the outcome with `finish`.
template <typename Start, typename Finish>
LONG CSerial::RunOverlappable(OVERLAPPED* overlapped, DWORD timeout, Start start, Finish finish) {
  if (!portHandle) return lastResult = SerialInvalidHandle;
  // A port opened without overlapped mode can honour neither a caller's record nor a time limit: a
  // Read with a timeout of 500 is refused here before any byte moves, and only INFINITE passes.
  if (!ioEvent && (overlapped || timeout != INFINITE)) return lastResult = SerialInvalidFunction;

  OVERLAPPED own{};
  OVERLAPPED* record = overlapped;
  // Calls without a record all borrow the one ioEvent, so they must run one at a time.
  if (!record && ioEvent) {
    own.hEvent = ioEvent;
    record = &own;
  }

  if (start(record)) {
    // The call finished at once; signalling the event lets a caller who waits on its own record go
    // straight through.
    if (record) SetEvent(record->hEvent);
    return 0;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_IO_PENDING) return lastResult = Code(error);
  if (overlapped) return 0;  // the caller completes it with its own record

  switch (WaitForSingleObject(ioEvent, timeout)) {
    case WAIT_OBJECT_0:
      if (!finish(own)) return lastResult = Code(GetLastError());
      return 0;
    case WAIT_TIMEOUT: CancelIo(portHandle); return lastResult = SerialTimeout;
    default: return lastResult = Code(GetLastError());
  }
}

LONG CSerial::WaitForEvent(OVERLAPPED* overlapped, DWORD timeout) {
  lastResult = 0;
  // The bits are stored in the member seenEvents, so they outlast this call when the caller's
  // record completes later; TakeEvents collects them.
  return RunOverlappable(
      overlapped, timeout, [&](OVERLAPPED* record) { return WaitCommEvent(portHandle, &seenEvents, record); },
      [](OVERLAPPED&) { return TRUE; });  // the system has stored the event bits
}

// Each mode sets all six flow-control fields, so nothing of the previous mode lingers. An unknown
// mode returns before SetCommState and leaves the port as it was.
LONG CSerial::SetHandshaking(int handshake) {
  DCB dcb{};
  if (!ReadCommState(dcb)) return lastResult;
  switch (handshake) {
    case HandshakeNone:
      dcb.fOutxCtsFlow = 0;
      dcb.fOutxDsrFlow = 0;
      dcb.fDtrControl = DTR_CONTROL_DISABLE;
      dcb.fOutX = 0;
      dcb.fInX = 0;
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
      break;
    case HandshakeHardware:
      dcb.fOutxCtsFlow = 1;
      dcb.fOutxDsrFlow = 1;
      dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
      dcb.fOutX = 0;
      dcb.fInX = 0;
      dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      break;
    case HandshakeSoftware:
      dcb.fOutxCtsFlow = 0;
      dcb.fOutxDsrFlow = 0;
      dcb.fDtrControl = DTR_CONTROL_DISABLE;
      dcb.fOutX = 1;
      dcb.fInX = 1;
      dcb.fRtsControl = RTS_CONTROL_DISABLE;
      break;
    default: return lastResult = SerialInvalidArgument;
  }
  if (!SetCommState(portHandle, &dcb)) return lastResult = Code(GetLastError());
  return 0;
}

LONG CSerial::SetReadMode(int readMode) {
  lastResult = 0;
  if (!portHandle) return lastResult = SerialInvalidHandle;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(portHandle, &timeouts)) return lastResult = Code(GetLastError());
  switch (readMode) {
    case ReadNonBlocking:
      // MAXDWORD with two zero totals makes a read return at once with the bytes already received,
      // even if there are none.
      timeouts.ReadIntervalTimeout = MAXDWORD;
      timeouts.ReadTotalTimeoutMultiplier = 0;
      timeouts.ReadTotalTimeoutConstant = 0;
      break;
    case ReadBlocking:
      // All zeros switch the timeouts off, so a read completes only when the full count has
      // arrived.
      timeouts.ReadIntervalTimeout = 0;
      timeouts.ReadTotalTimeoutMultiplier = 0;
      timeouts.ReadTotalTimeoutConstant = 0;
      break;
    default: return lastResult = SerialInvalidArgument;
  }
  if (!SetCommTimeouts(portHandle, &timeouts)) return lastResult = Code(GetLastError());
  return 0;
}

// A result of -1 means the state could not be read, with the cause in lastResult; the other
// getters that return LONG do the same.
LONG CSerial::GetBaudRate() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return -1;
  return static_cast<LONG>(dcb.BaudRate);
}

LONG CSerial::GetDataBits() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return -1;
  return dcb.ByteSize;
}

LONG CSerial::GetParity() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return -1;
  // The parity code counts only while checking is on; with fParity clear, 0 is returned whatever
  // code the port still holds.
  return dcb.fParity ? dcb.Parity : 0;
}

LONG CSerial::GetStopBits() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return -1;
  return dcb.StopBits;
}

LONG CSerial::GetHandshaking() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return -1;
  // Hardware needs both DTR and RTS in handshake mode, and software needs XON/XOFF in both
  // directions; a port with only one of a pair is reported as HandshakeNone.
  if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) return HandshakeHardware;
  if (dcb.fOutX && dcb.fInX) return HandshakeSoftware;
  return HandshakeNone;
}

// Gives the mask remembered by SetEventMask without asking the system. A 0 may be an empty mask or
// a closed port; lastResult tells them apart.
DWORD CSerial::GetEventMask() {
  lastResult = 0;
  if (!portHandle) {
    lastResult = SerialInvalidHandle;
    return 0;
  }
  return eventMask;
}

BYTE CSerial::GetEventCharacter() {
  DCB dcb{};
  if (!ReadCommState(dcb)) return 0;
  return static_cast<BYTE>(dcb.EvtChar);
}

LONG CSerial::Write(const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped, DWORD timeout) {
  lastResult = 0;
  DWORD localCount = 0;
  // The count needs somewhere to go, since WriteFile requires a place for it when no record is
  // passed.
  if (!written) written = &localCount;
  *written = 0;
  return RunOverlappable(
      overlapped, timeout, [&](OVERLAPPED* record) { return WriteFile(portHandle, data, count, written, record); },
      [&](OVERLAPPED& own) { return GetOverlappedResult(portHandle, &own, written, FALSE); });
}

// The terminating NUL is not sent: "AB" goes out as 2 bytes, and a null text as a write of 0
// bytes.
LONG CSerial::WriteString(const char* text, DWORD* written, OVERLAPPED* overlapped, DWORD timeout) {
  const DWORD length = text ? static_cast<DWORD>(std::strlen(text)) : 0;
  return Write(text, length, written, overlapped, timeout);
}

// How long this takes depends on SetReadMode. In non-blocking mode a result of 0 with a count of 0
// simply means that nothing had arrived.
LONG CSerial::Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped, DWORD timeout) {
  lastResult = 0;
  DWORD localCount = 0;
  if (!read) read = &localCount;
  *read = 0;
  return RunOverlappable(
      overlapped, timeout, [&](OVERLAPPED* record) { return ReadFile(portHandle, buffer, count, read, record); },
      [&](OVERLAPPED& own) { return GetOverlappedResult(portHandle, &own, read, FALSE); });
}

LONG CSerial::Purge() {
  lastResult = 0;
  if (!portHandle) return lastResult = SerialInvalidHandle;
  // Drops the bytes queued in both directions, but without the abort flags, so reads and writes
  // already pending go on.
  if (!PurgeComm(portHandle, PURGE_TXCLEAR | PURGE_RXCLEAR)) return lastResult = Code(GetLastError());
  return 0;
}

LONG CSerial::SendBreak() {
  lastResult = 0;
  if (!portHandle) return lastResult = SerialInvalidHandle;
  SetCommBreak(portHandle);
  // The line stays in the break state during this sleep, and the caller is held up for the same
  // 100 ms.
  Sleep(BreakMs);
  ClearCommBreak(portHandle);
  return 0;
}

// Hands out each stored event once, since the store is emptied. Bits outside the present mask are
// dropped, so a kind switched off after the wait is not reported.
DWORD CSerial::TakeEvents() {
  const DWORD events = seenEvents & eventMask;
  seenEvents = 0;
  return events;
}

// ClearCommError both reports and resets the error flags, so a second call shows only newer
// errors. A 0 also comes back on failure, when lastResult is set.
DWORD CSerial::TakeErrors() {
  lastResult = 0;
  if (!portHandle) {
    lastResult = SerialInvalidHandle;
    return 0;
  }
  DWORD errors = 0;
  if (!ClearCommError(portHandle, &errors, nullptr)) {
    lastResult = Code(GetLastError());
    return 0;
  }
  return errors;
}

namespace {

// One modem-status bit; records the error of a failed query in `result`.
bool ModemLine(HANDLE port, DWORD bit, LONG& result) {
  // False means either that the line is off or that the query failed; only the result code tells
  // which.
  DWORD status = 0;
  if (!GetCommModemStatus(port, &status)) {
    result = Code(GetLastError());
    return false;
  }
  return (status & bit) != 0;
}

}  // namespace

bool CSerial::GetCts() {
  lastResult = 0;
  return ModemLine(portHandle, MS_CTS_ON, lastResult);
}

bool CSerial::GetDsr() {
  lastResult = 0;
  return ModemLine(portHandle, MS_DSR_ON, lastResult);
}

bool CSerial::GetRing() {
  lastResult = 0;
  return ModemLine(portHandle, MS_RING_ON, lastResult);
}

bool CSerial::GetRlsd() {
  lastResult = 0;
  return ModemLine(portHandle, MS_RLSD_ON, lastResult);
}

// Tests a port by opening it, without touching this object's state: 0 if it opens, 1 if it does
// not exist, 2 if access is denied, as when it is already open elsewhere or in this very object,
// and -1 for other errors.
int CSerial::ProbePort(const char* port) {
  HANDLE handle = CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return 1;
      case ERROR_ACCESS_DENIED: return 2;
      default: return -1;
    }
  }
  // The exclusive handle must be released, or a following Open of the same port would be denied.
  CloseHandle(handle);
  return 0;
}
