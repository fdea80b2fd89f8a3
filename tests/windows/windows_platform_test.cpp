// The Windows platform's own code: error texts, the port list, and our console
// operations and screen view, which here run on the headless console.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "platform/PortList.h"
#include "platform/SystemError.h"

namespace {

// The system's own words, as FormatMessageA gives them.
std::string SystemWords(DWORD code) {
  // FormatMessageA returns the number of characters it wrote and 0 when it fails, so a code
  // without a text gives an empty string. The test below relies on that to pick its fallback.
  std::array<char, 512> text{};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, code, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  return std::string(text.data(), length);
}

TEST(SystemErrorText, GivesTheSystemsWordsOnOneLineWithoutTheFullStop) {
  // When the system has no words for a code, the text must be the number itself, for instance
  // "Error 1617".
  for (const DWORD code : {DWORD{2}, DWORD{5}, DWORD{87}, DWORD{1617}}) {
    const std::string words = SystemWords(code);
    const std::string text = SystemErrorText(code);
    if (words.empty()) {
      EXPECT_EQ(text, "Error " + std::to_string(code));
      continue;
    }
    EXPECT_FALSE(text.empty()) << code;
    // rfind from position 0 can only match at index 0, so this tests that text is a prefix of
    // words. Trimming at the end is allowed, rewording is not.
    EXPECT_EQ(words.rfind(text, 0), 0u) << "the system's words from the start: " << words;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
}

TEST(SystemErrorText, ANumberTheSystemHasNoWordsForIsNamed) {
  // 0x2FFFFFFF is 805306367, so the number is given in decimal.
  EXPECT_EQ(SystemErrorText(0x2FFFFFFF), "Error 805306367");
}

TEST(SystemErrorText, ANotedRuntimeErrorGivesTheRuntimesWords) {
  // The note ties code 2 to ENOENT and outlives the call. Code 5 must still get the system's
  // words, and the zeros at the end replace the note so that it does not reach later tests.
  NoteSystemError(ENOENT, 2);
  EXPECT_EQ(SystemErrorText(2), std::strerror(ENOENT));
  EXPECT_EQ(SystemErrorText(5).rfind(SystemWords(5).substr(0, 6), 0), 0u) << "another code: the system's words";
  NoteSystemError(0, 0);
}

TEST(PortList, PortsComeInNaturalOrderWithTheirDevicesAndNothingRaw) {
  struct Case {
    std::vector<SerialPortEntry> ports;
    std::string expected;
  };
  // Sorting as plain text would put COM10 before COM2. In the last case the escape byte 0x1B comes
  // out as the four characters \x1B, while ordinary backslashes pass unchanged.
  const Case cases[] = {
      {{}, "No serial ports found.\n"},
      {{{"COM10", "\\Device\\Serial9"}, {"COM2", "\\Device\\VCP0"}, {"COM1", "\\Device\\Serial0"}},
       "  COM1  (\\Device\\Serial0)\n  COM2  (\\Device\\VCP0)\n  COM10  (\\Device\\Serial9)\n"},
      {{{"COM3\x1b[2J", "\\Device\\\x07Serial2"}}, "  COM3\\x1B[2J  (\\Device\\\\x07Serial2)\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    ListSerialPorts(out, c.ports);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(PortList, TheHelpNamesTheWindowsPorts) {
  const std::string_view help = PortNamesHelp();
  EXPECT_NE(help.find("COMn"), std::string_view::npos);
  EXPECT_EQ(help.find("/dev"), std::string_view::npos);
}

// --- Our console operations, on the headless console --------------------------

class WindowsConsole : public ::testing::Test {
 protected:
  // Members are set up in the order they are declared, so the host exists before the output handle
  // is asked for. The tests see the second size, 20 columns by 5 rows, as the screen.
  HeadlessHost host{COORD{108, 41}, COORD{20, 5}};
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
};

TEST_F(WindowsConsole, TheViewReadsAndWritesCellsTitleAndInputThroughTheConsole) {
  const auto& screen = TheConsole();
  EXPECT_EQ(screen.Size().X, 20);
  EXPECT_EQ(screen.Size().Y, 5);
  ASSERT_TRUE(SetConsoleTextAttribute(output, 0x1E));
  ASSERT_TRUE(SetConsoleCursorPosition(output, COORD{3, 2}));
  EXPECT_EQ(screen.Cursor().X, 3);
  EXPECT_EQ(screen.Cursor().Y, 2);
  // Column 19 of row 4 is the last cell. Column 20 is one past it, where a read gives a zero cell
  // and a write must change nothing.
  TheConsole().Put(19, 4, ConsoleCell{219, 0x4F});
  EXPECT_EQ(screen.At(19, 4), (ConsoleCell{219, 0x4F}));
  EXPECT_EQ(screen.At(20, 4), (ConsoleCell{0, 0})) << "outside";
  TheConsole().Put(20, 4, ConsoleCell{'x', 7});
  EXPECT_EQ(screen.Text(4), std::string(19, ' ') + "\xDB");
  EXPECT_EQ(screen.Text(4, 17), "  \xDB") << "clipped at the end of the row";
  EXPECT_EQ(screen.Text(4, 18, 1), " ");
  EXPECT_EQ(screen.Text(5), "");
  ASSERT_TRUE(SetConsoleTitleA("a title"));
  EXPECT_EQ(screen.Title(), "a title");
  host.Key('q');
  const auto input = screen.Input();
  ASSERT_EQ(input.size(), 2u);
  EXPECT_TRUE(input.front().Event.KeyEvent.bKeyDown);
  EXPECT_EQ(screen.Input().size(), 2u) << "looked at, not taken";
}

TEST_F(WindowsConsole, WritingIsProcessedOutputAndLongTextComesWhole) {
  // The line feed also returns to column 0, and the tab moves on from column 2 to column 8, hence
  // six spaces before the x.
  ConsoleWrite("ab\ncd\tx");
  EXPECT_EQ(TheConsole().Text(0), "ab" + std::string(18, ' '));
  EXPECT_EQ(TheConsole().Text(1), "cd      x" + std::string(11, ' '));
  ASSERT_TRUE(SetConsoleCursorPosition(output, COORD{0, 0}));
  // 700 characters fill exactly 35 rows of 20, so the exclamation mark starts a new row, which
  // scrolling makes the last one.
  const std::string longText(700, 'L');
  EXPECT_EQ(ConsolePrintf("%s!", longText.c_str()), 701);
  EXPECT_EQ(TheConsole().Text(3), std::string(20, 'L')) << "wrapped and scrolled as processed output does";
  EXPECT_EQ(TheConsole().Text(4), "!" + std::string(19, ' '));
}

TEST_F(WindowsConsole, GlyphsAreStoredAsTheyAreInTheAttributeAndOnlyMoveTheCursor) {
  ASSERT_TRUE(SetConsoleTextAttribute(output, 0x2C));
  ASSERT_TRUE(SetConsoleCursorPosition(output, COORD{17, 1}));
  // Three of the five bytes fit in columns 17 to 19 and two go to the next row, which leaves the
  // cursor at column 2.
  ConsoleWriteGlyphs(std::string("\n\x1b\a\r\x08", 5));
  EXPECT_EQ(TheConsole().Text(1, 17), std::string("\n\x1b\a", 3));
  EXPECT_EQ(TheConsole().Text(2, 0, 2), std::string("\r\x08", 2)) << "wrapped to the next row";
  EXPECT_EQ(TheConsole().At(18, 1).attr, 0x2C);
  EXPECT_EQ(TheConsole().Cursor().X, 2);
  EXPECT_EQ(TheConsole().Cursor().Y, 2);
  EXPECT_EQ(host.TakeBells(), 0) << "a bell byte is a glyph, not a ring";

  // The T in the top left corner would move or vanish if writing past the last cell scrolled the
  // buffer.
  TheConsole().Put(0, 0, ConsoleCell{'T', 7});
  ASSERT_TRUE(SetConsoleCursorPosition(output, COORD{18, 4}));
  ConsoleWriteGlyphs("XYZW");
  EXPECT_EQ(TheConsole().Text(4, 18), "XY") << "nothing past the end of the buffer";
  EXPECT_EQ(TheConsole().Text(0, 0, 1), "T") << "never scrolled";
  EXPECT_EQ(TheConsole().Cursor().X, 0);
  EXPECT_EQ(TheConsole().Cursor().Y, 4) << "the cursor stays on the last row";
}

}  // namespace
