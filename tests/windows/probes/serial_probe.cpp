// Serial probe: calls the Win32 communications functions the tool's serial
// port uses, in the order it uses them, and prints what each returns.
//
//   serial_probe [PORT] [MISSING_PORT]
//   serial_probe --hold PORT SECONDS | --open PORT | --list   (see main)
//
// PORT (COM7 by default) must have a peer on its other end that answers every
// byte it receives with the same byte in upper case (run_serial_probe.sh
// starts one with socat and python3). MISSING_PORT (COM42) must not exist.
//
// Every call is printed as "name: result" with the values seen; timings are
// measured and printed, never judged. Each step whose outcome the Win32
// documentation fixes is marked "[as on Windows]" or "[DIFFERS]"; the last
// line counts them. Exit status: 0 when every step behaved as on Windows, 1
// when some differ, 2 when the port could not be opened at all.
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Expect adds to these two counters. Only failures affects the exit status; passes is just printed
// in the summary.
int passes = 0, failures = 0;
// Set once the first blocking open succeeds. A failed open also counts as a failure, so main tests
// this flag first to return 2 instead of 1.
bool portOpened = false;

// Declared apart from the definition because GCC does not accept the attribute in this position on
// a function body. gnu_printf makes the compiler check the arguments by GNU rules, under which %zu
// is valid.
void Say(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  // Flushed line by line, so the output up to a call that hangs, or up to a killed process, is
  // still seen.
  std::fflush(stdout);
}

// Records whether a call behaved as on Windows; the detail is printed anyway.
void Expect(bool asOnWindows, const char* what) {
  Say("  %s %s", asOnWindows ? "[as on Windows]" : "[DIFFERS]", what);
  // The conditional yields the chosen counter itself, not a copy, so the increment lands on passes
  // or failures.
  ++(asOnWindows ? passes : failures);
}

// Takes the code as an argument, so callers decide which call's error is shown. When the system
// has no text for it, the zeroed buffer gives just the number and empty brackets.
std::string Error(DWORD e) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text, sizeof text, nullptr);
  // System messages end in a line break, which would split the printed line. For "...\r\n" the
  // loop zeroes the \r, steps past it, zeroes the \n and stops at the terminator; the text then
  // ends at the former \r.
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\r' || *p == '\n') *p = '\0';
  }
  return std::to_string(e) + " (" + text + ")";
}

// The steady clock never goes backwards, so a change of the system time during a call cannot
// distort the figure.
double MillisSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Works from a length, not a terminator, so zero bytes in received data are shown too. "ping 1\n"
// comes out as ping 1\x0A.
std::string Printable(const char* data, DWORD n) {
  std::string s;
  for (DWORD i = 0; i < n; ++i) {
    // Without the cast, a byte such as 0x80 would be negative where char is signed, and would be
    // sign-extended to FFFFFF80 when formatted with %02X.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

// Serial ports must be opened with share mode 0 and OPEN_EXISTING. Callers rely on two results:
// the handle, and GetLastError still holding CreateFileA's code although several calls were made
// in between.
HANDLE Open(const std::string& device, DWORD flags) {
  // Clears any code left by an earlier call, so a value seen after a successful open is not a
  // stale one.
  SetLastError(0);
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  // Saved at once, since GetFileType and the printing below can change the thread's last error.
  const DWORD e = GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    Say("CreateFileA %s flags 0x%08lX: INVALID_HANDLE_VALUE, error %s", device.c_str(),
        static_cast<unsigned long>(flags), Error(e).c_str());
  } else {
    Say("CreateFileA %s flags 0x%08lX: handle %p (GetFileType %lu)", device.c_str(), static_cast<unsigned long>(flags),
        h, static_cast<unsigned long>(GetFileType(h)));
  }
  SetLastError(e);  // for the caller, past the printing
  return h;
}

void SayDcb(const char* when, const DCB& d) {
  Say("  DCB %s: BaudRate=%lu ByteSize=%u Parity=%u StopBits=%u fBinary=%u fParity=%u fOutxCtsFlow=%u "
      "fOutxDsrFlow=%u fDtrControl=%u fDsrSensitivity=%u fOutX=%u fInX=%u fRtsControl=%u XonChar=0x%02X "
      "XoffChar=0x%02X",
      when, static_cast<unsigned long>(d.BaudRate), d.ByteSize, d.Parity, d.StopBits, d.fBinary, d.fParity,
      d.fOutxCtsFlow, d.fOutxDsrFlow, d.fDtrControl, d.fDsrSensitivity, d.fOutX, d.fInX, d.fRtsControl,
      static_cast<unsigned char>(d.XonChar), static_cast<unsigned char>(d.XoffChar));
}

// Sets how later reads on the port behave, until the next call. The write time-outs stay zero,
// meaning none, so a blocking write waits until it is done. The modes used here are MAXDWORD/0/0
// (return at once), MAXDWORD/MAXDWORD/c (wait up to c ms for a first byte), 0/0/c (c ms in total)
// and 0/0/0 (wait for the full count).
bool SetTimeouts(HANDLE h, DWORD interval, DWORD multiplier, DWORD constant) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = interval;
  t.ReadTotalTimeoutMultiplier = multiplier;
  t.ReadTotalTimeoutConstant = constant;
  const BOOL ok = SetCommTimeouts(h, &t);
  Say("SetCommTimeouts interval=%lu multiplier=%lu constant=%lu: %s", static_cast<unsigned long>(interval),
      static_cast<unsigned long>(multiplier), static_cast<unsigned long>(constant),
      ok ? "ok" : Error(GetLastError()).c_str());
  return ok;
}

