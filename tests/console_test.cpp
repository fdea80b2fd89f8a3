// The emulated console: processed output, fills, the input queue as _getch
// and _kbhit see it, and the modal error box.
#include "platform/Console.h"

#include <gtest/gtest.h>

#include "platform/HeadlessHost.h"

namespace {

// The 20 by 4 buffer keeps the edges within reach of short strings: column 19 and row 3 are the
// last valid ones.
class ConsoleTest : public ::testing::Test {
 protected:
  HeadlessHost host{{108, 41}, {20, 4}};
  // Declared after host, so the host is already constructed when TheConsole() is called. Being a
  // reference, an assignment through it replaces the console's contents and does not rebind it.
  ConsoleBuffer& console = TheConsole();
};

TEST_F(ConsoleTest, ProcessedOutputMovesTheCursorAsTheConsoleDoes) {
  struct Case {
    const char* text;
    COORD cursor;
    const char* row0;
    const char* row1;
  };
  // In the tab case 'a' fills column 0, the blanks run from 1 to 7 and 'b' lands in column 8,
  // leaving the cursor at 9. In the wrap case 20 of the 22 characters fill row 0 and two go to row
  // 1.
  const Case cases[] = {
      {"ab\ncd", {2, 1}, "ab", "cd"},                                    // LF: start of the next row
      {"abc\rX", {1, 0}, "Xbc", ""},                                     // CR: start of the row
      {"a\tb", {9, 0}, "a       b", ""},                                 // TAB: next multiple of 8, blanks
      {"abc\b\bX", {2, 0}, "aXc", ""},                                   // BS: one cell left, nothing erased
      {"\b", {0, 0}, "", ""},                                            // BS stops at column 0
      {"0123456789012345678901", {2, 1}, "01234567890123456789", "01"},  // wrap past column 19
      {"ab\acd", {4, 0}, "abcd", ""},                                    // BEL rings and takes no cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case needs a new buffer, otherwise the text and cursor of the previous case would carry
    // over.
    console = ConsoleBuffer({20, 4});
    ConsoleWrite(c.text);
    EXPECT_EQ(console.Cursor().X, c.cursor.X);
    EXPECT_EQ(console.Cursor().Y, c.cursor.Y);
    // Only the prefix as long as the expectation is compared, so the rest of the row is ignored
    // and an empty expectation matches whatever the row holds.
    EXPECT_EQ(console.Text(0).substr(0, std::string(c.row0).size()), c.row0);
    EXPECT_EQ(console.Text(1).substr(0, std::string(c.row1).size()), c.row1);
  }
  console = ConsoleBuffer({20, 4});
  ConsoleWrite("x\ay\a");
  EXPECT_EQ(console.TakeBells(), 2);
  // TakeBells clears the count as it returns it, so a second call gives 0.
  EXPECT_EQ(console.TakeBells(), 0);
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsTheBufferUp) {
  console.SetAttribute(0x79);
  // Five rows go into four: the fourth line feed comes on row 3, pushes r0 out and moves the
  // others up by one.
  ConsoleWrite("r0\nr1\nr2\nr3\nr4");
  EXPECT_EQ(console.Text(0, 0, 2), "r1");
  EXPECT_EQ(console.Text(2, 0, 2), "r3");
  EXPECT_EQ(console.Text(3, 0, 2), "r4");
  EXPECT_EQ(console.At(5, 3).attr, 0x79);  // the new row is blank in the current attribute
  EXPECT_EQ(console.Cursor().Y, 3);
}

TEST_F(ConsoleTest, WritingTheLastCellOfTheLastRowScrolls) {
  ASSERT_TRUE(console.SetCursor({19, 3}));
  // The wrap happens as soon as column 19 is filled, not at the next character, so 'Z' has already
  // moved up to row 2.
  ConsoleWrite("Z");
  EXPECT_EQ(console.Text(2, 19, 1), "Z");
  EXPECT_EQ(console.Cursor().X, 0);
  EXPECT_EQ(console.Cursor().Y, 3);
}

TEST_F(ConsoleTest, GlyphWritesInterpretNothing) {
  ConsoleWriteGlyphs(std::string("a\n\x1b\r\t", 5));
  EXPECT_EQ(console.Text(0, 0, 5), std::string("a\n\x1b\r\t", 5));
  EXPECT_EQ(console.Cursor().X, 5);
  EXPECT_EQ(console.Cursor().Y, 0);
}

TEST_F(ConsoleTest, FillsAndCursorStayInsideTheBuffer) {
  DWORD written = 0;
  FillConsoleOutputCharacterA(GetStdHandle(STD_OUTPUT_HANDLE), '#', 1000, COORD{18, 3}, &written);
  EXPECT_EQ(written, 2u);
  // The fill runs on over the row end: 20 cells on row 0 and 5 on row 1, so column 4 is the last
  // one changed.
  FillConsoleOutputAttribute(GetStdHandle(STD_OUTPUT_HANDLE), 0x79, 25, COORD{0, 0}, &written);
  EXPECT_EQ(written, 25u);
  EXPECT_EQ(console.At(4, 1).attr, 0x79);
  EXPECT_EQ(console.At(5, 1).attr, 0x07);
  EXPECT_FALSE(SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), COORD{20, 0}));
  EXPECT_FALSE(SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), COORD{0, -1}));
  EXPECT_TRUE(SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), COORD{19, 3}));
}

