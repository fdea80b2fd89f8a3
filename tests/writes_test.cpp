// Register writes and commands against a scripted adapter: the transaction
// texts, the acknowledgements read, and the edit-line messages.
#include "access/Writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedPort.h"
#include "access/Polling.h"
#include "platform/Console.h"
#include "registers/Pmbus.h"
#include "registers/RegisterTable.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"

namespace {

using scripted::Cells;

// Messages as the 21 cells of the edit field, columns 40 to 60.
const std::string CursorBlock = "\xDB";
// A message that fills the field has text, block and blanks adding up to 21, as in 13 + 1 + 7 for
// INVALID INPUT. With an empty text, 18 blanks make the 19 cells of the short clear and 20 make
// the long one.
std::string Message(const std::string& text, int blanks) { return text + CursorBlock + std::string(blanks, ' '); }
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

using EntryWriter = WriteOutcome (*)(Monitor&, const RegisterEntry&, std::string_view);

// A format code that no kind has.
constexpr RegisterKind UnusedFormat = 0x0B00;

class Writes : public scripted::ScriptedPortTest {
 protected:
  // Selects the entry named `name`, as a click on it does.
  void Select(const char* name) {
    // A failed ASSERT leaves just this helper, not the test that called it. The test then goes on
    // with the earlier selection.
    const int index = EntryIndex(name);
    ASSERT_NE(index, NoEntry) << name;
    SelectEntry(edit, index);
  }

  // Types `text` on the edit line and presses Enter, as the operator does.
  void TypeAndEnter(const std::string& text) {
    // The characters go in one at a time through the same entry point as Enter, which is 13, so
    // the edit line itself builds the text that the writer gets.
    for (const char c : text) EditKey(edit, monitor, c);
    EditKey(edit, monitor, 13);
  }

  // The text a writer gets, as the edit line hands it on.
  void SetText(const char* text) { typed = text; }
  // The writers take a string_view, so the characters must be owned by something that lives
  // through the call. This member does that for the tests that call a writer directly.
  std::string typed;

