// Random terminal bytes through the input decoder, with time-outs between
// chunks: every record it gives must be well formed and memory stays bounded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/TerminalInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TerminalInput input;
  std::size_t i = 0;
  while (i < size) {
    // The first byte of each chunk says how long it is and how long the
    // terminal stays quiet after it.
    const std::uint8_t control = data[i++];
    const std::size_t length = std::min<std::size_t>(control & 0x1F, size - i);
    input.Feed(std::string_view(reinterpret_cast<const char*>(data + i), length));
    i += length;
    if (input.HeldBytes() > TerminalInput::MaxSequence) __builtin_trap();
    input.Timeout(std::chrono::milliseconds((control >> 5) * 20));
    bool pressed = false;
    for (const INPUT_RECORD& r : input.Take()) {
      if (r.EventType == KEY_EVENT) {
        // Every press is followed at once by its release.
        if (pressed == (r.Event.KeyEvent.bKeyDown != 0)) __builtin_trap();
        pressed = r.Event.KeyEvent.bKeyDown != 0;
      } else if (r.EventType == MOUSE_EVENT) {
        if (pressed) __builtin_trap();
        if (r.Event.MouseEvent.dwMousePosition.X < 0 || r.Event.MouseEvent.dwMousePosition.Y < 0) __builtin_trap();
      } else {
        __builtin_trap();
      }
    }
    if (pressed) __builtin_trap();
  }
  return 0;
}
