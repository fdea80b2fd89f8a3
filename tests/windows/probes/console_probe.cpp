// Console probe: calls the Win32 console functions the tool draws and reads
// with and logs what each returns, so their behaviour on a real Windows
// console and under wine's terminal console can be compared.
//
//   console_probe MODE LOGFILE [SECONDS]
//
// Every result goes to LOGFILE, a line at a time and flushed at once, because
// the console itself is what is being looked at. A driver (run_console_probe.sh)
// starts the probe in tmux, waits for the "ready ..." lines in the log, types
// keys and reads the pane.
//
// Modes:
//   screen   set the console to 108x41 in attribute 0x79, fill it with '.',
//            write marker rows 1-7 (text and code page 437 bytes through
//            WriteConsoleA, printf, WriteFile, _write and cell writes) and
//            row 4 (cells in twelve attributes), then log every input record
//            for SECONDS (10) or until 'q' is pressed; row 9 counts them
//   kbhit    poll _kbhit before any console read, then after one, then read
//            keys with _getch until 'q' (every value logged)
//   ctrlc    wait 10 s for Ctrl+C, logging input records and control
//            events; the third argument "handler" installs a control handler,
//            "raw" turns ENABLE_PROCESSED_INPUT off
//   msgbox   MessageBoxA on a worker thread; log whether and when it returns
//   exit     exit with status SECONDS (use: the status the shell sees)
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

FILE* logFile = nullptr;
const auto started = std::chrono::steady_clock::now();

long long MillisSinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

void Log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Log(const char* format, ...) {
  std::fprintf(logFile, "%6lld ", MillisSinceStart());
  va_list args;
  va_start(args, format);
  std::vfprintf(logFile, format, args);
  va_end(args);
  std::fputc('\n', logFile);
  std::fflush(logFile);
}

// "ok" or "FAILED error N" for a BOOL-returning call.
std::string Result(BOOL ok) {
  if (ok) return "ok";
  return "FAILED error " + std::to_string(GetLastError());
}

void LogBufferInfo(HANDLE out, const char* when) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const BOOL ok = GetConsoleScreenBufferInfo(out, &info);
  Log("GetConsoleScreenBufferInfo %s: %s size=%dx%d cursor=%d,%d attr=0x%02X window=%d,%d-%d,%d max=%dx%d", when,
      Result(ok).c_str(), info.dwSize.X, info.dwSize.Y, info.dwCursorPosition.X, info.dwCursorPosition.Y,
      info.wAttributes, info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom,
      info.dwMaximumWindowSize.X, info.dwMaximumWindowSize.Y);
}

void LogRecord(const INPUT_RECORD& r) {
  switch (r.EventType) {
    case KEY_EVENT: {
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      Log("KEY_EVENT down=%d repeat=%u vk=0x%02X scan=0x%02X char=0x%02X ctrl=0x%04lX", k.bKeyDown, k.wRepeatCount,
          k.wVirtualKeyCode, k.wVirtualScanCode, static_cast<unsigned char>(k.uChar.AsciiChar),
          static_cast<unsigned long>(k.dwControlKeyState));
      break;
    }
    case MOUSE_EVENT: {
      const MOUSE_EVENT_RECORD& m = r.Event.MouseEvent;
      Log("MOUSE_EVENT pos=%d,%d buttons=0x%lX ctrl=0x%04lX flags=0x%lX", m.dwMousePosition.X, m.dwMousePosition.Y,
          static_cast<unsigned long>(m.dwButtonState), static_cast<unsigned long>(m.dwControlKeyState),
          static_cast<unsigned long>(m.dwEventFlags));
      break;
    }
    case WINDOW_BUFFER_SIZE_EVENT:
      Log("WINDOW_BUFFER_SIZE_EVENT %dx%d", r.Event.WindowBufferSizeEvent.dwSize.X,
          r.Event.WindowBufferSizeEvent.dwSize.Y);
      break;
    case FOCUS_EVENT: Log("FOCUS_EVENT set=%d", r.Event.FocusEvent.bSetFocus); break;
    case MENU_EVENT: Log("MENU_EVENT command=%u", r.Event.MenuEvent.dwCommandId); break;
    default: Log("event type 0x%X", r.EventType);
  }
}

