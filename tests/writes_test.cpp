// Register writes and commands against a scripted adapter: the transaction
// texts, the acknowledgements read, and the edit-line messages.
#include "access/Writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedPort.h"
#include "access/Polling.h"
#include "access/PollingDetail.h"
#include "access/WritesDetail.h"
#include "app/EditLine.h"
#include "app/Screen.h"
#include "platform/Console.h"
#include "registers/RegisterTable.h"

namespace {

using scripted::Cells;

// Messages as the 21 cells of the edit field, columns 40 to 60.
const std::string Block = "\xDB";
std::string Message(const std::string& text, int blanks) { return text + Block + std::string(blanks, ' '); }
const std::string LongClear = Message("", 20);
const std::string InvalidInput = Message("INVALID INPUT", 7);
const std::string AddressError = Message("ADDRESS ERROR", 7);
const std::string CommandError = Message("COMMAND ERROR", 7);
const std::string ReadOnly = Message("READ ONLY", 11);
const std::string ReadOnlyError = Message("READ ONLY ERROR", 5);
const std::string Busy = Message("Busy", 16);
const std::string Done = Message("Done", 16);
const std::string None = Message("None", 16);

std::string EditField() { return Cells(EditRow, EditFieldColumn, 21); }

// The short clear covers 19 cells and leaves columns 59 and 60.
std::string ShortClearOver(const std::string& before) { return Message("", 18) + before.substr(19); }

using EntryWriter = void (*)(const RegisterEntry&);

class Writes : public scripted::ScriptedPortTest {
 protected:
  void Select(int index) { SelectEntry(index); }

  // Types `text` on the edit line and presses Enter, as the operator does.
  void TypeAndEnter(const std::string& text) {
    for (const char c : text) EditKey(c);
    EditKey(13);
  }

  // Puts `text` in the edit buffer as the edit line leaves it for a writer.
  static void SetText(const char* text) {
    const std::size_t length = std::min(std::strlen(text), static_cast<std::size_t>(EditCapacity));
    std::memcpy(EditBuffer, text, length);
    EditBuffer[length] = '\0';
    EditLength = static_cast<int>(length);
  }

