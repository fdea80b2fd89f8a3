// The terminal renderer and the code page 437 glyphs. Output is checked by a
// small model terminal that understands only the sequences the renderer may
// send and fails on any other escape or control byte.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/TerminalRenderer.h"

namespace {

// The xterm subset the renderer uses, with auto-wrap off.
class ModelTerminal {
 public:
  ModelTerminal(int columns, int rows) : columns_(columns), rows_(rows), cells_(columns * rows, Cell{U'#', 0, 0}) {}

  struct Cell {
    char32_t ch;
    int fg, bg;  // SGR numbers; 0 = the terminal's default
    bool operator==(const Cell&) const = default;
  };

  // Applies `bytes`; the first thing it cannot accept is returned as an error.
  std::optional<std::string> Apply(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        if (auto error = Escape(bytes, i)) return error;
      } else if (b < 0x20 || b == 0x7F) {
        return "control byte " + std::to_string(b) + " at " + std::to_string(i);
      } else {
        const char32_t ch = DecodeUtf8(bytes, i);
        if (ch == 0 || (ch >= 0x80 && ch < 0xA0)) return "bad UTF-8 or C1 at " + std::to_string(i);
        if (column_ >= columns_ || row_ >= rows_) return "text past the terminal's edge";
        cells_[row_ * columns_ + column_] = Cell{ch, fg_, bg_};
        ++column_;  // auto-wrap is off: the renderer must move before writing again
      }
    }
    return std::nullopt;
  }

  Cell At(int column, int row) const { return cells_[row * columns_ + column]; }
  int column() const { return column_; }
  int row() const { return row_; }
  bool cursorVisible() const { return cursorVisible_; }
  const std::string& title() const { return title_; }
  int titles = 0;

 private:
  static char32_t DecodeUtf8(const std::string& s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0) return 0;
    char32_t ch = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
      if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
      ch = (ch << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return ch;
  }

  std::optional<std::string> Escape(const std::string& s, std::size_t& i) {
    const std::size_t start = i++;
    if (i < s.size() && s[i] == ']') {  // OSC 2 ; title BEL
      const std::size_t end = s.find('\x07', i);
      if (end == std::string::npos || s.compare(i, 3, "]2;") != 0) return "bad OSC at " + std::to_string(start);
      std::string title = s.substr(i + 3, end - i - 3);
      for (char c : title) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "control byte in the title";
      }
      title_ = title;
      ++titles;
      i = end + 1;
      return std::nullopt;
    }
    if (i >= s.size() || s[i] != '[') return "ESC not starting CSI or OSC at " + std::to_string(start);
    ++i;
    std::string params;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == '?')) params += s[i++];
    if (i >= s.size()) return "unfinished CSI";
    const char final = s[i++];
    const bool priv = !params.empty() && params[0] == '?';
    std::vector<int> n;
    std::size_t p = priv ? 1 : 0;
    while (!params.empty()) {
      const std::size_t semi = params.find(';', p);
      const std::string field = params.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
      n.push_back(field.empty() ? 0 : std::stoi(field));
      if (semi == std::string::npos) break;
      p = semi + 1;
    }
    if (priv && n.size() == 1 && n[0] == 25 && (final == 'h' || final == 'l')) {
      cursorVisible_ = final == 'h';
    } else if (!priv && final == 'H' && (n.empty() || n.size() == 2)) {
      row_ = n.empty() ? 0 : n[0] - 1;
      column_ = n.empty() ? 0 : n[1] - 1;
      if (row_ < 0 || column_ < 0 || row_ >= rows_ || column_ >= columns_) return "cursor moved off the terminal";
    } else if (!priv && final == 'J' && n == std::vector<int>{2}) {
      std::fill(cells_.begin(), cells_.end(), Cell{U' ', fg_, bg_});
    } else if (!priv && final == 'm') {
      for (int v : n.empty() ? std::vector<int>{0} : n) {
        if (v == 0)
          fg_ = bg_ = 0;
        else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
          fg_ = v;
        else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107))
          bg_ = v;
        else
          return "unknown SGR " + std::to_string(v);
      }
    } else {
      return "unexpected CSI " + params + final;
    }
    return std::nullopt;
  }

  int columns_, rows_;
  std::vector<Cell> cells_;
  int column_ = 0, row_ = 0;
  int fg_ = 0, bg_ = 0;
  bool cursorVisible_ = true;
  std::string title_;
};

