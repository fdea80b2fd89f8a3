#include "platform/TerminalInput.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "platform/Cp437.h"

namespace {

// Keys of the US layout's punctuation, with the console's key codes.
constexpr WORD VK_OEM_1 = 0xBA;       // ; :
constexpr WORD VK_OEM_PLUS = 0xBB;    // = +
constexpr WORD VK_OEM_COMMA = 0xBC;   // , <
constexpr WORD VK_OEM_MINUS = 0xBD;   // - _
constexpr WORD VK_OEM_PERIOD = 0xBE;  // . >
constexpr WORD VK_OEM_2 = 0xBF;       // / ?
constexpr WORD VK_OEM_3 = 0xC0;       // ` ~
constexpr WORD VK_OEM_4 = 0xDB;       // [ {
constexpr WORD VK_OEM_5 = 0xDC;       // \ |
constexpr WORD VK_OEM_6 = 0xDD;       // ] }
constexpr WORD VK_OEM_7 = 0xDE;       // ' "

constexpr unsigned char Esc = 0x1B;
constexpr short WheelDelta = 120;

struct PunctuationKey {
  char plain;
  char shifted;
  WORD virtualKey;
};

constexpr std::array<PunctuationKey, 11> Punctuation = {{
    {';', ':', VK_OEM_1},
    {'=', '+', VK_OEM_PLUS},
    {',', '<', VK_OEM_COMMA},
    {'-', '_', VK_OEM_MINUS},
    {'.', '>', VK_OEM_PERIOD},
    {'/', '?', VK_OEM_2},
    {'`', '~', VK_OEM_3},
    {'[', '{', VK_OEM_4},
    {'\\', '|', VK_OEM_5},
    {']', '}', VK_OEM_6},
    {'\'', '"', VK_OEM_7},
}};

// The shifted digit keys, by digit: Shift+0 is ')'.
constexpr std::string_view ShiftedDigits = ")!@#$%^&*(";

// Parameters of a CSI sequence: numbers separated by ';', each possibly empty
// (then `fallback`). Values saturate instead of overflowing. Empty optional
// when anything else appears.
std::optional<std::vector<int>> ParseParameters(std::string_view text, int fallback) {
  constexpr int Saturation = 1'000'000;
  std::vector<int> values;
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = std::min(Saturation, std::max(value, 0) * 10 + (c - '0'));
    } else if (c == ';') {
      values.push_back(value < 0 ? fallback : value);
      value = -1;
    } else {
      return std::nullopt;
    }
  }
  values.push_back(value < 0 ? fallback : value);
  return values;
}

SHORT ClampCell(int oneBased) { return static_cast<SHORT>(std::clamp(oneBased - 1, 0, 0x7FFF)); }

DWORD ButtonBit(int button) {
  constexpr std::array<DWORD, 4> bits = {FROM_LEFT_1ST_BUTTON_PRESSED, FROM_LEFT_2ND_BUTTON_PRESSED,
                                         RIGHTMOST_BUTTON_PRESSED, 0};
  return bits[static_cast<std::size_t>(button & 3)];
}

// The keys of CSI sequences ending in '~', by their first parameter.
constexpr auto TildeKeys = [] {
  std::array<WORD, 25> keys{};
  keys[1] = keys[7] = VK_HOME;
  keys[2] = VK_INSERT;
  keys[3] = VK_DELETE;
  keys[4] = keys[8] = VK_END;
  keys[5] = VK_PRIOR;
  keys[6] = VK_NEXT;
  // F1-F12 skip 16 and 22.
  constexpr std::array<int, 12> function = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (std::size_t n = 0; n < function.size(); ++n)
    keys[static_cast<std::size_t>(function[n])] = static_cast<WORD>(VK_F1 + n);
  return keys;
}();

WORD TildeKey(int code) {
  return code >= 0 && code < static_cast<int>(TildeKeys.size()) ? TildeKeys[static_cast<std::size_t>(code)] : 0;
}