// Blocking-handle write of `text`.
bool Write(HANDLE h, const char* text) {
  DWORD written = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const BOOL ok = WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  Say("WriteFile \"%s\": %s, %lu bytes, %.2f ms", Printable(text, static_cast<DWORD>(std::strlen(text))).c_str(),
      ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(written), MillisSince(t0));
  // A short write counts as a failure even when WriteFile itself reports success.
  return ok && written == std::strlen(text);
}

// Non-blocking reads (the timeouts must be MAXDWORD/0/0) until `want` bytes
// or `limitMs` have passed; returns what came.
std::string Collect(HANDLE h, size_t want, int limitMs, int* calls, double* firstMs) {
  std::string got;
  *calls = 0;
  *firstMs = -1;
  const auto t0 = std::chrono::steady_clock::now();
  // Both limits are tested only between reads, and each read may take up to 256 bytes, so the
  // result can be longer than want. If time runs out first, it is shorter, possibly empty.
  while (got.size() < want && MillisSince(t0) < limitMs) {
    char buffer[256];
    DWORD n = 0;
    ++*calls;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      Say("ReadFile: %s", Error(GetLastError()).c_str());
      // A failed read ends the loop but keeps the bytes gathered so far, which are returned as
      // usual.
      break;
    }
    // Records only the first read that brought data; firstMs stays at -1 when nothing came.
    if (n > 0 && *firstMs < 0) *firstMs = MillisSince(t0);
    got.append(buffer, n);
    // Pauses only after an empty read, which avoids a busy loop. The empty reads are included in
    // calls, so that count is normally higher than the number of pieces received.
    if (n == 0) Sleep(1);
  }
  return got;
}

