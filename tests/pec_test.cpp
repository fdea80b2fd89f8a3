// The SMBus packet error code: the CRC-8 against known vectors (the tool's and
// the simulator's own), each transaction shape with PEC, the reply's check,
// and sessions with --pec on the in-process simulator: reads and writes of
// every shape, corrupted PECs that fail the reading and never give a value,
// and a supply that requires PEC dropping a write without it.
#include "access/Pec.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimulatorPort.h"
#include "access/Polling.h"
#include "access/Writes.h"
#include "formats/ReadingFormats.h"
#include "formats/ValueFields.h"
#include "formats/WriteWords.h"
#include "link/PacketErrorCode.h"
#include "link/Transaction.h"
#include "platform/HeadlessHost.h"
#include "registers/Pmbus.h"
#include "session/ScriptSession.h"
#include "sim/Adapter.h"
#include "sim/SimOptions.h"
#include "sim/SmbusPec.h"

namespace {

using R = ByteRole;

// The packet error code is checked from the bare CRC up to whole sessions, with the tool's code
// and the simulator's held against each other. This helper folds bytes through the simulator's
// step function, starting from zero, so that both implementations face the same vectors. Next come
// the transactions: their text, the length of their replies and the matching of a reply's digits.
// The PecSession fixture then polls and edits registers through a Monitor on an in-process adapter
// and compares the transcript with the exact bytes expected. The last tests talk to the simulated
// adapter directly and cover its options.
std::uint8_t SimPec(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t pec = 0;
  for (const std::uint8_t byte : bytes) pec = sim::PecAfter(pec, byte);
  return pec;
}

// The code runs over every byte of the transaction in wire order, both address bytes included. The
// READ_VOUT row is the write address AA, the command 8B, the read address AB, then the word low
// byte first. Since the code starts at zero, leading zero bytes leave it at zero.
TEST(PacketErrorCode, MatchesKnownSmbusVectorsInTheToolAndTheSimulator) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t pec;
  };
  const Case cases[] = {
      {"nothing", {}, 0x00},
      {"a zero", {0x00}, 0x00},
      {"a one: the polynomial", {0x01}, 0x07},
      {"all ones", {0xFF}, 0xF3},
      {"CRC-8/SMBUS check, \"123456789\"", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xF4},
      {"OPERATION 80 written at AA", {0xAA, 0x01, 0x80}, 0x53},
      {"VOUT_COMMAND 0x3000 written at AA", {0xAA, 0x21, 0x00, 0x30}, 0xDB},
      {"CLEAR_FAULTS sent at AA", {0xAA, 0x03}, 0x93},
      {"READ_VOUT 0x3000 read at AA", {0xAA, 0x8B, 0xAB, 0x00, 0x30}, 0xA1},
      {"the alert response: AA", {0x19, 0xAA}, 0xB5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PecOf(c.bytes), c.pec) << c.name;
    EXPECT_EQ(SimPec(c.bytes), c.pec) << c.name << " (the simulator's)";
  }
  // Also holds PecOf to being usable in a constant expression.
  static_assert(PecOf(std::vector<std::uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}) == 0xF4);
}

