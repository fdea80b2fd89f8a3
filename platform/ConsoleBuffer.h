// A console kept in memory: the grid of code page 437 bytes with one
// attribute per cell, a cursor, a current attribute, a title, a window and a
// queue of input records.
//
// Writes land in the grid at once, in program order, with the console's
// processed output: LF goes to the start of the next row, CR to the start of
// the row, TAB to the next multiple of 8 (writing blanks), BS one cell left,
// BEL rings; every other byte is stored as its glyph. Writing past the last
// column wraps, and a line feed on the last row scrolls the buffer up one row.
//
// It is the emulated console of the POSIX build (TheConsole() there), and the
// headless console that the Windows tests draw on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ConsoleCell.h"
#include "platform/WinTypes.h"

// The grid, cursor, attribute, title, window and the input queue.
class ConsoleBuffer {
 public:
  explicit ConsoleBuffer(COORD size = {80, 25});

  COORD Size() const { return size_; }
  // Keeps the top-left content; new cells are blanks in attribute 0x07.
  // Fails (false) when the size is below 1x1 or smaller than the window.
  bool Resize(COORD size);
  SMALL_RECT Window() const { return window_; }
  // Fails when the rectangle leaves the buffer or exceeds `largest`.
  bool SetWindow(SMALL_RECT window, COORD largest);

  COORD Cursor() const { return cursor_; }
  bool SetCursor(COORD at);  // false when outside the buffer
  WORD Attribute() const { return attribute_; }
  void SetAttribute(WORD attr) { attribute_ = attr; }
  const std::string& Title() const { return title_; }
  void SetTitle(std::string_view title);

  // Processed output at the cursor in the current attribute.
  void Write(std::string_view bytes);
  // Stores bytes as glyphs at the cursor, wrapping but interpreting nothing.
  void WriteGlyphs(std::string_view bytes);
  DWORD FillCharacter(unsigned char ch, DWORD count, COORD from);
  DWORD FillAttribute(WORD attr, DWORD count, COORD from);

  ConsoleCell At(int column, int row) const;
  void Put(int column, int row, ConsoleCell cell);  // ignored outside the grid
  // The characters of one row, or of `count` cells from `column` (clipped).
  std::string Text(int row, int column = 0, int count = -1) const;

  std::deque<INPUT_RECORD>& Input() { return input_; }

  // Bumped by every change of cells, size or title; the renderer compares it.
  std::uint64_t Generation() const { return generation_; }
  // Rings counted since the last call; the terminal passes them on.
  int TakeBells();

 private:
  void Touch() { ++generation_; }
  void LineFeed();
  void PutAtCursor(unsigned char ch);

  COORD size_;
  std::vector<ConsoleCell> cells_;
  COORD cursor_{0, 0};
  WORD attribute_ = 0x07;
  SMALL_RECT window_;
  std::string title_;
  std::deque<INPUT_RECORD> input_;
  std::uint64_t generation_ = 0;
  int bells_ = 0;
};