// Console attributes and the SGR numbers they must show as.
struct Colour {
  WORD attribute;
  int fg, bg;
};
constexpr Colour Colours[] = {
    {0x79, 94, 47},   // bright blue on light grey: the screen's colours
    {0x07, 37, 40},   // light grey on black
    {0x1F, 97, 44},   // white on blue
    {0x4E, 93, 41},   // yellow on red
    {0x20, 30, 42},   // black on green
    {0xC3, 36, 101},  // cyan on bright red
    {0x8D, 95, 100},  // bright magenta on dark grey
};

int ExpectedFg(WORD attribute) {
  for (const Colour& c : Colours) {
    if (c.attribute == attribute) return c.fg;
  }
  return -1;
}
int ExpectedBg(WORD attribute) {
  for (const Colour& c : Colours) {
    if (c.attribute == attribute) return c.bg;
  }
  return -1;
}

// The model shows the console's grid, clipped to the terminal, with the
// cursor where the console's is.
void ExpectShows(const ModelTerminal& term, const ConsoleBuffer& console, int columns, int rows) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const ConsoleCell cell = console.At(column, row);
      const ModelTerminal::Cell shown = term.At(column, row);
      ASSERT_EQ(shown.ch, Cp437ToUnicode(cell.ch)) << "at " << column << "," << row;
      ASSERT_EQ(shown.fg, ExpectedFg(cell.attr)) << "at " << column << "," << row;
      ASSERT_EQ(shown.bg, ExpectedBg(cell.attr)) << "at " << column << "," << row;
    }
  }
}

TEST(Cp437Test, Utf8WholeCharactersLeavesOutOnlyACharacterCutOffAtTheEnd) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\u2190", 4},            // ← whole
      {"a\xE2\x86", 1},          // ← without its last byte
      {"a\xE2", 1},              // a lone lead byte
      {"\xC3\xA9", 2},           // é whole
      {"x\xC3", 1},              // é cut
      {"\xF0\x9F\x98", 0},       // a four-byte character cut
      {"\xF0\x9F\x98\x80", 4},   // and whole
      {"a\x80\x80\x80\x80", 5},  // stray continuation bytes are not held back
  };
  for (const auto& [text, whole] : cases) {
    EXPECT_EQ(Utf8WholeCharacters(text), whole) << testing::PrintToString(std::string(text));
  }
}

TEST(Cp437Test, ControlBytesShowAsGlyphsAndUtf8RoundTrips) {
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'☺');
  EXPECT_EQ(Cp437ToUnicode(0x07), U'•');
  EXPECT_EQ(Cp437ToUnicode(0x0A), U'◙');
  EXPECT_EQ(Cp437ToUnicode(0x1B), U'←');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'⌂');
  EXPECT_EQ(Cp437ToUnicode(0x82), U'é');
  EXPECT_EQ(Cp437ToUnicode(0xB3), U'│');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'█');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'ß');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  EXPECT_EQ(Cp437Utf8(0x1B), "\u2190");
  EXPECT_EQ(Cp437Utf8(0xDB), "\u2588");
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t ch = Cp437ToUnicode(static_cast<unsigned char>(b));
    EXPECT_FALSE(ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) << "a control character";
    std::string utf8;
    AppendUtf8(utf8, ch);
    EXPECT_EQ(Cp437Utf8(static_cast<unsigned char>(b)), utf8);
    if (b != 0) {
      EXPECT_EQ(Cp437FromUnicode(ch), b);
    }
  }
  EXPECT_EQ(Cp437FromUnicode(U'€'), std::nullopt);
  std::string surrogate;
  AppendUtf8(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\uFFFD");
}

TEST(TerminalRendererTest, ConsoleColoursMapToAnsiColours) {
  for (const Colour& c : Colours) {
    EXPECT_EQ(TerminalRenderer::Colours(c.attribute),
              "\x1b[" + std::to_string(c.fg) + ";" + std::to_string(c.bg) + "m");
  }
}