TEST(Transaction, WithPecEachShapeCarriesItsCode) {
  static constexpr std::uint8_t Block[] = {0x41, 0x42};
  // Each row starts from the plain transaction and gives what WithPec(true) has to make of it. A
  // read asks for one byte more, so its count goes from 01 to 02, while a write carries the
  // computed code as a last byte. `roles` has one entry for each acknowledged byte. `dataBytes`
  // leaves the PEC out, and is 0 for a write.
  struct Case {
    const char* name;
    Transaction plain;
    const char* text;
    std::vector<ByteRole> roles;
    std::size_t replyLength;
    std::size_t dataBytes;
  };
  // A read's reply is one character for each acknowledgement, two hex digits for each byte and a
  // newline: for the word 3 + 6 + 1 = 10, the PEC being the third byte. A write's reply is its
  // acknowledgements alone, with no newline.
  const Case cases[] = {
      {"read byte",
       Transaction::ReadByte(0xAA, 0x20),
       "SAA20SAB02P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 4 + 1,
       1},
      {"read word",
       Transaction::ReadWord(0xAA, 0x8B),
       "SAA8BSAB03P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 6 + 1,
       2},
      {"block read: the byte after the block",
       Transaction::BlockRead(0xAA, 0x99, 6),
       "SAA99SAB0001P",
       {R::Address, R::Command, R::ReadAddress},
       3 + 2 * 7 + 1,
       6},
      {"process call",
       Transaction::ProcessCall(0xAA, 0x1A, 0x12),
       "SAA1A0112SAB03P",
       {R::Address, R::Command, R::Count, R::SubCommand, R::ReadAddress},
       5 + 6 + 1,
       2},
      {"alert response", Transaction::ReceiveByte(0x19), "S1902P", {R::ReadAddress}, 1 + 4 + 1, 1},
      {"write byte",
       Transaction::WriteByte(0xAA, 0x01, 0x80),
       "SAA018053P",
       {R::Address, R::Command, R::Data, R::Pec},
       4,
       0},
      {"write word",
       Transaction::WriteWord(0xAA, 0x21, 0x00, 0x30),
       "SAA210030DBP",
       {R::Address, R::Command, R::Data, R::Data, R::Pec},
       5,
       0},
      {"send byte", Transaction::SendByte(0xAA, 0x03), "SAA0393P", {R::Address, R::Command, R::Pec}, 3, 0},
      {"block write",
       Transaction::BlockWrite(0xAA, 0x99, Block),
       "SAA990241428FP",
       {R::Address, R::Command, R::Count, R::Data, R::Data, R::Pec},
       6,
       0},
      {"PAGE write",
       Transaction::WriteByte(0xAA, 0x00, 0x01),
       "SAA0001C8P",
       {R::Address, R::Command, R::Data, R::Pec},
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.plain.HasPec());
    EXPECT_EQ(c.plain.WithPec(false).Text(), c.plain.Text()) << "off: the same transaction";
    const Transaction t = c.plain.WithPec(true);
    EXPECT_TRUE(t.HasPec());
    EXPECT_EQ(t.Text(), c.text);
    // WithPec must not add a second code to a transaction that already has one.
    EXPECT_EQ(t.WithPec(true).Text(), c.text) << "one PEC, however often asked";
    ASSERT_EQ(t.Acknowledgements(), c.roles.size());
    for (std::size_t i = 0; i < c.roles.size(); ++i) EXPECT_EQ(t.RoleOf(i), c.roles[i]) << i;
    EXPECT_EQ(t.ReplyLength(), c.replyLength);
    EXPECT_EQ(t.DataBytes(), c.dataBytes);
    // A refusal anywhere still leaves the reply as long as the adapter makes it.
    for (std::size_t refused = 0; refused < c.roles.size() && !t.IsBlockRead(); ++refused) {
      std::string rest;
      for (const std::string& piece : t.RestAfterRefusal(refused)) rest += piece;
      // Characters up to and including the refusal, plus the rest, must make the full length, or
      // the reader would lose its place in the stream. For the word write refused at index 1 that
      // is 2 + 3 = 5. Block reads are left out of this loop, as their length depends on the count
      // that comes back.
      EXPECT_EQ(refused + 1 + rest.size(), c.replyLength) << "refused at " << refused;
    }
  }
  // A block read refused at its read address: two bytes FF and the byte after them.
  EXPECT_EQ(Transaction::BlockRead(0xAA, 0x99, 6).WithPec(true).RestAfterRefusal(2),
            std::vector<std::string>{"------\n"});
  // Refused before: the idle bus's 255 bytes, then the byte after them.
  std::string idle;
  for (const std::string& piece : Transaction::BlockRead(0xAA, 0x99, 6).WithPec(true).RestAfterRefusal(0)) {
    idle += piece;
  }
  // Two dashes for the acknowledgements still to come after the first, then two for each of 255 +
  // 1 = 256 bytes, and the newline.
  EXPECT_EQ(idle, "--" + std::string(2 * (Transaction::IdleBusBlockCount + 1), '-') + "\n");
  // The longest block write has room for its PEC after its 32 bytes.
  const std::vector<std::uint8_t> many(100, 0x30);
  const Transaction longest = Transaction::BlockWrite(0xAA, 0x99, many).WithPec(true);
  // The 100 bytes given are cut to what a block may hold. Address, command, count, 32 data bytes
  // and the PEC make 36 acknowledgements, and the PEC has the last index.
  EXPECT_EQ(longest.Acknowledgements(), Transaction::MaxWritten + 2);
  EXPECT_EQ(longest.RoleOf(Transaction::MaxWritten + 1), R::Pec);
}

