// The modal box of the emulated console (ConsoleEmulation.h).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ConsoleEmulation.h"
#include "platform/Host.h"

namespace emulated {

namespace {

constexpr WORD BoxAttribute = 0x4F;     // bright white on red
constexpr WORD ButtonAttribute = 0x70;  // black on light grey
constexpr std::string_view OkButton = "[  OK  ]";
constexpr int MaxLineWidth = 70;

// Box-drawing bytes of code page 437.
constexpr unsigned char TopLeft = 201, TopRight = 187, BottomLeft = 200, BottomRight = 188;
constexpr unsigned char Horizontal = 205, Vertical = 186;

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else if (c != '\r') {
      // The message is shown, never interpreted: control bytes become blanks.
      line.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    if (line.size() == MaxLineWidth) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

struct Box {
  int left, top, width, height;
  int buttonLeft, buttonRow;
};

bool IsDismissKey(const INPUT_RECORD& r) {
  if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return false;
  const WORD vk = r.Event.KeyEvent.wVirtualKeyCode;
  return vk == VK_RETURN || vk == VK_SPACE || vk == VK_ESCAPE;
}

bool IsOkClick(const INPUT_RECORD& r, const Box& box) {
  if (r.EventType != MOUSE_EVENT) return false;
  const MOUSE_EVENT_RECORD& m = r.Event.MouseEvent;
  return (m.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) != 0 && m.dwEventFlags == 0 &&
         m.dwMousePosition.Y == box.buttonRow && m.dwMousePosition.X >= box.buttonLeft &&
         m.dwMousePosition.X < box.buttonLeft + static_cast<int>(OkButton.size());
}

void Draw(ConsoleBuffer& console, const Box& box, std::string_view title, const std::vector<std::string>& lines) {
  const auto put = [&](int x, int y, unsigned char ch, WORD attr = BoxAttribute) {
    console.Put(box.left + x, box.top + y, ConsoleCell{ch, attr});
  };
  const int right = box.width - 1, bottom = box.height - 1;
  for (int y = 0; y <= bottom; ++y) {
    for (int x = 0; x <= right; ++x) put(x, y, ' ');
    put(0, y, Vertical);
    put(right, y, Vertical);
  }
  for (int x = 1; x < right; ++x) {
    put(x, 0, Horizontal);
    put(x, bottom, Horizontal);
  }
  put(0, 0, TopLeft);
  put(right, 0, TopRight);
  put(0, bottom, BottomLeft);
  put(right, bottom, BottomRight);
  std::string caption = " ";
  caption += title;
  caption += ' ';
  const int captionLeft = (box.width - static_cast<int>(caption.size())) / 2;
  for (std::size_t i = 0; i < caption.size(); ++i) put(captionLeft + static_cast<int>(i), 0, caption[i]);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    for (std::size_t i = 0; i < lines[row].size(); ++i) {
      put(3 + static_cast<int>(i), 2 + static_cast<int>(row), static_cast<unsigned char>(lines[row][i]));
    }
  }
  for (std::size_t i = 0; i < OkButton.size(); ++i) {
    console.Put(box.buttonLeft + static_cast<int>(i), box.buttonRow,
                ConsoleCell{static_cast<unsigned char>(OkButton[i]), ButtonAttribute});
  }
}

// Removes the release of a key that dismissed the box, if it is queued.
void DropRelease(std::deque<INPUT_RECORD>& queue, WORD virtualKey) {
  const auto release = std::find_if(queue.begin(), queue.end(), [&](const INPUT_RECORD& r) {
    return r.EventType == KEY_EVENT && !r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.wVirtualKeyCode == virtualKey;
  });
  if (release != queue.end()) queue.erase(release);
}

}  // namespace

int ShowMessageBox(ConsoleBuffer& console, const char* text, const char* caption) {
  const std::string_view title = caption != nullptr ? caption : "";
  const std::vector<std::string> lines = SplitLines(text != nullptr ? text : "");

  int textWidth = static_cast<int>(std::max(title.size() + 2, OkButton.size()));
  for (const auto& line : lines) textWidth = std::max(textWidth, static_cast<int>(line.size()));
  Box box{};
  box.width = textWidth + 6;
  box.height = static_cast<int>(lines.size()) + 5;
  box.left = std::max(0, (console.Size().X - box.width) / 2);
  box.top = std::max(0, (console.Size().Y - box.height) / 2);
  box.buttonLeft = box.left + (box.width - static_cast<int>(OkButton.size())) / 2;
  box.buttonRow = box.top + box.height - 2;

  std::vector<ConsoleCell> under;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) under.push_back(console.At(box.left + x, box.top + y));
  }
  Draw(console, box, title, lines);

  auto& queue = console.Input();
  for (bool dismissed = false; !dismissed;) {
    CurrentHost().Pump();
    while (!queue.empty() && !dismissed) {
      const INPUT_RECORD record = queue.front();
      queue.pop_front();
      if (IsDismissKey(record)) {
        DropRelease(queue, record.Event.KeyEvent.wVirtualKeyCode);
        dismissed = true;
      } else if (IsOkClick(record, box)) {
        const auto release = std::find_if(queue.begin(), queue.end(), [](const INPUT_RECORD& r) {
          return r.EventType == MOUSE_EVENT && r.Event.MouseEvent.dwButtonState == 0;
        });
        if (release != queue.end()) queue.erase(release);
        dismissed = true;
      }
    }
    if (!dismissed) CurrentHost().Wait(std::chrono::milliseconds(1000), WakeOn::Input);
  }

  // Cells that lay outside the grid were read back as zero cells; Put ignores them.
  std::size_t i = 0;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) console.Put(box.left + x, box.top + y, under[i++]);
  }
  return IDOK;
}

}  // namespace emulated