  // Fills the edit field with a marker so that the clear widths show.
  static void MarkEditField() {
    GotoXY(EditFieldColumn, EditRow);
    ConsoleWriteGlyphs("abcdefghijklmnopqrstu");
  }
};

// The examples at the default address, through the edit line.
TEST_F(Writes, TheOperatorsExamplesSendExactlyTheseTransactions) {
  struct Case {
    int index;
    const char* typed;
    const char* reply;
    const char* sent;
    std::string field;
  };
  const Case cases[] = {
      // Operation, byte hex: the short clear leaves columns 59 and 60, blanked by typing.
      {11, "80", "KKK", "SAA0180P", Message("", 18) + "  "},
      {21, "12", "KKKK", "SAA210030P", LongClear},             // Vout Command
      {22, "-0.5", "KNNN", "SAA2200FEP", LongClear},           // Vout Trim: only the address compared
      {13, "5.5", "KKKK", "SAA60C0CAP", LongClear},            // Ton Delay, LINEAR11
      {45, "", "KK", "SAA03P", LongClear},                     // Clear Faults
      {44, "anything", "KB0\n", "S1901P", Message("B0", 18)},  // Alert Response Add.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(RegisterTable[c.index].name);
    device->ClearWritten();
    Select(c.index);
    MarkEditField();
    device->Reply(c.reply);
    if (c.typed[0] == '\0') {
      EditKey(13);
    } else {
      TypeAndEnter(c.typed);
    }
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(EditField(), c.field);
    EXPECT_EQ(EditLength, 0);
    EXPECT_EQ(SelectedEntry, c.index) << "the entry stays selected";
  }
}

TEST_F(Writes, StoreUserAllShowsBusyForOneSecondThenDone) {
  Select(41);
  std::vector<std::string> fieldsWhileWaiting;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    fieldsWhileWaiting.push_back(EditField());
    h.Advance(timeout);
  };
  device->Reply("KK");
  const std::uint64_t start = GetTickCount64();
  EditKey(13);
  EXPECT_EQ(device->Written(), "SAA15P");
  EXPECT_EQ(GetTickCount64() - start, 1000u);
  ASSERT_FALSE(fieldsWhileWaiting.empty());
  for (const std::string& field : fieldsWhileWaiting) EXPECT_EQ(field, Busy);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, OtherCommandsShowTheLongClearAtOnce) {
  for (const int index : {40, 42, 45}) {  // Restore Default All, Restore User All, Clear Faults
    SCOPED_TRACE(RegisterTable[index].name);
    device->ClearWritten();
    Select(index);
    device->Reply("KK");
    const std::uint64_t start = GetTickCount64();
    EditKey(13);
    char sent[16];
    std::snprintf(sent, sizeof sent, "SAA%.2XP", RegisterTable[index].commandCode);
    EXPECT_EQ(device->Written(), sent);
    EXPECT_EQ(GetTickCount64(), start);
    EXPECT_EQ(EditField(), LongClear);
  }
  // STORE_DEFAULT_ALL waits like STORE_USER_ALL.
  const RegisterEntry storeDefault{37, 26, 0x8C00, 0x11, "Store Default All", ""};
  device->ClearWritten();
  SetText("");
  device->Reply("KK");
  const std::uint64_t start = GetTickCount64();
  SendCommand(storeDefault);
  EXPECT_EQ(device->Written(), "SAA11P");
  EXPECT_EQ(GetTickCount64() - start, 1000u);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, ACommandIsGivenOnlyOnAnEmptyLineAndReportsEachRefusal) {
  Select(45);
  TypeAndEnter("x");
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(EditField(), InvalidInput);

  struct Case {
    const char* reply;
    std::string field;
  };
  for (const Case& c : {Case{"NK", AddressError}, Case{"KN", CommandError}}) {
    SCOPED_TRACE(c.reply);
    device->ClearWritten();
    device->Reply(c.reply);
    Select(41);  // Store User All: no wait after a refusal
    const std::uint64_t start = GetTickCount64();
    EditKey(13);
    EXPECT_EQ(device->Written(), "SAA15P");
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(GetTickCount64(), start);
    EXPECT_EQ(EditField(), c.field);
  }
}

TEST_F(Writes, DeviceAddressChangesWithoutTrafficAndEveryLaterTransactionUsesIt) {
  Select(63);
  TypeAndEnter("B0");
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(DeviceAddress, 0xB0);
  EXPECT_EQ(Cells(33, 101, 2), "B0");
  EXPECT_EQ(EditField(), LongClear);

  for (const char* rejected : {"AB", "B1", "1B0", "-2", "", "zz"}) {
    SCOPED_TRACE(rejected);
    TypeAndEnter(rejected);
    EXPECT_EQ(DeviceAddress, 0xB0);
    EXPECT_EQ(EditField(), InvalidInput);
  }

  device->Reply("KKK3C\n");
  PollIndex = 2;
  PollNextEntry();
  Select(11);
  device->Reply("KKK");
  TypeAndEnter("1");
  EXPECT_EQ(device->Written(), "SB020SB101PSB00101P");

  Select(63);
  TypeAndEnter("0");
  EXPECT_EQ(DeviceAddress, 0x00);
  EXPECT_EQ(Cells(33, 101, 2), "00");
}

TEST_F(Writes, AlertResponseShowsTheAnsweringAddressOrNone) {
  Select(44);
  device->Reply("KB0\n");
  TypeAndEnter("ignored");
  EXPECT_EQ(device->Written(), "S1901P");
  EXPECT_EQ(Cells(3, 93, 10), "       B0 ");
  EXPECT_EQ(EditField(), Message("B0", 18));

  device->ClearWritten();
  device->Reply("NFF\n");
  EditKey(13);
  EXPECT_EQ(device->Written(), "S1901P");
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(Cells(3, 94, 8), std::string(8, ' '));
  EXPECT_EQ(EditField(), None);

  // Non-digits fold into a value above a byte; the fields keep their widths.
  GotoXY(EditUnitsColumn, EditRow);
  ConsolePrintf("Hex   ");
  device->Reply("KZZ\n");  // 35 * 16 + 35 = 0x253
  EditKey(13);
  EXPECT_EQ(Cells(3, 94, 10), "      53  ");
  EXPECT_EQ(Cells(EditRow, EditFieldColumn, 24), Message("53", 18) + "Hex");
}