// The digits are the data and the PEC, without acknowledgements or newline. The code is worked out
// over the bytes sent as well, so the same digits can be right for one transaction and wrong for
// another.
TEST(Transaction, PecMatchesOnlyTheReplyThatEndsInTheCodeOfTheWholeTransaction) {
  const Transaction word = Transaction::ReadWord(0xAA, 0x8B).WithPec(true);
  const Transaction block = Transaction::BlockRead(0xAA, 0x99, 2).WithPec(true);
  struct Case {
    const Transaction* transaction;
    const char* digits;
    bool matches;
  };
  const Case cases[] = {
      {&word, "0030A1", true},     {&word, "0030A0", false},  // one bit off
      {&word, "0130A1", false},                               // the data changed
      {&word, "0030", false},                                 // no PEC
      {&word, "0030A1FF", false},                             // more than the read brought
      {&word, "0030a1", false},                               // the adapter's digits are upper case
      {&word, "00\x1b[A1", false},                            // not digits at all
      {&word, "0030A", false},                                // half a byte
      {&block, "414230", true},                               // the count (2), not passed on, counts too
      {&block, "41424230", false},                            // a count of 3 makes another code
      {&block, "30", false},                                  // an empty block has its own code
      {&block, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.transaction->PecMatches(c.digits), c.matches) << c.transaction->Text() << " " << c.digits;
  }
  // These digits match the same read with PEC, as the first row shows; without PEC there is
  // nothing to match, and the answer is false, not true.
  EXPECT_FALSE(Transaction::ReadWord(0xAA, 0x8B).PecMatches("0030A1")) << "a transaction without PEC";
  // The expected code comes from the simulator's CRC over AA 99 AB and the count 00, written as
  // its high and then its low hex digit.
  EXPECT_TRUE(Transaction::BlockRead(0xAA, 0x99, 2)
                  .WithPec(true)
                  .PecMatches(std::string(1, "0123456789ABCDEF"[SimPec({0xAA, 0x99, 0xAB, 0x00}) >> 4]) +
                              "0123456789ABCDEF"[SimPec({0xAA, 0x99, 0xAB, 0x00}) & 0x0F]))
      << "an empty block: the count 0 and the PEC";
}

// A session with PEC on the in-process simulator.
class PecSession : public ::testing::Test {
 protected:
  void Start(const char* options) {
    adapter = OpenSimulatorPort(monitor.Port, "pec-sim", options);
    // A fatal assertion in a helper leaves only the helper: the test that called Start goes on.
    ASSERT_TRUE(adapter);
    // With this on, a VOUT word is decoded in the exponent the device gives in VOUT_MODE, so a
    // VOUT reading or write may be preceded by a read of command 20.
    monitor.FollowsVoutMode = true;
    monitor.Pec = true;
  }
  void TearDown() override { ClearPortResolvers(); }

