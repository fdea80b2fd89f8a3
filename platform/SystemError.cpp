#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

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
  if (last.code == code && last.error != 0) {
    // flock's "would block" means another process holds the port.
    if (last.error == EWOULDBLOCK) return std::strerror(EBUSY);
    return std::strerror(last.error);
  }
  switch (code) {
    case 2: return "No such file or directory";
    case 5: return "Access denied";
    case 6: return "Bad handle";
    case 21: return "Device not ready";
    case 31: return "Device does not work";
    case 87: return "Invalid parameter";
    default: return "Error " + std::to_string(code);
  }
}