void LogHandles(HANDLE in, HANDLE out) {
  DWORD inMode = 0, outMode = 0;
  const BOOL inOk = GetConsoleMode(in, &inMode);
  const BOOL outOk = GetConsoleMode(out, &outMode);
  Log("GetStdHandle: in=%p (type %lu) out=%p (type %lu)", in, static_cast<unsigned long>(GetFileType(in)), out,
      static_cast<unsigned long>(GetFileType(out)));
  Log("GetConsoleMode: in %s 0x%04lX, out %s 0x%04lX", Result(inOk).c_str(), static_cast<unsigned long>(inMode),
      Result(outOk).c_str(), static_cast<unsigned long>(outMode));
  const long long t0 = MillisSinceStart();
  const UINT inputCp = GetConsoleCP();
  const long long t1 = MillisSinceStart();
  const HWND window = GetConsoleWindow();
  const long long t2 = MillisSinceStart();
  Log("code pages: input %u output %u (GetConsoleCP took %lld ms); GetConsoleWindow=%p (took %lld ms)", inputCp,
      GetConsoleOutputCP(), t1 - t0, static_cast<void*>(window), t2 - t1);
}

// Writes `text` at column 0 of `row` with WriteConsoleA, logging the result.
void WriteRow(HANDLE out, SHORT row, const char* what, const std::string& text) {
  SetConsoleCursorPosition(out, COORD{0, row});
  DWORD written = 0;
  const BOOL ok = WriteConsoleA(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  Log("WriteConsoleA %s: %s, %lu of %zu bytes", what, Result(ok).c_str(), static_cast<unsigned long>(written),
      text.size());
}

int Screen(int seconds) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  LogHandles(in, out);
  LogBufferInfo(out, "at start");

  const COORD largest = GetLargestConsoleWindowSize(out);
  Log("GetLargestConsoleWindowSize: %dx%d (error %lu)", largest.X, largest.Y,
      static_cast<unsigned long>(GetLastError()));

  const COORD size{108, 41};
  Log("SetConsoleScreenBufferSize 108x41: %s", Result(SetConsoleScreenBufferSize(out, size)).c_str());
  const SMALL_RECT window{0, 0, 107, 40};
  Log("SetConsoleWindowInfo 0,0-107,40: %s", Result(SetConsoleWindowInfo(out, TRUE, &window)).c_str());
  // Second time: the window first, then the buffer (one order fails on Windows
  // when the old window is larger than the new buffer).
  Log("SetConsoleScreenBufferSize 108x41 again: %s", Result(SetConsoleScreenBufferSize(out, size)).c_str());
  LogBufferInfo(out, "after sizing");

  const DWORD wantIn = ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_PROCESSED_INPUT;
  Log("SetConsoleMode in 0x%04lX: %s", static_cast<unsigned long>(wantIn), Result(SetConsoleMode(in, wantIn)).c_str());
  DWORD inMode = 0;
  GetConsoleMode(in, &inMode);
  Log("GetConsoleMode in now 0x%04lX", static_cast<unsigned long>(inMode));

  Log("SetConsoleOutputCP 437: %s, now %u", Result(SetConsoleOutputCP(437)).c_str(), GetConsoleOutputCP());
  Log("SetConsoleTextAttribute 0x79: %s", Result(SetConsoleTextAttribute(out, 0x79)).c_str());
  Log("SetConsoleTitleA: %s", Result(SetConsoleTitleA("pmbusmon console probe")).c_str());
  char title[128] = {};
  const DWORD titleLength = GetConsoleTitleA(title, sizeof title);
  Log("GetConsoleTitleA: %lu \"%s\"", static_cast<unsigned long>(titleLength), title);

  // Each call runs before its Log: the count it stores is read afterwards.
  DWORD done = 12345;
  BOOL ok = FillConsoleOutputCharacterA(out, '.', 108 * 41, COORD{0, 0}, &done);
  Log("FillConsoleOutputCharacterA '.' x %d: %s, %lu", 108 * 41, Result(ok).c_str(), static_cast<unsigned long>(done));
  done = 12345;
  ok = FillConsoleOutputAttribute(out, 0x79, 108 * 41, COORD{0, 0}, &done);
  Log("FillConsoleOutputAttribute 0x79 x %d: %s, %lu", 108 * 41, Result(ok).c_str(), static_cast<unsigned long>(done));

  // Row 1: plain text through WriteConsoleA. Row 2: code page 437 bytes
  // (full block, shades, double box corners) through WriteConsoleA.
  // Row 3: the same through printf. Row 4: cells in other attributes.
  WriteRow(out, 1, "text", "ROW1 WriteConsoleA text");
  const char cp437[] = {'R',    'O',    'W',    '2',    ' ', '\xDB', '\xB0', '\xB1',
                        '\xB2', '\xC9', '\xCD', '\xBB', ' ', 'e',    'n',    'd'};
  WriteRow(out, 2, "cp437", std::string(cp437, sizeof cp437));
  SetConsoleCursorPosition(out, COORD{0, 3});
  const int printed = std::printf("ROW3 printf %c%c%c%c end", 219, 176, 177, 178);
  std::fflush(stdout);
  Log("printf cp437: returned %d", printed);

  // Row 5: the same bytes through WriteFile on the console handle; row 6
  // through the C runtime's _write on descriptor 1; row 7 as cells with
  // WriteConsoleOutputCharacterA.
  SetConsoleCursorPosition(out, COORD{0, 5});
  const char row5[] = {'R', 'O', 'W', '5', ' ', 'W',    'r',    'i',    't',   'e',
                       'F', 'i', 'l', 'e', ' ', '\xDB', '\xB0', '\xB1', '\xB2'};
  done = 12345;
  ok = WriteFile(out, row5, sizeof row5, &done, nullptr);
  Log("WriteFile cp437: %s, %lu of %zu bytes", Result(ok).c_str(), static_cast<unsigned long>(done), sizeof row5);
  SetConsoleCursorPosition(out, COORD{0, 6});
  const char row6[] = {'R', 'O', 'W', '6', ' ', '_', 'w', 'r', 'i', 't', 'e', ' ', '\xDB', '\xB0', '\xB1', '\xB2'};
  const int wrote = _write(1, row6, sizeof row6);
  Log("_write(1) cp437: returned %d of %zu", wrote, sizeof row6);
  const char row7[] = {'R', 'O', 'W', '7', ' ', 'c', 'e', 'l', 'l', 's', ' ', '\xDB', '\xB0', '\xB1', '\xB2'};
  done = 12345;
  ok = WriteConsoleOutputCharacterA(out, row7, sizeof row7, COORD{0, 7}, &done);
  Log("WriteConsoleOutputCharacterA cp437: %s, %lu of %zu", Result(ok).c_str(), static_cast<unsigned long>(done),
      sizeof row7);
  Log("GetACP %u GetOEMCP %u", GetACP(), GetOEMCP());

  const WORD attrs[] = {0x07, 0x0F, 0x1E, 0x4F, 0x70, 0x79, 0x0A, 0x2C, 0x9F, 0xF0, 0x08, 0x87};
  for (int i = 0; i < 12; ++i) {
    const COORD at{static_cast<SHORT>(i * 6), 4};
    FillConsoleOutputCharacterA(out, static_cast<CHAR>('A' + i), 5, at, &done);
    FillConsoleOutputAttribute(out, attrs[i], 5, at, &done);
  }
  Log("row 4: AAAAA..LLLLL in attributes 07 0F 1E 4F 70 79 0A 2C 9F F0 08 87");

  // Last row and last cell: does writing there scroll?
  const COORD corner{107, 40};
  Log("SetConsoleCursorPosition 107,40: %s", Result(SetConsoleCursorPosition(out, corner)).c_str());
  const COORD outside{108, 41};
  Log("SetConsoleCursorPosition 108,41 (outside): %s", Result(SetConsoleCursorPosition(out, outside)).c_str());
  WriteConsoleOutputCharacterA(out, "Z", 1, corner, &done);
  SetConsoleCursorPosition(out, COORD{10, 12});
  LogBufferInfo(out, "after drawing");

  DWORD pending = 0;
  Log("GetNumberOfConsoleInputEvents before reading: %s, %lu",
      Result(GetNumberOfConsoleInputEvents(in, &pending)).c_str(), static_cast<unsigned long>(pending));
  Log("ready screen");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int records = 0;
  bool quit = false;
  while (!quit && std::chrono::steady_clock::now() < deadline) {
    const DWORD wait = WaitForSingleObject(in, 100);
    if (wait != WAIT_OBJECT_0) continue;
    if (!GetNumberOfConsoleInputEvents(in, &pending)) {
      Log("GetNumberOfConsoleInputEvents: %s", Result(FALSE).c_str());
      break;
    }
    INPUT_RECORD buffer[16];
    DWORD got = 0;
    if (!ReadConsoleInputA(in, buffer, 16, &got)) {
      Log("ReadConsoleInputA: %s", Result(FALSE).c_str());
      break;
    }
    Log("ReadConsoleInputA: %lu records (%lu were pending)", static_cast<unsigned long>(got),
        static_cast<unsigned long>(pending));
    for (DWORD i = 0; i < got; ++i) {
      LogRecord(buffer[i]);
      ++records;
      const auto& k = buffer[i].Event.KeyEvent;
      if (buffer[i].EventType == KEY_EVENT && k.bKeyDown && k.uChar.AsciiChar == 'q') quit = true;
    }
    char status[64];
    std::snprintf(status, sizeof status, "records so far: %d   ", records);
    WriteConsoleOutputCharacterA(out, status, static_cast<DWORD>(std::strlen(status)), COORD{0, 9}, &done);
  }
  Log("end screen: %d records, %s", records, quit ? "quit by q" : "time up");
  return 0;
}