TEST_F(ConsoleTest, ResizeKeepsTheTopLeftAndClipsTheWindow) {
  ConsoleWrite("keep");
  // The buffer has to grow first, since a 108 by 41 window would not fit in 20 by 4.
  ASSERT_TRUE(SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), COORD{108, 41}));
  EXPECT_EQ(console.Text(0, 0, 4), "keep");
  // SMALL_RECT bounds are inclusive: 0 to 107 is 108 columns, and a right edge of 108 would be one
  // too many.
  const SMALL_RECT full{0, 0, 107, 40};
  EXPECT_TRUE(SetConsoleWindowInfo(GetStdHandle(STD_OUTPUT_HANDLE), TRUE, &full));
  const SMALL_RECT tooWide{0, 0, 108, 40};
  EXPECT_FALSE(SetConsoleWindowInfo(GetStdHandle(STD_OUTPUT_HANDLE), TRUE, &tooWide));
  host.SetLargest({100, 30});
  EXPECT_FALSE(SetConsoleWindowInfo(GetStdHandle(STD_OUTPUT_HANDLE), TRUE, &full));
}

TEST_F(ConsoleTest, GetchTakesTheKeyPressAndLeavesItsReleaseQueued) {
  // The mouse record is queued ahead of the key. _kbhit sees past it and _getch drops it, so only
  // the key's release remains, which _kbhit does not count.
  host.Mouse(3, 3, FROM_LEFT_1ST_BUTTON_PRESSED);
  host.Key('x');
  EXPECT_EQ(_kbhit(), 1);
  EXPECT_EQ(_getch(), 'x');
  ASSERT_EQ(console.Input().size(), 1u);
  EXPECT_FALSE(console.Input().front().Event.KeyEvent.bKeyDown);
  EXPECT_EQ(_kbhit(), 0);
}

TEST_F(ConsoleTest, GetchWaitsForAKeyAndGivesCodesAbove127Unsigned) {
  // The queue starts empty, so the key arrives only from inside the wait. Where char is signed,
  // 0x82 is -126, while _getch must return 130.
  host.onWait = [](HeadlessHost& h, std::chrono::milliseconds, WakeOn) { h.Key(static_cast<char>(0x82)); };
  EXPECT_EQ(_getch(), 0x82);
  EXPECT_EQ(host.waits, 1);
}

