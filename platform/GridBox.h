// A message box drawn on a console's own cells: centred, bright white on
// red, a title bar, the text (control bytes shown as blanks) and an OK
// button. Construction draws it; Close() (or destruction) puts back what it
// covered. Whoever shows it decides how long it stays: the modal MessageBoxA
// of the emulated console waits for Dismisses(); the offline notice of an
// interactive run also closes it by itself.
//
// `Grid` is anything with Size(), At(column, row) and Put(column, row, cell):
// the emulated console (a reference) or the Windows console's view.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ConsoleCell.h"
#include "platform/WinTypes.h"

namespace gridbox {

inline constexpr WORD BoxAttribute = 0x4F;     // bright white on red
inline constexpr WORD ButtonAttribute = 0x70;  // black on light grey
inline constexpr std::string_view OkButton = "[  OK  ]";
inline constexpr int MaxLineWidth = 70;
// Box-drawing bytes of code page 437.
inline constexpr unsigned char TopLeft = 201, TopRight = 187, BottomLeft = 200, BottomRight = 188;
inline constexpr unsigned char Horizontal = 205, Vertical = 186;

inline std::vector<std::string> SplitLines(std::string_view text) {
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

}  // namespace gridbox

template <typename Grid>
class GridBox {
 public:
  GridBox(Grid grid, std::string_view text, std::string_view caption) : grid_(grid) {
    using namespace gridbox;
    const std::vector<std::string> lines = SplitLines(text);
    int textWidth = static_cast<int>(std::max(caption.size() + 2, OkButton.size()));
    for (const auto& line : lines) textWidth = std::max(textWidth, static_cast<int>(line.size()));
    width_ = textWidth + 6;
    height_ = static_cast<int>(lines.size()) + 5;
    left_ = std::max(0, (grid_.Size().X - width_) / 2);
    top_ = std::max(0, (grid_.Size().Y - height_) / 2);
    buttonLeft_ = left_ + (width_ - static_cast<int>(OkButton.size())) / 2;
    buttonRow_ = top_ + height_ - 2;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) under_.push_back(grid_.At(left_ + x, top_ + y));
    }
    Draw(caption, lines);
  }
  GridBox(const GridBox&) = delete;
  GridBox& operator=(const GridBox&) = delete;
  ~GridBox() { Close(); }

  // Puts back the cells the box covered (those outside the grid were read
  // back as zero cells; Put ignores them).
  void Close() {
    if (closed_) return;
    closed_ = true;
    std::size_t i = 0;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) grid_.Put(left_ + x, top_ + y, under_[i++]);
    }
  }

  // Enter, Space or Escape pressed, or a left click on OK.
  bool Dismisses(const INPUT_RECORD& r) const {
    if (r.EventType == KEY_EVENT) {
      const WORD vk = r.Event.KeyEvent.wVirtualKeyCode;
      return r.Event.KeyEvent.bKeyDown && (vk == VK_RETURN || vk == VK_SPACE || vk == VK_ESCAPE);
    }
    if (r.EventType != MOUSE_EVENT) return false;
    const MOUSE_EVENT_RECORD& m = r.Event.MouseEvent;
    return (m.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) != 0 && m.dwEventFlags == 0 &&
           m.dwMousePosition.Y == buttonRow_ && m.dwMousePosition.X >= buttonLeft_ &&
           m.dwMousePosition.X < buttonLeft_ + static_cast<int>(gridbox::OkButton.size());
  }

 private:
  void Draw(std::string_view title, const std::vector<std::string>& lines) {
    using namespace gridbox;
    const auto put = [&](int x, int y, unsigned char ch, WORD attr = BoxAttribute) {
      grid_.Put(left_ + x, top_ + y, ConsoleCell{ch, attr});
    };
    const int right = width_ - 1, bottom = height_ - 1;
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
    const int captionLeft = (width_ - static_cast<int>(caption.size())) / 2;
    for (std::size_t i = 0; i < caption.size(); ++i) put(captionLeft + static_cast<int>(i), 0, caption[i]);
    for (std::size_t row = 0; row < lines.size(); ++row) {
      for (std::size_t i = 0; i < lines[row].size(); ++i) {
        put(3 + static_cast<int>(i), 2 + static_cast<int>(row), static_cast<unsigned char>(lines[row][i]));
      }
    }
    for (std::size_t i = 0; i < OkButton.size(); ++i) {
      grid_.Put(buttonLeft_ + static_cast<int>(i), buttonRow_,
                ConsoleCell{static_cast<unsigned char>(OkButton[i]), ButtonAttribute});
    }
  }

  Grid grid_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int buttonLeft_ = 0, buttonRow_ = 0;
  std::vector<ConsoleCell> under_;
  bool closed_ = false;
};
