// Monitor polling against a scripted adapter: the transactions sent, the
// replies consumed and the value fields printed.
#include "access/Polling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ScriptedPort.h"
#include "access/PollingDetail.h"
#include "app/Screen.h"
#include "platform/Console.h"
#include "registers/RegisterTable.h"

namespace {

using scripted::Cells;

class Polling : public scripted::ScriptedPortTest {
 protected:
  // Polls the table entry `index` and nothing else.
  void Poll(int index) {
    PollIndex = index;
    PollNextEntry();
  }

  // Marks a row with 'x' so that cells a reader leaves alone stay visible.
  static void FillRow(int row) {
    GotoXY(0, row);
    ConsoleWriteGlyphs(std::string(ScreenColumns, 'x'));
  }
};

TEST_F(Polling, ByteAndWordReadersSendTheirTransactionAndPrintTheField) {
  struct Case {
    int index;
    const char* reply;
    const char* sent;
    int column;
    const char* field;
  };
  const Case cases[] = {
      {2, "KKK3C\n", "SAA20SAB01P", 23, "      3C"},      // Vout Mode, byte hex
      {46, "KKK0030\n", "SAA8BSAB02P", 95, "  12.000"},   // Read Vout: raw word 0x3000
      {47, "KKK00FA\n", "SAAD2SAB02P", 95, "  -1.500"},   // Read Vout Button Adj., signed
      {48, "KKK00D3\n", "SAA8CSAB02P", 94, "   12.000"},  // Read Iout, LINEAR11 from column + 21
      {1, "KKKC8\n", "SAAD6SAB01P", 23, "     200"},      // Model, byte decimal
      {56, "KKK3412\n", "SAA79SAB02P", 95, "    1234"},   // Status Word, word hex
      {11, "KKK80\n", "SAA01SAB01P", 23, "      80"},     // Operation: writable kinds are read alike
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(RegisterTable[c.index].name);
    device->ClearWritten();
    device->Reply(c.reply);
    Poll(c.index);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    const std::string field = c.field;
    EXPECT_EQ(Cells(static_cast<int>(RegisterTable[c.index].row), c.column, static_cast<int>(field.size())), field);
    EXPECT_EQ(PollIndex, c.index + 1);
  }
}

TEST_F(Polling, EveryUnacknowledgedPositionConsumesTheWholeReplyAndShowsItsLabel) {
  struct Case {
    int index;
    const char* reply;
    const char* label;
  };
  const Case cases[] = {
      {2, "NKK00\n", "ADDR ERR"},
      {2, "KNK00\n", "CMND ERR"},
      {2, "KKN00\n", "RADD ERR"},
      {46, "NKK0000\n", "ADDR ERR"},
      {46, "KNK0000\n", "CMND ERR"},
      {46, "KKN0000\n", "RADD ERR"},
      // LINEAR11 labels start at column + 22, one right of its values.
      {48, "NKK0000\n", "ADDR ERR"},
      {48, "KNK0000\n", "CMND ERR"},
      {48, "KKN0000\n", "RADD ERR"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = RegisterTable[c.index];
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply);
    FillRow(static_cast<int>(entry.row));
    device->Reply(c.reply);
    Poll(c.index);
    EXPECT_EQ(device->Unread(), 0u) << "the reply is consumed to its line feed";
    EXPECT_EQ(Cells(static_cast<int>(entry.row), static_cast<int>(entry.column) + 21, 10),
              std::string("x") + c.label + "x");
  }
}

TEST_F(Polling, ALinear11LabelLeavesTheValuesFirstCharacter) {
  const RegisterEntry& readIout = RegisterTable[48];
  device->Reply("KKK00D3\n");  // 12.0
  Poll(48);
  device->Reply("KKN0000\n");
  Poll(48);
  EXPECT_EQ(Cells(11, 94, 9), " RADD ERR");
  device->Reply("KKKE823\n");  // 0x23E8: 1000 x 2^4, nine characters wide
  Poll(48);
  EXPECT_EQ(Cells(11, 94, 9), "16000.000");
  device->Reply("NKK0000\n");
  Poll(48);
  EXPECT_EQ(Cells(static_cast<int>(readIout.row), 94, 9), "1ADDR ERR");
}

TEST_F(Polling, BlockTextsAreRightAlignedInTheirWidthEndingAtColumnPlus29) {
  struct Case {
    int index;
    const char* reply;
    int column;
    std::string cells;
  };
  const Case cases[] = {
      // MFR ID, width 16: 13 blanks and ABC in columns 15 to 30.
      {4, "KKK414243\n", 14, "x" + std::string(13, ' ') + "ABCx"},
      // Software Version, width 5: three blanks at 23-25, then the field.
      {0, "KKK312E3032\n", 22, "x    1.02x"},
      {0, "KKK31323334353637\n", 22, "x   12345x"},
      // Lowercase digits and characters outside 0-9, A-F give a blank.
      {4, "KKK4a41:142\n", 14, "x" + std::string(12, ' ') + " A Bx"},
      // A lone digit before the line feed is dropped.
      {4, "KKK41424\n", 14, "x" + std::string(14, ' ') + "ABx"},
      // A NUL ends the text.
      {4, "KKK410042\n", 14, "x" + std::string(15, ' ') + "Ax"},
      // An empty text blanks the field.
      {9, "KKK\n", 21, "x" + std::string(9, ' ') + "x"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = RegisterTable[c.index];
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply);
    FillRow(static_cast<int>(entry.row));
    device->ClearWritten();
    device->Reply(c.reply);
    Poll(c.index);
    EXPECT_EQ(device->Unread(), 0u);
    char sent[32];
    std::snprintf(sent, sizeof sent, "SAA%.2XSAB00P", entry.commandCode);
    EXPECT_EQ(device->Written(), sent);
    EXPECT_EQ(Cells(static_cast<int>(entry.row), c.column, static_cast<int>(c.cells.size())), c.cells);
  }
}

TEST_F(Polling, ABlockTextKeeps256CharactersAndLeavesTheRestUnread) {
  std::string reply = "KKK";
  for (int i = 0; i < 300; ++i) reply += i < 255 ? "41" : "42";
  reply += "\n";
  device->Reply(reply);
  Poll(4);
  EXPECT_EQ(device->Unread(), (300u - 256u) * 2 + 1) << "44 pairs and the line feed stay in the port";
  EXPECT_EQ(Cells(7, 15, 16), "AAAAAAAAAAAAAAAA");
}

TEST_F(Polling, ControlBytesInABlockTextStayInsideTheField) {
  FillRow(7);
  const ConsoleBuffer before = TheConsole();
  // "A", line feed, escape, carriage return, backspace, tab, bell, "B".
  device->Reply("KKK410A1B0D0809074231\n");
  Poll(4);
  EXPECT_EQ(Cells(7, 14, 18), "x" + std::string(7, ' ') + "A \x1B    B1" + "x");
  EXPECT_EQ(TheConsole().Cursor().X, 31);
  EXPECT_EQ(TheConsole().Cursor().Y, 7);
  EXPECT_EQ(TheConsole().TakeBells(), 0);
  for (int row = 0; row < ScreenRows; ++row) {
    if (row == TxLineRow || row == RxLineRow) continue;  // the link's status lines
    for (int column = 0; column < ScreenColumns; ++column) {
      if (row == 7 && column >= 15 && column <= 30) continue;
      ASSERT_EQ(TheConsole().At(column, row), before.At(column, row)) << column << "," << row;
    }
  }
}

TEST_F(Polling, BlockFailuresConsumeTheLongestReplyAndPlaceTheirLabels) {
  const std::string pairs(255 * 2, '0');
  struct Case {
    int index;
    std::string reply;
    int column;
    std::string cells;
  };
  const Case cases[] = {
      // Address: "--" for the two acknowledgements still to come, 255 x "--", "\n".
      {0, "N" + std::string("KK") + pairs + "\n", 22, "xADDR ERRx"},
      {4, "N" + std::string("KK") + pairs + "\n", 14, "x        ADDR ERRx"},
      // Command: the read address acknowledgement, 255 x "--", "\n".
      {0, "KN" + std::string("K") + pairs + "\n", 22, "xCMND ERRx"},
      {4, "KN" + std::string("K") + pairs + "\n", 14, "xxxxxxxxxCMND ERRx"},
      // Read address: only the first w characters of the label, right-aligned.
      {0, "KKN0000\n", 22, "xxxxRADD x"},
      {7, "KKN0000\n", 22, "xxxRADD Ex"},
      {4, "KKN0000\n", 14, "x        RADD ERRx"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = RegisterTable[c.index];
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply.substr(0, 3));
    FillRow(static_cast<int>(entry.row));
    device->Reply(c.reply);
    Poll(c.index);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(Cells(static_cast<int>(entry.row), c.column, static_cast<int>(c.cells.size())), c.cells);
  }
}

TEST_F(Polling, ProcessCallReadsTheCountAndOneByte) {
  const RegisterEntry processCall{1, 20, 0x8812, 0xE0, "Process Call", "Hex"};
  struct Case {
    const char* reply;
    const char* field;
  };
  const Case cases[] = {
      {"KKKKK0155\n", "      55"}, {"KKKKK0255\n", "BLEN ERR"},                               // a count other than 1
      {"NKKKK0000\n", "ADDR ERR"}, {"KNKKK0000\n", "CMND ERR"}, {"KKNKK0000\n", "BLEN ERR"},  // the count 01 written
      {"KKKNK0000\n", "CMND ERR"},                                                            // the sub-command
      {"KKKKN0000\n", "RADD ERR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FillRow(20);
    device->ClearWritten();
    device->Reply(c.reply);
    PollEntry(processCall);
    EXPECT_EQ(device->Written(), "SAAE00112SAB02P");
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(Cells(20, 22, 10), std::string("x") + c.field + "x");
  }
}

TEST_F(Polling, AlertReaderShowsTheAdaptersLineState) {
  struct Case {
    const char* reply;
    const char* field;
  };
  const Case cases[] = {{"FF\n", "        "}, {"EF\n", "  ACTIVE"}, {"FE\n", "   ERROR"}, {"00\n", "   ERROR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FillRow(2);
    device->ClearWritten();
    device->Reply(c.reply);
    Poll(43);
    EXPECT_EQ(device->Written(), "Q");
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(Cells(2, 94, 10), std::string("x") + c.field + "x");
  }
}

TEST_F(Polling, KindsAreDispatchedByWholeValueOrTheirMasks) {
  struct Case {
    RegisterKind kind;
    const char* sent;  // empty: no traffic
  };
  const Case cases[] = {
      {0x8A00, "SAA40SAB02P"},  // writable word hex
      {0x8700, "SAA40SAB01P"},  // writable byte decimal
      {0x8300, "SAA40SAB02P"},
      {0x0400, "SAA40SAB02P"},
      {0x8500, "SAA40SAB02P"},
      {0xC005, "SAA40SAB00P"},  // writable block, read like 0x4005
      {0x0901, ""},             // a fixed format with a low byte is inert
      {0x0B00, ""},
      {0x8B00, ""},
      {0x0800, ""},
      {0x8C00, ""},
      {0x8E00, ""},
      {0x8F00, ""},
      {0x8D00, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    device->ClearWritten();
    const auto answerer = scripted::AnswerEveryTransaction(*device);
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    PollEntry(entry);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
  }
}

TEST_F(Polling, OneCycleIs65CallsOf58Transactions) {
  const auto answerer = scripted::AnswerEveryTransaction(*device);
  for (int call = 0; call < 65; ++call) {
    const RegisterKind kind = RegisterTable[static_cast<std::size_t>(PollIndex)].kind;
    const std::size_t before = device->Written().size();
    PollNextEntry();
    const bool skipped = kind == 0 || kind == 0x8C00 || kind == 0x8E00 || kind == 0x8F00;
    EXPECT_EQ(device->Written().size() == before, skipped) << "call " << call;
  }
  EXPECT_EQ(answerer->transactions, 58);
  EXPECT_EQ(PollIndex, 0);
  EXPECT_EQ(device->Unread(), 0u);

  device->ClearWritten();
  PollNextEntry();  // the 66th call reads Software Version again
  EXPECT_EQ(device->Written(), "SAAD5SAB00P");
  EXPECT_EQ(PollIndex, 1);
}

TEST_F(Polling, ASilencedLinkShowsAddressErrorsWithoutTraffic) {
  PromptKey = KeyEscape;
  for (int call = 0; call < 65; ++call) PollNextEntry();
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(PollIndex, 0);
  for (int i = 0; RegisterTable[i].kind != 0; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    const int row = static_cast<int>(entry.row);
    const int field = static_cast<int>(entry.column) + 22;
    const RegisterKind kind = entry.kind;
    if (kind == 0x0D00) {
      EXPECT_EQ(Cells(row, field, 8), "   ERROR");
    } else if (kind == 0x8C00 || kind == 0x8E00 || kind == 0x8F00) {
      EXPECT_EQ(Cells(row, field - 1, 10), std::string(10, ' ')) << entry.name;
    } else {
      EXPECT_EQ(Cells(row, field, 8), "ADDR ERR") << entry.name;
    }
  }
  EXPECT_EQ(Cells(RxLineRow, RxLineColumn, 3), "RX=");
}

TEST_F(Polling, ReadsUseTheCurrentDeviceAddress) {
  DeviceAddress = 0xB0;
  device->Reply("KKK3C\n");
  Poll(2);
  EXPECT_EQ(device->Written(), "SB020SB101P");
}

}  // namespace
