// The serial communications calls CSerial makes, under their Windows names,
// over POSIX terminals (termios, ioctl, poll) or in-process devices
// (CommDevice.h).
//
// Handles. CreateFileA opens a port and CreateEventA makes an event; both give
// opaque, never reused handle values, so a stale or foreign handle fails with
// ERROR_INVALID_HANDLE instead of reaching another object. A port handle
// serves one thread at a time; events may be set from any thread.
//
// Port names. The resolvers of CommDevice.h are asked first (a path to open
// instead, an in-process device, or an error). Otherwise "COMn" (n >= 1, any
// letter case, optionally after "\\.\") is /dev/ttyS<n-1>, a name containing
// '/' is a path used as it is, and any other name is looked up under /dev
// ("ttyUSB0" is /dev/ttyUSB0); such a name must not contain "..".
//
// Opening is always exclusive, whatever the share mode: flock(LOCK_EX |
// LOCK_NB) and TIOCEXCL, so a second open from this or another process fails
// with ERROR_ACCESS_DENIED; an in-process device is open once at a time too.
// A freshly opened terminal is switched to raw mode at once (no echo, no line
// editing, no translation) keeping its line format. GetDefaultCommConfigA
// gives the default configuration: 9600 baud, 8N1, no flow control, DTR and
// RTS on.
//
// DCB and termios. SetCommState writes the whole terminal state from the DCB:
// raw mode with CREAD and CLOCAL, the baud rate (standard rates only, others
// ERROR_INVALID_PARAMETER), CSIZE 5 to 8, PARENB/PARODD for odd and even,
// CMSPAR for mark and space, INPCK when fParity is set, CSTOPB for two stop
// bits. One and a half stop bits exist only with 5 data bits (CS5 | CSTOPB, as
// UARTs do); with more data bits they fail with ERROR_INVALID_PARAMETER, as do
// two stop bits with 5 data bits. fOutxCtsFlow or fRtsControl HANDSHAKE sets
// CRTSCTS; fOutX sets IXON, fInX IXOFF, XonChar/XoffChar are VSTART/VSTOP.
// fDtrControl and fRtsControl DISABLE drop DTR and RTS, ENABLE and HANDSHAKE
// raise them (pseudo-terminals have no modem lines; that is not an error).
// RTS_CONTROL_TOGGLE is not supported. A line format that the driver does not
// keep (a pseudo-terminal is always 8 bits without parity) fails with
// ERROR_INVALID_PARAMETER and the previous settings are put back. DSR flow
// control, DSR sensitivity, the error and null-stripping options and the
// XON/XOFF limits are kept in the DCB but have no effect. For an in-process
// device the DCB is validated the same way and stored.
//
// COMMTIMEOUTS. Reads: ReadIntervalTimeout MAXDWORD with both totals 0 returns
// at once with what has arrived (possibly nothing); MAXDWORD, MAXDWORD and a
// constant returns as soon as one byte is there or the constant has passed;
// otherwise the total time-out is multiplier * count + constant (0: none) and
// a non-zero interval time-out ends the read when that long passes after a
// byte without another. All zero waits for the full count. Writes: total
// time-out as for reads, 0 meaning none. A read that finds the line hung up
// (read() gives 0 or EIO) fails with ERROR_GEN_FAILURE instead of giving no
// data.
//
// Overlapped I/O. On a port opened with FILE_FLAG_OVERLAPPED, ReadFile,
// WriteFile and WaitCommEvent take an OVERLAPPED record and reset its event.
// What can be done at once is done and completes at once (the event is set).
// Otherwise the call fails with ERROR_IO_PENDING and the transfer stays
// pending; it makes progress while someone waits for it: WaitForSingleObject
// on its event, or GetOverlappedResult with waiting. Completion stores the
// error number in Internal and the byte count in InternalHigh and sets the
// event. CancelIo, PurgeComm with an ABORT flag and CloseHandle end pending
// transfers with ERROR_OPERATION_ABORTED.
//
// Line events. The port watches the line only while a WaitCommEvent is in
// progress: bytes it takes from the device then are kept for the next reads,
// and give EV_RXCHAR (and EV_RXFLAG when one of them is EvtChar). EV_BREAK and
// EV_ERR come from the driver's error counters (TIOCGICOUNT, where the driver
// keeps them), EV_CTS, EV_DSR, EV_RLSD and EV_RING from changes of the modem
// lines, EV_TXEMPTY when the output queue has drained after a write.
//
// Waiting. Terminals are waited for with poll. In-process devices cannot be
// polled: waiting for one naps 1 ms at a time on the real clock, so a device
// must produce its bytes on Write or from another thread.
//
// Error numbers (GetLastError), from errno:
//   2   ERROR_FILE_NOT_FOUND    ENOENT; ENODEV, ENXIO, ENOTDIR, ELOOP while
//                               opening; an empty name
//   5   ERROR_ACCESS_DENIED     EACCES, EPERM, EBUSY, EROFS; the lock is held
//   6   ERROR_INVALID_HANDLE    EBADF; a handle that is not (or no longer) one
//   87  ERROR_INVALID_PARAMETER EINVAL; arguments this layer cannot honour
//   1   ERROR_INVALID_FUNCTION  ENOTTY; a name that is not a terminal (for
//                               GetDefaultCommConfigA: not a character device)
//   21  ERROR_NOT_READY         ENODEV, ENXIO on an open port (device vanished)
//   31  ERROR_GEN_FAILURE       EIO, EPIPE, a hung-up line, anything else
//   8 ENOMEM, 4 EMFILE/ENFILE, 206 ENAMETOOLONG, 123 a /dev name with "..".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

