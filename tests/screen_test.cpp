// The fixed screen: sizing, colours, title, headings, labels and the failure
// texts of a console too small for it.
#include "screen/Screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/Console.h"
#include "platform/HeadlessHost.h"

namespace {

TEST(Screen, InitScreenDrawsTitleHeadingsAndEveryLabelInAttribute121) {
  // The console starts at 80 by 25 and may grow to 108 by 41, so InitScreen has to enlarge it
  // before it can draw.
  HeadlessHost host({108, 41}, {80, 25});
  ConsoleWrite(" Opening serial port sim");
  InitScreen();
  const auto& console = TheConsole();
  ASSERT_EQ(console.Size().X, 108);
  ASSERT_EQ(console.Size().Y, 41);
  EXPECT_EQ(console.Title(), "Quorvane PMBus Information Control and Monitor Demonstration Ver 0.31");
  EXPECT_EQ(console.Text(0, 12, 11), "INFORMATION");
  EXPECT_EQ(console.Text(0, 50, 7), "CONTROL");
  EXPECT_EQ(console.Text(0, 86, 7), "CONTROL");
  EXPECT_EQ(console.Text(7, 86, 7), "MONITOR");
  EXPECT_EQ(console.Text(16, 14, 7), "CONTROL");

  int labels = 0;
  for (const RegisterEntry& entry : RegisterTable) {
    // An entry of kind 0 ends the table, so it is neither drawn nor counted.
    if (entry.kind == 0) break;
    ++labels;
    const std::string name = entry.name;
    const std::string units = entry.units;
    EXPECT_EQ(console.Text(static_cast<int>(entry.row), static_cast<int>(entry.column), static_cast<int>(name.size())),
              name);
    // Units start 31 columns right of the name and are compared over five cells, or fewer at the
    // right edge. An entry in column 73 has its units at 104, which leaves 108 - 104 = 4 cells.
    const int unitsColumn = static_cast<int>(entry.column) + 31;
    const int width = std::min(5, 108 - unitsColumn);
    EXPECT_EQ(console.Text(static_cast<int>(entry.row), unitsColumn, width), (units + "     ").substr(0, width))
        << name;
  }
  EXPECT_EQ(labels, 64);
  for (int row = 34; row <= 40; ++row) EXPECT_EQ(console.Text(row), std::string(108, ' ')) << row;
  for (int row = 0; row < 41; ++row) {
    for (int column = 0; column < 108; ++column) ASSERT_EQ(console.At(column, row).attr, 121) << column << "," << row;
  }
  EXPECT_EQ(console.Text(1).find("Opening"), std::string::npos) << "the start-up line is cleared";
}

TEST(Screen, TooSmallAConsoleGetsTheResolutionTextAndAKeyThenNothingElse) {
  struct Case {
    COORD largest;
    bool fails;
  };
  // The cases sit on the limit: 108 by 41 is just enough, while one column or one row less fails.
  for (const Case c : {Case{{107, 41}, true}, Case{{108, 40}, true}, Case{{100, 30}, true}, Case{{108, 41}, false}}) {
    HeadlessHost host(c.largest, {100, 30});
    ConsoleWrite(" Opening serial port COM1");
    int keys = 0;
    // InitScreen waits for a key after the failure text. This hook supplies one, so the call
    // returns, and it counts the waits: one on failure, none on success.
    host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds, WakeOn) {
      ++keys;
      h.Key(' ');
    };
    InitScreen();
    const auto& console = TheConsole();
    if (c.fails) {
      // The tab after "- " stops at column 40.
      const std::string line =
          std::string(" Opening serial port COM1") + " FAILED - " + std::string(5, ' ') + "SCREEN RESOLUTION TOO LOW ";
      // The start-up text fills 25 cells and " FAILED - " another 10, so the tab at column 35
      // becomes five blanks.
      EXPECT_EQ(console.Text(0, 0, static_cast<int>(line.size())), line);
      EXPECT_EQ(keys, 1);
      EXPECT_EQ(console.Size().X, 100) << "the console keeps its size";
      EXPECT_EQ(console.Title(), "");
      EXPECT_EQ(console.Cursor().Y, 1) << "a line end follows the text";
    } else {
      EXPECT_EQ(keys, 0);
      EXPECT_EQ(console.Text(2, 1, 16), "Software Version");
    }
  }
}

TEST(Screen, AnEntryWithoutUnitsWritesOnlyItsName) {
  HeadlessHost host({108, 41}, {108, 41});
  const RegisterEntry& clearFaults = EntryNamed("Clear Faults");
  ASSERT_STREQ(clearFaults.units, "");
  // Column 104 is where this entry's units would begin, 73 + 31. The marker placed there must
  // survive, which shows that empty units aren't written as blanks over what is there.
  TheConsole().Put(104, 4, ConsoleCell{'#', 7});
  DrawEntryLabel(clearFaults);
  EXPECT_EQ(TheConsole().Text(4, 73, 12), "Clear Faults");
  EXPECT_EQ(TheConsole().Text(4, 104, 1), "#");
  EXPECT_EQ(TheConsole().Cursor().Y, 5) << "the line end moves to the next row";
}

}  // namespace
