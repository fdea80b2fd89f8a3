#include "app/Startup.h"

#include <cstdio>
#include <vector>

#include "access/Polling.h"
#include "app/EditLine.h"
#include "app/Screen.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "platform/Host.h"
#include "serial/Serial.h"

CSerial Port;

namespace {

constexpr DWORD AdapterBaudRate = 57600;
constexpr BYTE AdapterDataBits = 8;
constexpr BYTE NoParity = 0;
constexpr BYTE OneStopBit = 0;

// While the link is silenced a pass sends nothing; this short wait for
// console input keeps such passes from spinning.
constexpr std::chrono::milliseconds SilencedPassWait{10};

// Start-up's flush: everything the adapter sends until a second passes in
// silence. A receive failure has shown its box already and ends the drain.
void DrainAdapter() {
  while (LinkDrainChar() > 0) {
    if (Port.GetLastResult() != 0) break;
  }
}

// One pass over the pending console input; false once Escape was seen.
bool HandleConsoleInput(HANDLE input) {
  bool running = true;
  DWORD pending = 0;
  GetNumberOfConsoleInputEvents(input, &pending);
  if (pending == 0) return running;
  std::vector<INPUT_RECORD> records(pending);
  DWORD read = 0;
  ReadConsoleInputA(input, records.data(), pending, &read);
  for (DWORD i = 0; i < read; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      if (key.wVirtualKeyCode == VK_ESCAPE) {
        running = false;
      } else if (key.bKeyDown) {
        EditKey(static_cast<signed char>(key.uChar.AsciiChar));
      }
    } else if (record.EventType == MOUSE_EVENT) {
      const MOUSE_EVENT_RECORD& mouse = record.Event.MouseEvent;
      if ((mouse.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) != 0) {
        SelectEntry(HitTestEntry(static_cast<std::uint32_t>(mouse.dwMousePosition.X),
                                 static_cast<std::uint32_t>(mouse.dwMousePosition.Y)));
      }
    }
  }
  return running;
}

}  // namespace

int ShowError(int code, const char* message) {
  char text[300];
  std::snprintf(text, sizeof text, "%s\n(error code %d)", message, code);
  MessageBoxA(nullptr, text, "TORV ERROR", MB_ICONERROR);
  return 1;
}

std::string PortNameFromArguments(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

int RunMonitor(std::string_view tail) {
  const std::string portName = tail.empty() ? std::string("COM1") : std::string(tail);
  ConsolePrintf(" Opening serial port %s", portName.c_str());

  if (Port.Open(portName.c_str(), 0, 0, false) != 0) {
    return ShowError(Port.GetLastResult(), "Unable to open the COM-port");
  }
  if (Port.Configure(AdapterBaudRate, AdapterDataBits, NoParity, OneStopBit) != 0) {
    return ShowError(Port.GetLastResult(), "Unable to set COM-port setting");
  }
  InitScreen();

  LinkSend("\n");
  LinkSend("S1901P");
  DrainAdapter();

  if (Port.SetHandshaking(CSerial::HandshakeNone) != 0) {
    return ShowError(Port.GetLastResult(), "Unable to set COM-port handshaking");
  }
  if (Port.SetReadMode(CSerial::ReadNonBlocking) != 0) {
    return ShowError(Port.GetLastResult(), "Unable to set COM-port read timeout.");
  }

  LinkSend("X5A\n");
  LinkExpect("HI I2C v---\n");
  LinkSend("G2");
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%15s", "");
  LinkSend("J0A");

  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (bool running = true; running;) {
    running = HandleConsoleInput(input);
    PollNextEntry();
    if (LinkIsSilenced()) CurrentHost().Wait(SilencedPassWait, WakeOn::Input);
  }

  Port.Close();
  ConsolePrintf("\nBYE");
  return 0;
}