// Cursor, Home/End and F1-F4 keys by the final byte that their CSI and SS3
// forms share.
WORD FinalKey(unsigned char final) {
  constexpr std::array<std::pair<char, WORD>, 10> keys = {{
      {'A', VK_UP},
      {'B', VK_DOWN},
      {'C', VK_RIGHT},
      {'D', VK_LEFT},
      {'H', VK_HOME},
      {'F', VK_END},
      {'P', VK_F1},
      {'Q', static_cast<WORD>(VK_F1 + 1)},
      {'R', static_cast<WORD>(VK_F1 + 2)},
      {'S', static_cast<WORD>(VK_F1 + 3)},
  }};
  for (const auto& [byte, key] : keys) {
    if (byte == static_cast<char>(final)) return key;
  }
  return 0;
}

}  // namespace

void TerminalInput::Feed(std::string_view bytes) {
  for (char b : bytes) Add(b);
}

void TerminalInput::Add(char c) {
  const auto byte = static_cast<unsigned char>(c);
  idle_ = std::chrono::milliseconds{0};
  switch (state_) {
    case State::Ground: Ground(byte); break;
    case State::Escape: Escape(byte); break;
    case State::Csi: Csi(byte); break;
    case State::CsiDiscard:
      if (byte == Esc) {
        Reset();
        state_ = State::Escape;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        Reset();
      }
      break;
    case State::Ss3: Ss3(byte); break;
    case State::LinuxFunction:
      Reset();
      if (byte >= 'A' && byte <= 'E') {
        Key(static_cast<WORD>(VK_F1 + byte - 'A'), 0);
      } else if (byte == Esc) {
        state_ = State::Escape;
      }
      break;
    case State::X10Mouse: X10Mouse(byte); break;
    case State::String:
      if (byte == 0x07) {
        Reset();
      } else if (byte == Esc) {
        state_ = State::StringEscape;
      }
      break;
    case State::StringEscape:
      Reset();
      // ESC \ ends the string; any other ESC starts a new sequence.
      if (byte != '\\') {
        state_ = State::Escape;
        Escape(byte);
      }
      break;
    case State::Utf8: Utf8(byte); break;
  }
}

void TerminalInput::Reset() {
  state_ = State::Ground;
  seq_.clear();
  utf8Missing_ = 0;
  codePoint_ = 0;
  alt_ = false;
}

void TerminalInput::Timeout(std::chrono::milliseconds elapsed) {
  if (!Pending()) return;
  idle_ += elapsed;
  if (idle_ < EscapeTimeout) return;
  const State state = state_;
  const bool bare = seq_.empty();
  Reset();
  if (state == State::Escape) {
    Key(VK_ESCAPE, Esc);
  } else if (state == State::Csi && bare) {
    alt_ = true;  // Alt+[ alone
    AsciiKey('[');
  } else if (state == State::Ss3 && bare) {
    alt_ = true;  // Alt+O alone
    AsciiKey('O');
  }
}

std::chrono::milliseconds TerminalInput::TimeLeft() const {
  if (!Pending()) return EscapeTimeout;
  return std::max(std::chrono::milliseconds{0}, EscapeTimeout - idle_);
}

std::vector<INPUT_RECORD> TerminalInput::Take() {
  std::vector<INPUT_RECORD> taken;
  taken.swap(records_);
  return taken;
}

void TerminalInput::Ground(unsigned char byte) {
  if (byte == Esc) {
    state_ = State::Escape;
  } else if (byte < 0x80) {
    AsciiKey(byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    seq_.assign(1, static_cast<char>(byte));
    utf8Missing_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    codePoint_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
  } else {
    alt_ = false;  // a stray continuation byte or one that never leads
  }
}

void TerminalInput::Escape(unsigned char byte) {
  state_ = State::Ground;
  switch (byte) {
    case '[':
      state_ = State::Csi;
      seq_.clear();
      return;
    case 'O': state_ = State::Ss3; return;
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_': state_ = State::String; return;
    case Esc:
      // The first ESC stands alone; the second may start a sequence.
      Key(VK_ESCAPE, Esc);
      state_ = State::Escape;
      return;
    default:
      alt_ = true;
      Ground(byte);
      return;
  }
}

void TerminalInput::Csi(unsigned char byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    DispatchCsi(byte);
  } else if (byte >= 0x20 && byte <= 0x3F) {
    if (seq_.size() >= MaxSequence) {
      seq_.clear();
      state_ = State::CsiDiscard;
    } else {
      seq_ += static_cast<char>(byte);
    }
  } else if (byte == Esc) {
    Reset();
    state_ = State::Escape;
  } else {
    Reset();  // a byte that has no place in a sequence: drop it all
  }
}

