/*
 * Writes received bytes as printable text to a file that AppendToLog opens afresh, at its end, on
 * each call.
 */
#include "sim/SimLog.h"

#include <fstream>

std::string EscapeForLog(std::span<const unsigned char> bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char byte : bytes) {
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte == '\n') {
      text += "\\n\n";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      // High half first, always two digits: byte 0x1B gives \x1B and 0x07 gives \x07.
      text += Hex[byte >> 4];
      text += Hex[byte & 0x0F];
    }
  }
  return text;
}

bool AppendToLog(const std::string& path, std::span<const unsigned char> bytes) {
  std::ofstream log(path, std::ios::app | std::ios::binary);
  log << EscapeForLog(bytes);
  return static_cast<bool>(log);
}
