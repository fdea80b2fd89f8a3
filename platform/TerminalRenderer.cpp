#include "platform/TerminalRenderer.h"

#include <algorithm>
#include <array>

#include "platform/Cp437.h"

namespace {

// Console colour bits are blue, green, red, intensity; ANSI colour numbers
// count red, green, blue the other way round.
constexpr int AnsiColour(int console) {
  return ((console & 4) ? 1 : 0) | ((console & 2) ? 2 : 0) | ((console & 1) ? 4 : 0);
}

// Up to this many unchanged cells are written over again rather than jumped.
constexpr int MaxRewrite = 4;
constexpr std::size_t MaxTitle = 256;

bool operator==(COORD a, COORD b) { return a.X == b.X && a.Y == b.Y; }

}  // namespace

std::string TerminalRenderer::Colours(WORD attribute) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x0F;
  return "\x1b[" + std::to_string(((fg & 8) ? 90 : 30) + AnsiColour(fg)) + ";" +
         std::to_string(((bg & 8) ? 100 : 40) + AnsiColour(bg)) + "m";
}

std::string TerminalRenderer::SanitizeTitle(std::string_view title) {
  std::string out;
  for (char c : title.substr(0, std::min(title.size(), MaxTitle))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out += Cp437Utf8(byte);
  }
  return out;
}

void TerminalRenderer::SetCursorVisible(std::string& out, bool visible) {
  if (cursorVisible_ == visible) return;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  cursorVisible_ = visible;
}

void TerminalRenderer::MoveTo(std::string& out, int column, int row) {
  if (cursor_ && cursor_->Y == row) {
    const int gap = column - cursor_->X;
    if (gap == 0) return;
    // Writing a few unchanged cells again is shorter than a cursor move,
    // when they are in the colours already in force.
    if (gap > 0 && gap <= MaxRewrite && attribute_) {
      const auto first = shown_.begin() + row * size_.X + cursor_->X;
      if (std::all_of(first, first + gap, [&](const ConsoleCell& c) { return (c.attr & 0xFF) == *attribute_; })) {
        std::for_each(first, first + gap, [&](const ConsoleCell& c) { out += Cp437Utf8(c.ch); });
        cursor_->X = static_cast<SHORT>(column);
        return;
      }
    }
  }
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  cursor_ = COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)};
}

std::string TerminalRenderer::Render(const ConsoleBuffer& console, COORD terminal) {
  std::string out;
  const COORD size = console.Size();
  const bool full = full_ || !(size == size_) || !(terminal == terminal_);
  if (full) {
    // Default colours for the cleared cells outside the grid.
    out += "\x1b[0m\x1b[H\x1b[2J";
    attribute_.reset();
    cursor_ = COORD{0, 0};
    cursorVisible_.reset();
    title_.reset();
    size_ = size;
    terminal_ = terminal;
    shown_.assign(static_cast<std::size_t>(std::max(0, size.X * size.Y)), ConsoleCell{});
    full_ = false;
  }

  const int columns = std::clamp<int>(std::min(size.X, terminal.X), 0, size.X);
  const int rows = std::clamp<int>(std::min(size.Y, terminal.Y), 0, size.Y);
  bool drew = false;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const ConsoleCell cell = console.At(column, row);
      ConsoleCell& shown = shown_[static_cast<std::size_t>(row * size.X + column)];
      if (!full && cell == shown) continue;
      if (!drew) {
        SetCursorVisible(out, false);  // no cursor flying over the screen
        drew = true;
      }
      MoveTo(out, column, row);
      const WORD colours = cell.attr & 0xFF;
      if (attribute_ != colours) {
        out += Colours(colours);
        attribute_ = colours;
      }
      out += Cp437Utf8(cell.ch);
      shown = cell;
      if (column + 1 < terminal.X)
        cursor_->X = static_cast<SHORT>(column + 1);
      else
        cursor_.reset();  // at the right margin: where it stands depends on the terminal
    }
  }

  // A console that was never titled leaves the terminal's own title alone.
  std::string title = SanitizeTitle(console.Title());
  if (title_ != title && !(title.empty() && !title_)) {
    out += "\x1b]2;" + title + "\x07";
    title_ = std::move(title);
  }

  const COORD at = console.Cursor();
  if (at.X >= 0 && at.Y >= 0 && at.X < columns && at.Y < rows) {
    if (!cursor_ || !(*cursor_ == at)) {
      // A plain absolute move: no rewriting of cells to get there.
      out += "\x1b[" + std::to_string(at.Y + 1) + ";" + std::to_string(at.X + 1) + "H";
      cursor_ = at;
    }
    SetCursorVisible(out, true);
  } else {
    SetCursorVisible(out, false);
  }
  return out;
}

std::string TerminalRenderer::Park(const ConsoleBuffer& console, COORD terminal) {
  // The shell goes on at the start of the row below everything shown: below
  // the cursor (after BYE) and below the last row holding any text, so that
  // the last screen stays whole.
  int last = console.Cursor().Y;
  for (int row = console.Size().Y - 1; row > last; --row) {
    const std::string text = console.Text(row);
    if (text.find_first_not_of(std::string_view(" \0", 2)) != std::string::npos) {
      last = row;
      break;
    }
  }
  const int rows = std::max<int>(1, terminal.Y);
  std::string out;
  const COORD cursor = console.Cursor();
  if (cursor.Y >= rows) {
    // The console cursor stands below a terminal smaller than the console:
    // what the program last wrote there (its goodbye) is brought onto the
    // terminal's last row, as glyphs, clipped to the terminal's width.
    out = "\x1b[" + std::to_string(rows) + ";1H\r\n\x1b[0m";
    const std::string text = console.Text(cursor.Y, 0, std::min<int>(cursor.X, std::max<int>(0, terminal.X)));
    for (const char c : text) out += Cp437Utf8(static_cast<unsigned char>(c));
    out += "\r\n";
  } else if (last + 1 < rows) {
    out = "\x1b[" + std::to_string(last + 2) + ";1H";
  } else {
    out = "\x1b[" + std::to_string(rows) + ";1H\r\n";  // scrolls the terminal by one row
  }
  out += "\x1b[?25h";
  cursor_.reset();
  cursorVisible_ = true;
  return out;
}
