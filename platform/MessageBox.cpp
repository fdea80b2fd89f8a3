// The modal box of the emulated console (ConsoleEmulation.h).
#include <algorithm>

#include "platform/ConsoleEmulation.h"
#include "platform/GridBox.h"
#include "platform/Host.h"

namespace emulated {

namespace {

// Removes the release of a key that dismissed the box, if it is queued.
void DropRelease(std::deque<INPUT_RECORD>& queue, WORD virtualKey) {
  const auto release = std::find_if(queue.begin(), queue.end(), [&](const INPUT_RECORD& r) {
    return r.EventType == KEY_EVENT && !r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.wVirtualKeyCode == virtualKey;
  });
  if (release != queue.end()) queue.erase(release);
}

}  // namespace

int ShowMessageBox(ConsoleBuffer& console, const char* text, const char* caption) {
  const GridBox<ConsoleBuffer&> box(console, text != nullptr ? text : "", caption != nullptr ? caption : "");
  auto& queue = console.Input();
  for (bool dismissed = false; !dismissed;) {
    CurrentHost().Pump();
    while (!queue.empty() && !dismissed) {
      const INPUT_RECORD record = queue.front();
      queue.pop_front();
      if (!box.Dismisses(record)) continue;
      dismissed = true;
      if (record.EventType == KEY_EVENT) {
        DropRelease(queue, record.Event.KeyEvent.wVirtualKeyCode);
      } else {
        const auto release = std::find_if(queue.begin(), queue.end(), [](const INPUT_RECORD& r) {
          return r.EventType == MOUSE_EVENT && r.Event.MouseEvent.dwButtonState == 0;
        });
        if (release != queue.end()) queue.erase(release);
      }
    }
    if (!dismissed) CurrentHost().Wait(std::chrono::milliseconds(1000), WakeOn::Input);
  }
  return IDOK;
}

}  // namespace emulated