  Reading Read(const RegisterEntry& entry) { return PollEntry(monitor, entry); }
  Reading Read(std::uint8_t command) { return Read(EntryOfCommand(command)); }
  // What the tool sent since the last call.
  std::string Sent() {
    std::string sent = adapter->Transcript();
    adapter->ClearTranscript();
    return sent;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  ScriptView view;
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

// QUERY of VOUT_COMMAND: a process call.
const RegisterEntry QueryEntry{1, 20, ProcessCall(pmbus::VOUT_COMMAND), pmbus::QUERY, "Query", ""};

struct ReadCase {
  const char* name;
  RegisterEntry entry;
  const char* sent;  // the transaction with PEC
};

// Shared by the tests of good and of corrupted codes, so that a shape added here is held to both.
std::vector<ReadCase> ReadCases() {
  return {
      {"byte", EntryOfCommand(pmbus::OPERATION), "SAA01SAB02P"},
      {"word", EntryOfCommand(pmbus::READ_VOUT), "SAA8BSAB03P"},
      {"block", EntryOfCommand(pmbus::MFR_SERIAL), "SAA9ESAB0001P"},
      {"process call", QueryEntry, "SAA1A0121SAB03P"},
  };
}

TEST_F(PecSession, EveryReadShapeAsksForThePecAndGivesTheValueItChecked) {
  Start("frozen,supply=AA,pec=AA");
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    monitor.Pec = false;
    // The reference value, read without PEC. It also gets VOUT_MODE read where the entry needs it,
    // so that the transcript compared below holds the one transaction alone; the Sent() that
    // follows throws away what this reading sent.
    const Reading plain = Read(c.entry);
    Sent();
    monitor.Pec = true;
    const Reading checked = Read(c.entry);
    EXPECT_EQ(Sent(), c.sent);
    ASSERT_NE(checked.kind, Reading::Kind::Failed) << FailureLabel(checked.failure);
    EXPECT_FALSE(ReadingFailed(checked));
    EXPECT_EQ(PlainValue(c.entry, checked), PlainValue(c.entry, plain));
  }
  // A fixed value as well: the comparison above would also pass if both readings were wrong in the
  // same way.
  EXPECT_EQ(PlainValue(EntryOfCommand(pmbus::MFR_SERIAL), Read(pmbus::MFR_SERIAL)), "QV24A01873");
}

TEST_F(PecSession, ACorruptedPecFailsTheReadingWithItsOwnReasonAndNeverGivesAValue) {
  Start("frozen,supply=AA,pec-corrupt=AA:1");
  for (const ReadCase& c : ReadCases()) {
    // For the word case it may already be the VOUT_MODE read that fails; the reading has to report
    // the PEC either way.
    SCOPED_TRACE(c.name);
    const Reading reading = Read(c.entry);
    EXPECT_EQ(reading.kind, Reading::Kind::Failed);
    EXPECT_EQ(reading.failure, ReadFailure::Pec);
    EXPECT_EQ(reading.trouble, LinkTrouble::None) << "the reply came whole";
    EXPECT_EQ(FailureReason(reading), "pec");
    EXPECT_EQ(PlainValue(c.entry, reading), " PEC ERR");
    // The bytes did arrive, but they must not be shown, not even raw.
    EXPECT_EQ(RawHex(reading), "");
    EXPECT_EQ(ValueField(c.entry, reading).text, " PEC ERR") << "the screen's field, as wide as a value";
    EXPECT_EQ(FailureOfLabel(FailureLabel(ReadFailure::Pec)), ReadFailure::Pec);
  }
  // A VOUT word is not decoded in a VOUT_MODE whose read failed its PEC, and
  // the mode is read again the next time.
  const Reading vout = Read(pmbus::VOUT_COMMAND);
  EXPECT_EQ(vout.failure, ReadFailure::Pec);
  // The transcript was not cleared in the loop, so this covers everything the test has sent up to
  // here.
  EXPECT_EQ(Sent().find("SAA21"), std::string::npos) << "the word itself was not read";
  Read(pmbus::VOUT_COMMAND);
  // The call two lines up emptied the transcript, so a VOUT_MODE read found here belongs to the
  // second reading: a mode whose PEC failed is not remembered.
  EXPECT_NE(Sent().find("SAA20SAB02P"), std::string::npos) << "VOUT_MODE asked again";
  // And no write goes out in a mode that was not read right.
  const WriteOutcome outcome = CommitEdit(monitor, EntryOfCommand(pmbus::VOUT_COMMAND), "11.5");
  // The exponent decides which word 11.5 V becomes, so without a mode that was read right there is
  // no word that could be sent.
  EXPECT_EQ(outcome.result, WriteResult::Refused);
  EXPECT_EQ(outcome.refusedAt, RefusedByte::Pec);
  EXPECT_EQ(WriteWords(outcome), "PEC ERROR");
  EXPECT_EQ(Sent().find("SAA21"), std::string::npos) << "nothing written to VOUT_COMMAND";
}

TEST_F(PecSession, EveryCorruptedPecAmongGoodOnesFailsOnlyItsOwnReading) {
  Start("frozen,supply=AA,pec-corrupt=AA:3");
  std::vector<bool> failed;
  for (int i = 0; i < 6; ++i) failed.push_back(Read(pmbus::READ_IOUT).kind == Reading::Kind::Failed);
  // Every third reply is corrupted, and each of these readings takes just one reply, so the third
  // and the sixth fail. The ones after a failure are good again: nothing carries over.
  EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, false, true}));
}

