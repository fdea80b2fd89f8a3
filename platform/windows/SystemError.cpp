// The system's words for an error number on Windows: FormatMessageA's, unless
// the platform noted a C runtime error behind the number.
#include "platform/SystemError.h"

#include <array>
#include <cstring>

#include "platform/windows/WinTypes.h"

namespace {

struct Noted {
  int error = 0;
  DWORD code = 0;
  std::string text;  // the words to give instead of the system's, if any
};

// Per thread, like the error number it explains.
thread_local Noted last;

}  // namespace

void NoteSystemError(int error, DWORD code) { last = {error, code, {}}; }

void NoteSystemError(int error, DWORD code, std::string_view text) { last = {error, code, std::string(text)}; }

std::string SystemErrorText(DWORD code) {
  if (last.code == code && !last.text.empty()) return last.text;
  if (last.code == code && last.error != 0) return std::strerror(last.error);
  std::array<char, 512> text{};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, code, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::string words(text.data(), std::min<std::size_t>(length, text.size()));
  // One line, printable, without the closing full stop and blanks.
  for (char& c : words) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  while (!words.empty() && (words.back() == ' ' || words.back() == '.')) words.pop_back();
  if (words.empty()) return "Error " + std::to_string(code);
  return words;
}
