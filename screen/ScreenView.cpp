#include "screen/ScreenView.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/ValueFields.h"
#include "platform/Console.h"
#include "platform/Host.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"
#include "screen/ScreenLoop.h"

namespace {

constexpr const char* MismatchClear = "RX=                    ";  // "RX=" and 20 blanks
constexpr const char* TimeoutClear = "RX=         ";              // "RX=" and 9 blanks

void StartRxLine() {
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("RX=");
}

}  // namespace

void ScreenView::Transmitted(std::string_view text) {
  GotoXY(TxLineColumn, TxLineRow);
  ConsolePrintf("TX=%.*s      ", static_cast<int>(text.size()), text.data());
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("RX=        ");
}

void ScreenView::ReceiveStarted() { StartRxLine(); }

// Received bytes on the RX line, up to the first NUL. A line feed moves the
// cursor as on the console, except on the last row, where it would scroll
// the whole screen; there, like every other control byte, it shows as its
// glyph. So a device can neither move the cursor about nor scroll the screen.
void ScreenView::Received(std::string_view chunk) {
  const std::string_view text(chunk.data(), strnlen(chunk.data(), chunk.size()));
  const SHORT lastRow = static_cast<SHORT>(TheConsole().Size().Y - 1);
  for (const char c : text) {
    if (c == '\n' && TheConsole().Cursor().Y < lastRow) {
      ConsoleWrite("\n");
    } else {
      ConsoleWriteGlyphs(std::string_view(&c, 1));
    }
  }
}

// Shows the prompt on the receive status line, takes the operator's key,
// then clears the line back to "RX=".
std::int32_t ScreenView::Prompt(const LinkPrompt& prompt) {
  char text[48];
  const char* clear = TimeoutClear;
  switch (prompt.kind) {
    case LinkPrompt::Kind::Mismatch:
      std::snprintf(text, sizeof text, "RX=Error Exp=%X, Rec=%X", static_cast<unsigned>(prompt.expected),
                    static_cast<unsigned>(prompt.received));
      clear = MismatchClear;
      break;
    case LinkPrompt::Kind::ReplyTimeout: std::snprintf(text, sizeof text, "RX=Timeout 1"); break;
    case LinkPrompt::Kind::CharTimeout: std::snprintf(text, sizeof text, "RX=Timeout 2"); break;
  }
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%s", text);
  const std::int32_t key = _getch();
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%s", clear);
  StartRxLine();
  return key;
}

void ScreenView::PortFailed(const PortFailure& failure) {
  // A port that has gone takes the link offline: the session shows the box
  // then, without holding up the reconnecting (Startup.cpp).
  if (PortIsGone(failure.code)) return;
  ShowError(static_cast<int>(failure.code), PortFailureText(failure.operation));
}

std::optional<std::int32_t> ScreenView::TakeKey() {
  if (_kbhit()) return _getch();
  return std::nullopt;
}

void ScreenView::Idle(std::chrono::milliseconds timeout, bool port) {
  CurrentHost().Wait(timeout, port ? WakeOn::InputOrPort : WakeOn::Input);
}

void ScreenView::Pause(std::chrono::microseconds duration) { CurrentHost().Pause(duration); }

std::int32_t ScreenView::SillyWait() {
  ConsolePrintf("Silly wait value");
  return _getch();
}

void ScreenView::WriteReported(const WriteOutcome& outcome) { ShowWriteOutcome(outcome); }

void ScreenView::ReadingShown(const RegisterEntry& entry, const Reading& reading) {
  const FieldText field = ValueField(entry, reading);
  if (field.text.empty()) return;
  GotoXY(field.column, static_cast<int>(entry.row));
  if (field.glyphs) {
    ConsoleWriteGlyphs(field.text);
  } else {
    ConsoleWrite(field.text);
  }
}