TEST_F(PecSession, WritesOfEveryShapeCarryThePecAndASupplyThatRequiresItTakesThem) {
  Start("frozen,supply=AA:2,pec=AA");
  monitor.Page = 1;
  struct Case {
    const char* name;
    RegisterEntry entry;
    const char* typed;
    std::vector<std::string> sent;  // the write's transactions, each with its PEC
    WriteResult result;
  };
  // An entry made writable for this test, with room for 16 bytes; the reading at the end goes
  // through EntryOfCommand instead.
  const RegisterEntry writableId{1, 20, Writable(Block(16)), pmbus::MFR_ID, "MFR ID", "Txt"};
  const Case cases[] = {
      {"word, after PAGE",
       EntryOfCommand(pmbus::VOUT_COMMAND),
       "5.5",
       {"SAA0001C8P", "SAA21001629P"},
       WriteResult::Written},
      {"byte", EntryOfCommand(pmbus::OPERATION), "40", {"SAA01401DP"}, WriteResult::Written},
      {"block", writableId, "PEC", {"SAA9903504543DEP"}, WriteResult::Stored},
      {"send byte", EntryOfCommand(pmbus::CLEAR_FAULTS), "", {"SAA0393P"}, WriteResult::Written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteOutcome outcome = CommitEdit(monitor, c.entry, c.typed);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.refused, std::nullopt);
    const std::string sent = Sent();
    // Searched for, not compared whole: a commit may send reads of its own around the write, such
    // as PAGE or VOUT_MODE read back.
    for (const std::string& transaction : c.sent) EXPECT_NE(sent.find(transaction), std::string::npos) << sent;
  }
  // Acknowledged bytes do not prove that a supply took a write, since it drops a bad one only at
  // the stop. The values are therefore read back.
  EXPECT_EQ(PlainValue(EntryOfCommand(pmbus::VOUT_COMMAND), Read(pmbus::VOUT_COMMAND)), "5.5");
  EXPECT_EQ(PlainValue(EntryOfCommand(pmbus::OPERATION), Read(pmbus::OPERATION)), "40");
  EXPECT_EQ(PlainValue(EntryOfCommand(pmbus::MFR_ID), Read(pmbus::MFR_ID)), "PEC");
  EXPECT_EQ(Read(pmbus::STATUS_CML).raw, 0u) << "no PEC failed";
}

TEST_F(PecSession, ASupplyThatRequiresPecDropsAWriteWithoutIt) {
  Start("frozen,supply=AA,pec=AA");
  monitor.Pec = false;
  const WriteOutcome outcome = CommitEdit(monitor, EntryOfCommand(pmbus::VOUT_COMMAND), "11.5");
  // 11.5 V times 1024 is 11776, or 0x2E00, so the word goes out as 00 2E with no code after it.
  EXPECT_EQ(Sent(), "SAA20SAB01PSAA21002EP") << "VOUT_MODE, then the word, without PEC";
  // Written means no more than that no byte was refused. Only the reading below shows that the
  // supply still has its old 12 V.
  EXPECT_EQ(outcome.result, WriteResult::Written) << "every byte acknowledged: the stop is where it is dropped";
  const Reading vout = Read(pmbus::VOUT_COMMAND);
  EXPECT_EQ(PlainValue(EntryOfCommand(pmbus::VOUT_COMMAND), vout), "12") << "not taken";
  EXPECT_EQ(Read(pmbus::STATUS_CML).raw, pmbus::CML_PEC_FAILED);
  const RegisterEntry capability{1, 20, KIND_BYTE_HEX, pmbus::CAPABILITY, "Capability", "Hex"};
  EXPECT_EQ(Read(capability).raw, 0xB0u) << "CAPABILITY says PEC";
}

