// Standard output for UTF-8 text: the program prints its readings with the
// glyphs of device bytes in UTF-8.
//
// Terminals on Linux, files and pipes take the bytes as they are: Stream() is
// std::cout. A Windows console shows text by its own code page, so there
// Stream() hands the text to the console as UTF-16 (WriteConsoleW), whole
// characters at a time, and the console's code page is left alone.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

class Utf8StandardOutput {
 public:
  Utf8StandardOutput();
  ~Utf8StandardOutput();  // flushes
  Utf8StandardOutput(const Utf8StandardOutput&) = delete;
  Utf8StandardOutput& operator=(const Utf8StandardOutput&) = delete;

  std::ostream& Stream();

 private:
  std::unique_ptr<std::streambuf> console_;  // when standard output is a console that needs it
  std::unique_ptr<std::ostream> stream_;
};
