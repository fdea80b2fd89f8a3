// The terminal input decoder: bytes and elapsed time in, console records out.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "platform/TerminalInput.h"

using namespace std::chrono_literals;

namespace {

constexpr WORD VK_OEM_1 = 0xBA;

struct ExpectedKey {
  WORD virtualKey;
  int ascii;  // as the signed char the console gives
  DWORD controlState = 0;
};

// The decoded records must be exactly these keys, each pressed and released.
void ExpectKeys(const std::vector<INPUT_RECORD>& records, const std::vector<ExpectedKey>& keys) {
  ASSERT_EQ(records.size(), keys.size() * 2);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(i));
    for (int half = 0; half < 2; ++half) {
      const INPUT_RECORD& r = records[i * 2 + static_cast<std::size_t>(half)];
      ASSERT_EQ(r.EventType, KEY_EVENT);
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      EXPECT_EQ(k.bKeyDown, half == 0 ? TRUE : FALSE);
      EXPECT_EQ(k.wRepeatCount, 1);
      EXPECT_EQ(k.wVirtualKeyCode, keys[i].virtualKey);
      EXPECT_EQ(k.uChar.AsciiChar, static_cast<CHAR>(keys[i].ascii));
      EXPECT_EQ(k.dwControlKeyState, keys[i].controlState);
    }
  }
}

struct MouseExpect {
  SHORT x, y;
  DWORD buttons;
  DWORD flags;
};

void ExpectMice(const std::vector<INPUT_RECORD>& records, const std::vector<MouseExpect>& mice) {
  ASSERT_EQ(records.size(), mice.size());
  for (std::size_t i = 0; i < mice.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    ASSERT_EQ(records[i].EventType, MOUSE_EVENT);
    const MOUSE_EVENT_RECORD& m = records[i].Event.MouseEvent;
    EXPECT_EQ(m.dwMousePosition.X, mice[i].x);
    EXPECT_EQ(m.dwMousePosition.Y, mice[i].y);
    EXPECT_EQ(m.dwButtonState, mice[i].buttons);
    EXPECT_EQ(m.dwEventFlags, mice[i].flags);
  }
}

TEST(TerminalInputTest, LoneEscapeIsAKeyOnlyAfterFiftyMilliseconds) {
  TerminalInput input;
  input.Feed("\x1b");
  input.Timeout(20ms);
  EXPECT_EQ(input.TimeLeft(), 30ms);
  input.Timeout(29ms);
  EXPECT_TRUE(input.Pending());
  EXPECT_TRUE(input.Take().empty());
  input.Timeout(1ms);
  EXPECT_FALSE(input.Pending());
  ExpectKeys(input.Take(), {{VK_ESCAPE, 27}});

  // The same ESC followed in time by the rest of a sequence is no Escape.
  input.Feed("\x1b");
  input.Timeout(49ms);
  input.Feed("[A");
  input.Timeout(1s);
  ExpectKeys(input.Take(), {{VK_UP, 0}});

  // Escape twice: the first stands alone at once, the second waits.
  input.Feed("\x1b\x1b");
  ExpectKeys(input.Take(), {{VK_ESCAPE, 27}});
  input.Timeout(50ms);
  ExpectKeys(input.Take(), {{VK_ESCAPE, 27}});
}