// Writers the table does not reach, called with entries of their kinds.
TEST_F(Writes, ValueWritersSendTheirBytesAndCheckTheirAcknowledgements) {
  struct Case {
    const char* name;
    EntryWriter writer;
    RegisterKind kind;
    const char* typed;
    const char* reply;
    const char* sent;
    std::string field;  // empty: the short clear
  };
  const Case cases[] = {
      {"word hex", WriteWordHex, 0x8A00, "1234", "KKKK", "SAA403412P", ""},
      {"word hex lowercase", WriteWordHex, 0x8A00, "beef", "KKKK", "SAA40EFBEP", ""},
      {"byte decimal", WriteByteDecimal, 0x8700, "200", "KKK", "SAA40C8P", ""},
      {"byte decimal address", WriteByteDecimal, 0x8700, "1", "NKK", "SAA4001P", AddressError},
      {"byte decimal command", WriteByteDecimal, 0x8700, "1", "KNK", "SAA4001P", CommandError},
      {"byte decimal data", WriteByteDecimal, 0x8700, "1", "KKN", "SAA4001P", ReadOnly},
      {"word decimal", WriteWordDecimal, 0x8300, "65535", "KKKK", "SAA40FFFFP", ""},
      // Only the address acknowledgement is compared.
      {"word decimal refused", WriteWordDecimal, 0x8300, "513", "KNNN", "SAA400102P", ""},
      {"signed word decimal", WriteSignedWordDecimal, 0x8400, "-2", "KKKK", "SAA40FEFFP", LongClear},
      {"eighths", WriteEighths, 0x8500, "100.3", "KKKK", "SAA402203P", LongClear},
      {"eighths negative", WriteEighths, 0x8500, "-0.125", "KKKK", "SAA40FFFFP", LongClear},
      {"vout unsigned", WriteVoutUnsigned, 0x8100, "3.3", "KKKK", "SAA40330DP", LongClear},
      {"vout signed", WriteVoutSigned, 0x8200, "-32", "KKKK", "SAA400080P", LongClear},
      {"linear11", WriteLinear11, 0x8600, "-0.25", "KKKK", "SAA4000AEP", LongClear},
      {"linear11 low byte", WriteLinear11, 0x8600, "1", "KKNK", "SAA4000BAP", ReadOnlyError},
      {"linear11 high byte", WriteLinear11, 0x8600, "1", "KKKN", "SAA4000BAP", ReadOnlyError},
      {"process call", WriteProcessCall, 0x8812, "ab", "KNNN", "SAA4012ABP", ""},
      {"byte hex", WriteByteHex, 0x8900, "ff", "KKK", "SAA40FFP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    device->ClearWritten();
    MarkEditField();
    const std::string before = EditField();
    SetText(c.typed);
    device->Reply(c.reply);
    c.writer(entry);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(EditField(), c.field.empty() ? ShortClearOver(before) : c.field);
  }
}

TEST_F(Writes, RejectedInputSendsNothing) {
  struct Case {
    EntryWriter writer;
    RegisterKind kind;
    const char* typed;
  };
  const Case cases[] = {
      {WriteByteHex, 0x8900, "100"},     {WriteByteHex, 0x8900, "-1"},
      {WriteByteHex, 0x8900, ""},        {WriteByteHex, 0x8900, "G"},
      {WriteWordHex, 0x8A00, "10000"},   {WriteByteDecimal, 0x8700, "256"},
      {WriteWordDecimal, 0x8300, "-1"},  {WriteSignedWordDecimal, 0x8400, "32768"},
      {WriteVoutUnsigned, 0x8100, "64"}, {WriteVoutSigned, 0x8200, "32"},
      {WriteEighths, 0x8500, "-1000"},   {WriteEighths, 0x8500, "4096"},
      {WriteLinear11, 0x8600, "volts"},  {WriteProcessCall, 0x8812, "1FF"},
      {WriteBlock, 0xC010, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " '" + c.typed + "'");
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    SetText(c.typed);
    MarkEditField();
    c.writer(entry);
    EXPECT_EQ(device->Written(), "");
    EXPECT_EQ(EditField(), InvalidInput);
  }
}

TEST_F(Writes, WordHexRefusedDataBringsTheLinksMismatchPromptWordDecimalDoesNot) {
  std::vector<std::string> prompts;
  host.onPump = [&](HeadlessHost& h) {
    prompts.push_back(Cells(RxLineRow, RxLineColumn, 23));
    h.Key('x');
  };
  const RegisterEntry wordHex{1, 20, 0x8A00, 0x40, "Word Hex", ""};
  SetText("1234");
  device->Reply("KKNN");
  WriteWordHex(wordHex);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], "RX=Error Exp=4B, Rec=4E");
  EXPECT_EQ(EditField(), Message("", 18) + "  ");

  prompts.clear();
  const RegisterEntry wordDecimal{1, 20, 0x8300, 0x40, "Word Decimal", ""};
  SetText("1234");
  device->Reply("KNNN");
  WriteWordDecimal(wordDecimal);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(device->Unread(), 0u);
}