// Writes straight to the simulated adapter, with and without PEC, to a
// supply that requires PEC and to one that does not.
TEST(SimulatedPec, ASupplyTakesAMatchingPecAndOneThatRequiresItRefusesAnyOther) {
  // `reply` has one K or N for each byte written, the address included. `voutCommand` holds the
  // digits low byte first: 002E is the new word 0x2E00, and 0030 the old 0x3000, 12 V, which must
  // stand after any refused write. `cml` is the STATUS_CML expected afterwards.
  struct Case {
    const char* name;
    const char* options;
    const char* write;
    const char* reply;
    const char* voutCommand;  // read back, with PEC: the word's digits
    unsigned cml;
  };
  // Two rows differ only in `pec=AA`: the same wrong last byte is a failed PEC (20) where one is
  // required and a byte too many (40) where it is not. Without any PEC every byte is acknowledged,
  // yet the supply that requires one drops the write.
  const Case cases[] = {
      {"right PEC", "supply=AA", "SAA21002E81P", "KKKKK", "002E", 0x00},
      {"right PEC, required", "supply=AA,pec=AA", "SAA21002E81P", "KKKKK", "002E", 0x00},
      {"wrong PEC, required", "supply=AA,pec=AA", "SAA21002E80P", "KKKKN", "0030", 0x20},
      {"no PEC, required", "supply=AA,pec=AA", "SAA21002EP", "KKKK", "0030", 0x20},
      {"no PEC, not required", "supply=AA", "SAA21002EP", "KKKK", "002E", 0x00},
      {"wrong PEC, not required: a byte beyond the word", "supply=AA", "SAA21002E80P", "KKKKN", "0030", 0x40},
      {"a byte after a right PEC", "supply=AA", "SAA21002E8100P", "KKKKKN", "0030", 0x40},
      {"PAGE with a wrong PEC", "supply=AA:2,pec=AA", "SAA000100P", "KKKN", "0030", 0x20},
      {"send byte without PEC", "supply=AA,pec=AA", "SAA11P", "KK", "0030", 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<SimOptions> options = ParseSimOptions(std::string("frozen,") + c.options, error);
    ASSERT_TRUE(options) << error;
    // A new adapter for each row, so that neither the voltage nor the status bits of one row reach
    // the next.
    Adapter adapter(*options);
    adapter.Receive(c.write);
    EXPECT_EQ(adapter.TakeOutput(), c.reply);
    adapter.Receive("SAA21SAB03P");
    const std::string vout = adapter.TakeOutput();
    // Three acknowledgements, six digits for the word and its PEC, and the newline. Fatal, because
    // the substr calls below count on that length.
    ASSERT_EQ(vout.size(), 10u) << vout;
    EXPECT_EQ(vout.substr(3, 4), c.voutCommand);
    // Six digits this time: the word and the PEC after it.
    EXPECT_TRUE(Transaction::ReadWord(0xAA, 0x21).WithPec(true).PecMatches(vout.substr(3, 6))) << vout;
    adapter.Receive("SAA7ESAB02P");
    const std::string cml = adapter.TakeOutput();
    // The expected status as two upper-case digits, so 0x20 becomes "20"; the PEC after it is not
    // looked at here.
    EXPECT_EQ(cml.substr(3, 2), (std::string(1, "0123456789ABCDEF"[c.cml >> 4]) + "0123456789ABCDEF"[c.cml & 15]));
  }
}

TEST(SimulatedPec, AReadPastThePecAndAnAnswerlessReadGiveTheIdleBus) {
  Adapter adapter(SimOptions{});
  adapter.Receive("SAA20SAB03P");  // VOUT_MODE, its PEC, then nothing more
  // Three bytes were asked for: the value 16, its PEC CD, and FF because nothing drives the bus
  // any more.
  EXPECT_EQ(adapter.TakeOutput(), "KKK16CDFF\n");
  adapter.Receive("SAA05SAB02P");  // an unknown command: no answer, no PEC
  // The N is for the command byte; the read address is acknowledged all the same, but both bytes
  // after it are idle bus.
  EXPECT_EQ(adapter.TakeOutput(), "KNKFFFF\n");
  adapter.Receive("SAA99SAB0001P");  // MFR_ID with its PEC after the block
  const std::string reply = adapter.TakeOutput();
  EXPECT_EQ(reply.substr(0, 3 + 16), "KKK51756F7276616E65") << reply;
  // Cuts off the three acknowledgements in front and the newline behind: 22 characters less 4
  // leave the 16 digits of the block and the 2 of its PEC.
  EXPECT_TRUE(Transaction::BlockRead(0xAA, 0x99, 8).WithPec(true).PecMatches(reply.substr(3, reply.size() - 4)));
  adapter.Receive("SB099SB10001P");  // nobody at B0: the idle bus's count, its bytes and one more
  // The idle bus reads FF as the count too, so 255 bytes follow and one more for the PEC: 256
  // bytes of two digits each.
  EXPECT_EQ(adapter.TakeOutput(), "NNN" + std::string(2 * 256, 'F') + "\n");
}

// The options are read from left to right, and a PEC option changes a supply already named, by its
// even write address. `corruptEvery` is the N of "every Nth PEC", with 0 for none corrupted; 0
// itself is therefore no valid N to type.
TEST(SimOptions, PecOptionsNameASupplyGivenBefore) {
  struct Case {
    const char* text;
    bool valid;
    bool required;
    std::uint32_t corruptEvery;
  };
  const Case cases[] = {
      {"supply=AA,pec=AA", true, true, 0},
      {"supply=AA,pec-corrupt=AA:7", true, false, 7},
      {"supply=AA,pec=AA,pec-corrupt=AA:1", true, true, 1},
      {"pec=AA", false, false, 0},  // no supply given before
      {"supply=AA,pec=B0", false, false, 0},
      {"supply=AA,pec=AB", false, false, 0},  // odd: a read address
      {"supply=AA,pec", false, false, 0},
      {"supply=AA,pec-corrupt=AA", false, false, 0},
      {"supply=AA,pec-corrupt=AA:0", false, false, 0},
      {"supply=AA,pec-corrupt=AA:x", false, false, 0},
      {"supply=AA,pec-corrupt=AA:1000001", false, false, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<SimOptions> options = ParseSimOptions(c.text, error);
    ASSERT_EQ(options.has_value(), c.valid) << c.text << ": " << error;
    // A refused text leaves no options to look at; the last two fields of such rows are not used.
    if (!options) continue;
    EXPECT_EQ(options->supplies.at(0).pecRequired, c.required) << c.text;
    EXPECT_EQ(options->supplies.at(0).pecCorruptEvery, c.corruptEvery) << c.text;
  }
  std::string error;
  EXPECT_FALSE(ParseSimOptions("pec=AA", error, AdapterBusKind::I2c)) << "the simulated supply's only";
  EXPECT_NE(SimHelpText().find("pec-corrupt=XX:N"), std::string_view::npos);
}

TEST(SimOptions, TheFinePecSupplyIsTheSupplyAtExponentMinus12ThatRequiresPec) {
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions("supply=B0,vout-mode=B0:14,pec=B0", error);
  ASSERT_TRUE(options) << error;
  const SimSupplyPlace place = FinePecSupply(0xB0);
  const SimSupplyPlace& parsed = options->supplies.at(0);
  EXPECT_EQ(place.address, parsed.address);
  EXPECT_EQ(place.pages, parsed.pages);
  EXPECT_EQ(place.voutMode, parsed.voutMode);
  // 14 is hexadecimal here. Its low five bits are a two's complement exponent: 0x14 is 20, and 20
  // - 32 = -12.
  EXPECT_EQ(ParseVoutMode(place.voutMode).exponent, -12);
  // Compared field by field, so that the ready-made supply and the one spelled out as options
  // cannot drift apart.
  EXPECT_EQ(place.pecRequired, parsed.pecRequired);
  EXPECT_TRUE(place.pecRequired);
}

TEST(PecInForce, IsTheSessionsSwitch) {
  ScriptView view;
  Monitor monitor{view};
  // Off unless the session asks for it, and looked up at each call, so a change to the monitor
  // takes effect at once.
  EXPECT_FALSE(PecInForce(monitor));
  monitor.Pec = true;
  EXPECT_TRUE(PecInForce(monitor));
}

}  // namespace
