#include "link/Link.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/Screen.h"
#include "app/Startup.h"
#include "platform/Console.h"
#include "platform/Host.h"
#include "serial/Serial.h"

std::int32_t PromptKey = 0;

namespace {

constexpr std::uint64_t ReplyTimeoutMs = 1000;
constexpr int SillyWaitMs = 10000;

constexpr const char* MismatchClear = "RX=                    ";  // "RX=" and 20 blanks
constexpr const char* TimeoutClear = "RX=         ";             // "RX=" and 9 blanks

bool Abandoning() { return PromptKey == KeyEscape || PromptKey == KeyAbandon; }

// Shows `text` on the receive status line, takes the operator's key into
// PromptKey, then clears the line back to "RX=".
void Prompt(const char* text, const char* clear) {
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%s", text);
  PromptKey = _getch();
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%s", clear);
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("RX=");
}

// Waits for the port or the deadline instead of spinning on empty reads;
// console input that arrives meanwhile is queued.
void AwaitReply(std::uint64_t deadline) {
  const std::uint64_t now = GetTickCount64();
  if (now < deadline) CurrentHost().Wait(std::chrono::milliseconds(deadline - now), WakeOn::InputOrPort);
}

// Received bytes on the RX line, up to the first NUL. A line feed moves the
// cursor as on the console, except on the last row, where it would scroll
// the whole screen; there, like every other control byte, it shows as its
// glyph. So a device can neither move the cursor about nor scroll the screen.
void EchoReceived(const char* chunk, std::size_t count) {
  const std::string_view text(chunk, strnlen(chunk, count));
  const SHORT lastRow = static_cast<SHORT>(TheConsole().Size().Y - 1);
  for (const char c : text) {
    if (c == '\n' && TheConsole().Cursor().Y < lastRow) {
      ConsoleWrite("\n");
    } else {
      ConsoleWriteGlyphs(std::string_view(&c, 1));
    }
  }
}

// One reply character at a '-' position of a pattern.
std::int32_t Fold(std::int32_t value, char received) {
  const int c = static_cast<signed char>(received);
  const auto shifted = static_cast<std::uint32_t>(value) * 16u;  // wraps, as the value may
  if (c > '9') return static_cast<std::int32_t>(shifted + static_cast<std::uint32_t>(c - 55));
  if (c >= '0') return static_cast<std::int32_t>(shifted + static_cast<std::uint32_t>(c - '0'));
  return c;
}

// Reads what has arrived into `buffer`, up to `count` bytes; false after a
// receive failure, which has shown its error box.
bool ReadArrived(char* buffer, std::size_t count, DWORD& received) {
  received = 0;
  if (Port.Read(buffer, static_cast<DWORD>(count), &received, nullptr, INFINITE) == 0) return true;
  ShowError(Port.GetLastResult(), "Unable to read from COM-port.");
  return false;
}

void StartRxLine() {
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("RX=");
}

}  // namespace

bool LinkIsSilenced() { return PromptKey == KeyEscape; }

void LinkSend(const char* text) {
  if (PromptKey == KeyEscape) return;
  GotoXY(TxLineColumn, TxLineRow);
  ConsolePrintf("TX=%s      ", text);
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("RX=        ");
  if (Port.WriteString(text, nullptr, nullptr, INFINITE) != 0) {
    ShowError(Port.GetLastResult(), "Unable to send data");
  }
}

std::int32_t LinkExpect(const char* pattern) {
  if (PromptKey == KeyEscape) return KeyEscape;
  StartRxLine();

  const std::size_t length = std::strlen(pattern);
  std::string buffer(length + 1, '\0');
  std::int32_t value = 0;
  std::size_t position = 0;
  bool done = false;
  const std::uint64_t deadline = GetTickCount64() + ReplyTimeoutMs;

  while (!done) {
    DWORD received = 0;
    if (!ReadArrived(buffer.data(), length - position, received)) return 1;
    if (received > 0) {
      for (DWORD i = 0; i < received; ++i, ++position) {
        const char expected = pattern[position];
        const char c = buffer[i];
        if (expected == '-') {
          value = Fold(value, c);
        } else if (c != expected) {
          char text[48];
          std::snprintf(text, sizeof text, "RX=Error Exp=%X, Rec=%X",
                        static_cast<unsigned>(static_cast<int>(static_cast<signed char>(expected))),
                        static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))));
          Prompt(text, MismatchClear);
          if (Abandoning()) {
            done = true;
            break;
          }
        }
      }
      if (position == length) done = true;
      EchoReceived(buffer.data(), received);
    }
    if (GetTickCount64() >= deadline) {
      Prompt("RX=Timeout 1", TimeoutClear);
      if (Abandoning()) break;
    } else if (received == 0) {
      AwaitReply(deadline);
    }
  }
  return value;
}

std::int32_t LinkReadChar() {
  StartRxLine();  // also while silenced
  if (PromptKey == KeyEscape) return KeyEscape;

  const std::uint64_t deadline = GetTickCount64() + ReplyTimeoutMs;
  char c = 0;
  DWORD received = 0;
  do {
    if (!ReadArrived(&c, 1, received)) return 1;
    if (GetTickCount64() >= deadline) {
      Prompt("RX=Timeout 2", TimeoutClear);
      if (Abandoning()) break;
    } else if (received == 0) {
      AwaitReply(deadline);
    }
  } while (received == 0);

  if (received == 0) return 0;
  EchoReceived(&c, 1);
  return static_cast<signed char>(c);
}

std::int32_t LinkDrainChar() {
  StartRxLine();  // also while silenced
  if (PromptKey == KeyEscape) return KeyEscape;

  const std::uint64_t deadline = GetTickCount64() + ReplyTimeoutMs;
  char c = 0;
  DWORD received = 0;
  do {
    if (!ReadArrived(&c, 1, received)) return 1;
    if (received == 0) {
      if (GetTickCount64() >= deadline) return -1;
      AwaitReply(deadline);
    }
  } while (received == 0);

  EchoReceived(&c, 1);
  return static_cast<signed char>(c);
}

void WaitMsWatchingKeys(std::int32_t ms) {
  if (PromptKey == KeyEscape) return;
  LARGE_INTEGER start{}, frequency{}, now{};
  QueryPerformanceCounter(&start);
  QueryPerformanceFrequency(&frequency);
  const std::int64_t end = start.QuadPart + (static_cast<std::int64_t>(ms) * frequency.QuadPart) / 1000;
  for (;;) {
    if (_kbhit()) PromptKey = _getch();
    QueryPerformanceCounter(&now);
    if (now.QuadPart >= end) break;
    // Sleep until a key arrives or the end, rounded up to whole milliseconds.
    const std::int64_t left = ((end - now.QuadPart) * 1000 + frequency.QuadPart - 1) / frequency.QuadPart;
    CurrentHost().Wait(std::chrono::milliseconds(left), WakeOn::Input);
  }
}

void WaitMs(std::int32_t ms) {
  if (ms > SillyWaitMs) {
    ConsolePrintf("Silly wait value");
    PromptKey = _getch();
    return;
  }
  const std::uint64_t end = GetTickCount64() + static_cast<std::uint64_t>(static_cast<std::int64_t>(ms));
  for (std::uint64_t now = GetTickCount64(); now <= end; now = GetTickCount64()) {
    CurrentHost().Wait(std::chrono::milliseconds(end - now + 1), WakeOn::Input);
  }
}