int KbHit() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  LogHandles(in, out);
  std::printf("kbhit probe: type keys, q ends\n");
  std::fflush(stdout);
  Log("ready kbhit-before-read");
  // The driver types one key now; _kbhit is polled for 2 s before anything
  // else touches the console input.
  int hits = 0, first = -1;
  for (int i = 0; i < 20; ++i) {
    if (_kbhit()) {
      ++hits;
      if (first < 0) first = i;
    }
    Sleep(100);
  }
  Log("_kbhit before any console read: true %d of 20 polls (first at poll %d)", hits, first);
  DWORD pending = 0;
  GetNumberOfConsoleInputEvents(in, &pending);
  Log("GetNumberOfConsoleInputEvents: %lu", static_cast<unsigned long>(pending));
  Log("_kbhit after GetNumberOfConsoleInputEvents: %d", _kbhit());
  INPUT_RECORD peek[8];
  DWORD peeked = 0;
  PeekConsoleInputA(in, peek, 8, &peeked);
  Log("PeekConsoleInputA: %lu records", static_cast<unsigned long>(peeked));
  for (DWORD i = 0; i < peeked; ++i) LogRecord(peek[i]);
  Log("_kbhit after PeekConsoleInputA: %d", _kbhit());
  Log("ready kbhit-getch");
  for (int n = 0; n < 64; ++n) {
    // _kbhit is polled so the log shows whether it sees keys typed after the
    // first read; _getch then takes them.
    int polls = 0;
    while (!_kbhit() && polls < 100) {
      Sleep(100);
      ++polls;
    }
    if (polls == 100) {
      Log("_kbhit false for 10 s; giving up");
      break;
    }
    const int c = _getch();
    Log("_getch: %d (0x%02X) after %d polls", c, c, polls);
    if (c == 'q') break;
  }
  Log("end kbhit");
  return 0;
}