TEST(TerminalRendererTest, EveryByteOfTheGridShowsAsItsGlyphAndNothingRaw) {
  ConsoleBuffer console({32, 8});
  for (int b = 0; b < 256; ++b) console.Put(b % 32, b / 32, {static_cast<unsigned char>(b), 0x79});
  console.SetCursor({5, 7});
  TerminalRenderer renderer;
  const std::string out = renderer.Render(console, {40, 10});
  ModelTerminal term(40, 10);
  ASSERT_EQ(term.Apply(out), std::nullopt);
  ExpectShows(term, console, 32, 8);
  EXPECT_NE(out.find("\x1b[94;47m"), std::string::npos);
  EXPECT_EQ(term.At(27, 0).ch, U'←');  // the ESC byte
  // Cells beyond the grid are cleared in the default colours.
  EXPECT_EQ(term.At(35, 2), (ModelTerminal::Cell{U' ', 0, 0}));
  EXPECT_EQ(term.At(0, 9), (ModelTerminal::Cell{U' ', 0, 0}));
  EXPECT_EQ(term.column(), 5);
  EXPECT_EQ(term.row(), 7);
  EXPECT_TRUE(term.cursorVisible());
}

TEST(TerminalRendererTest, FramesCarryOnlyWhatChanged) {
  ConsoleBuffer console({108, 41});
  console.FillAttribute(0x79, 108 * 41, {0, 0});
  TerminalRenderer renderer;
  ModelTerminal term(120, 50);
  ASSERT_EQ(term.Apply(renderer.Render(console, {120, 50})), std::nullopt);

  EXPECT_EQ(renderer.Render(console, {120, 50}), "");  // nothing changed, nothing sent

  console.Put(50, 20, {'X', 0x79});
  const std::string one = renderer.Render(console, {120, 50});
  EXPECT_LE(one.size(), 30u) << testing::PrintToString(one);
  ASSERT_EQ(term.Apply(one), std::nullopt);
  EXPECT_EQ(term.At(50, 20).ch, U'X');

  // Two changes a short gap apart, the gap in other colours: still right.
  console.Put(10, 5, {'a', 0x1F});
  console.Put(11, 5, {'b', 0x07});
  ASSERT_EQ(term.Apply(renderer.Render(console, {120, 50})), std::nullopt);
  console.Put(9, 5, {'c', 0x79});
  console.Put(12, 5, {'d', 0x79});
  ASSERT_EQ(term.Apply(renderer.Render(console, {120, 50})), std::nullopt);
  ExpectShows(term, console, 108, 41);

  console.SetCursor({3, 4});
  const std::string move = renderer.Render(console, {120, 50});
  EXPECT_EQ(move, "\x1b[5;4H");
  ASSERT_EQ(term.Apply(move), std::nullopt);

  // Many frames of random changes: the terminal always shows the grid.
  std::mt19937 random(7);
  for (int frame = 0; frame < 60; ++frame) {
    const int changes = static_cast<int>(random() % 40);
    for (int k = 0; k < changes; ++k) {
      const int column = static_cast<int>(random() % 108);
      // Mostly a few rows, so that changes often stand a few cells apart.
      const int row = static_cast<int>(random() % (frame % 2 == 0 ? 4 : 41));
      const int run = static_cast<int>(random() % 8) + 1;  // runs with small gaps between them
      const WORD attr = Colours[random() % std::size(Colours)].attribute;
      for (int j = 0; j < run; ++j) console.Put(column + j, row, {static_cast<unsigned char>(random() % 256), attr});
    }
    console.SetCursor({static_cast<SHORT>(random() % 108), static_cast<SHORT>(random() % 41)});
    SCOPED_TRACE(frame);
    ASSERT_EQ(term.Apply(renderer.Render(console, {120, 50})), std::nullopt);
    ExpectShows(term, console, 108, 41);
    EXPECT_EQ(term.column(), console.Cursor().X);
    EXPECT_EQ(term.row(), console.Cursor().Y);
    EXPECT_TRUE(term.cursorVisible());
  }
}

TEST(TerminalRendererTest, SmallTerminalShowsTheTopLeftOfTheGrid) {
  ConsoleBuffer console({30, 10});
  console.FillAttribute(0x1F, 300, {0, 0});
  for (int row = 0; row < 10; ++row) console.Put(29, row, {'>', 0x1F});
  console.Put(19, 4, {'E', 0x1F});
  console.SetCursor({25, 2});  // outside what the terminal shows
  TerminalRenderer renderer;
  ModelTerminal term(20, 5);
  ASSERT_EQ(term.Apply(renderer.Render(console, {20, 5})), std::nullopt);
  ExpectShows(term, console, 20, 5);
  EXPECT_FALSE(term.cursorVisible());

  // Changes in the last column are drawn without any write past the edge.
  console.Put(19, 4, {'F', 0x1F});
  console.Put(19, 3, {'G', 0x1F});
  console.Put(0, 4, {'H', 0x1F});
  console.SetCursor({1, 1});
  ASSERT_EQ(term.Apply(renderer.Render(console, {20, 5})), std::nullopt);
  ExpectShows(term, console, 20, 5);
  EXPECT_TRUE(term.cursorVisible());

  // A new terminal size repaints everything for it.
  ModelTerminal bigger(40, 12);
  ASSERT_EQ(bigger.Apply(renderer.Render(console, {40, 12})), std::nullopt);
  ExpectShows(bigger, console, 30, 10);
  EXPECT_EQ(bigger.At(35, 11).ch, U' ');
}