void TerminalInput::DispatchCsi(unsigned char final) {
  const std::string params = std::move(seq_);
  Reset();

  if (params.empty() && final == 'M') {
    state_ = State::X10Mouse;
    return;
  }
  if (params.empty() && final == '[') {
    state_ = State::LinuxFunction;
    return;
  }
  if (!params.empty() && params[0] == '<') {
    if (final != 'M' && final != 'm') return;
    const auto values = ParseParameters(std::string_view(params).substr(1), -1);
    if (!values || values->size() != 3 || std::ranges::any_of(*values, [](int v) { return v < 0; })) return;
    Mouse((*values)[0], (*values)[1], (*values)[2], final == 'm');
    return;
  }
  // Keys: the parameters are a code and modifiers, which are read and ignored.
  const auto values = ParseParameters(params, 1);
  if (!values || values->size() > 2) return;
  if (final == '~') {
    if (const WORD key = TildeKey(values->front())) Key(key, 0);
  } else if (final == 'Z') {
    Key(VK_TAB, '\t', SHIFT_PRESSED);
  } else if (const WORD key = FinalKey(final)) {
    Key(key, 0);
  }
}

void TerminalInput::Ss3(unsigned char byte) {
  // Some terminals put modifiers between SS3 and the key: ESC O 5 A.
  if (byte >= '0' && byte <= ';') {
    if (seq_.size() < MaxSequence) {
      seq_ += static_cast<char>(byte);
    } else {
      seq_.clear();
      state_ = State::CsiDiscard;
    }
    return;
  }
  Reset();
  if (const WORD key = FinalKey(byte)) {
    Key(key, 0);
  } else if (byte == 'M') {
    Key(VK_RETURN, '\r');  // keypad Enter in application mode
  } else if (byte == Esc) {
    state_ = State::Escape;
  }
}

void TerminalInput::X10Mouse(unsigned char byte) {
  if (byte < 0x20) {  // each value is sent plus 32
    const bool escape = byte == Esc;
    Reset();
    if (escape) state_ = State::Escape;
    return;
  }
  seq_ += static_cast<char>(byte);
  if (seq_.size() < 3) return;
  const int code = static_cast<unsigned char>(seq_[0]) - 32;
  const int column = static_cast<unsigned char>(seq_[1]) - 32;
  const int row = static_cast<unsigned char>(seq_[2]) - 32;
  Reset();
  // The X10 form tells no button on release (button code 3).
  const bool released = (code & 0x63) == 3;
  Mouse(code, column, row, released);
}

void TerminalInput::Utf8(unsigned char byte) {
  const auto lead = static_cast<unsigned char>(seq_[0]);
  const bool second = seq_.size() == 1;
  unsigned char low = 0x80, high = 0xBF;
  // Over-long forms, surrogates and values past U+10FFFF are invalid.
  if (second && lead == 0xE0) low = 0xA0;
  if (second && lead == 0xED) high = 0x9F;
  if (second && lead == 0xF0) low = 0x90;
  if (second && lead == 0xF4) high = 0x8F;
  if (byte < low || byte > high) {
    // The character is broken: drop it and take the byte afresh.
    Reset();
    Ground(byte);
    return;
  }
  seq_ += static_cast<char>(byte);
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  if (--utf8Missing_ > 0) return;
  const char32_t ch = codePoint_;
  const bool alt = alt_;
  Reset();
  // The console gives code page 437 bytes; characters it lacks arrive as 0.
  // Glyphs of the control range are not turned back into control bytes.
  const auto cp437 = Cp437FromUnicode(ch);
  const unsigned char ascii = cp437 && *cp437 >= 0x80 ? *cp437 : 0;
  Key(0, ascii, alt ? LEFT_ALT_PRESSED : 0);
}