TEST_F(ConsoleTest, ReadConsoleInputTakesAtMostTheCountAsked) {
  // Every key queues a press and a release, so three keys make six records and index 2 is the
  // press of 'b'.
  host.Keys("abc");
  INPUT_RECORD records[4];
  DWORD count = 0, read = 0;
  GetNumberOfConsoleInputEvents(GetStdHandle(STD_INPUT_HANDLE), &count);
  EXPECT_EQ(count, 6u);
  ReadConsoleInputA(GetStdHandle(STD_INPUT_HANDLE), records, 4, &read);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(records[2].Event.KeyEvent.uChar.AsciiChar, 'b');
  EXPECT_EQ(console.Input().size(), 2u);
}

class MessageBoxTest : public ::testing::Test {
 protected:
  HeadlessHost host{{108, 41}, {108, 41}};
  ConsoleBuffer& console = TheConsole();

  void SetUp() override {
    console.SetAttribute(0x79);
    for (int row = 0; row < 41; ++row) {
      console.SetCursor({0, static_cast<SHORT>(row)});
      // 107 characters, not 108: filling the last column of row 40 would scroll the buffer.
      // Neighbouring rows get different letters, so text restored to the wrong row shows up.
      ConsoleWrite(std::string(107, static_cast<char>('A' + row % 26)));
    }
  }
  // Joins the characters of the 41 rows; attributes are not part of the comparison.
  std::string Screen() const {
    std::string all;
    for (int row = 0; row < 41; ++row) all += console.Text(row) + "\n";
    return all;
  }
};

TEST_F(MessageBoxTest, ShowsTitleAndLinesThenRestoresTheCellsUnderIt) {
  const std::string before = Screen();
  const COORD cursor = console.Cursor();
  std::string shown;
  // MessageBoxA does not return until dismissed, so the box can be captured only from this hook,
  // before Enter is queued.
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn) {
    shown = Screen();
    h.Enter();
  };
  EXPECT_EQ(MessageBoxA(nullptr, "Unable to open the COM-port\n(error code 2)", "TORV ERROR", MB_ICONERROR), IDOK);
  EXPECT_NE(shown.find("TORV ERROR"), std::string::npos);
  EXPECT_NE(shown.find("Unable to open the COM-port"), std::string::npos);
  EXPECT_NE(shown.find("(error code 2)"), std::string::npos);
  EXPECT_NE(shown.find("OK"), std::string::npos);
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(console.Cursor().X, cursor.X);
  EXPECT_EQ(console.Cursor().Y, cursor.Y);
  EXPECT_TRUE(console.Input().empty()) << "the dismissing key and its release are taken";
}

TEST_F(MessageBoxTest, OnlyEnterSpaceEscapeOrAClickOnOkDismissIt) {
  int rounds = 0;
  int okColumn = -1, okRow = -1;
  // The first round queues only input that must not close the box, which forces a second wait. Had
  // it closed the box, rounds would stay 1 and okRow -1.
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn) {
    if (++rounds == 1) {
      h.Keys("xq");
      h.Click(0, 0);
      return;
    }
    // The button is searched for on screen, so the test does not depend on the box layout. The
    // background rows repeat a single letter and cannot match "OK".
    for (int row = 0; row < 41 && okRow < 0; ++row) {
      const auto at = console.Text(row).find("OK");
      if (at != std::string::npos) okColumn = static_cast<int>(at), okRow = row;
    }
    h.Click(okColumn, okRow);
  };
  MessageBoxA(nullptr, "text", "TORV ERROR", MB_ICONERROR);
  EXPECT_EQ(rounds, 2);
  EXPECT_GE(okRow, 0);
  // The other keys were consumed by the box and reach nobody else either.
  EXPECT_TRUE(console.Input().empty());
}

TEST_F(MessageBoxTest, ControlBytesInTheMessageAreShownAsBlanks) {
  std::string shown;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn) {
    shown = Screen();
    h.Escape();
  };
  MessageBoxA(nullptr, "bad\x1b[2Jname", "TORV ERROR", MB_ICONERROR);
  // The escape byte still takes one cell, as a blank, and the characters after it appear
  // literally.
  EXPECT_NE(shown.find("bad [2Jname"), std::string::npos);
}

}  // namespace
