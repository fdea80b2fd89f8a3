// CSerial: the one serial port of the program.
//
// Every operation that can fail records a result code in lastResult and, as a
// rule, returns it: 0 for success, otherwise an error number in the Windows
// numbering (the platform layer maps operating-system errors to it) or one of
// the class's own codes below. GetLastResult fetches the recorded code.
//
// The port is open while portHandle is non-null, and in overlapped mode while
// ioEvent is non-null as well; otherwise it is in synchronous mode, where only
// INFINITE time-outs and no OVERLAPPED records are allowed.
//
// Calls from one operation to another go through the virtual slots, so a
// derived class (a test double) sees them.
#pragma once

#include "platform/Comm.h"
#include "platform/WinTypes.h"

// Result codes the class produces itself.
inline constexpr LONG SerialInvalidFunction = 1;                               // ERROR_INVALID_FUNCTION
inline constexpr LONG SerialInvalidHandle = 6;                                 // ERROR_INVALID_HANDLE
inline constexpr LONG SerialAlreadyInitialized = 1247;                         // ERROR_ALREADY_INITIALIZED
inline constexpr LONG SerialTimeout = 1460;                                    // ERROR_TIMEOUT
inline constexpr LONG SerialInvalidArgument = static_cast<LONG>(0x80070057u);  // E_INVALIDARG

// Whether a result code of a transfer means that the port has gone: the
// adapter was unplugged or the line hung up (Linux: EOF, EIO, ENXIO, ENODEV,
// a handle no longer valid; Windows: a removed device).
constexpr bool PortIsGone(LONG code) {
  constexpr LONG InvalidHandle = 6, NotReady = 21, BadCommand = 22, GeneralFailure = 31, DeviceRemoved = 1617;
  return code == InvalidHandle || code == NotReady || code == BadCommand || code == GeneralFailure ||
         code == DeviceRemoved;
}

class CSerial {
 public:
  enum EHandshake { HandshakeNone = 0, HandshakeHardware = 1, HandshakeSoftware = 2 };
  enum EReadMode { ReadNonBlocking = 0, ReadBlocking = 1 };

  CSerial() = default;
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;
  virtual ~CSerial();

  virtual LONG Open(const char* port, DWORD inQueue = 0, DWORD outQueue = 0, bool overlapped = false);
  virtual LONG Close();
  virtual LONG Configure(DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits);
  virtual LONG SetEventCharacter(BYTE eventChar, bool enable = true);
  virtual LONG SetEventMask(DWORD mask);
  virtual LONG WaitForEvent(OVERLAPPED* overlapped = nullptr, DWORD timeout = INFINITE);
  virtual LONG SetHandshaking(int handshake);
  virtual LONG SetReadMode(int readMode);
  virtual LONG GetBaudRate();
  virtual LONG GetDataBits();
  virtual LONG GetParity();
  virtual LONG GetStopBits();
  virtual LONG GetHandshaking();
  virtual DWORD GetEventMask();
  virtual BYTE GetEventCharacter();
  virtual LONG Write(const void* data, DWORD count, DWORD* written = nullptr, OVERLAPPED* overlapped = nullptr,
                     DWORD timeout = INFINITE);
  virtual LONG WriteString(const char* text, DWORD* written = nullptr, OVERLAPPED* overlapped = nullptr,
                           DWORD timeout = INFINITE);
  virtual LONG Read(void* buffer, DWORD count, DWORD* read = nullptr, OVERLAPPED* overlapped = nullptr,
                    DWORD timeout = INFINITE);

  LONG Purge();
  LONG SendBreak();
  DWORD TakeEvents();
  DWORD TakeErrors();
  bool GetCts();
  bool GetDsr();
  bool GetRing();
  bool GetRlsd();
  LONG GetLastResult() const { return lastResult; }

  // 0 when the port can be opened, 1 when it does not exist, 2 when access is
  // denied, -1 for any other failure.
  static int ProbePort(const char* port);

 private:
  bool ReadCommState(DCB& dcb);
  template <typename Start, typename Finish>
  LONG RunOverlappable(OVERLAPPED* overlapped, DWORD timeout, Start start, Finish finish);

 protected:
  LONG lastResult = 0;
  HANDLE portHandle = nullptr;
  DWORD seenEvents = 0;
  DWORD eventMask = 0;
  HANDLE ioEvent = nullptr;
};