std::atomic<int> ctrlEvents{0};
BOOL WINAPI OnCtrl(DWORD type) {
  ++ctrlEvents;
  Log("console control handler: event %lu on thread %lu", static_cast<unsigned long>(type),
      static_cast<unsigned long>(GetCurrentThreadId()));
  return TRUE;  // handled: the process goes on
}

// how: "handler" installs a control handler; "raw" clears
// ENABLE_PROCESSED_INPUT so Ctrl+C should come as a key; anything else keeps
// the defaults.
int CtrlC(int seconds, const std::string& how) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  LogHandles(in, out);
  if (how == "handler") Log("SetConsoleCtrlHandler: %s", Result(SetConsoleCtrlHandler(OnCtrl, TRUE)).c_str());
  if (how == "raw") {
    const DWORD mode = ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT;
    Log("SetConsoleMode in 0x%04lX: %s", static_cast<unsigned long>(mode), Result(SetConsoleMode(in, mode)).c_str());
  }
  std::printf("ctrl-c probe (%s)\n", how.c_str());
  std::fflush(stdout);
  Log("ready ctrlc main thread %lu", static_cast<unsigned long>(GetCurrentThreadId()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The input is read too, to see whether Ctrl+C also arrives as a key.
    if (WaitForSingleObject(in, 100) == WAIT_OBJECT_0) {
      INPUT_RECORD buffer[8];
      DWORD got = 0;
      if (ReadConsoleInputA(in, buffer, 8, &got)) {
        Log("ReadConsoleInputA: %lu records", static_cast<unsigned long>(got));
        for (DWORD i = 0; i < got; ++i) LogRecord(buffer[i]);
      }
    }
  }
  Log("end ctrlc: %d control events", ctrlEvents.load());
  return 3;
}

