// Decodes the bytes an xterm-compatible terminal sends into console input
// records, the way the console would have reported the same keys and clicks.
//
// The decoder is a pure state machine over bytes and time: Feed() the bytes
// read from the terminal, tell it with Timeout() how much time passed without
// input, and Take() the records. An Escape byte alone is a key only once 50 ms
// have passed without a following byte; until then it may start a sequence.
// ESC followed at once by a byte that starts no sequence is that key with Alt
// (as terminals send Alt+key), not Escape.
//
// Every key press is followed by its release, since terminals report none.
// Mouse reports are xterm SGR (modes 1002 + 1006), with the legacy X10 form
// understood too; the buttons held are tracked across reports, so that a drag
// or a wheel turn carries the buttons that are down. Sequences the decoder
// does not know, or that break the grammar, are dropped whole; a sequence
// never holds more than MaxSequence bytes of memory, whatever arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Console.h"

class TerminalInput {
 public:
  static constexpr std::chrono::milliseconds EscapeTimeout{50};
  static constexpr std::size_t MaxSequence = 32;

  void Add(char byte);
  void Feed(std::string_view bytes);

  // `elapsed` more time has passed without input. Bytes held back for longer
  // than EscapeTimeout since the last byte are settled: a lone ESC becomes
  // Escape, anything else unfinished is dropped.
  void Timeout(std::chrono::milliseconds elapsed);

  // True while bytes are held back waiting for the rest of a sequence.
  bool Pending() const { return state_ != State::Ground; }
  // Time left before the held-back bytes are settled by Timeout().
  std::chrono::milliseconds TimeLeft() const;
  // Bytes of a sequence or character held in memory, at most MaxSequence.
  std::size_t HeldBytes() const { return seq_.size(); }

  // The records decoded so far, oldest first; the decoder keeps none.
  std::vector<INPUT_RECORD> Take();

 private:
  enum class State {
    Ground,
    Escape,         // after ESC
    Csi,            // ESC [ collecting parameters into seq_
    CsiDiscard,     // an over-long CSI or SS3: skipping to its final byte
    Ss3,            // ESC O, modifiers into seq_
    LinuxFunction,  // ESC [ [ (the Linux console's F1-F5)
    X10Mouse,       // ESC [ M and three raw bytes
    String,         // ESC ] / P / X / ^ / _ up to BEL or ESC backslash
    StringEscape,   // ESC inside such a string
    Utf8,           // inside a multi-byte character
  };

  void Ground(unsigned char byte);
  void Escape(unsigned char byte);
  void Csi(unsigned char byte);
  void DispatchCsi(unsigned char final);
  void Ss3(unsigned char byte);
  void Utf8(unsigned char byte);
  void X10Mouse(unsigned char byte);
  void Reset();

  void Key(WORD virtualKey, unsigned char ascii, DWORD controlState = 0);
  void AsciiKey(unsigned char byte);
  void Mouse(int code, int column, int row, bool released);

  State state_ = State::Ground;
  std::string seq_;  // bytes of the sequence or character in hand, bounded
  char32_t codePoint_ = 0;
  int utf8Missing_ = 0;
  bool alt_ = false;  // the key being decoded came after a lone ESC
  std::chrono::milliseconds idle_{0};
  DWORD buttons_ = 0;  // mouse buttons held, as the console reports them
  std::vector<INPUT_RECORD> records_;
};