TEST(TerminalInputTest, KeysDecodeAsTheConsoleReportsThem) {
  struct Case {
    const char* bytes;
    ExpectedKey key;
  };
  const Case cases[] = {
      {"a", {'A', 'a'}},
      {"Z", {'Z', 'Z', SHIFT_PRESSED}},
      {"7", {'7', '7'}},
      {" ", {VK_SPACE, ' '}},
      {"%", {'5', '%', SHIFT_PRESSED}},
      {";", {VK_OEM_1, ';'}},
      {":", {VK_OEM_1, ':', SHIFT_PRESSED}},
      {"\r", {VK_RETURN, 13}},
      {"\n", {VK_RETURN, 13}},
      {"\x7f", {VK_BACK, 8}},
      {"\x08", {VK_BACK, 8}},
      {"\t", {VK_TAB, 9}},
      {"\x01", {'A', 1, LEFT_CTRL_PRESSED}},
      {"\x1a", {'Z', 26, LEFT_CTRL_PRESSED}},
      {"\x1b[A", {VK_UP, 0}},
      {"\x1b[B", {VK_DOWN, 0}},
      {"\x1b[C", {VK_RIGHT, 0}},
      {"\x1b[D", {VK_LEFT, 0}},
      {"\x1bOA", {VK_UP, 0}},
      {"\x1b[1;5D", {VK_LEFT, 0}},  // modifiers parsed, not reported
      {"\x1b[H", {VK_HOME, 0}},
      {"\x1b[F", {VK_END, 0}},
      {"\x1b[1~", {VK_HOME, 0}},
      {"\x1b[2~", {VK_INSERT, 0}},
      {"\x1b[3~", {VK_DELETE, 0}},
      {"\x1b[4~", {VK_END, 0}},
      {"\x1b[5~", {VK_PRIOR, 0}},
      {"\x1b[6~", {VK_NEXT, 0}},
      {"\x1bOP", {VK_F1, 0}},
      {"\x1bOS", {VK_F1 + 3, 0}},
      {"\x1bO2R", {VK_F1 + 2, 0}},
      {"\x1bO1;5B", {VK_DOWN, 0}},
      {"\x1b[1;2Q", {VK_F1 + 1, 0}},
      {"\x1b[[A", {VK_F1, 0}},
      {"\x1b[15~", {VK_F1 + 4, 0}},
      {"\x1b[17~", {VK_F1 + 5, 0}},
      {"\x1b[21~", {VK_F1 + 9, 0}},
      {"\x1b[23~", {VK_F1 + 10, 0}},
      {"\x1b[24;5~", {VK_F1 + 11, 0}},
      {"\xc3\xa9", {0, -126}},     // é is byte 0x82 of code page 437
      {"\xc2\xa0", {0, -1}},       // no-break space, byte 0xFF
      {"\xe2\x96\x88", {0, -37}},  // full block, byte 0xDB
      {"\xe2\x82\xac", {0, 0}},    // the euro sign is not in code page 437
      {"\xe2\x98\xba", {0, 0}},    // a control-range glyph is never a control byte
      {"\xf0\x9f\x98\x80", {0, 0}},
      {"\x1bx", {'X', 'x', LEFT_ALT_PRESSED}},
      {"\x1b\r", {VK_RETURN, 13, LEFT_ALT_PRESSED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    TerminalInput input;
    input.Feed(c.bytes);
    EXPECT_FALSE(input.Pending());
    ExpectKeys(input.Take(), {c.key});
  }
}

TEST(TerminalInputTest, UnfinishedSequencesSettleWhenTimeRunsOut) {
  TerminalInput input;
  input.Feed("\x1b[");  // Alt+[ alone
  input.Timeout(50ms);
  ExpectKeys(input.Take(), {{0xDB, '[', LEFT_ALT_PRESSED}});
  input.Feed("\x1b[12;");  // half an arrow: dropped
  input.Timeout(50ms);
  EXPECT_TRUE(input.Take().empty());
  input.Feed("\xe2\x96");  // half a character: dropped
  input.Timeout(50ms);
  EXPECT_TRUE(input.Take().empty());
  EXPECT_FALSE(input.Pending());
}

TEST(TerminalInputTest, MouseReportsTrackTheButtonsHeld) {
  TerminalInput input;
  // Every report of one read: press, drag, wheel up and down with the left
  // button held, release, then a wheel turn with nothing held.
  input.Feed(
      "\x1b[<0;30;30M"
      "\x1b[<32;31;30M"
      "\x1b[<64;31;30M"
      "\x1b[<65;31;30M"
      "\x1b[<0;31;30m"
      "\x1b[<64;1;1M");
  const DWORD left = FROM_LEFT_1ST_BUTTON_PRESSED;
  ExpectMice(input.Take(), {
                               {29, 29, left, 0},
                               {30, 29, left, MOUSE_MOVED},
                               {30, 29, left | (DWORD{120} << 16), MOUSE_WHEELED},
                               {30, 29, left | (DWORD{0xFF88} << 16), MOUSE_WHEELED},
                               {30, 29, 0, 0},
                               {0, 0, DWORD{120} << 16, MOUSE_WHEELED},
                           });

  input.Feed("\x1b[<2;5;6M\x1b[<1;5;6M\x1b[<2;5;6m\x1b[<1;5;6m");
  ExpectMice(input.Take(), {
                               {4, 5, RIGHTMOST_BUTTON_PRESSED, 0},
                               {4, 5, RIGHTMOST_BUTTON_PRESSED | FROM_LEFT_2ND_BUTTON_PRESSED, 0},
                               {4, 5, FROM_LEFT_2ND_BUTTON_PRESSED, 0},
                               {4, 5, 0, 0},
                           });

  // Coordinates outside 16 bits clamp; 0 on the wire is taken as the first cell.
  input.Feed("\x1b[<0;99999999999;0M\x1b[<3;1;1m");
  ExpectMice(input.Take(), {{0x7FFF, 0, left, 0}, {0, 0, 0, 0}});

  // The X10 form of terminals without SGR reports: press and release at (2, 0).
  input.Feed("\x1b[M #!\x1b[M##!");
  ExpectMice(input.Take(), {{2, 0, left, 0}, {2, 0, 0, 0}});
}

TEST(TerminalInputTest, MalformedAndUnknownSequencesLeaveNoGarbage) {
  const std::string cases[] = {
      "\x1b[<0;1M",                               // two numbers
      "\x1b[<0;1;1;1M",                           // four numbers
      "\x1b[<0;1:2;1M",                           // sub-parameters
      "\x1b[<0;1;1X",                             // wrong final byte
      "\x1b[<128;1;1M",                           // extra buttons
      "\x1b[99~",                                 // no such key
      "\x1b[200~",                                // paste start marker
      "\x1b[1;2;3A",                              // too many parameters for a key
      "\x1b[?1;2c",                               // device attributes report
      "\x1b[12\x01",                              // control byte inside a sequence
      "\x1b[12\xc3\xa9",                          // non-ASCII inside a sequence
      "\x1b]0;title\x07",                         // OSC string, BEL-terminated
      "\x1bP1$r0m\x1b\\",                         // DCS string, ST-terminated
      "\x1b[" + std::string(100'000, '1') + "A",  // endless parameters
      "\x1b]" + std::string(100'000, 'x') + "\x07",
      "\x1bO" + std::string(100'000, '5') + "A",
      "\xc0\xaf",          // over-long slash
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xff\xfe\x80\xbf",  // bytes that never start a character
      "\x1b[M\x01",        // X10 report cut short
  };
  for (const std::string& garbage : cases) {
    SCOPED_TRACE(testing::PrintToString(garbage.substr(0, 20)));
    TerminalInput input;
    input.Feed(garbage);
    EXPECT_LE(input.HeldBytes(), TerminalInput::MaxSequence);
    input.Timeout(50ms);
    // The decoder is back in step: the next key is decoded exactly.
    input.Feed("q");
    ExpectKeys(input.Take(), {{'Q', 'q'}});
  }

  // A broken character gives the byte that broke it back to the stream.
  TerminalInput input;
  input.Feed("\xe2q");
  ExpectKeys(input.Take(), {{'Q', 'q'}});
  // An ESC inside a sequence starts a new one.
  input.Feed("\x1b[1;\x1b[B");
  ExpectKeys(input.Take(), {{VK_DOWN, 0}});
}

TEST(TerminalInputTest, RandomBytesGiveOnlyWellFormedRecords) {
  std::mt19937 random(12345);
  // Mostly bytes that matter to the grammar, to reach deep states often.
  const std::string alphabet = "\x1b[O<;M~m0123456789APZa\r\x7f\xc3\xa9\xe2\x80\xff\x07\\]";
  TerminalInput input;
  std::size_t keys = 0;
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    for (int i = 0; i < 500; ++i) {
      bytes += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    }
    input.Feed(bytes);
    ASSERT_LE(input.HeldBytes(), TerminalInput::MaxSequence);
    if (round % 3 == 0) input.Timeout(50ms);
    const auto records = input.Take();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == MOUSE_EVENT) {
        EXPECT_GE(r.Event.MouseEvent.dwMousePosition.X, 0);
        EXPECT_GE(r.Event.MouseEvent.dwMousePosition.Y, 0);
        continue;
      }
      ASSERT_EQ(r.EventType, KEY_EVENT);
      ASSERT_EQ(r.Event.KeyEvent.bKeyDown, TRUE);
      ASSERT_LT(i + 1, records.size());
      const KEY_EVENT_RECORD& down = r.Event.KeyEvent;
      const KEY_EVENT_RECORD& up = records[++i].Event.KeyEvent;
      EXPECT_EQ(up.bKeyDown, FALSE);
      EXPECT_EQ(up.wVirtualKeyCode, down.wVirtualKeyCode);
      EXPECT_EQ(up.uChar.AsciiChar, down.uChar.AsciiChar);
      ++keys;
    }
  }
  EXPECT_GT(keys, 1000u);
}

}  // namespace
