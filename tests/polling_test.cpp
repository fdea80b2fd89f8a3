// Monitor polling against a scripted adapter: the transactions sent, the
// replies consumed and the value fields printed.
#include "access/Polling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ScriptedPort.h"
#include "platform/Console.h"
#include "registers/RegisterTable.h"
#include "screen/Screen.h"

namespace {

using scripted::Cells;

// A format code that no kind has.
constexpr RegisterKind UnusedFormat = 0x0B00;

class Polling : public scripted::ScriptedPortTest {
 protected:
  // Polls the entry named `name` and nothing else, and shows the outcome.
  void Poll(const char* name) {
    const int index = EntryIndex(name);
    ASSERT_NE(index, NoEntry) << name;
    monitor.PollIndex = index;
    PollNext();
  }

  // Marks a row with 'x' so that cells a reader leaves alone stay visible.
  static void FillRow(int row) {
    GotoXY(0, row);
    ConsoleWriteGlyphs(std::string(ScreenColumns, 'x'));
  }
};

TEST_F(Polling, ByteAndWordReadersSendTheirTransactionAndPrintTheField) {
  struct Case {
    const char* name;
    const char* reply;
    const char* sent;
    int column;
    const char* field;
  };
  const Case cases[] = {
      {"Vout Mode", "KKK3C\n", "SAA20SAB01P", 23, "      3C"},                // byte hex
      {"Read Vout", "KKK0030\n", "SAA8BSAB02P", 95, "  12.000"},              // raw word 0x3000
      {"Read Vout Button Adj.", "KKK00FA\n", "SAAD2SAB02P", 95, "  -1.500"},  // signed
      {"Read Iout", "KKK00D3\n", "SAA8CSAB02P", 94, "   12.000"},             // LINEAR11 from column + 21
      {"Model", "KKKC8\n", "SAAD6SAB01P", 23, "     200"},                    // byte decimal
      {"Status Word", "KKK3412\n", "SAA79SAB02P", 95, "    1234"},            // word hex
      {"Operation", "KKK80\n", "SAA01SAB01P", 23, "      80"},                // writable kinds are read alike
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->ClearWritten();
    device->Reply(c.reply);
    Poll(c.name);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    const std::string field = c.field;
    EXPECT_EQ(Cells(static_cast<int>(EntryNamed(c.name).row), c.column, static_cast<int>(field.size())), field);
    EXPECT_EQ(monitor.PollIndex, EntryIndex(c.name) + 1);
  }
}

TEST_F(Polling, EveryUnacknowledgedPositionConsumesTheWholeReplyAndShowsItsLabel) {
  struct Case {
    const char* name;
    const char* reply;
    const char* label;
  };
  const Case cases[] = {
      {"Vout Mode", "NKK00\n", "ADDR ERR"},
      {"Vout Mode", "KNK00\n", "CMND ERR"},
      {"Vout Mode", "KKN00\n", "RADD ERR"},
      {"Read Vout", "NKK0000\n", "ADDR ERR"},
      {"Read Vout", "KNK0000\n", "CMND ERR"},
      {"Read Vout", "KKN0000\n", "RADD ERR"},
      // LINEAR11 labels start at column + 22, one right of its values.
      {"Read Iout", "NKK0000\n", "ADDR ERR"},
      {"Read Iout", "KNK0000\n", "CMND ERR"},
      {"Read Iout", "KKN0000\n", "RADD ERR"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = EntryNamed(c.name);
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply);
    FillRow(static_cast<int>(entry.row));
    device->Reply(c.reply);
    Poll(c.name);
    EXPECT_EQ(device->Unread(), 0u) << "the reply is consumed to its line feed";
    EXPECT_EQ(Cells(static_cast<int>(entry.row), static_cast<int>(entry.column) + 21, 10),
              std::string("x") + c.label + "x");
  }
}

TEST_F(Polling, ALinear11LabelLeavesTheValuesFirstCharacter) {
  const RegisterEntry& readIout = EntryNamed("Read Iout");
  device->Reply("KKK00D3\n");  // 12.0
  Poll("Read Iout");
  device->Reply("KKN0000\n");
  Poll("Read Iout");
  EXPECT_EQ(Cells(11, 94, 9), " RADD ERR");
  device->Reply("KKKE823\n");  // 0x23E8: 1000 x 2^4, nine characters wide
  Poll("Read Iout");
  EXPECT_EQ(Cells(11, 94, 9), "16000.000");
  device->Reply("NKK0000\n");
  Poll("Read Iout");
  EXPECT_EQ(Cells(static_cast<int>(readIout.row), 94, 9), "1ADDR ERR");
}

TEST_F(Polling, BlockTextsAreRightAlignedInTheirWidthEndingAtColumnPlus29) {
  struct Case {
    const char* name;
    const char* reply;
    int column;
    std::string cells;
  };
  const Case cases[] = {
      // Width 16: 13 blanks and ABC in columns 15 to 30.
      {"MFR ID", "KKK414243\n", 14, "x" + std::string(13, ' ') + "ABCx"},
      // Width 5: three blanks at 23-25, then the field.
      {"Software Version", "KKK312E3032\n", 22, "x    1.02x"},
      {"Software Version", "KKK31323334353637\n", 22, "x   12345x"},
      // Lowercase digits and characters outside 0-9, A-F give a blank.
      {"MFR ID", "KKK4a41:142\n", 14, "x" + std::string(12, ' ') + " A Bx"},
      // A lone digit before the line feed is dropped.
      {"MFR ID", "KKK41424\n", 14, "x" + std::string(14, ' ') + "ABx"},
      // A NUL ends the text.
      {"MFR ID", "KKK410042\n", 14, "x" + std::string(15, ' ') + "Ax"},
      // An empty text blanks the field.
      {"MFR Date", "KKK\n", 21, "x" + std::string(9, ' ') + "x"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = EntryNamed(c.name);
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply);
    FillRow(static_cast<int>(entry.row));
    device->ClearWritten();
    device->Reply(c.reply);
    Poll(c.name);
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
  Poll("MFR ID");
  EXPECT_EQ(device->Unread(), (300u - 256u) * 2 + 1) << "44 pairs and the line feed stay in the port";
  EXPECT_EQ(Cells(7, 15, 16), "AAAAAAAAAAAAAAAA");
}

TEST_F(Polling, ControlBytesInABlockTextStayInsideTheField) {
  FillRow(7);
  const scripted::ScreenShot before;
  // "A", line feed, escape, carriage return, backspace, tab, bell, "B".
  device->Reply("KKK410A1B0D0809074231\n");
  Poll("MFR ID");
  EXPECT_EQ(Cells(7, 14, 18), "x" + std::string(7, ' ') + "A \x1B    B1" + "x");
  EXPECT_EQ(TheConsole().Cursor().X, 31);
  EXPECT_EQ(TheConsole().Cursor().Y, 7);
  EXPECT_EQ(host.TakeBells(), 0);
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
    const char* name;
    std::string reply;
    int column;
    std::string cells;
  };
  const Case cases[] = {
      // Address: "--" for the two acknowledgements still to come, 255 x "--", "\n".
      {"Software Version", "N" + std::string("KK") + pairs + "\n", 22, "xADDR ERRx"},
      {"MFR ID", "N" + std::string("KK") + pairs + "\n", 14, "x        ADDR ERRx"},
      // Command: the read address acknowledgement, 255 x "--", "\n".
      {"Software Version", "KN" + std::string("K") + pairs + "\n", 22, "xCMND ERRx"},
      {"MFR ID", "KN" + std::string("K") + pairs + "\n", 14, "xxxxxxxxxCMND ERRx"},
      // Read address: only the first w characters of the label, right-aligned.
      {"Software Version", "KKN0000\n", 22, "xxxxRADD x"},
      {"MFR Revision", "KKN0000\n", 22, "xxxRADD Ex"},
      {"MFR ID", "KKN0000\n", 14, "x        RADD ERRx"},
  };
  for (const Case& c : cases) {
    const RegisterEntry& entry = EntryNamed(c.name);
    SCOPED_TRACE(std::string(entry.name) + " " + c.reply.substr(0, 3));
    FillRow(static_cast<int>(entry.row));
    device->Reply(c.reply);
    Poll(c.name);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(Cells(static_cast<int>(entry.row), c.column, static_cast<int>(c.cells.size())), c.cells);
  }
}

TEST_F(Polling, ProcessCallReadsTheCountAndOneByte) {
  const RegisterEntry processCall{1, 20, ProcessCall(0x12), 0xE0, "Process Call", "Hex"};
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
    PollShown(processCall);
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
    Poll("SMBALERT signal");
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
      {Writable(KIND_WORD_HEX), "SAA40SAB02P"},
      {Writable(KIND_BYTE_DECIMAL), "SAA40SAB01P"},
      {Writable(KIND_WORD_DECIMAL), "SAA40SAB02P"},
      {KIND_SIGNED_WORD_DECIMAL, "SAA40SAB02P"},
      {Writable(KIND_EIGHTHS), "SAA40SAB02P"},
      {Writable(Block(5)), "SAA40SAB00P"},  // writable block, read like Block(5)
      {KIND_BYTE_HEX | 0x01, ""},           // a fixed format with a low byte is inert
      {UnusedFormat, ""},
      {Writable(UnusedFormat), ""},
      {KIND_PROCESS_CALL, ""},
      {Writable(KIND_SEND_BYTE), ""},
      {Writable(KIND_ALERT_RESPONSE), ""},
      {Writable(KIND_DEVICE_ADDRESS), ""},
      {Writable(KIND_ALERT_SIGNAL), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    device->ClearWritten();
    const auto answerer = scripted::AnswerEveryTransaction(*device);
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    PollShown(entry);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
  }
}

TEST_F(Polling, OneCycleIs65CallsOf58Transactions) {
  const auto answerer = scripted::AnswerEveryTransaction(*device);
  for (int call = 0; call < 65; ++call) {
    const RegisterKind kind = RegisterTable[static_cast<std::size_t>(monitor.PollIndex)].kind;
    const std::size_t before = device->Written().size();
    PollNext();
    const bool skipped = kind == 0 || kind == Writable(KIND_SEND_BYTE) || kind == Writable(KIND_ALERT_RESPONSE) ||
                         kind == Writable(KIND_DEVICE_ADDRESS);
    EXPECT_EQ(device->Written().size() == before, skipped) << "call " << call;
  }
  EXPECT_EQ(answerer->transactions, 58);
  EXPECT_EQ(monitor.PollIndex, 0);
  EXPECT_EQ(device->Unread(), 0u);

  device->ClearWritten();
  PollNext();  // the 66th call reads Software Version again
  EXPECT_EQ(device->Written(), "SAAD5SAB00P");
  EXPECT_EQ(monitor.PollIndex, 1);
}

TEST_F(Polling, ASilencedLinkShowsAddressErrorsWithoutTraffic) {
  monitor.link.TakePromptKey(KeyEscape);
  for (int call = 0; call < 65; ++call) PollNext();
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(monitor.PollIndex, 0);
  for (int i = 0; RegisterTable[i].kind != 0; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    const int row = static_cast<int>(entry.row);
    const int field = static_cast<int>(entry.column) + 22;
    const RegisterKind kind = entry.kind;
    if (kind == KIND_ALERT_SIGNAL) {
      EXPECT_EQ(Cells(row, field, 8), "   ERROR");
    } else if (kind == Writable(KIND_SEND_BYTE) || kind == Writable(KIND_ALERT_RESPONSE) ||
               kind == Writable(KIND_DEVICE_ADDRESS)) {
      EXPECT_EQ(Cells(row, field - 1, 10), std::string(10, ' ')) << entry.name;
    } else {
      EXPECT_EQ(Cells(row, field, 8), "ADDR ERR") << entry.name;
    }
  }
  EXPECT_EQ(Cells(RxLineRow, RxLineColumn, 3), "RX=");
}

TEST_F(Polling, ReadsUseTheCurrentDeviceAddress) {
  monitor.DeviceAddress = 0xB0;
  device->Reply("KKK3C\n");
  Poll("Vout Mode");
  EXPECT_EQ(device->Written(), "SB020SB101P");
}

}  // namespace
