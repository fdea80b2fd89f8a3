// Shows the console's grid on an xterm-compatible terminal.
//
// The grid stands at the top-left corner of the terminal, clipped to the
// terminal's size. Each frame is the difference from the last one sent: only
// changed cells are drawn, colours are set only when they change, and the
// cursor is moved only where the next changed cell is not already under it.
// A full repaint (first frame, new sizes, or Invalidate()) clears the whole
// terminal first, so nothing is left outside the grid.
//
// Cells go out as the UTF-8 of their code page 437 glyphs, so no byte of the
// grid reaches the terminal raw: an ESC in a cell shows as an arrow and can
// never start a sequence. The 16 console colours map to the 16 ANSI colours;
// the terminal cursor is shown at the console cursor while that lies inside
// the terminal. The title goes out as an OSC 2 sequence when it changes,
// stripped of control bytes.
//
// The renderer assumes every glyph is one cell wide and that auto-wrap is off
// (the host turns it off); after writing the last column it forgets where the
// cursor is and positions it absolutely again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Console.h"

class TerminalRenderer {
 public:
  // The bytes that bring the terminal from the last frame to the grid, title
  // and cursor of `console`, for a terminal of `terminal` columns and rows.
  // Empty when nothing visible changed.
  std::string Render(const ConsoleBuffer& console, COORD terminal);

  // The next Render clears the terminal and draws everything again.
  void Invalidate() { full_ = true; }

  // Puts the terminal cursor at the start of the row below the console
  // cursor and below every row holding text, and shows it: where the shell
  // goes on after the program.
  std::string Park(const ConsoleBuffer& console, COORD terminal);

  // The SGR sequence of a console attribute, as "\x1b[94;47m".
  static std::string Colours(WORD attribute);
  // The title as the terminal gets it: UTF-8, without control bytes.
  static std::string SanitizeTitle(std::string_view title);

 private:
  void MoveTo(std::string& out, int column, int row);
  void SetCursorVisible(std::string& out, bool visible);

  bool full_ = true;
  COORD size_{0, 0};      // grid size of the last frame
  COORD terminal_{0, 0};  // terminal size of the last frame
  std::vector<ConsoleCell> shown_;
  std::optional<WORD> attribute_;  // colours in force on the terminal
  std::optional<COORD> cursor_;    // where the terminal cursor stands
  std::optional<bool> cursorVisible_;
  std::optional<std::string> title_;
};
