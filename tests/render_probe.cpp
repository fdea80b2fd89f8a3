// Draws a 108x41 grid through the terminal renderer on standard output, as the
// terminal front end does (auto-wrap off): first every code page 437 byte in
// every colour, then frames of scattered changes and written text. Writes the
// text the terminal should then show, one line per row in UTF-8, to the file
// named by the first argument, and waits for a line on standard input so that
// the terminal can be read before the program ends.
// Usage: pmbusmon_render_probe EXPECTED_FILE
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/TerminalRenderer.h"

namespace {

constexpr COORD GridSize{108, 41};

void Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: pmbusmon_render_probe EXPECTED_FILE\n", stderr);
    return 2;
  }
  ConsoleBuffer console(GridSize);
  TerminalRenderer renderer;
  std::mt19937 rng(11);

  for (int row = 0; row < GridSize.Y; ++row) {
    for (int column = 0; column < GridSize.X; ++column) {
      const int i = row * GridSize.X + column;
      console.Put(column, row,
                  ConsoleCell{static_cast<unsigned char>(i % 256), static_cast<WORD>((i / 256 * 37 + i) % 256)});
    }
  }
  Send("\x1b[?7l");
  Send(renderer.Render(console, GridSize));
  for (int frame = 0; frame < 20; ++frame) {
    for (int change = 0; change < 150; ++change) {
      const int column = static_cast<int>(rng() % GridSize.X);
      const int row = static_cast<int>(rng() % GridSize.Y);
      console.Put(column, row, ConsoleCell{static_cast<unsigned char>(rng()), static_cast<WORD>(rng() % 256)});
    }
    console.SetCursor(COORD{static_cast<SHORT>(rng() % GridSize.X), static_cast<SHORT>(rng() % GridSize.Y)});
    console.Write(
        "RX=\x1b[2J\x9b"
        "31m\x07\xdb");
    Send(renderer.Render(console, GridSize));
  }

  std::ofstream expected(argv[1], std::ios::binary);
  for (int row = 0; row < GridSize.Y; ++row) {
    for (int column = 0; column < GridSize.X; ++column) expected << Cp437Utf8(console.At(column, row).ch);
    expected << '\n';
  }
  expected.close();
  std::string line;
  std::getline(std::cin, line);
  Send("\x1b[0m\x1b[?7h");
  return 0;
}