TEST(TerminalRendererTest, InvalidateRepaintsEverything) {
  ConsoleBuffer console({10, 3});  // blanks in light grey on black
  console.Put(4, 1, {'z', 0x4E});
  TerminalRenderer renderer;
  ModelTerminal term(12, 4);
  ASSERT_EQ(term.Apply(renderer.Render(console, {12, 4})), std::nullopt);
  renderer.Invalidate();
  ModelTerminal fresh(12, 4);  // a terminal that lost what it showed
  ASSERT_EQ(fresh.Apply(renderer.Render(console, {12, 4})), std::nullopt);
  ExpectShows(fresh, console, 10, 3);
  EXPECT_EQ(fresh.At(11, 3).ch, U' ');
}

TEST(TerminalRendererTest, TitleIsSentOnceAndWithoutControlBytes) {
  ConsoleBuffer console({10, 2});
  console.SetTitle(
      "Volts \x1b]0;evil\x07\x9b"
      "31m\x82\x7f\x01!");
  TerminalRenderer renderer;
  ModelTerminal term(10, 2);
  const std::string out = renderer.Render(console, {10, 2});
  ASSERT_EQ(term.Apply(out), std::nullopt);
  EXPECT_EQ(term.title(), "Volts ]0;evil\u00A231m\u00E9!");
  EXPECT_EQ(term.titles, 1);
  ASSERT_EQ(term.Apply(renderer.Render(console, {10, 2})), std::nullopt);
  EXPECT_EQ(term.titles, 1);
  console.SetTitle("Amps");
  ASSERT_EQ(term.Apply(renderer.Render(console, {10, 2})), std::nullopt);
  EXPECT_EQ(term.title(), "Amps");
  EXPECT_EQ(term.titles, 2);
}

TEST(TerminalRendererTest, AnUntitledConsoleLeavesTheTitleAlone) {
  ConsoleBuffer console({10, 2});
  TerminalRenderer renderer;
  ModelTerminal term(10, 2);
  ASSERT_EQ(term.Apply(renderer.Render(console, {10, 2})), std::nullopt);
  EXPECT_EQ(term.titles, 0);
  console.SetTitle("Amps");
  ASSERT_EQ(term.Apply(renderer.Render(console, {10, 2})), std::nullopt);
  console.SetTitle("");
  ASSERT_EQ(term.Apply(renderer.Render(console, {10, 2})), std::nullopt);
  EXPECT_EQ(term.titles, 2) << "a title once set is cleared again";
  EXPECT_EQ(term.title(), "");
}

TEST(TerminalRendererTest, ParkPutsTheShellBelowTheCursorAndEveryRowOfText) {
  ConsoleBuffer console({30, 10});
  console.SetCursor({3, 6});
  TerminalRenderer renderer;
  EXPECT_EQ(renderer.Park(console, {80, 24}), "\x1b[8;1H\x1b[?25h");
  console.Put(5, 8, ConsoleCell{'x', 7});
  EXPECT_EQ(renderer.Park(console, {80, 24}), "\x1b[10;1H\x1b[?25h");
  console.Put(5, 9, ConsoleCell{'x', 7});
  EXPECT_EQ(renderer.Park(console, {80, 10}), "\x1b[10;1H\r\n\x1b[?25h") << "no row below: scroll one";
}

TEST(TerminalRendererTest, ParkBringsTheLastWordsBelowASmallTerminalIntoView) {
  ConsoleBuffer console({108, 41});
  console.SetCursor({0, 37});
  console.Write("\nBYE");
  TerminalRenderer renderer;
  EXPECT_EQ(renderer.Park(console, {100, 30}), "\x1b[30;1H\r\n\x1b[0mBYE\r\n\x1b[?25h");
  EXPECT_EQ(renderer.Park(console, {2, 30}), "\x1b[30;1H\r\n\x1b[0mBY\r\n\x1b[?25h") << "clipped to the width";
}

}  // namespace