// The steps build on each other: each one needs the input queue emptied by the one before and the
// time-outs set last. The handle has to be closed at the end, because ProbeOverlappedHandle opens
// the same port and a serial port cannot be shared.
void ProbeBlockingHandle(const std::string& device, const std::string& missing) {
  Say("== missing port and exclusive open");
  HANDLE none = Open(missing, 0);
  Expect(none == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND,
         "a port that does not exist: ERROR_FILE_NOT_FOUND");

  HANDLE h = Open(device, 0);
  if (h == INVALID_HANDLE_VALUE) {
    Expect(false, "open the port");
    return;
  }
  portOpened = true;
  // Opened while h is still held, so this must be refused.
  HANDLE second = Open(device, 0);
  Expect(second == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED,
         "second open of an open port: ERROR_ACCESS_DENIED");
  // Should the second open succeed after all, its handle is released so that it does not keep the
  // port busy for the reopen test.
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

  Say("== line settings");
  DCB dcb{};
  // GetCommState and SetCommState require the structure's size to be filled in first.
  dcb.DCBlength = sizeof dcb;
  BOOL ok = GetCommState(h, &dcb);
  Say("GetCommState: %s", ok ? "ok" : Error(GetLastError()).c_str());
  Expect(ok, "GetCommState");
  SayDcb("as found", dcb);
  // SetCommState replaces the whole configuration. Changing the DCB just read keeps the driver's
  // own values in the fields not assigned here, such as the XON/XOFF limits.
  dcb.BaudRate = CBR_57600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  // When this is set, a line error stops all reads and writes until ClearCommError is called.
  dcb.fAbortOnError = FALSE;
  ok = SetCommState(h, &dcb);
  Say("SetCommState 57600 8N1, no flow control, DTR and RTS disabled: %s", ok ? "ok" : Error(GetLastError()).c_str());
  Expect(ok, "SetCommState 57600 8N1");
  // A separate, zeroed structure, so the values compared below come from the driver and not from
  // what was just assigned to dcb.
  DCB back{};
  back.DCBlength = sizeof back;
  GetCommState(h, &back);
  SayDcb("read back", back);
  Expect(back.BaudRate == CBR_57600 && back.ByteSize == 8 && back.Parity == NOPARITY && back.StopBits == ONESTOPBIT &&
             !back.fOutxCtsFlow && !back.fOutX && !back.fInX,
         "GetCommState gives back 57600 8N1 without flow control");
  // Printed for comparison only; the DTR and RTS values are not part of the check above.
  Say("  DTR/RTS read back: fDtrControl=%u fRtsControl=%u (set: %u, %u)", back.fDtrControl, back.fRtsControl,
      DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE);

  // The modem status, CLRDTR and the properties are only reported. No Expect follows them, so
  // their outcome does not affect the exit status.
  DWORD modem = 0;
  ok = GetCommModemStatus(h, &modem);
  Say("GetCommModemStatus: %s, 0x%04lX", ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(modem));
  ok = EscapeCommFunction(h, CLRDTR);
  Say("EscapeCommFunction CLRDTR: %s", ok ? "ok" : Error(GetLastError()).c_str());
  COMMPROP props{};
  ok = GetCommProperties(h, &props);
  Say("GetCommProperties: %s, MaxBaud=0x%lX SettableBaud=0x%lX CurrentRxQueue=%lu",
      ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(props.dwMaxBaud),
      static_cast<unsigned long>(props.dwSettableBaud), static_cast<unsigned long>(props.dwCurrentRxQueue));

  Say("== non-blocking reads (ReadIntervalTimeout MAXDWORD, totals 0)");
  // This is the mode Collect depends on; with waiting reads, its time limit would not hold.
  Expect(SetTimeouts(h, MAXDWORD, 0, 0), "SetCommTimeouts MAXDWORD/0/0");
  COMMTIMEOUTS t{};
  GetCommTimeouts(h, &t);
  Say("GetCommTimeouts: interval=%lu multiplier=%lu constant=%lu write multiplier=%lu constant=%lu",
      static_cast<unsigned long>(t.ReadIntervalTimeout), static_cast<unsigned long>(t.ReadTotalTimeoutMultiplier),
      static_cast<unsigned long>(t.ReadTotalTimeoutConstant), static_cast<unsigned long>(t.WriteTotalTimeoutMultiplier),
      static_cast<unsigned long>(t.WriteTotalTimeoutConstant));
  char buffer[64];
  // ReadFile has to overwrite the 99. If the count were left untouched, the n == 0 check would
  // fail.
  DWORD n = 99;
  auto t0 = std::chrono::steady_clock::now();
  ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
  const double emptyMs = MillisSince(t0);
  Say("ReadFile with nothing there: %s, %lu bytes, %.3f ms", ok ? "ok" : Error(GetLastError()).c_str(),
      static_cast<unsigned long>(n), emptyMs);
  Expect(ok && n == 0, "a read with nothing there returns at once with 0 bytes");

  Say("== both ways through the peer");
  Expect(Write(h, "ping 1\n"), "WriteFile 7 bytes");
  int calls = 0;
  double firstMs = 0;
  // The answer may arrive in several pieces, so reads go on until 7 bytes are there or 2 seconds
  // have passed.
  std::string reply = Collect(h, 7, 2000, &calls, &firstMs);
  Say("reply \"%s\": %zu bytes in %d ReadFile calls, first byte after %.2f ms",
      Printable(reply.data(), reply.size()).c_str(), reply.size(), calls, firstMs);
  // Upper-casing changes only the letters of "ping 1\n". The comparison is exact, so missing bytes
  // and leftovers from earlier both fail it.
  Expect(reply == "PING 1\n", "the peer's answer comes back whole");

  Say("== ClearCommError and PurgeComm");
  Expect(Write(h, "abcdefghijklmnopqrstuvwxyz\n"), "WriteFile 27 bytes");
  // Nothing is read during this pause, so the peer's answer piles up in the input queue: 26
  // letters and the newline make the 27 bytes expected in cbInQue.
  Sleep(300);
  COMSTAT stat{};
  DWORD errors = 0;
  ok = ClearCommError(h, &errors, &stat);
  Say("ClearCommError: %s, errors=0x%lX cbInQue=%lu cbOutQue=%lu", ok ? "ok" : Error(GetLastError()).c_str(),
      static_cast<unsigned long>(errors), static_cast<unsigned long>(stat.cbInQue),
      static_cast<unsigned long>(stat.cbOutQue));
  Expect(ok && stat.cbInQue == 27, "ClearCommError counts the 27 bytes waiting");
  ok = PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  Say("PurgeComm RX/TX CLEAR|ABORT: %s", ok ? "ok" : Error(GetLastError()).c_str());
  // Asking for one byte is enough, as any byte that survived the purge shows up. The 200 ms also
  // catch late arrivals.
  reply = Collect(h, 1, 200, &calls, &firstMs);
  Say("read after purge: %zu bytes", reply.size());
  Expect(ok && reply.empty(), "PurgeComm drops what was received");

  Say("== read time-outs on the blocking handle");
  // In this mode a read returns at once with whatever is waiting; otherwise it waits up to 300 ms
  // for the first byte.
  SetTimeouts(h, MAXDWORD, MAXDWORD, 300);
  n = 99;
  t0 = std::chrono::steady_clock::now();
  ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
  Say("ReadFile MAXDWORD/MAXDWORD/300 with no data: %s, %lu bytes, %.1f ms", ok ? "ok" : Error(GetLastError()).c_str(),
      static_cast<unsigned long>(n), MillisSince(t0));
  Expect(ok && n == 0, "returns 0 bytes when the constant passes");
  Write(h, "x");
  n = 0;
  t0 = std::chrono::steady_clock::now();
  // The buffer has room for 64 bytes, yet the read ends with the single byte that came instead of
  // waiting for more.
  ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
  Say("ReadFile MAXDWORD/MAXDWORD/300 with one byte coming: %s, %lu bytes \"%s\", %.2f ms",
      ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(n), Printable(buffer, n).c_str(),
      MillisSince(t0));
  Expect(ok && n == 1 && buffer[0] == 'X', "returns the byte that came (time printed above)");
  Write(h, "y");
  // Gives the answer time to arrive, so this read starts with the byte already queued, unlike the
  // one before.
  Sleep(100);
  n = 0;
  t0 = std::chrono::steady_clock::now();
  ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
  Say("ReadFile MAXDWORD/MAXDWORD/300 with the byte already there: %s, %lu bytes \"%s\", %.2f ms",
      ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(n), Printable(buffer, n).c_str(),
      MillisSince(t0));
  // The buffer still held the X of the previous read, so a different letter proves that this byte
  // is new.
  Expect(ok && n == 1 && buffer[0] == 'Y', "returns the byte already waiting (time printed above)");
  // With no interval time-out, the limit is multiplier times bytes requested plus constant: 0 * 10
  // + 250 = 250 ms.
  SetTimeouts(h, 0, 0, 250);
  n = 99;
  t0 = std::chrono::steady_clock::now();
  ok = ReadFile(h, buffer, 10, &n, nullptr);
  Say("ReadFile 10 bytes, total constant 250, no data: %s, %lu bytes, %.1f ms",
      ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(n), MillisSince(t0));
  Expect(ok && n == 0, "a total time-out ends the read with what came (nothing)");

  ok = CloseHandle(h);
  Say("CloseHandle: %s", ok ? "ok" : Error(GetLastError()).c_str());
  // Succeeds only if CloseHandle really gave up the exclusive hold on the port.
  h = Open(device, 0);
  Expect(h != INVALID_HANDLE_VALUE, "reopen after close");
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Waits for an overlapped operation for `ms`, then cancels it if still pending.
void Finish(HANDLE h, OVERLAPPED& ov, DWORD ms, const char* what, DWORD* transferred, DWORD* error, double* waitedMs) {
  const auto t0 = std::chrono::steady_clock::now();
  // Also right for an operation that completed at once: its event is already set, so the wait
  // returns immediately.
  const DWORD w = WaitForSingleObject(ov.hEvent, ms);
  *waitedMs = MillisSince(t0);
  Say("  WaitForSingleObject(%lu ms) on %s: %s after %.2f ms", static_cast<unsigned long>(ms), what,
      w == WAIT_OBJECT_0  ? "WAIT_OBJECT_0"
      : w == WAIT_TIMEOUT ? "WAIT_TIMEOUT"
                          : "other",
      *waitedMs);
  if (w == WAIT_TIMEOUT) {
    // CancelIo reaches only operations started by the calling thread, so Finish must run on the
    // thread that issued the operation.
    const BOOL c = CancelIo(h);
    Say("  CancelIo: %s", c ? "ok" : Error(GetLastError()).c_str());
  }
  *transferred = 0;
  // TRUE makes this wait for the real end, also after a cancel. Until then the system may still
  // write to ov and the caller's buffer, so neither may be reused earlier. A cancelled operation
  // ends here with ERROR_OPERATION_ABORTED.
  const BOOL r = GetOverlappedResult(h, &ov, transferred, TRUE);
  *error = r ? 0 : GetLastError();
  Say("  GetOverlappedResult: %s, %lu bytes", r ? "ok" : Error(*error).c_str(),
      static_cast<unsigned long>(*transferred));
}

// One OVERLAPPED, ov, serves every read and event wait in turn, so each must be ended by Finish
// before the next starts. Writes use structures of their own because some run while ov is still
// pending.
void ProbeOverlappedHandle(const std::string& device) {
  Say("== overlapped handle");
  HANDLE h = Open(device, FILE_FLAG_OVERLAPPED);
  if (h == INVALID_HANDLE_VALUE) {
    Expect(false, "open the port with FILE_FLAG_OVERLAPPED");
    return;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(h, &dcb);
  dcb.BaudRate = CBR_57600;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  Say("SetCommState on the overlapped handle: %s", SetCommState(h, &dcb) ? "ok" : Error(GetLastError()).c_str());
  // Drops leftover input, since the first read below must find nothing.
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

  OVERLAPPED ov{};
  // Manual reset, so the event stays set after a wait has seen it. The zero-time polls further
  // down and GetOverlappedResult can then see the same completion.
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[64];
  DWORD n = 0, error = 0;
  double waited = 0;

  // All-zero time-outs: the read waits for its full count.
  SetTimeouts(h, 0, 0, 0);
  BOOL ok = ReadFile(h, buffer, 8, nullptr, &ov);
  // ERROR_IO_PENDING is the normal result of an operation still running, not a failure. It is
  // saved before printing can change it.
  DWORD e = ok ? 0 : GetLastError();
  Say("overlapped ReadFile 8 bytes, no data: %s", ok ? "completed at once" : Error(e).c_str());
  Expect(!ok && e == ERROR_IO_PENDING, "overlapped read with no data is pending");
  // No data is coming, so the 300 ms run out and Finish takes its cancel path.
  Finish(h, ov, 300, "the read", &n, &error, &waited);
  Expect(error == ERROR_OPERATION_ABORTED, "CancelIo ends the read with ERROR_OPERATION_ABORTED");

  // The manual-reset event is still set from the finished operation and is cleared before ov is
  // used again.
  ResetEvent(ov.hEvent);
  ok = ReadFile(h, buffer, 7, nullptr, &ov);
  e = ok ? 0 : GetLastError();
  Say("overlapped ReadFile 7 bytes, then a write: %s", ok ? "completed at once" : Error(e).c_str());
  OVERLAPPED wov{};
  // The read on ov is in flight at the same time, and one event shared by both could not tell
  // which had ended.
  wov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  const auto t0 = std::chrono::steady_clock::now();
  ok = WriteFile(h, "ping 2\n", 7, nullptr, &wov);
  e = ok ? 0 : GetLastError();
  // Waits for the write, so the outcome is the same whether it completed at once or was pending.
  const BOOL wr = GetOverlappedResult(h, &wov, &written, TRUE);
  Say("overlapped WriteFile 7 bytes: %s; GetOverlappedResult %s, %lu bytes",
      ok ? "completed at once" : Error(e).c_str(), wr ? "ok" : Error(GetLastError()).c_str(),
      static_cast<unsigned long>(written));
  Expect(wr && written == 7, "overlapped write completes");
  Finish(h, ov, 2000, "the read", &n, &error, &waited);
  Say("  read \"%s\", %.2f ms after the write started", Printable(buffer, n).c_str(), MillisSince(t0));
  Expect(error == 0 && n == 7 && std::memcmp(buffer, "PING 2\n", 7) == 0, "the pending read completes with the reply");

  // Non-blocking reads work on the overlapped handle too.
  SetTimeouts(h, MAXDWORD, 0, 0);
  ResetEvent(ov.hEvent);
  ok = ReadFile(h, buffer, sizeof buffer, nullptr, &ov);
  e = ok ? 0 : GetLastError();
  Say("overlapped ReadFile MAXDWORD/0/0, no data: %s", ok ? "completed at once" : Error(e).c_str());
  Finish(h, ov, 500, "the read", &n, &error, &waited);
  Expect(error == 0 && n == 0, "overlapped non-blocking read completes with 0 bytes");
  // The same with a byte already waiting.
  OVERLAPPED w1{};
  w1.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WriteFile(h, "z", 1, nullptr, &w1);
  // The write must be over before its event is closed and w1 goes out of use.
  GetOverlappedResult(h, &w1, &written, TRUE);
  CloseHandle(w1.hEvent);
  Sleep(100);
  ResetEvent(ov.hEvent);
  ok = ReadFile(h, buffer, sizeof buffer, nullptr, &ov);
  e = ok ? 0 : GetLastError();
  Say("overlapped ReadFile MAXDWORD/0/0, a byte waiting: %s", ok ? "completed at once" : Error(e).c_str());
  Finish(h, ov, 500, "the read", &n, &error, &waited);
  Expect(error == 0 && n == 1 && buffer[0] == 'Z', "overlapped non-blocking read gives the waiting byte");

  Say("== SetCommMask + WaitCommEvent");
  DWORD mask = 0;
  ok = SetCommMask(h, EV_RXCHAR);
  Say("SetCommMask EV_RXCHAR: %s", ok ? "ok" : Error(GetLastError()).c_str());
  GetCommMask(h, &mask);
  Say("GetCommMask: 0x%lX", static_cast<unsigned long>(mask));
  DWORD events = 0;
  ResetEvent(ov.hEvent);
  ok = WaitCommEvent(h, &events, &ov);
  e = ok ? 0 : GetLastError();
  Say("WaitCommEvent, no data: %s, events 0x%lX", ok ? "completed at once" : Error(e).c_str(),
      static_cast<unsigned long>(events));
  // Give a broken wait time to end by itself before anything is written.
  Sleep(200);
  // A wait of 0 ms only polls the event. Nothing has been sent yet, so it must not be set.
  const bool endedEarly = WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0;
  Say("  finished by itself within 200 ms with no data: %s", endedEarly ? "yes" : "no");
  // A byte is sent only if the wait is still pending. Otherwise the check below has already
  // failed, and Finish just collects the result.
  if (!endedEarly) {
    OVERLAPPED w2{};
    w2.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WriteFile(h, "e", 1, nullptr, &w2);
    GetOverlappedResult(h, &w2, &written, TRUE);
    CloseHandle(w2.hEvent);
  }
  // The outcome of WaitCommEvent arrives in events, which is filled when the wait completes; the
  // byte count in n means nothing here.
  Finish(h, ov, 2000, "WaitCommEvent", &n, &error, &waited);
  Say("  events 0x%lX", static_cast<unsigned long>(events));
  Expect(!endedEarly && error == 0 && (events & EV_RXCHAR) != 0,
         "WaitCommEvent stays pending until a byte arrives, then gives EV_RXCHAR");
  ResetEvent(ov.hEvent);
  // The event only announces the byte. It is read here so that it does not stay in the queue for
  // the next wait.
  ReadFile(h, buffer, sizeof buffer, nullptr, &ov);
  Finish(h, ov, 500, "the read after the event", &n, &error, &waited);
  Say("  read after the event: \"%s\"", Printable(buffer, n).c_str());

  // A pending WaitCommEvent ended by SetCommMask, as a reader thread is stopped.
  ResetEvent(ov.hEvent);
  // A non-zero start value, so that events == 0 below shows the cancelled wait really stored its
  // result.
  events = 0xFFFF;
  ok = WaitCommEvent(h, &events, &ov);
  e = ok ? 0 : GetLastError();
  Sleep(200);
  const bool stillPending = WaitForSingleObject(ov.hEvent, 0) == WAIT_TIMEOUT;
  // Calling SetCommMask ends a pending wait even when the mask is the same as before.
  const BOOL sm = SetCommMask(h, EV_RXCHAR);
  Finish(h, ov, 1000, "WaitCommEvent after SetCommMask", &n, &error, &waited);
  Say("  WaitCommEvent %s; pending after 200 ms: %s; SetCommMask %s; events 0x%lX",
      ok ? "completed at once" : Error(e).c_str(), stillPending ? "yes" : "no", sm ? "ok" : "failed",
      static_cast<unsigned long>(events));
  // If SetCommMask had not ended the wait, Finish would have cancelled it after 1000 ms; the limit
  // on waited tells the two apart.
  Expect(stillPending && waited < 1000 && events == 0, "SetCommMask ends a pending WaitCommEvent with events 0");

  DWORD modem = 0;
  ok = GetCommModemStatus(h, &modem);
  Say("GetCommModemStatus: %s, 0x%04lX", ok ? "ok" : Error(GetLastError()).c_str(), static_cast<unsigned long>(modem));

  CloseHandle(wov.hEvent);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

// The two places a port list can come from: the SERIALCOMM device map in the
// registry and the DOS device names.
int ListPorts() {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
  Say("RegOpenKeyExA HARDWARE\\DEVICEMAP\\SERIALCOMM: %ld", rc);
  // If the key could not be opened, the body never runs. Otherwise the loop ends at the first
  // index that yields no value.
  for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
    char name[256], data[256];
    // Set again on each pass, because RegEnumValueA replaces both sizes with the lengths it
    // stored, which would shrink the space offered for the next entry.
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
        ERROR_SUCCESS) {
      break;
    }
    Say("  SERIALCOMM %s = %s", name, data);
  }
  if (key != nullptr) RegCloseKey(key);
  // Static, to keep 64 KB off the stack.
  static char names[65536];
  const DWORD n = QueryDosDeviceA(nullptr, names, sizeof names);
  Say("QueryDosDeviceA(NULL): %lu characters", static_cast<unsigned long>(n));
  // The names follow one another, each ending in a zero, with an extra zero after the last. In
  // "COM1\0COM7\0\0" p moves on 5 bytes at a time and stops at the final zero. A failed query
  // gives n = 0 and no passes.
  for (const char* p = names; p < names + n && *p != '\0'; p += std::strlen(p) + 1) {
    if (std::strncmp(p, "COM", 3) != 0) continue;
    char target[512] = {};
    QueryDosDeviceA(p, target, sizeof target);
    Say("  %s -> %s", p, target);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Two helpers for the exclusive-open check across processes:
  //   serial_probe --hold PORT SECONDS   opens PORT and keeps it open
  //   serial_probe --open PORT           tries to open PORT and read its
  //                                      state: exit 0 both worked, 3
  //                                      ERROR_ACCESS_DENIED, 4 another open
  //                                      error, 5 GetCommState failed
  //   serial_probe --list                the ports the system lists
  if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) {
    HANDLE h = Open(std::string("\\\\.\\") + argv[2], 0);
    if (h == INVALID_HANDLE_VALUE) return 4;
    Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
    CloseHandle(h);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
    HANDLE h = Open(std::string("\\\\.\\") + argv[2], 0);
    if (h != INVALID_HANDLE_VALUE) {
      DCB dcb{};
      dcb.DCBlength = sizeof dcb;
      const BOOL ok = GetCommState(h, &dcb);
      Say("GetCommState: %s", ok ? "ok" : Error(GetLastError()).c_str());
      CloseHandle(h);
      return ok ? 0 : 5;
    }
    // Works because Open puts CreateFileA's error back after printing.
    return GetLastError() == ERROR_ACCESS_DENIED ? 3 : 4;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return ListPorts();
  const std::string port = argc > 1 ? argv[1] : "COM7";
  const std::string missing = argc > 2 ? argv[2] : "COM42";
  // Runs first and closes the port before returning, so the overlapped probe can open it.
  ProbeBlockingHandle("\\\\.\\" + port, "\\\\.\\" + missing);
  ProbeOverlappedHandle("\\\\.\\" + port);
  Say("summary: %d as on Windows, %d differ", passes, failures);
  if (!portOpened) return 2;
  return failures == 0 ? 0 : 1;
}