TEST_F(Writes, TheShortClearLeavesTheLastTypedCharacterAndTheCursor) {
  Select(11);  // Operation, byte hex: short clear
  device->Reply("KKK");
  TypeAndEnter("00000000000000000080");
  EXPECT_EQ(device->Written(), "SAA0180P");
  EXPECT_EQ(EditField(), Message("", 18) + "0" + Block);

  device->Reply("KKK");
  TypeAndEnter("0000000000000000080");  // 19 characters: the cursor block stays at 59
  EXPECT_EQ(EditField(), Message("", 18) + Block + " ");

  Select(21);  // Vout Command: long clear
  device->Reply("KKKK");
  TypeAndEnter("00000000000000000012");
  EXPECT_EQ(EditField(), LongClear);
}

TEST_F(Writes, ABlockWriteGoesOutInPiecesAndWaitsAfterTheLastAcknowledgement) {
  const RegisterEntry block{1, 20, 0xC010, 0x99, "Block", "Txt"};
  SetText("AB");
  device->Reply(
      "KK"
      "KKK");
  std::vector<std::string> fieldsWhileWaiting;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    fieldsWhileWaiting.push_back(EditField());
    h.Advance(timeout);
  };
  const std::uint64_t start = GetTickCount64();
  WriteBlock(block);
  EXPECT_EQ(device->Written(), "SAA99024142P");
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(Cells(TxLineRow, TxLineColumn, 14), "TX=P" + std::string(10, ' ')) << "the last piece shows";
  EXPECT_EQ(GetTickCount64() - start, 250u);
  ASSERT_FALSE(fieldsWhileWaiting.empty());
  EXPECT_EQ(fieldsWhileWaiting.front(), Busy);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, ATwentyCharacterBlockWriteSendsTheCountAnd40DigitsAndReads23Acknowledgements) {
  const RegisterEntry block{1, 20, 0xC014, 0x9A, "Block", "Txt"};
  SetText("ABCDEFGHIJKLMNOPQRST");
  device->Reply(std::string(23, 'K'));
  WriteBlock(block);
  std::string expected = "SAA9A14";
  for (char c = 'A'; c <= 'T'; ++c) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.2X", c);
    expected += digits;
  }
  EXPECT_EQ(device->Written(), expected + "P");
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, ABlockWriteReportsRefusedBytesAndSkipsTheWaitWhenTheLastIsRefused) {
  const RegisterEntry block{1, 20, 0xC010, 0x99, "Block", "Txt"};
  SetText("ABC");
  MarkEditField();
  device->Reply(
      "KK"
      "KNK"
      "N");
  const std::uint64_t start = GetTickCount64();
  WriteBlock(block);
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(EditField(), ReadOnlyError);
  EXPECT_EQ(GetTickCount64(), start);

  SetText("ABC");
  MarkEditField();
  const std::string marked = EditField();
  device->Reply(
      "KK"
      "KKK"
      "N");
  WriteBlock(block);
  EXPECT_EQ(EditField(), marked) << "no message, the typed text stays";

  device->Reply(
      "KK"
      "NKK"
      "K");
  WriteBlock(block);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, CommitEditChoosesTheWriterByWholeKindOrMask) {
  struct Case {
    RegisterKind kind;
    const char* typed;
    const char* sent;  // empty: nothing sent
    bool messages;     // false: the field keeps what it showed
  };
  const Case cases[] = {
      {0x8900, "1", "SAA4001P", true},   {0x8A00, "1", "SAA400100P", true}, {0x8700, "1", "SAA4001P", true},
      {0x8100, "1", "SAA400004P", true}, {0x8200, "1", "SAA400004P", true}, {0x8600, "1", "SAA4000BAP", true},
      {0x8300, "1", "SAA400100P", true}, {0x8400, "1", "SAA400100P", true}, {0x8500, "1", "SAA400800P", true},
      {0x8C00, "", "SAA40P", true},      {0xC005, "A", "SAA400141P", true}, {0x8807, "1", "SAA400701P", true},
      {0x8F00, "C0", "", true},          {0x8E00, "", "S1901P", true},      {0x8901, "1", "", false},
      {0x8B00, "1", "", false},          {0x8D00, "1", "", false},          {0x8C01, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DeviceAddress = DefaultDeviceAddress;
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    device->ClearWritten();
    const auto answerer = scripted::AnswerEveryTransaction(*device);
    SetText(c.typed);
    MarkEditField();
    const std::string before = EditField();
    CommitEdit(entry);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(EditField() != before, c.messages);
  }
}

TEST_F(Writes, TheEntryPointsWriteTheSelectedEntryOnly) {
  SetText("80");
  WriteByteHex();  // nothing selected
  EXPECT_EQ(device->Written(), "");
  SelectedEntry = 12;  // On Off Config
  device->Reply("KKK");
  WriteByteHex();
  EXPECT_EQ(device->Written(), "SAA0280P");
}

TEST_F(Writes, ASilencedLinkEndsEveryWriteWithoutTraffic) {
  PromptKey = KeyEscape;
  struct Case {
    const char* name;
    EntryWriter writer;
    RegisterKind kind;
    const char* typed;
    std::string field;  // empty: the short clear
  };
  const Case cases[] = {
      {"byte hex", WriteByteHex, 0x8900, "1", ""},
      {"word hex", WriteWordHex, 0x8A00, "1", ""},
      {"word decimal", WriteWordDecimal, 0x8300, "1", ""},
      {"process call", WriteProcessCall, 0x8801, "1", ""},
      {"signed word decimal", WriteSignedWordDecimal, 0x8400, "1", LongClear},
      {"vout unsigned", WriteVoutUnsigned, 0x8100, "1", LongClear},
      {"vout signed", WriteVoutSigned, 0x8200, "1", LongClear},
      {"eighths", WriteEighths, 0x8500, "1", LongClear},
      {"byte decimal", WriteByteDecimal, 0x8700, "1", AddressError},
      {"send byte", SendCommand, 0x8C00, "", AddressError},
      {"store", SendCommand, 0x8C00, "", AddressError},
      {"linear11", WriteLinear11, 0x8600, "1", ReadOnlyError},
      {"block", WriteBlock, 0xC010, "ABCD", ReadOnlyError},
      {"alert response", ReadAlertResponse, 0x8E00, "", None},
      {"device address", SetDeviceAddress, 0x8F00, "B2", LongClear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegisterEntry entry{
        1, 20, c.kind, std::string_view(c.name) == "store" ? std::uint8_t{0x15} : std::uint8_t{0x40}, "Entry", ""};
    SetText(c.typed);
    MarkEditField();
    const std::string before = EditField();
    GotoXY(0, 20);
    ConsoleWriteGlyphs(std::string(ScreenColumns, 'x'));
    const std::uint64_t start = GetTickCount64();
    c.writer(entry);
    EXPECT_EQ(device->Written(), "");
    EXPECT_EQ(GetTickCount64(), start);
    EXPECT_EQ(EditField(), c.field.empty() ? ShortClearOver(before) : c.field);
    if (c.kind == 0x8E00) {
      EXPECT_EQ(Cells(20, 22, 8), std::string(8, ' '));
    }
  }
  EXPECT_EQ(DeviceAddress, 0xB2);
  EXPECT_EQ(Cells(20, 29, 2), "B2");
}

}  // namespace