using ULONG_PTR = std::uintptr_t;

// Error numbers.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// CreateFileA.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// WaitForSingleObject.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Internal of a transfer still in progress.
inline constexpr ULONG_PTR STATUS_PENDING = 0x103;

struct OVERLAPPED {
  ULONG_PTR Internal;      // error number of the completed transfer
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

// DCB codes.
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

inline constexpr DWORD PST_RS232 = 1;

struct COMMCONFIG {
  DWORD dwSize;
  WORD wVersion;
  WORD wReserved;
  DCB dcb;
  DWORD dwProviderSubType;
  DWORD dwProviderOffset;
  DWORD dwProviderSize;
  WCHAR wcProviderData[1];
};
static_assert(sizeof(COMMCONFIG) == 52);

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};

// Line events (SetCommMask, WaitCommEvent).
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// PurgeComm.
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// Line errors (ClearCommError).
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// Modem status (GetCommModemStatus).
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Events only. Drives the pending transfers bound to the event while waiting.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);

BOOL ReadFile(HANDLE port, void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE port, const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
BOOL CancelIo(HANDLE port);

BOOL GetCommState(HANDLE port, DCB* dcb);
BOOL SetCommState(HANDLE port, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* config, DWORD* size);
BOOL SetCommConfig(HANDLE port, const COMMCONFIG* config, DWORD size);
// Terminals size their queues themselves: the sizes are checked and kept only.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, DWORD* mask);
BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped);
BOOL PurgeComm(HANDLE port, DWORD flags);
BOOL SetCommBreak(HANDLE port);
BOOL ClearCommBreak(HANDLE port);
// The CE_ bits gathered since the last call (from TIOCGICOUNT where the driver
// keeps counters, otherwise none); `status` may be null.
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);
// The MS_ bits from TIOCMGET; a device without modem lines gives 0.
BOOL GetCommModemStatus(HANDLE port, DWORD* status);

// The file descriptors of the terminal ports open now, for a host that waits
// for one of them to become readable.
std::vector<int> OpenPortDescriptors();
// Whether an in-process device is open as a port: it cannot be polled, so a
// host waiting for the port looks at it again every millisecond.
bool InProcessPortOpen();