void TerminalInput::AsciiKey(unsigned char byte) {
  const auto ch = static_cast<char>(byte);
  if (byte >= 'a' && byte <= 'z') {
    Key(static_cast<WORD>(byte - 'a' + 'A'), byte);
  } else if ((byte >= 'A' && byte <= 'Z')) {
    Key(byte, byte, SHIFT_PRESSED);
  } else if (byte >= '0' && byte <= '9') {
    Key(byte, byte);
  } else if (byte == ' ') {
    Key(VK_SPACE, byte);
  } else if (const auto digit = ShiftedDigits.find(ch); digit != std::string_view::npos) {
    Key(static_cast<WORD>('0' + digit), byte, SHIFT_PRESSED);
  } else if (byte == '\r' || byte == '\n') {
    Key(VK_RETURN, '\r');
  } else if (byte == 0x08 || byte == 0x7F) {
    Key(VK_BACK, 0x08);
  } else if (byte == '\t') {
    Key(VK_TAB, byte);
  } else if (byte == 0x00) {
    Key(VK_SPACE, 0, LEFT_CTRL_PRESSED);  // Ctrl+Space
  } else if (byte <= 26) {
    Key(static_cast<WORD>('A' + byte - 1), byte, LEFT_CTRL_PRESSED);
  } else if (byte < 0x20) {
    // Ctrl+\ Ctrl+] Ctrl+^ Ctrl+_
    constexpr std::array<WORD, 4> keys = {VK_OEM_5, VK_OEM_6, '6', VK_OEM_MINUS};
    Key(keys[byte - 0x1C], byte, LEFT_CTRL_PRESSED);
  } else {
    for (const auto& key : Punctuation) {
      if (ch == key.plain) return Key(key.virtualKey, byte);
      if (ch == key.shifted) return Key(key.virtualKey, byte, SHIFT_PRESSED);
    }
  }
}

void TerminalInput::Key(WORD virtualKey, unsigned char ascii, DWORD controlState) {
  if (alt_) controlState |= LEFT_ALT_PRESSED;
  alt_ = false;
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  key.bKeyDown = TRUE;
  key.wRepeatCount = 1;
  key.wVirtualKeyCode = virtualKey;
  key.uChar.AsciiChar = static_cast<CHAR>(ascii);
  key.dwControlKeyState = controlState;
  records_.push_back(record);
  key.bKeyDown = FALSE;
  records_.push_back(record);
}

void TerminalInput::Mouse(int code, int column, int row, bool released) {
  if (code >= 128) return;  // buttons 8 to 11: nothing the console reports
  DWORD controlState = 0;
  if (code & 4) controlState |= SHIFT_PRESSED;
  if (code & 8) controlState |= LEFT_ALT_PRESSED;
  if (code & 16) controlState |= LEFT_CTRL_PRESSED;

  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  MOUSE_EVENT_RECORD& mouse = record.Event.MouseEvent;
  mouse.dwMousePosition = {ClampCell(column), ClampCell(row)};
  mouse.dwControlKeyState = controlState;

  const int button = code & 3;
  const DWORD bit = ButtonBit(button);
  if (code & 64) {
    if (released || button > 1) return;  // no release of a wheel; no sideways wheel
    const auto delta = static_cast<WORD>(button == 0 ? WheelDelta : -WheelDelta);
    mouse.dwButtonState = buttons_ | (DWORD{delta} << 16);
    mouse.dwEventFlags = MOUSE_WHEELED;
  } else if (code & 32) {
    // A motion report names a button held (or none): take it as the truth.
    buttons_ = bit == 0 ? 0 : buttons_ | bit;
    mouse.dwButtonState = buttons_;
    mouse.dwEventFlags = MOUSE_MOVED;
  } else if (released) {
    buttons_ = bit == 0 ? 0 : buttons_ & ~bit;
    mouse.dwButtonState = buttons_;
  } else {
    if (bit == 0) return;
    buttons_ |= bit;
    mouse.dwButtonState = buttons_;
  }
  records_.push_back(record);
}