int MessageBoxProbe(int seconds) {
  std::atomic<bool> returned{false};
  std::atomic<int> result{-1000};
  std::atomic<DWORD> error{0};
  Log("ready msgbox: MessageBoxA on a worker thread");
  std::thread worker([&] {
    SetLastError(0);
    result = MessageBoxA(nullptr, "Probe message\nsecond line", "pmbusmon probe", MB_OK | MB_ICONERROR);
    error = GetLastError();
    returned = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  while (!returned && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) Sleep(50);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  if (returned) {
    worker.join();
    Log("MessageBoxA returned %d after %lld ms, GetLastError %lu", result.load(), ms,
        static_cast<unsigned long>(error.load()));
    return 0;
  }
  Log("MessageBoxA still blocked after %lld ms; leaving with ExitProcess", ms);
  ExitProcess(4);  // the worker cannot be joined
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_probe screen|kbhit|ctrlc|msgbox|exit LOGFILE [SECONDS|handler]\n");
    return 2;
  }
  const std::string mode = argv[1];
  logFile = std::fopen(argv[2], "w");
  if (logFile == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  Log("mode %s", mode.c_str());
  int status = 2;
  if (mode == "screen") status = Screen(seconds > 0 ? seconds : 10);
  if (mode == "kbhit") status = KbHit();
  if (mode == "ctrlc") status = CtrlC(10, argc > 3 ? argv[3] : "default");
  if (mode == "msgbox") status = MessageBoxProbe(seconds > 0 ? seconds : 10);
  if (mode == "exit") status = seconds;
  Log("exit %d", status);
  std::fclose(logFile);
  return status;
}