  // Fills the edit field with a marker so that the clear widths show.
  static void MarkEditField() {
    // The marker has 21 different letters, one for each cell. After a short clear its last two, t
    // and u, are still there in columns 59 and 60.
    GotoXY(EditFieldColumn, EditRow);
    ConsoleWriteGlyphs("abcdefghijklmnopqrstu");
  }
};

// The examples at the default address, through the edit line.
TEST_F(Writes, TheOperatorsExamplesSendExactlyTheseTransactions) {
  struct Case {
    const char* name;
    const char* typed;
    const char* reply;
    const char* sent;
    std::string field;
  };
  // Words go out low byte first. 12 * 1024 is 0x3000, sent as 0030, and -0.5 * 1024 is -512 or
  // 0xFE00, sent as 00FE. For LINEAR11, 5.5 is 704 / 128: exponent -7 and mantissa 704 pack into
  // 0xCAC0, sent as C0CA.
  const Case cases[] = {
      // Byte hex: the short clear leaves columns 59 and 60, blanked by typing.
      {"Operation", "80", "KKK", "SAA0180P", Message("", 18) + "  "},
      {"Vout Command", "12", "KKKK", "SAA210030P", LongClear},
      {"Vout Trim", "-0.5", "KNNN", "SAA2200FEP", LongClear},  // only the address compared
      {"Ton Delay", "5.5", "KKKK", "SAA60C0CAP", LongClear},   // LINEAR11
      {"Clear Faults", "", "KK", "SAA03P", LongClear},
      {"Alert Response Add.", "anything", "KB0\n", "S1901P", Message("B0", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->ClearWritten();
    Select(c.name);
    MarkEditField();
    device->Reply(c.reply);
    if (c.typed[0] == '\0') {
      EditKey(edit, monitor, 13);
    } else {
      TypeAndEnter(c.typed);
    }
    EXPECT_EQ(device->Written(), c.sent);
    // Acknowledgements left unread would be taken as the answer to the next transaction, so a
    // writer must read them even where it does not compare them.
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(EditField(), c.field);
    EXPECT_EQ(edit.EditLength, 0);
    EXPECT_EQ(edit.SelectedEntry, EntryIndex(c.name)) << "the entry stays selected";
  }
}

TEST_F(Writes, StoreUserAllShowsBusyForOneSecondThenDone) {
  Select("Store User All");
  std::vector<std::string> fieldsWhileWaiting;
  // The hook notes what the operator would see during the wait and then moves the host's clock by
  // the timeout asked for. No real time passes, so the elapsed time can be compared exactly.
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    fieldsWhileWaiting.push_back(EditField());
    h.Advance(timeout);
  };
  device->Reply("KK");
  const std::uint64_t start = host.TickMs();
  EditKey(edit, monitor, 13);
  EXPECT_EQ(device->Written(), "SAA15P");
  EXPECT_EQ(host.TickMs() - start, 1000u);
  // Without this check the loop below would pass on an empty list and prove nothing about the Busy
  // message.
  ASSERT_FALSE(fieldsWhileWaiting.empty());
  for (const std::string& field : fieldsWhileWaiting) EXPECT_EQ(field, Busy);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, OtherCommandsShowTheLongClearAtOnce) {
  for (const char* name : {"Restore Default All", "Restore User All", "Clear Faults"}) {
    SCOPED_TRACE(name);
    device->ClearWritten();
    Select(name);
    device->Reply("KK");
    const std::uint64_t start = host.TickMs();
    EditKey(edit, monitor, 13);
    char sent[16];
    // The expected text takes the command code from the register table, so here the test fixes the
    // form of the transaction: address AA, two hex digits, stop.
    std::snprintf(sent, sizeof sent, "SAA%.2XP", EntryNamed(name).commandCode);
    EXPECT_EQ(device->Written(), sent);
    // The clock has not moved, which shows that these commands do not share the one-second wait of
    // the store commands.
    EXPECT_EQ(host.TickMs(), start);
    EXPECT_EQ(EditField(), LongClear);
  }
  // STORE_DEFAULT_ALL waits like STORE_USER_ALL.
  const RegisterEntry storeDefault{37, 26, Writable(KIND_SEND_BYTE), pmbus::STORE_DEFAULT_ALL, "Store Default All", ""};
  // This entry is built by hand and given straight to SendCommand, so neither the selection nor
  // the edit line takes part.
  device->ClearWritten();
  SetText("");
  device->Reply("KK");
  const std::uint64_t start = host.TickMs();
  SendCommand(monitor, storeDefault, typed);
  EXPECT_EQ(device->Written(), "SAA11P");
  EXPECT_EQ(host.TickMs() - start, 1000u);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, ACommandIsGivenOnlyOnAnEmptyLineAndReportsEachRefusal) {
  Select("Clear Faults");
  // Any text on the line makes the command invalid, and it is turned down before anything is sent.
  TypeAndEnter("x");
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(EditField(), InvalidInput);

  struct Case {
    const char* reply;
    std::string field;
  };
  // The two reply bytes answer the address and the command code in that order. With NK the address
  // is refused, yet the K after it must still be read.
  for (const Case& c : {Case{"NK", AddressError}, Case{"KN", CommandError}}) {
    SCOPED_TRACE(c.reply);
    device->ClearWritten();
    device->Reply(c.reply);
    Select("Store User All");  // no wait after a refusal
    const std::uint64_t start = host.TickMs();
    EditKey(edit, monitor, 13);
    EXPECT_EQ(device->Written(), "SAA15P");
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_EQ(host.TickMs(), start);
    EXPECT_EQ(EditField(), c.field);
  }
}

TEST_F(Writes, DeviceAddressChangesWithoutTrafficAndEveryLaterTransactionUsesIt) {
  Select("Device Address");
  // The address belongs to the monitor and not to a device register, so setting it updates the
  // field and the display without a transaction.
  TypeAndEnter("B0");
  EXPECT_EQ(device->Written(), "");
  EXPECT_EQ(monitor.DeviceAddress, 0xB0);
  EXPECT_EQ(Cells(33, 101, 2), "B0");
  EXPECT_EQ(EditField(), LongClear);

  // AB and B1 are odd, and the lowest bit is needed to tell a read from a write. 1B0 is more than
  // a byte, -2 is negative, and the last two hold no hex number. The address set before must
  // survive each of them.
  for (const char* rejected : {"AB", "B1", "1B0", "-2", "", "zz"}) {
    SCOPED_TRACE(rejected);
    TypeAndEnter(rejected);
    EXPECT_EQ(monitor.DeviceAddress, 0xB0);
    EXPECT_EQ(EditField(), InvalidInput);
  }

  // The polled read sends B0 to write the command code and B1 to read, so both forms must follow
  // the new address. Its reply is three acknowledgements and then the data byte as two hex digits
  // with a line feed.
  device->Reply("KKK3C\n");
  monitor.PollIndex = EntryIndex("Vout Mode");
  PollNext();
  Select("Operation");
  device->Reply("KKK");
  TypeAndEnter("1");
  EXPECT_EQ(device->Written(), "SB020SB101PSB00101P");

  Select("Device Address");
  // Zero is an accepted address and is displayed with both digits.
  TypeAndEnter("0");
  EXPECT_EQ(monitor.DeviceAddress, 0x00);
  EXPECT_EQ(Cells(33, 101, 2), "00");
}

TEST_F(Writes, AlertResponseShowsTheAnsweringAddressOrNone) {
  Select("Alert Response Add.");
  // One acknowledgement comes first, then the byte read as hex digits. The typed word must be
  // ignored, since this entry only reads.
  device->Reply("KB0\n");
  TypeAndEnter("ignored");
  EXPECT_EQ(device->Written(), "S1901P");
  EXPECT_EQ(Cells(3, 93, 10), "       B0 ");
  EXPECT_EQ(EditField(), Message("B0", 18));

  device->ClearWritten();
  // N means that no device answered. The FF after it is still part of the reply and has to be
  // read, but it must not be shown as an address.
  device->Reply("NFF\n");
  EditKey(edit, monitor, 13);
  EXPECT_EQ(device->Written(), "S1901P");
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(Cells(3, 94, 8), std::string(8, ' '));
  EXPECT_EQ(EditField(), None);

  // Non-digits fold into a value above a byte; the fields keep their widths.
  GotoXY(EditUnitsColumn, EditRow);
  // The units begin right after the 21 cells of the edit field, so a value printed wider than its
  // place would overwrite them.
  ConsolePrintf("Hex   ");
  device->Reply("KZZ\n");  // 35 * 16 + 35 = 0x253
  EditKey(edit, monitor, 13);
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
  // Eighths round to a whole count: 100.3 * 8 is 802.4, sent as 802 or 0x0322. 3.3 * 1024 gives
  // 3379 or 0x0D33, and -32 * 1024 is 0x8000, the lowest signed word. In LINEAR11, -0.25 is -512 /
  // 2048, which packs into 0xAE00, and 1 is 512 / 512, which packs into 0xBA00.
  const Case cases[] = {
      {"word hex", WriteWordHex, Writable(KIND_WORD_HEX), "1234", "KKKK", "SAA403412P", ""},
      {"word hex lowercase", WriteWordHex, Writable(KIND_WORD_HEX), "beef", "KKKK", "SAA40EFBEP", ""},
      {"byte decimal", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "200", "KKK", "SAA40C8P", ""},
      {"byte decimal address", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "NKK", "SAA4001P", AddressError},
      {"byte decimal command", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "KNK", "SAA4001P", CommandError},
      {"byte decimal data", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "KKN", "SAA4001P", ReadOnly},
      {"word decimal", WriteWordDecimal, Writable(KIND_WORD_DECIMAL), "65535", "KKKK", "SAA40FFFFP", ""},
      // Only the address acknowledgement is compared.
      {"word decimal refused", WriteWordDecimal, Writable(KIND_WORD_DECIMAL), "513", "KNNN", "SAA400102P", ""},
      {"signed word decimal", WriteSignedWordDecimal, Writable(KIND_SIGNED_WORD_DECIMAL), "-2", "KKKK", "SAA40FEFFP",
       LongClear},
      {"eighths", WriteEighths, Writable(KIND_EIGHTHS), "100.3", "KKKK", "SAA402203P", LongClear},
      {"eighths negative", WriteEighths, Writable(KIND_EIGHTHS), "-0.125", "KKKK", "SAA40FFFFP", LongClear},
      {"vout unsigned", WriteVoutUnsigned, Writable(KIND_VOUT_UNSIGNED), "3.3", "KKKK", "SAA40330DP", LongClear},
      {"vout signed", WriteVoutSigned, Writable(KIND_VOUT_SIGNED), "-32", "KKKK", "SAA400080P", LongClear},
      {"linear11", WriteLinear11, Writable(KIND_LINEAR11), "-0.25", "KKKK", "SAA4000AEP", LongClear},
      {"linear11 low byte", WriteLinear11, Writable(KIND_LINEAR11), "1", "KKNK", "SAA4000BAP", ReadOnlyError},
      {"linear11 high byte", WriteLinear11, Writable(KIND_LINEAR11), "1", "KKKN", "SAA4000BAP", ReadOnlyError},
      {"process call", WriteProcessCall, ProcessCall(0x12), "ab", "KNNN", "SAA4012ABP", ""},
      {"byte hex", WriteByteHex, Writable(KIND_BYTE_HEX), "ff", "KKK", "SAA40FFP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command code is 0x40 for all the cases, so the sent texts start with SAA40 and differ
    // just in the data. The process call puts its own 12 before the typed byte.
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    device->ClearWritten();
    MarkEditField();
    // The field is taken before the write because a short clear leaves its last two cells, and the
    // expected text is made from them.
    const std::string before = EditField();
    SetText(c.typed);
    device->Reply(c.reply);
    c.writer(monitor, entry, typed);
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
  // Several values are the first ones past a limit. 64 * 1024 is 65536, too big for a word, while
  // 32 * 1024 and 4096 * 8 are both 32768, one more than a signed word holds.
  const Case cases[] = {
      {WriteByteHex, Writable(KIND_BYTE_HEX), "100"},
      {WriteByteHex, Writable(KIND_BYTE_HEX), "-1"},
      {WriteByteHex, Writable(KIND_BYTE_HEX), ""},
      {WriteByteHex, Writable(KIND_BYTE_HEX), "G"},
      {WriteWordHex, Writable(KIND_WORD_HEX), "10000"},
      {WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "256"},
      {WriteWordDecimal, Writable(KIND_WORD_DECIMAL), "-1"},
      {WriteSignedWordDecimal, Writable(KIND_SIGNED_WORD_DECIMAL), "32768"},
      {WriteVoutUnsigned, Writable(KIND_VOUT_UNSIGNED), "64"},
      {WriteVoutSigned, Writable(KIND_VOUT_SIGNED), "32"},
      {WriteEighths, Writable(KIND_EIGHTHS), "-1000"},
      {WriteEighths, Writable(KIND_EIGHTHS), "4096"},
      {WriteLinear11, Writable(KIND_LINEAR11), "volts"},
      {WriteProcessCall, ProcessCall(0x12), "1FF"},
      {WriteBlock, Writable(Block(16)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " '" + c.typed + "'");
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    SetText(c.typed);
    MarkEditField();
    c.writer(monitor, entry, typed);
    EXPECT_EQ(device->Written(), "");
    EXPECT_EQ(EditField(), InvalidInput);
  }
}

TEST_F(Writes, WordHexRefusedDataBringsTheLinksMismatchPromptWordDecimalDoesNot) {
  std::vector<std::string> prompts;
  // The hook reads the prompt off the screen and presses a key to answer it, so the number of
  // entries is the number of prompts shown.
  host.onPump = [&](HeadlessHost& h) {
    prompts.push_back(Cells(RxLineRow, RxLineColumn, 23));
    h.Key('x');
  };
  const RegisterEntry wordHex{1, 20, Writable(KIND_WORD_HEX), 0x40, "Word Hex", ""};
  SetText("1234");
  device->Reply("KKNN");
  WriteWordHex(monitor, wordHex, typed);
  // Address and command are acknowledged and both data bytes refused, which gives two prompts. 4B
  // and 4E are the character codes of the expected K and the received N.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], "RX=Error Exp=4B, Rec=4E");
  EXPECT_EQ(EditField(), Message("", 18) + "  ");

  prompts.clear();
  const RegisterEntry wordDecimal{1, 20, Writable(KIND_WORD_DECIMAL), 0x40, "Word Decimal", ""};
  SetText("1234");
  // Three refusals pass without a prompt because this writer compares the address alone. The other
  // bytes are still read, as the unread count shows.
  device->Reply("KNNN");
  WriteWordDecimal(monitor, wordDecimal, typed);
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(device->Unread(), 0u);
}

TEST_F(Writes, TheShortClearLeavesTheLastTypedCharacterAndTheCursor) {
  Select("Operation");  // byte hex: short clear
  device->Reply("KKK");
  // Twenty characters fill columns 40 to 59 and put the cursor block at 60. The short clear ends
  // at 58, so the last typed 0 and the block stay.
  TypeAndEnter("00000000000000000080");
  EXPECT_EQ(device->Written(), "SAA0180P");
  EXPECT_EQ(EditField(), Message("", 18) + "0" + CursorBlock);

  device->Reply("KKK");
  TypeAndEnter("0000000000000000080");  // 19 characters: the cursor block stays at 59
  EXPECT_EQ(EditField(), Message("", 18) + CursorBlock + " ");

  Select("Vout Command");  // long clear
  device->Reply("KKKK");
  TypeAndEnter("00000000000000000012");
  // The long clear covers all 21 cells, so the same length of text leaves nothing behind.
  EXPECT_EQ(EditField(), LongClear);
}

TEST_F(Writes, ABlockWriteGoesOutInPiecesAndWaitsAfterTheLastAcknowledgement) {
  const RegisterEntry block{1, 20, Writable(Block(16)), 0x99, "Block", "Txt"};
  SetText("AB");
  // The five acknowledgements answer the address, the command code, the count 02 and the two
  // characters 41 and 42, in that order.
  device->Reply(
      "KK"
      "KKK");
  std::vector<std::string> fieldsWhileWaiting;
  host.onWait = [&](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
    fieldsWhileWaiting.push_back(EditField());
    h.Advance(timeout);
  };
  const std::uint64_t start = host.TickMs();
  WriteBlock(monitor, block, typed);
  EXPECT_EQ(device->Written(), "SAA99024142P");
  EXPECT_EQ(device->Unread(), 0u);
  // The stop goes out as a piece of its own, after the last data byte. The transmit line therefore
  // ends up with just the P, and the rest of it is blanked.
  EXPECT_EQ(Cells(TxLineRow, TxLineColumn, 14), "TX=P" + std::string(10, ' ')) << "the last piece shows";
  // The wait is 250 ms here, against the 1000 ms of the store commands, and the field shows Busy
  // until it is over.
  EXPECT_EQ(host.TickMs() - start, 250u);
  ASSERT_FALSE(fieldsWhileWaiting.empty());
  EXPECT_EQ(fieldsWhileWaiting.front(), Busy);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, ATwentyCharacterBlockWriteSendsTheCountAnd40DigitsAndReads23Acknowledgements) {
  const RegisterEntry block{1, 20, Writable(Block(20)), 0x9A, "Block", "Txt"};
  SetText("ABCDEFGHIJKLMNOPQRST");
  // 23 acknowledgements are the address, the command code and the count, plus one for each of the
  // 20 characters. The count is sent in hex, so 20 appears as 14.
  device->Reply(std::string(23, 'K'));
  WriteBlock(monitor, block, typed);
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
  const RegisterEntry block{1, 20, Writable(Block(16)), 0x99, "Block", "Txt"};
  SetText("ABC");
  MarkEditField();
  // After address and command come the count, A and B, then C. Here A and the final C are refused,
  // which gives the error and no wait.
  device->Reply(
      "KK"
      "KNK"
      "N");
  const std::uint64_t start = host.TickMs();
  WriteBlock(monitor, block, typed);
  EXPECT_EQ(device->Unread(), 0u);
  EXPECT_EQ(EditField(), ReadOnlyError);
  EXPECT_EQ(host.TickMs(), start);

  SetText("ABC");
  MarkEditField();
  const std::string marked = EditField();
  // Only the last character is refused. That alone brings no message and leaves the marker in the
  // field, unlike the case before, where an earlier byte had been refused too.
  device->Reply(
      "KK"
      "KKK"
      "N");
  WriteBlock(monitor, block, typed);
  EXPECT_EQ(EditField(), marked) << "no message, the typed text stays";

  // The count is refused but the last byte is accepted. The last acknowledgement decides, so the
  // write still ends in Done.
  device->Reply(
      "KK"
      "NKK"
      "K");
  WriteBlock(monitor, block, typed);
  EXPECT_EQ(EditField(), Done);
}

TEST_F(Writes, CommitEditChoosesTheWriterByWholeKindOrMask) {
  struct Case {
    RegisterKind kind;
    const char* typed;
    const char* sent;  // empty: nothing sent
    bool messages;     // false: the field keeps what it showed
  };
  // Block and process call kinds carry a number of their own and are matched by mask. The others
  // must match whole: adding 0x01 to the byte hex or send byte kind leaves no writer, so nothing
  // is sent and the field stays as it was.
  const Case cases[] = {
      {Writable(KIND_BYTE_HEX), "1", "SAA4001P", true},
      {Writable(KIND_WORD_HEX), "1", "SAA400100P", true},
      {Writable(KIND_BYTE_DECIMAL), "1", "SAA4001P", true},
      {Writable(KIND_VOUT_UNSIGNED), "1", "SAA400004P", true},
      {Writable(KIND_VOUT_SIGNED), "1", "SAA400004P", true},
      {Writable(KIND_LINEAR11), "1", "SAA4000BAP", true},
      {Writable(KIND_WORD_DECIMAL), "1", "SAA400100P", true},
      {Writable(KIND_SIGNED_WORD_DECIMAL), "1", "SAA400100P", true},
      {Writable(KIND_EIGHTHS), "1", "SAA400800P", true},
      {Writable(KIND_SEND_BYTE), "", "SAA40P", true},
      {Writable(Block(5)), "A", "SAA400141P", true},
      {ProcessCall(0x07), "1", "SAA400701P", true},
      {Writable(KIND_DEVICE_ADDRESS), "C0", "", true},
      {Writable(KIND_ALERT_RESPONSE), "", "S1901P", true},
      {Writable(KIND_BYTE_HEX) | 0x01, "1", "", false},
      {Writable(UnusedFormat), "1", "", false},
      {Writable(KIND_ALERT_SIGNAL), "1", "", false},
      {Writable(KIND_SEND_BYTE) | 0x01, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The device address case leaves C0 in the monitor, so the default is put back before each
    // case.
    monitor.DeviceAddress = DefaultDeviceAddress;
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    device->ClearWritten();
    // The kinds need replies of different lengths, so the answers come from this helper and are
    // not scripted in the table.
    const auto answerer = scripted::AnswerEveryTransaction(*device);
    SetText(c.typed);
    MarkEditField();
    const std::string before = EditField();
    CommitEdit(monitor, entry, typed);
    EXPECT_EQ(device->Written(), c.sent);
    EXPECT_EQ(device->Unread(), 0u);
    // A writer that runs changes the marker in some way, be it a clear or a message. An unchanged
    // field therefore means that no writer was chosen.
    EXPECT_EQ(EditField() != before, c.messages);
  }
}

TEST_F(Writes, TheEntryPointsWriteTheSelectedEntryOnly) {
  // Typing and Enter without a selection must have no effect. The same text then goes out once an
  // entry is selected.
  TypeAndEnter("80");  // nothing selected
  EXPECT_EQ(device->Written(), "");
  Select("On Off Config");
  device->Reply("KKK");
  TypeAndEnter("80");
  EXPECT_EQ(device->Written(), "SAA0280P");
}

TEST_F(Writes, ASilencedLinkEndsEveryWriteWithoutTraffic) {
  // Escape given as the answer to a prompt silences the link, and it stays silenced through all
  // the cases, as the check at the end confirms.
  monitor.link.TakePromptKey(KeyEscape);
  struct Case {
    const char* name;
    EntryWriter writer;
    RegisterKind kind;
    const char* typed;
    std::string field;  // empty: the short clear
  };
  // With no acknowledgement to read, the writers that report refusals show their error, and the
  // alert response shows None. The word and voltage writers just clear the field as after a normal
  // write.
  const Case cases[] = {
      {"byte hex", WriteByteHex, Writable(KIND_BYTE_HEX), "1", ""},
      {"word hex", WriteWordHex, Writable(KIND_WORD_HEX), "1", ""},
      {"word decimal", WriteWordDecimal, Writable(KIND_WORD_DECIMAL), "1", ""},
      {"process call", WriteProcessCall, ProcessCall(0x01), "1", ""},
      {"signed word decimal", WriteSignedWordDecimal, Writable(KIND_SIGNED_WORD_DECIMAL), "1", LongClear},
      {"vout unsigned", WriteVoutUnsigned, Writable(KIND_VOUT_UNSIGNED), "1", LongClear},
      {"vout signed", WriteVoutSigned, Writable(KIND_VOUT_SIGNED), "1", LongClear},
      {"eighths", WriteEighths, Writable(KIND_EIGHTHS), "1", LongClear},
      {"byte decimal", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", AddressError},
      {"send byte", SendCommand, Writable(KIND_SEND_BYTE), "", AddressError},
      {"store", SendCommand, Writable(KIND_SEND_BYTE), "", AddressError},
      {"linear11", WriteLinear11, Writable(KIND_LINEAR11), "1", ReadOnlyError},
      {"block", WriteBlock, Writable(Block(16)), "ABCD", ReadOnlyError},
      {"alert response", ReadAlertResponse, Writable(KIND_ALERT_RESPONSE), "", None},
      {"device address", SetDeviceAddress, Writable(KIND_DEVICE_ADDRESS), "B2", LongClear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store case uses a command code that would wait a second after being accepted. The
    // unmoved clock shows that a silenced link skips the wait.
    const std::uint8_t command =
        std::string_view(c.name) == "store" ? std::uint8_t{pmbus::STORE_USER_ALL} : std::uint8_t{0x40};
    const RegisterEntry entry{1, 20, c.kind, command, "Entry", ""};
    SetText(c.typed);
    MarkEditField();
    const std::string before = EditField();
    GotoXY(0, 20);
    // Row 20 is where the made-up entry shows its value. Filling it with x makes visible which
    // cells the alert response blanks, columns 22 to 29.
    ConsoleWriteGlyphs(std::string(ScreenColumns, 'x'));
    const std::uint64_t start = host.TickMs();
    const WriteOutcome outcome = c.writer(monitor, entry, typed);
    EXPECT_EQ(device->Written(), "");
    EXPECT_EQ(outcome.sent, "") << "the outcome sent nothing either";
    EXPECT_EQ(host.TickMs(), start);
    EXPECT_EQ(EditField(), c.field.empty() ? ShortClearOver(before) : c.field);
    if (c.kind == Writable(KIND_ALERT_RESPONSE)) {
      EXPECT_EQ(Cells(20, 22, 8), std::string(8, ' '));
    }
  }
  EXPECT_TRUE(monitor.link.Silenced);
  // Setting the address needs no traffic, so it works on a silenced link too and is displayed as
  // usual.
  EXPECT_EQ(monitor.DeviceAddress, 0xB2);
  EXPECT_EQ(Cells(20, 29, 2), "B2");
}

// What the outcome says happened, apart from what the edit field shows of it.
TEST_F(Writes, TheOutcomeSaysWhatTheWriteCameTo) {
  using enum WriteResult;
  struct Case {
    const char* name;
    EntryWriter writer;
    RegisterKind kind;
    const char* typed;
    const char* reply;
    WriteResult result;
    std::optional<RefusedByte> refusedAt;  // checked: Refused's byte
    std::optional<RefusedByte> refused;    // the first byte not acknowledged at all
    bool tookEffect;
  };
  const auto Address = RefusedByte::Address;
  const auto Command = RefusedByte::Command;
  const auto Data = RefusedByte::Data;
  // The block replies answer address, command, count, A and B. KKKNK refuses A but accepts B, so
  // the result is Stored while the outcome still names Data as refused. KKKKN refuses just B and
  // is LastByteRefused, which did not take effect.
  const Case cases[] = {
      {"byte hex", WriteByteHex, Writable(KIND_BYTE_HEX), "1", "KKK", Written, {}, {}, true},
      {"byte hex invalid", WriteByteHex, Writable(KIND_BYTE_HEX), "G", "", InvalidInput, {}, {}, false},
      {"byte decimal address", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "NKK", Refused, Address, Address,
       false},
      {"byte decimal command", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "KNN", Refused, Command, Command,
       false},
      {"byte decimal data", WriteByteDecimal, Writable(KIND_BYTE_DECIMAL), "1", "KKN", Refused, Data, Data, false},
      // Only the address is checked: the refused command is a fact all the same.
      {"word decimal", WriteWordDecimal, Writable(KIND_WORD_DECIMAL), "1", "KNNN", Written, {}, Command, true},
      {"linear11 high byte", WriteLinear11, Writable(KIND_LINEAR11), "1", "KKKN", Refused, Data, Data, false},
      {"command", SendCommand, Writable(KIND_SEND_BYTE), "", "KK", Written, {}, {}, true},
      {"command refused", SendCommand, Writable(KIND_SEND_BYTE), "", "KN", Refused, Command, Command, false},
      {"block", WriteBlock, Writable(Block(16)), "AB", "KKKKK", Stored, {}, {}, true},
      {"block, a byte refused", WriteBlock, Writable(Block(16)), "AB", "KKKNK", Stored, {}, Data, true},
      {"block, then the last", WriteBlock, Writable(Block(16)), "AB", "KKKNN", Refused, Data, Data, false},
      {"block, only the last", WriteBlock, Writable(Block(16)), "AB", "KKKKN", LastByteRefused, {}, Data, false},
      {"device address", SetDeviceAddress, Writable(KIND_DEVICE_ADDRESS), "B0", "", Set, {}, {}, true},
      {"alert answered", ReadAlertResponse, Writable(KIND_ALERT_RESPONSE), "", "KB0\n", AlertAnswered, {}, {}, false},
      {"alert unanswered",
       ReadAlertResponse,
       Writable(KIND_ALERT_RESPONSE),
       "",
       "NFF\n",
       AlertUnanswered,
       {},
       Address,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device address case changes the monitor's address to B0, so the default is set again for
    // each case.
    monitor.DeviceAddress = DefaultDeviceAddress;
    const RegisterEntry entry{1, 20, c.kind, 0x40, "Entry", ""};
    SetText(c.typed);
    device->Reply(c.reply);
    const WriteOutcome outcome = c.writer(monitor, entry, typed);
    EXPECT_EQ(device->Unread(), 0u);
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.result, c.result);
    // The place of the refusal is compared just where the case gives one. The first byte not
    // acknowledged is compared for every case, also when the writer did not act on it.
    if (c.refusedAt) {
      EXPECT_EQ(outcome.refusedAt, *c.refusedAt);
    }
    EXPECT_EQ(outcome.refused, c.refused);
    EXPECT_EQ(outcome.TookEffect(), c.tookEffect);
    EXPECT_EQ(outcome.trouble, LinkTrouble::None);
    if (c.result == AlertAnswered) {
      EXPECT_EQ(outcome.alertAddress, 0xB0);
    }
  }
}

// The screen decides what the edit field shows of what a write came to.
TEST_F(Writes, TheEditFieldShowsWhatAWriteCameTo) {
  using R = WriteResult;
  struct Case {
    const char* name;
    WriteResult result;
    RegisterKind format;
    RefusedByte refusedAt;
    std::string field;  // empty: the field keeps what it showed
  };
  const auto Data = RefusedByte::Data;
  const auto Address = RefusedByte::Address;
  // The letters t and u are the marker's last two cells, which the short clear does not reach.
  const std::string ShortClear = Message("", 18) + "tu";
  // The same result can look different by format. Sent gives a short clear for a hex byte but a
  // long one for a voltage, and refused data reads READ ONLY for a decimal byte but READ ONLY
  // ERROR for LINEAR11.
  const Case cases[] = {
      {"a byte goes out", R::Sent, KIND_BYTE_HEX, Address, ShortClear},
      {"a process call goes out", R::Sent, KIND_PROCESS_CALL, Address, ShortClear},
      {"a voltage goes out", R::Sent, KIND_VOUT_UNSIGNED, Address, LongClear},
      {"a value written", R::Written, KIND_LINEAR11, Address, ""},
      {"a command written", R::Written, KIND_SEND_BYTE, Address, LongClear},
      {"an address set", R::Set, KIND_DEVICE_ADDRESS, Address, LongClear},
      {"invalid", R::InvalidInput, KIND_EIGHTHS, Address, InvalidInput},
      {"address refused", R::Refused, KIND_LINEAR11, Address, AddressError},
      {"command refused", R::Refused, KIND_SEND_BYTE, RefusedByte::Command, CommandError},
      {"a decimal byte's data", R::Refused, KIND_BYTE_DECIMAL, Data, ReadOnly},
      {"a word's data", R::Refused, KIND_LINEAR11, Data, ReadOnlyError},
      {"no such page", R::NoSuchPage, KIND_LINEAR11, Address, CommandError},
      {"storing", R::Storing, KIND_SEND_BYTE, Address, Busy},
      {"stored", R::Stored, KIND_SEND_BYTE, Address, Done},
      {"nobody answered", R::AlertUnanswered, KIND_ALERT_RESPONSE, Address, None},
      {"no adapter", R::NoAdapter, KIND_LINEAR11, Address, Message("NO ADAPTER", 10)},
      {"a block's last byte", R::LastByteRefused, Block(16), Data, ""},
      {"nothing", R::Nothing, KIND_LINEAR11, Address, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkEditField();
    const std::string before = EditField();
    // The outcome is filled in by hand with the three members that the cases vary, so the display
    // is tested without a writer or a reply from the adapter.
    WriteOutcome outcome;
    outcome.result = c.result;
    outcome.format = c.format;
    outcome.refusedAt = c.refusedAt;
    ShowWriteOutcome(outcome);
    EXPECT_EQ(EditField(), c.field.empty() ? before : c.field);
  }
}

}  // namespace
