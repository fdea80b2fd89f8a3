#include "platform/ConsoleBuffer.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

constexpr unsigned char Blank = ' ';
constexpr int TabStop = 8;
constexpr SHORT MaxSide = 1000;  // larger buffers are refused

}  // namespace

ConsoleBuffer::ConsoleBuffer(COORD size)
    : size_(size),
      cells_(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y)),
      window_{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)} {}

bool ConsoleBuffer::Resize(COORD size) {
  if (size.X < 1 || size.Y < 1 || size.X > MaxSide || size.Y > MaxSide) return false;
  std::vector<ConsoleCell> cells(static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y));
  const int columns = std::min(size.X, size_.X);
  const int rows = std::min(size.Y, size_.Y);
  for (int row = 0; row < rows; ++row) {
    std::copy_n(cells_.begin() + row * size_.X, columns, cells.begin() + row * size.X);
  }
  cells_ = std::move(cells);
  size_ = size;
  // The view is clipped to the buffer rather than refusing a smaller buffer.
  window_.Right = std::min<SHORT>(window_.Right, static_cast<SHORT>(size.X - 1));
  window_.Bottom = std::min<SHORT>(window_.Bottom, static_cast<SHORT>(size.Y - 1));
  window_.Left = std::min(window_.Left, window_.Right);
  window_.Top = std::min(window_.Top, window_.Bottom);
  cursor_.X = std::min<SHORT>(cursor_.X, static_cast<SHORT>(size.X - 1));
  cursor_.Y = std::min<SHORT>(cursor_.Y, static_cast<SHORT>(size.Y - 1));
  Touch();
  return true;
}

bool ConsoleBuffer::SetWindow(SMALL_RECT window, COORD largest) {
  if (window.Left < 0 || window.Top < 0 || window.Left > window.Right || window.Top > window.Bottom) return false;
  if (window.Right >= size_.X || window.Bottom >= size_.Y) return false;
  if (window.Right - window.Left + 1 > largest.X || window.Bottom - window.Top + 1 > largest.Y) return false;
  window_ = window;
  return true;
}

bool ConsoleBuffer::SetCursor(COORD at) {
  if (at.X < 0 || at.Y < 0 || at.X >= size_.X || at.Y >= size_.Y) return false;
  cursor_ = at;
  return true;
}

void ConsoleBuffer::SetTitle(std::string_view title) {
  title_ = title;
  Touch();
}

void ConsoleBuffer::LineFeed() {
  cursor_.X = 0;
  if (cursor_.Y + 1 < size_.Y) {
    ++cursor_.Y;
    return;
  }
  // Scroll the whole buffer up one row; the new last row is blank in the
  // current attribute.
  std::copy(cells_.begin() + size_.X, cells_.end(), cells_.begin());
  std::fill(cells_.end() - size_.X, cells_.end(), ConsoleCell{Blank, attribute_});
  Touch();
}

void ConsoleBuffer::PutAtCursor(unsigned char ch) {
  cells_[static_cast<std::size_t>(cursor_.Y) * size_.X + cursor_.X] = ConsoleCell{ch, attribute_};
  if (++cursor_.X >= size_.X) LineFeed();
}

void ConsoleBuffer::Write(std::string_view bytes) {
  for (const char c : bytes) {
    const auto ch = static_cast<unsigned char>(c);
    switch (ch) {
      case '\n': LineFeed(); break;
      case '\r': cursor_.X = 0; break;
      case '\t': {
        const int blanks = TabStop - cursor_.X % TabStop;
        for (int i = 0; i < blanks; ++i) PutAtCursor(Blank);
        break;
      }
      case '\b':
        if (cursor_.X > 0) --cursor_.X;
        break;
      case '\a': ++bells_; break;
      default: PutAtCursor(ch);
    }
  }
  if (!bytes.empty()) Touch();
}

void ConsoleBuffer::WriteGlyphs(std::string_view bytes) {
  for (const char c : bytes) PutAtCursor(static_cast<unsigned char>(c));
  if (!bytes.empty()) Touch();
}

DWORD ConsoleBuffer::FillCharacter(unsigned char ch, DWORD count, COORD from) {
  if (from.X < 0 || from.Y < 0 || from.X >= size_.X || from.Y >= size_.Y) return 0;
  const std::size_t start = static_cast<std::size_t>(from.Y) * size_.X + from.X;
  const std::size_t n = std::min<std::size_t>(count, cells_.size() - start);
  for (std::size_t i = 0; i < n; ++i) cells_[start + i].ch = ch;
  Touch();
  return static_cast<DWORD>(n);
}

DWORD ConsoleBuffer::FillAttribute(WORD attr, DWORD count, COORD from) {
  if (from.X < 0 || from.Y < 0 || from.X >= size_.X || from.Y >= size_.Y) return 0;
  const std::size_t start = static_cast<std::size_t>(from.Y) * size_.X + from.X;
  const std::size_t n = std::min<std::size_t>(count, cells_.size() - start);
  for (std::size_t i = 0; i < n; ++i) cells_[start + i].attr = attr;
  Touch();
  return static_cast<DWORD>(n);
}

ConsoleCell ConsoleBuffer::At(int column, int row) const {
  if (column < 0 || row < 0 || column >= size_.X || row >= size_.Y) return ConsoleCell{0, 0};
  return cells_[static_cast<std::size_t>(row) * size_.X + column];
}

void ConsoleBuffer::Put(int column, int row, ConsoleCell cell) {
  if (column < 0 || row < 0 || column >= size_.X || row >= size_.Y) return;
  cells_[static_cast<std::size_t>(row) * size_.X + column] = cell;
  Touch();
}

std::string ConsoleBuffer::Text(int row, int column, int count) const {
  std::string text;
  if (row < 0 || row >= size_.Y || column < 0 || column >= size_.X) return text;
  const int end = count < 0 ? size_.X : std::min<int>(size_.X, column + count);
  for (int x = column; x < end; ++x) text.push_back(static_cast<char>(At(x, row).ch));
  return text;
}

int ConsoleBuffer::TakeBells() { return std::exchange(bells_, 0); }
