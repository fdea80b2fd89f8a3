/*
 * Gives the program a stream for UTF-8 text that reads correctly on a console whatever its code
 * page. When standard output is a console, a stream buffer collects the bytes, converts them to
 * UTF-16 and writes them with WriteConsoleW; otherwise Stream() is std::cout itself and the bytes
 * pass unchanged.
 */
#include "platform/Utf8StandardOutput.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/Cp437.h"
#include "platform/windows/WinTypes.h"

namespace {

class Utf16Console final : public std::streambuf {
 public:
  explicit Utf16Console(HANDLE console) : console_(console) { setp(held_.data(), held_.data() + held_.size()); }
  ~Utf16Console() override { Write(true); }
  Utf16Console(const Utf16Console&) = delete;
  Utf16Console& operator=(const Utf16Console&) = delete;

 protected:
  int_type overflow(int_type ch) override {
    if (!Write(false)) return traits_type::eof();
    // The write above left at most an unfinished character in the buffer, so there is room for
    // this byte.
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  // A flush holds nothing back, not even part of a character, so it belongs between whole
  // characters.
  int sync() override { return Write(true) ? 0 : -1; }

 private:
  // Shows what is held, up to a character cut off at the end unless `all`;
  // keeps the rest for later.
  bool Write(bool all) {
    const std::string_view text(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t whole = all ? text.size() : Utf8WholeCharacters(text);
    bool ok = true;
    if (whole > 0) {
      const int length = static_cast<int>(whole);
      std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0)),
                        L'\0');
      MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
      std::wstring_view left = wide;
      // The console may take only part of the text in one call; a call that takes nothing counts
      // as failure, or the loop would not end.
      while (ok && !left.empty()) {
        DWORD written = 0;
        ok = WriteConsoleW(console_, left.data(), static_cast<DWORD>(left.size()), &written, nullptr) != 0 &&
             written > 0;
        left.remove_prefix(std::min<std::size_t>(written, left.size()));
      }
    }
    // Copied out first, since the bytes go back into the same array: with 4096 held and the last 2
    // starting a three-byte character, 4094 are shown and 2 move to the front.
    const std::string rest(text.substr(whole));
    setp(held_.data(), held_.data() + held_.size());
    for (const char ch : rest) sputc(ch);
    return ok;
  }

  HANDLE console_;
  std::array<char, 4096> held_{};
};

}  // namespace

Utf8StandardOutput::Utf8StandardOutput() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode) == 0) return;  // a file or a pipe: the bytes as they are
  // Text already held by std::cout must appear before anything written past it.
  std::cout.flush();
  console_ = std::make_unique<Utf16Console>(output);
  stream_ = std::make_unique<std::ostream>(console_.get());
}

Utf8StandardOutput::~Utf8StandardOutput() {
  if (stream_) stream_->flush();
  std::cout.flush();
}

std::ostream& Utf8StandardOutput::Stream() { return stream_ ? *stream_ : std::cout; }
