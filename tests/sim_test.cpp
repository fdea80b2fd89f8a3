// The simulated adapter and power supply: the adapter's protocol on its own,
// the supply driven through bus transactions the way the tool drives it, the
// fault options, and the pseudo-terminal runners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "registers/Pmbus.h"
#include "registers/RegisterTable.h"
#include "serial/Serial.h"
#include "sim/Adapter.h"
#include "sim/InProcessAdapter.h"
#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

using namespace std::chrono_literals;

// Drives the simulated adapter and supply at three depths: as a plain object fed text, as an
// in-process device with a line time, and as a separate process behind a pseudo-terminal. A
// transaction is text such as SAA8BSAB02P: S, an address, the bytes to write, an optional second S
// with the read address and a byte count, and P. Replies normally carry K or N per byte sent, then
// the data in hex and a line end. The first group moves simulated time by calling Advance, while
// the process tests run against the real clock with five-second deadlines.
std::string Hex(std::string_view text) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const unsigned char c : text) {
    hex += Digits[c >> 4];
    hex += Digits[c & 0x0F];
  }
  return hex;
}

// Masks to the low byte, so a caller can pass a whole word: for 0x3000, Hex2(value) gives 00 and
// Hex2(value >> 8) gives 30. The buffer holds exactly two digits and the terminator, which the
// mask guarantees is enough.
std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%.2X", value & 0xFF);
  return text;
}

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// The top five bits are a signed exponent and the low eleven a signed mantissa, both two's
// complement. 0xE280 has exponent field 28, which becomes -4, and mantissa 640, so it decodes to
// 640 / 16 = 40.
double DecodeLinear11(unsigned word) {
  int exponent = static_cast<int>((word >> 11) & 0x1F);
  if (exponent > 15) exponent -= 32;
  int mantissa = static_cast<int>(word & 0x7FF);
  if (mantissa > 1023) mantissa -= 2048;
  return std::ldexp(mantissa, exponent);
}

// Text that does not parse fails the test through EXPECT, but default options still come back, so
// the caller goes on without touching an empty optional.
SimOptions Options(std::string_view text) {
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(text, error);
  EXPECT_TRUE(options) << error;
  return options.value_or(SimOptions{});
}

// Transactions as the tool sends them, at the default address.
class Bus {
 public:
  explicit Bus(const SimOptions& options = {}) : adapter(options) {}

  // Returns whatever the adapter has ready once the text is in. The helper itself moves no time,
  // so a test that waits for the output to settle has to call Advance between two transactions.
  std::string Transact(std::string_view text) {
    adapter.Receive(text);
    return adapter.TakeOutput();
  }
  // The reply is three acknowledgements (address, command, read address), two hex digits and a
  // line end, six characters in all. The checks do not stop the test: a refused command answers
  // KNKFF and would be returned as 0xFF after the failure is reported.
  unsigned ReadByte(int command) {
    const std::string reply = Transact("SAA" + Hex2(command) + "SAB01P");
    EXPECT_EQ(reply.substr(0, 3), "KKK") << "byte read of " << Hex2(command);
    EXPECT_EQ(reply.size(), 6u);
    return static_cast<unsigned>(std::stoul(reply.substr(3, 2), nullptr, 16));
  }
  unsigned ReadWord(int command) {
    const std::string reply = Transact("SAA" + Hex2(command) + "SAB02P");
    EXPECT_EQ(reply.substr(0, 3), "KKK") << "word read of " << Hex2(command);
    EXPECT_EQ(reply.size(), 8u);
    // The low byte comes first on the wire, so the four digits are parsed as one number and its
    // halves swapped: 0030 parses as 0x0030 and becomes 0x3000, which is 12 V.
    const unsigned swapped = static_cast<unsigned>(std::stoul(reply.substr(3, 4), nullptr, 16));
    return ((swapped & 0xFF) << 8) | (swapped >> 8);
  }
  double ReadLinear(int command) { return DecodeLinear11(ReadWord(command)); }
  std::string ReadBlock(int command) {
    const std::string reply = Transact("SAA" + Hex2(command) + "SAB00P");
    EXPECT_EQ(reply.substr(0, 3), "KKK") << "block read of " << Hex2(command);
    std::string text;
    // The bound leaves out the line end. For KKK414243 and its line end, ten characters, i takes
    // 3, 5 and 7, and the loop stops at 9 because 11 is not below 10.
    for (std::size_t i = 3; i + 2 < reply.size(); i += 2) {
      text += static_cast<char>(std::stoul(reply.substr(i, 2), nullptr, 16));
    }
    return text;
  }
  std::string WriteByte(int command, unsigned value) { return Transact("SAA" + Hex2(command) + Hex2(value) + "P"); }
  // Sends the low byte first, as ReadWord expects it back: 0x1400 goes out as 0014.
  std::string WriteWord(int command, unsigned value) {
    return Transact("SAA" + Hex2(command) + Hex2(value) + Hex2(value >> 8) + "P");
  }
  std::string Send(int command) { return Transact("SAA" + Hex2(command) + "P"); }
  std::string Alert() { return Transact("Q"); }
  void Advance(std::chrono::nanoseconds time) { adapter.Advance(time); }
  PowerSupply& Supply() { return adapter.Supply(); }

  Adapter adapter;
};

// The supply's VOUT_MODE has exponent -10, so one volt is 1024 counts: 12 V is 0x3000 and 4.5 V is
// 0x1200. A fraction of a count is cut off, so 14.4 V becomes 14745, not 14746.
constexpr unsigned Volts(double volts) { return static_cast<unsigned>(volts * 1024); }

// ---- The adapter's protocol ----

struct ProtocolCase {
  const char* name;
  std::string input;
  std::string reply;
};

// GoogleTest finds this overload through argument-dependent lookup, so a failing case is reported
// by its name instead of as a dump of its bytes. It therefore has to live in the same namespace as
// ProtocolCase.
void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.name; }

class AdapterProtocol : public testing::TestWithParam<ProtocolCase> {};

// A new adapter for each case keeps latched status and half-read input from leaking into the next
// one. The whole reply is compared, because a reader that counts characters needs the data part
// even when a byte was refused: an unknown command's word read still yields FFFF.
TEST_P(AdapterProtocol, RepliesInFullWhateverIsAcknowledged) {
  Adapter adapter;
  adapter.Receive(GetParam().input);
  EXPECT_EQ(adapter.TakeOutput(), GetParam().reply);
}

// A block read of an unknown command, or at an address nobody answers, yields 255 bytes of FF, the
// largest length a count byte can state. The table below appends this to the acknowledgements of
// such cases.
const std::string FF255 = Repeat("FF", 255);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Transactions, AdapterProtocol,
    testing::Values(
        ProtocolCase{"Greeting", "X5A\n", "HI I2C v1.3\n"},
        ProtocolCase{"SetupCommandsAndLineEndsAreSilent", "\nG2J0A\n", ""},
        ProtocolCase{"AlertLineReleased", "Q", "FF\n"},
        ProtocolCase{"ByteRead", "SAA20SAB01P", "KKK16\n"},
        ProtocolCase{"WordReadLowByteFirst", "SAA8BSAB02P", "KKK0030\n"},
        ProtocolCase{"BlockReadWithoutCountByte", "SAA99SAB00P", "KKK" + Hex("Quorvane") + "\n"},
        ProtocolCase{"ShortBlockRead", "SAAD5SAB00P", "KKK" + Hex("1.07") + "\n"},
        ProtocolCase{"ProcessCallQueryWritable", "SAA1A0121SAB02P", "KKKKK01E0\n"},
        ProtocolCase{"ProcessCallQueryReadOnly", "SAA1A018BSAB02P", "KKKKK01A0\n"},
        ProtocolCase{"ProcessCallQueryUnsupported", "SAA1A0105SAB02P", "KKKKK0100\n"},
        ProtocolCase{"SendByte", "SAA03P", "KK"},
        ProtocolCase{"ByteWrite", "SAA0180P", "KKK"},
        ProtocolCase{"WordWrite", "SAA210030P", "KKKK"},
        ProtocolCase{"BlockWrite", "SAA9E03414243P", "KKKKKK"},
        ProtocolCase{"ReadOnlyWordWrite", "SAA8B0030P", "KKNN"},
        ProtocolCase{"ReadOnlyByteWrite", "SAA2016P", "KKN"},
        ProtocolCase{"ReadOnlyBlockWrite", "SAAD503414243P", "KKNNNN"},
        ProtocolCase{"ByteBeyondCommandSize", "SAA018000P", "KKKN"},
        ProtocolCase{"UnknownCommandWordRead", "SAA05SAB02P", "KNKFFFF\n"},
        ProtocolCase{"UnknownCommandBlockRead", "SAA05SAB00P", "KNK" + FF255 + "\n"},
        ProtocolCase{"UnknownAddressByteRead", "SB020SB101P", "NNNFF\n"},
        ProtocolCase{"UnknownAddressBlockRead", "SB099SB100P", "NNN" + FF255 + "\n"},
        ProtocolCase{"UnknownAddressProcessCall", "SB01A0121SB102P", "NNNNNFFFF\n"},
        ProtocolCase{"UnknownAddressWrite", "SB0210030P", "NNNN"},
        ProtocolCase{"AlertResponseWithoutAlert", "S1901P", "NFF\n"},
        ProtocolCase{"NoiseBeforeATransaction", std::string("zz\x01\xff\r SAA20SAB01P"), "KKK16\n"},
        ProtocolCase{"BrokenWriteIsDropped", "SAA2#X5A\n", "KHI I2C v1.3\n"},
        ProtocolCase{"BrokenReadStillEndsItsLine", "SAA20SAB01Q", "KKK16\nFF\n"},
        ProtocolCase{"OddDigitBeforeStop", "SAA210P" "SAA21SAB02P", "KKKKK0030\n"},
        ProtocolCase{"StopWithoutStart", "PP", ""}),
    [](const testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

TEST(AdapterProtocol, TransactionsMayArriveInPieces) {
  // The mix covers a process call, a block write, a read that depends on that write, the greeting
  // and a plain word read, so state carried from one transaction to the next is compared too.
  const std::vector<std::string> transactions = {"SAA1A0121SAB02P", "SAA9E03414243P", "SAA9ESAB00P",
                                                 "X5A\n", "SAA21SAB02P"};
  Adapter whole;
  Adapter pieces;
  std::string wholeReply;
  std::string pieceReply;
  for (const std::string& transaction : transactions) {
    whole.Receive(transaction);
    wholeReply += whole.TakeOutput();
    // One character per call puts a cut at every possible place, including between the two digits
    // of a byte. Output is collected after the whole transaction, so just the text counts, not
    // when it appeared.
    for (const char c : transaction) pieces.Receive(std::string_view(&c, 1));
    // clang-format on
    pieceReply += pieces.TakeOutput();
  }
  EXPECT_EQ(pieceReply, wholeReply);
  // Guards against both adapters being wrong in the same way. The write SAA9E03414243P earns six
  // K, for address, command, count and three data bytes; the read back adds KKK and the text
  // itself.
  EXPECT_NE(wholeReply.find("KKKKKK"
                            "KKK" +
                            Hex("ABC")),
            std::string::npos);  // block write read back
}

TEST(AdapterProtocol, SurvivesAnyBytesAndKeepsServing) {
  // Protocol characters mixed with arbitrary bytes; the same stream cut into
  // random pieces must give the same replies, with or without faults.
  std::mt19937 random(7);
  const std::string_view alphabet = "SPQXGJ0123456789ABCDEFK\n";
  std::string stream;
  for (int i = 0; i < 60000; ++i) {
    // About one character in four is an arbitrary byte and the rest come from the protocol's
    // alphabet, so complete transactions turn up by chance among the broken ones.
    stream += (random() % 4 == 0) ? static_cast<char>(random() & 0xFF) : alphabet[random() % alphabet.size()];
  }
  for (const char* options : {"", "garbage,hostile,seed=9", "nodevice", "nack-read,nack-data,nack-cmd=8B"}) {
    SCOPED_TRACE(options);
    // Both adapters are built from the same options, seed included. Their noise can match only if
    // the random draws follow the characters handled and not the number of Receive calls.
    Adapter whole(Options(options));
    whole.Receive(stream);
    const std::string wholeReply = whole.TakeOutput();

    Adapter pieces(Options(options));
    std::string pieceReply;
    for (std::size_t at = 0; at < stream.size();) {
      // Takes 1 to 40 characters, clipped to what is left. The minimum of one makes the loop
      // advance each time, and the clipping lets it end exactly at the stream's size.
      const std::size_t length = std::min<std::size_t>(1 + random() % 40, stream.size() - at);
      pieces.Receive(std::string_view(stream).substr(at, length));
      pieceReply += pieces.TakeOutput();
      at += length;
    }
    EXPECT_EQ(pieceReply, wholeReply);
  }

  Adapter adapter;
  adapter.Receive(stream);
  // The stream may stop in the middle of a transaction. The stop and the line end close whatever
  // is open, and the output so far is thrown away, so the greeting that follows can be compared
  // exactly.
  adapter.Receive("P\n");
  adapter.TakeOutput();
  adapter.Receive("X5A\n");
  EXPECT_EQ(adapter.TakeOutput(), "HI I2C v1.3\n");
}

// ---- The power supply behind it ----

TEST(PowerSupply, AnswersEveryRegisterOfTheToolsTable) {
  Bus bus;
  for (const RegisterEntry& entry : RegisterTable) {
    // An entry of kind 0 ends the table, so nothing behind it is looked at.
    if (entry.kind == 0) break;
    const std::string code = Hex2(entry.commandCode);
    const RegisterKind kind = entry.kind;
    // With the writable flag removed, one comparison covers the read-only and the writable
    // registers of a format. The flag is kept apart because it decides the expected reply to a
    // write.
    const RegisterKind format = kind & ~KIND_WRITABLE;
    const bool writable = (kind & KIND_WRITABLE) != 0;
    SCOPED_TRACE(entry.name);
    if (kind & KIND_BLOCK) {
      const std::string text = bus.ReadBlock(entry.commandCode);
      EXPECT_GT(text.size(), 0u);
      // For a block entry the width bits of the kind give the longest text allowed, and the
      // supply's own texts must fit it.
      EXPECT_LE(text.size(), kind & KIND_BLOCK_WIDTH_MASK);
    } else if (format == KIND_BYTE_HEX || format == KIND_BYTE_DECIMAL) {
      const unsigned value = bus.ReadByte(entry.commandCode);
      // Writes back the value just read, so the register keeps its contents while the reply shows
      // whether it may be written. A read-only register acknowledges its address and command and
      // refuses the data, which gives KKN.
      EXPECT_EQ(bus.WriteByte(entry.commandCode, value), writable ? "KKK" : "KKN");
    } else if (format == KIND_VOUT_UNSIGNED || format == KIND_VOUT_SIGNED || format == KIND_LINEAR11 ||
               format == KIND_WORD_HEX) {
      const unsigned value = bus.ReadWord(entry.commandCode);
      EXPECT_EQ(bus.WriteWord(entry.commandCode, value), writable ? "KKKK" : "KKNN");
    } else if (format == KIND_SEND_BYTE) {
      EXPECT_EQ(bus.Send(entry.commandCode), "KK");
    }
  }
  EXPECT_EQ(bus.ReadByte(pmbus::VOUT_MODE), 0x16u);  // VOUT_MODE: linear, exponent -10
  EXPECT_EQ(bus.ReadByte(pmbus::PMBUS_REVISION), 0x22u);
}

TEST(PowerSupply, OutputFollowsCommandMarginsTrimAndOperation) {
  Bus bus;
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(12));
  EXPECT_EQ(bus.WriteWord(pmbus::VOUT_COMMAND, Volts(5)), "KKKK");
  EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(5));
  // The command register reads back its new value at once, but the output needs time to get there.
  // Without this step READ_VOUT would be compared too early.
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(5));

  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, pmbus::OPERATION_ON | 0x24), "KKK");  // margin high
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), bus.ReadWord(pmbus::VOUT_MARGIN_HIGH));
  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, pmbus::OPERATION_ON | 0x14), "KKK");  // margin low
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), bus.ReadWord(pmbus::VOUT_MARGIN_LOW));

  // Margins are switched off before the trim is tested, so the expected voltage builds on
  // VOUT_COMMAND, which is still 5 V, and not on the margin register selected last.
  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, pmbus::OPERATION_ON), "KKK");
  // The trim is a signed word in the same 1/1024 V steps: 0xFE00 is -512, so 5 V becomes 5 - 0.5 =
  // 4.5 V.
  EXPECT_EQ(bus.WriteWord(pmbus::VOUT_TRIM, 0xFE00), "KKKK");  // trim -0.5 V
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(4.5));

  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, 0x00), "KKK");  // off
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), 0u);
  EXPECT_EQ(bus.ReadLinear(pmbus::READ_IOUT), 0.0);
  EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_OFF);  // OFF

  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, pmbus::OPERATION_ON), "KKK");
  bus.Advance(5ms);  // within the 10 ms turn-on delay
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), 0u);
  // Together with the 5 ms before, this passes the turn-on delay. The output comes back at 4.5 V,
  // not 5 V, so turning it off has left command and trim alone.
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(4.5));
  EXPECT_FALSE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_OFF);
}

TEST(PowerSupply, OutputStopsAtVoutMaxWithAWarning) {
  Bus bus;
  // The write is acknowledged although 20 V is above the maximum: the limit acts on the output and
  // reports through STATUS_VOUT instead of refusing the command.
  EXPECT_EQ(bus.WriteWord(pmbus::VOUT_COMMAND, Volts(20)), "KKKK");
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), bus.ReadWord(pmbus::VOUT_MAX));
  EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_VOUT) & pmbus::VOUT_MAX_WARNING);
}

TEST(PowerSupply, RefusedWritesChangeNothingAndSetCml) {
  struct Case {
    std::string write;
    std::string reply;
    // The exact STATUS_CML value expected: 0x40 for data the command cannot take, 0x80 for a
    // command the supply does not know. Equality also proves that the other bits stay clear.
    unsigned cml;
  };
  const Case cases[] = {
      {"SAA8B0040P", "KKNN", 0x40},        // read-only register
      {"SAA2100P", "KKK", 0x40},           // word command, one byte
      {"SAA2100300000P", "KKKKNN", 0x40},  // word command, four bytes
      {"SAA05SAB02P", "KNKFFFF\n", 0x80},  // unknown command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    // The status bits latch until cleared, so each case needs a supply of its own; otherwise a bit
    // from the case before would pass for this one's.
    Bus bus;
    EXPECT_EQ(bus.Transact(c.write), c.reply);
    EXPECT_EQ(bus.ReadByte(pmbus::STATUS_CML), c.cml);
    EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_CML_BIT);
    EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(12));
    EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(12));
    // Q reports the alert line: EF while a device pulls it low and FF once it is released. A
    // refused write therefore raises an alert as well as a status bit.
    EXPECT_EQ(bus.Alert(), "EF\n");
    EXPECT_EQ(bus.Send(pmbus::CLEAR_FAULTS), "KK");
    EXPECT_EQ(bus.ReadByte(pmbus::STATUS_CML), 0u);
  }
}

TEST(PowerSupply, TemperatureWarningDrivesStatusAndAlertUntilCleared) {
  Bus bus;
  // Pins the temperature so that the limits written below are the one thing that decides whether
  // there is a warning.
  bus.Supply().HoldTemperature(50.0);
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), 0u);
  EXPECT_EQ(bus.Alert(), "FF\n");

  // 0xE280 is 640 / 16 = 40, below the held 50 C. No Advance follows, so the write itself must
  // make the supply compare the reading with its new limit.
  EXPECT_EQ(bus.WriteWord(pmbus::OT_WARN_LIMIT, 0xE280), "KKKK");  // OT warning at 40 C
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), pmbus::OT_WARNING);
  const unsigned statusByte = bus.ReadByte(pmbus::STATUS_BYTE);
  EXPECT_TRUE(statusByte & pmbus::STATUS_TEMPERATURE_BIT);
  // STATUS_BYTE is the low half of STATUS_WORD, so the two views have to agree whichever one a
  // tool reads.
  EXPECT_EQ(bus.ReadWord(pmbus::STATUS_WORD) & 0xFF, statusByte);
  EXPECT_EQ(bus.Alert(), "EF\n");

  // The alert response read answers the address and releases the line; the
  // latched bit stays, and an old fault does not assert the line again.
  EXPECT_EQ(bus.Transact("S1901P"), "KAA\n");
  EXPECT_EQ(bus.Alert(), "FF\n");
  // With the line released nobody answers 19, so the read address is refused and the data byte
  // reads FF.
  EXPECT_EQ(bus.Transact("S1901P"), "NFF\n");
  bus.Advance(500ms);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), pmbus::OT_WARNING);
  EXPECT_EQ(bus.Alert(), "FF\n");

  // CLEAR_FAULTS clears; the condition is still there and latches again.
  EXPECT_EQ(bus.Send(pmbus::CLEAR_FAULTS), "KK");
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), 0u);
  EXPECT_FALSE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_TEMPERATURE_BIT);
  // The clear is visible first, as the two reads above show. The held temperature is judged again
  // once time moves, and as this is a new latching the alert comes back too.
  bus.Advance(1ms);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), pmbus::OT_WARNING);
  EXPECT_EQ(bus.Alert(), "EF\n");

  // 0xE3C0 is 960 / 16 = 60, above the held 50 C. The limit has to move before the clear; in the
  // other order the bit would latch again, as it did just above.
  EXPECT_EQ(bus.WriteWord(pmbus::OT_WARN_LIMIT, 0xE3C0), "KKKK");  // 60 C
  EXPECT_EQ(bus.Send(pmbus::CLEAR_FAULTS), "KK");
  bus.Advance(500ms);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE), 0u);
  EXPECT_EQ(bus.ReadWord(pmbus::STATUS_WORD) & 0xFF, bus.ReadByte(pmbus::STATUS_BYTE));
  EXPECT_EQ(bus.Alert(), "FF\n");
}

TEST(PowerSupply, OverTemperatureTurnsTheOutputOffWhileItLasts) {
  Bus bus;
  // 110 C is past the warning and the fault limit together, so both bits are expected. A single
  // millisecond is enough, as the output is cut without a ramp.
  bus.Supply().HoldTemperature(110.0);
  bus.Advance(1ms);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE) & (pmbus::OT_FAULT | pmbus::OT_WARNING),
            pmbus::OT_FAULT | pmbus::OT_WARNING);  // fault and warning
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), 0u);
  EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_OFF);
  // Cooling alone brings the output back, with no OPERATION write and no clear. The overvoltage
  // test below differs in this: there the supply stays off. The fault bit remains as a record
  // after the output has recovered.
  bus.Supply().HoldTemperature(60.0);
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(12));
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_TEMPERATURE) & pmbus::OT_FAULT, pmbus::OT_FAULT);  // still latched
}

TEST(PowerSupply, OverVoltageFaultLatchesOffUntilOperationTurnsItOff) {
  Bus bus;
  // Moves the limit under the output instead of raising the output: 12 V is then above 11 V and
  // trips the fault without VOUT_COMMAND being touched.
  EXPECT_EQ(bus.WriteWord(pmbus::VOUT_OV_FAULT_LIMIT, Volts(11)), "KKKK");
  bus.Advance(1ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), 0u);
  EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_VOUT) & pmbus::VOUT_OV_FAULT);
  EXPECT_TRUE(bus.ReadByte(pmbus::STATUS_BYTE) & pmbus::STATUS_VOUT_OV);
  EXPECT_TRUE(bus.ReadWord(pmbus::STATUS_WORD) & pmbus::STATUS_VOUT_BIT);

  // The limit goes back above 12 V before the restart is tried. Otherwise a supply that stays off
  // could not be told from one that restarts and trips again.
  EXPECT_EQ(bus.WriteWord(pmbus::VOUT_OV_FAULT_LIMIT, Volts(14.4)), "KKKK");
  EXPECT_EQ(bus.Send(pmbus::CLEAR_FAULTS), "KK");
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), 0u);  // clearing the status does not restart it

  // Turning OPERATION off and on again is what releases the latch. The two writes follow each
  // other with no time between, so the release must come from the write and not from a wait.
  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, 0x00), "KKK");
  EXPECT_EQ(bus.WriteByte(pmbus::OPERATION, pmbus::OPERATION_ON), "KKK");
  bus.Advance(100ms);
  EXPECT_EQ(bus.ReadWord(pmbus::READ_VOUT), Volts(12));
}

TEST(PowerSupply, StoresAndRestoresItsNonVolatileCopies) {
  Bus bus;
  bus.WriteWord(pmbus::VOUT_COMMAND, Volts(5));
  bus.Transact("SAA9E03414243P");
  EXPECT_EQ(bus.Send(pmbus::STORE_USER_ALL), "KK");  // STORE_USER_ALL
  // 6 V exists in the working registers alone. The restore must bring back the stored 5 V, which
  // shows that storing took a copy and later writes do not reach it.
  bus.WriteWord(pmbus::VOUT_COMMAND, Volts(6));
  EXPECT_EQ(bus.Send(pmbus::RESTORE_USER_ALL), "KK");  // RESTORE_USER_ALL
  EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(5));
  EXPECT_EQ(bus.ReadBlock(pmbus::MFR_SERIAL), "ABC");

  // Restoring the defaults brings back the built-in voltage and serial number although the user
  // copy holds other values, so the two copies are separate.
  EXPECT_EQ(bus.Send(pmbus::RESTORE_DEFAULT_ALL), "KK");  // RESTORE_DEFAULT_ALL
  EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(12));
  EXPECT_EQ(bus.ReadBlock(pmbus::MFR_SERIAL), "QV24A01873");

  // The default copy can be replaced: after storing 7 V, the same restore command gives 7 V where
  // it gave 12 V before.
  bus.WriteWord(pmbus::VOUT_COMMAND, Volts(7));
  EXPECT_EQ(bus.Send(pmbus::STORE_DEFAULT_ALL), "KK");  // STORE_DEFAULT_ALL
  bus.WriteWord(pmbus::VOUT_COMMAND, Volts(8));
  EXPECT_EQ(bus.Send(pmbus::RESTORE_DEFAULT_ALL), "KK");
  EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(7));
  // The user copy still holds the 5 V stored at the start, so storing and restoring the defaults
  // in between has not touched it.
  EXPECT_EQ(bus.Send(pmbus::RESTORE_USER_ALL), "KK");
  EXPECT_EQ(bus.ReadWord(pmbus::VOUT_COMMAND), Volts(5));
}

TEST(PowerSupply, LivingValuesDriftReproduciblyWithinPlausibleRanges) {
  // Runs one supply for two minutes in twelve steps of 10 s and returns the raw words read. The
  // ranges are checked inside, so both seeds have to satisfy them.
  auto sample = [](std::uint32_t seed) {
    SimOptions options;
    options.seed = seed;
    Bus bus(options);
    std::vector<unsigned> readings;
    for (int i = 0; i < 12; ++i) {
      bus.Advance(10s);
      const double iout = bus.ReadLinear(pmbus::READ_IOUT);
      const double temperature = bus.ReadLinear(pmbus::READ_TEMPERATURE_1);
      const double vin = bus.ReadLinear(pmbus::READ_VIN);
      EXPECT_GT(iout, 15.0);
      EXPECT_LT(iout, 45.0);
      EXPECT_NEAR(bus.ReadLinear(pmbus::MFR_READ_ISHARE), iout, 0.5);
      EXPECT_GT(temperature, 25.0);
      EXPECT_LT(temperature, 70.0);
      EXPECT_GT(vin, 220.0);
      EXPECT_LT(vin, 240.0);
      EXPECT_NEAR(bus.ReadLinear(pmbus::READ_VCAP), 390.0, 12.0);
      for (const int fan : {pmbus::READ_FAN_SPEED_1, pmbus::READ_FAN_SPEED_2}) {
        EXPECT_GE(bus.ReadLinear(fan), 3000.0);
        EXPECT_LE(bus.ReadLinear(fan), 16000.0);
      }
      // Five words are added per step in this order, with READ_IOUT first. The stride of 5 further
      // down picks the currents out by position, so a change to this list has to change that loop
      // too.
      for (const int command : {pmbus::READ_IOUT, pmbus::READ_TEMPERATURE_1, pmbus::READ_VIN, pmbus::READ_FAN_SPEED_1,
                                pmbus::READ_FAN_SPEED_2})
        readings.push_back(bus.ReadWord(command));
    }
    return readings;
  };
  const std::vector<unsigned> first = sample(1);
  // The same seed must repeat the run word for word, and another seed must not, so a failing run
  // can be reproduced from its seed.
  EXPECT_EQ(sample(1), first);
  EXPECT_NE(sample(2), first);
  std::vector<unsigned> currents;
  for (std::size_t i = 0; i < first.size(); i += 5) currents.push_back(first[i]);
  // More than three different values among the twelve currents show that the reading really moves
  // and is not a constant that happens to lie within range.
  EXPECT_GT(std::set<unsigned>(currents.begin(), currents.end()).size(), 3u);
}

TEST(PowerSupply, FansFollowTemperatureAboveTheMinimumSpeed) {
  Bus bus;
  bus.Supply().HoldTemperature(35.0);
  // The fans approach their speed over time, so each temperature is held for 30 s before the speed
  // is read.
  bus.Advance(30s);
  const double cool = bus.ReadLinear(pmbus::READ_FAN_SPEED_1);
  bus.Supply().HoldTemperature(70.0);
  bus.Advance(30s);
  EXPECT_GT(bus.ReadLinear(pmbus::READ_FAN_SPEED_1), cool + 2000);

  // 0x22EE has exponent 4 and mantissa 750, so it means 750 x 16 = 12000. The speeds are read
  // straight afterwards with no Advance, so the minimum takes effect with the write.
  EXPECT_EQ(bus.WriteWord(pmbus::MFR_MIN_FAN_SPEED, 0x22EE), "KKKK");  // 12000 RPM
  EXPECT_GE(bus.ReadLinear(pmbus::READ_FAN_SPEED_1), 12000.0);
  EXPECT_GE(bus.ReadLinear(pmbus::READ_FAN_SPEED_2), 12000.0);

  // Fans are numbered from 1. The status is compared as a whole below, which also proves that the
  // running fan 1 reports no fault.
  bus.Supply().SetFanStalled(2, true);
  bus.Advance(1ms);
  EXPECT_EQ(bus.ReadLinear(pmbus::READ_FAN_SPEED_2), 0.0);
  EXPECT_EQ(bus.ReadByte(pmbus::STATUS_FANS_1_2), pmbus::FAN2_FAULT);
  EXPECT_TRUE(bus.ReadWord(pmbus::STATUS_WORD) & pmbus::STATUS_FANS);
}

// ---- Fault options ----

TEST(SimOptions, ParsesEveryOption) {
  // The text also covers how the list is read: a leading space and a trailing comma are accepted,
  // a command code may carry 0x or not, and a repeated nack-cmd adds to the set instead of
  // replacing it.
  const SimOptions options = Options(
      " nodevice, nack-cmd=20,nack-cmd=0x8B,hang-cmd=21,nack-data,nack-read,silent,"
      "garbage,hostile,frozen,burst,seed=7,delay-us=250,turnaround-us=300,log=/tmp/x.log,");
  EXPECT_TRUE(options.noDevice && options.nackData && options.nackReadAddress && options.silent && options.garbage &&
              options.hostile && options.frozen && options.burst);
  EXPECT_FALSE(Options("").frozen || Options("").burst);
  EXPECT_EQ(options.nackCommands.count(), 2u);
  EXPECT_TRUE(options.nackCommands.test(0x20) && options.nackCommands.test(0x8B));
  EXPECT_EQ(options.hangCommands.count(), 1u);
  EXPECT_TRUE(options.hangCommands.test(0x21));
  EXPECT_EQ(options.seed, 7u);
  EXPECT_EQ(options.characterDelay, 250us);
  EXPECT_EQ(options.turnaround, 300us);
  EXPECT_EQ(Options("").turnaround, 0ns);
  EXPECT_EQ(options.logPath, "/tmp/x.log");
  EXPECT_EQ(Options("paced").characterDelay, LineCharacterTime);
  EXPECT_EQ(Options("baud").characterDelay, LineCharacterTime);
  // Paced like a 57600-baud line unless told otherwise; the last word counts.
  EXPECT_EQ(Options("").characterDelay, LineCharacterTime);
  // Pace options are applied from left to right, so fast,paced ends at the line's character time
  // and paced,fast ends at zero.
  EXPECT_EQ(Options("fast").characterDelay, 0ns);
  EXPECT_EQ(Options("fast,paced").characterDelay, LineCharacterTime);
  EXPECT_EQ(Options("paced,fast").characterDelay, 0ns);
  EXPECT_EQ(Options("unplug-after=1.5,replug-after=0").unplugAfter, 1500ms);
  // Zero is a real setting, meaning at once, and must not be confused with an option that was not
  // given. The fields are therefore optionals, and the check on empty text expects them to hold
  // nothing.
  EXPECT_EQ(Options("replug-after=0").replugAfter, 0ns);
  EXPECT_FALSE(Options("").unplugAfter || Options("").replugAfter);

  for (const std::string_view name :
       {"nodevice", "nack-cmd=",     "hang-cmd=",     "nack-data",      "nack-read", "silent",  "delay-us=", "baud",
        "paced",    "fast",          "burst",         "turnaround-us=", "garbage",   "hostile", "frozen",    "seed=",
        "log=",     "unplug-after=", "replug-after=", "supply=",        "lax-page=", "raise="}) {
    EXPECT_NE(SimHelpText().find(name), std::string_view::npos) << name;
  }
}

TEST(SimOptions, RejectsWhatItDoesNotKnow) {
  // Besides unknown names, the list covers a value on a plain switch, a missing value, trailing
  // characters as in 1x, and numbers out of range. Supply addresses are given in write form, so AB
  // with its low bit set is refused. A supply has 1 to 3 rails, which rules out 0 and 4, and b0
  // repeats B0 because hex digits match in either case.
  for (const std::string_view text : {"bogus",
                                      "nodevice=1",
                                      "paced=2",
                                      "nack-cmd",
                                      "nack-cmd=123",
                                      "nack-cmd=zz",
                                      "nack-cmd=",
                                      "hang-cmd",
                                      "hang-cmd=1G",
                                      "delay-us=-5",
                                      "delay-us=2000000",
                                      "turnaround-us=2000000",
                                      "turnaround-us=1ms",
                                      "lax-page=AA",
                                      "supply=B0,lax-page=B2",
                                      "seed=abc",
                                      "seed=1x",
                                      "log=",
                                      "nodevice,, bogus",
                                      "frozen=1",
                                      "burst=2",
                                      "fast=1",
                                      "unplug-after",
                                      "unplug-after=-1",
                                      "unplug-after=x",
                                      "replug-after=1s",
                                      "supply=AB",
                                      "supply=1B0",
                                      "supply=B0:0",
                                      "supply=B0:4",
                                      "supply=B0:x",
                                      "supply=B0,supply=b0",
                                      "supply="}) {
    std::string error;
    EXPECT_FALSE(ParseSimOptions(text, error)) << text;
    // A refusal without a message would leave the user with nothing to correct, so the reason is
    // required as well.
    EXPECT_FALSE(error.empty()) << text;
  }
}

// ---- Several supplies on the bus, and rails behind PAGE ----

// Transactions at any address, as the tool sends them.
class MultiBus {
 public:
  explicit MultiBus(std::string_view options) : adapter(Options(options)) {}
  std::string Transact(const std::string& text) {
    adapter.Receive(text);
    return adapter.TakeOutput();
  }
  // The read address is the write address plus one, B0 and B1 for example. The raw reply is
  // returned undecoded, because these tests also compare refusals such as NNNFFFF.
  std::string ReadWord(unsigned address, int command) {
    return Transact("S" + Hex2(address) + Hex2(command) + "S" + Hex2(address + 1) + "02P");
  }
  std::string ReadByte(unsigned address, int command) {
    return Transact("S" + Hex2(address) + Hex2(command) + "S" + Hex2(address + 1) + "01P");
  }
  // The page stays in force on that device after this call, so the later reads of a test go to the
  // rail chosen here until the next SetPage.
  std::string SetPage(unsigned address, unsigned page) {
    return Transact("S" + Hex2(address) + Hex2(pmbus::PAGE) + Hex2(page) + "P");
  }
  Adapter adapter;
};

// Builds the full reply to a word read, low byte first: 10 V is 0x2800 and gives KKK0028 with its
// line end.
std::string VoltsReply(double volts) {
  const unsigned raw = Volts(volts);
  return "KKK" + Hex2(raw) + Hex2(raw >> 8) + "\n";
}

TEST(SimBus, SuppliesAnswerAtTheirOwnAddressesAndNowhereElse) {
  // Frozen keeps the measured output at its start value, so READ_VOUT can be compared exactly.
  MultiBus bus("frozen,supply=B0,supply=B2:2,supply=10");
  EXPECT_EQ(bus.ReadWord(0xB0, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  EXPECT_EQ(bus.ReadWord(0xB2, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  EXPECT_EQ(bus.ReadWord(0x10, pmbus::READ_VOUT), VoltsReply(12.0));
  EXPECT_EQ(bus.ReadByte(0xAA, pmbus::PMBUS_REVISION), "NNNFF\n") << "the first supply given replaces the one at AA";
  EXPECT_EQ(bus.ReadByte(0xB4, pmbus::PMBUS_REVISION), "NNNFF\n");
  // A write reaches its own supply only.
  EXPECT_EQ(bus.Transact("SB0210028P"), "KKKK");  // VOUT_COMMAND 10 V
  EXPECT_EQ(bus.ReadWord(0xB0, pmbus::VOUT_COMMAND), VoltsReply(10.0));
  EXPECT_EQ(bus.ReadWord(0x10, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  // With nodevice even a supply that was asked for stays silent.
  EXPECT_EQ(MultiBus("nodevice,supply=B0").ReadByte(0xB0, pmbus::PMBUS_REVISION), "NNNFF\n");
}

TEST(SimBus, AMutedSupplyStopsAnsweringAtItsTimeAndTheOthersGoOn) {
  MultiBus bus("frozen,supply=B0,supply=B2:2,mute-after=B2:1.5");
  EXPECT_EQ(bus.ReadWord(0xB2, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  // 1499 ms and then one more put the check on both sides of 1.5 s: the supply answers just before
  // its time and is gone at exactly 1500 ms.
  bus.adapter.Advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(bus.ReadWord(0xB2, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  bus.adapter.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(bus.ReadWord(0xB2, pmbus::VOUT_COMMAND), "NNNFFFF\n");
  EXPECT_EQ(bus.ReadWord(0xB0, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  std::string error;
  for (const char* bad : {"mute-after=B3:1", "mute-after=B2", "mute-after=B2:-1", "mute-after=ZZ:1"}) {
    EXPECT_FALSE(ParseSimOptions(bad, error)) << bad;
  }
}

// raise=KIND:S[:XX]: at its time the reading goes past the limit, the
// status bit latches, on the supply named (on each of its rails) or on all.
TEST(SimBus, ARaisedConditionLatchesItsStatusBitAtItsTimeOnItsSupply) {
  struct Case {
    const char* kind;
    int status;
    unsigned bit;
    // A warning must not be so strong that it trips the fault as well, so this bit has to stay
    // clear. The fault cases give 0 because a fault may set the warning bit beside it.
    unsigned alsoNot;  // the fault's bit, not set by a warning (0: none to check)
  };
  using namespace pmbus;
  for (const Case& c :
       {Case{"ov-warn", STATUS_VOUT, VOUT_OV_WARNING, VOUT_OV_FAULT}, Case{"ov-fault", STATUS_VOUT, VOUT_OV_FAULT, 0},
        Case{"uv-warn", STATUS_VOUT, VOUT_UV_WARNING, VOUT_UV_FAULT}, Case{"uv-fault", STATUS_VOUT, VOUT_UV_FAULT, 0},
        Case{"oc-warn", STATUS_IOUT, IOUT_OC_WARNING, IOUT_OC_FAULT}, Case{"oc-fault", STATUS_IOUT, IOUT_OC_FAULT, 0},
        Case{"ot-warn", STATUS_TEMPERATURE, OT_WARNING, OT_FAULT}, Case{"ot-fault", STATUS_TEMPERATURE, OT_FAULT, 0}}) {
    SCOPED_TRACE(c.kind);
    MultiBus bus(std::string("seed=3,supply=B0:2,supply=B2,raise=") + c.kind + ":2:B0");
    // Cuts the two data digits out of a reply like KKK40. It reads whichever page is in force, so
    // the same lambda serves the second rail after SetPage.
    const auto status = [&](unsigned address) {
      return static_cast<unsigned>(std::stoul(bus.ReadByte(address, c.status).substr(3, 2), nullptr, 16));
    };
    // 1990 ms and then 20 ms more bracket the 2 s asked for: nothing yet at 1.99 s, latched by
    // 2.01 s.
    bus.adapter.Advance(std::chrono::milliseconds(1990));
    EXPECT_EQ(status(0xB0) & (c.bit | c.alsoNot), 0u) << "not before its time";
    bus.adapter.Advance(std::chrono::milliseconds(20));
    // Masking with both bits and comparing with one checks two things at once: the wanted bit is
    // set and, for a warning, its fault is not.
    EXPECT_EQ(status(0xB0) & (c.bit | c.alsoNot), c.bit);
    EXPECT_EQ(bus.SetPage(0xB0, 1), "KKK");
    EXPECT_EQ(status(0xB0) & c.bit, c.bit) << "on the 5 V rail too";
    EXPECT_EQ(status(0xB2) & c.bit, 0u) << "another supply";
  }
  // Frozen holds the living values but does not hold back a raised condition.
  MultiBus every("frozen,supply=B0,supply=B2,raise=ot-warn:0.5");
  every.adapter.Advance(std::chrono::milliseconds(600));
  EXPECT_EQ(every.ReadByte(0xB2, pmbus::STATUS_TEMPERATURE), "KKK40\n") << "without :XX every supply";
  std::string error;
  for (const char* bad : {"raise=ov", "raise=ov-warn", "raise=hot:1", "raise=ov-warn:x", "raise=ov-warn:1:B1"}) {
    EXPECT_FALSE(ParseSimOptions(bad, error)) << bad;
  }
}

// Each unit its own serial number; the rails of one unit share it.
TEST(SimBus, EachSupplyHasASerialNumberOfItsOwn) {
  MultiBus bus("frozen,supply=AA:2,supply=B0,supply=10");
  // Returns the raw reply, so the comparison covers the acknowledgements and the length as well as
  // the text.
  const auto serial = [&](unsigned address) {
    return bus.Transact("S" + Hex2(address) + Hex2(pmbus::MFR_SERIAL) + "S" + Hex2(address + 1) + "00P");
  };
  EXPECT_EQ(serial(0xAA), "KKK" + Hex("QV24A01873") + "\n") << "the built-in supply's, as ever";
  // A set drops duplicates, so a size of 3 means that no two supplies share a serial number.
  const std::set<std::string> serials{serial(0xAA), serial(0xB0), serial(0x10)};
  EXPECT_EQ(serials.size(), 3u);
  // The page is per rail but the unit is one, so the second page has to give the same serial
  // number as the first.
  bus.SetPage(0xAA, 1);
  EXPECT_EQ(serial(0xAA), "KKK" + Hex("QV24A01873") + "\n");
  std::string error;
  // The rail count does not make it another supply: B0 and B0:2 are the same address, and the
  // whole option is quoted in the message.
  EXPECT_FALSE(ParseSimOptions("supply=B0,supply=B0:2", error));
  EXPECT_EQ(error, "simulator option 'supply=B0:2' repeats the supply at B0: one supply an address");
}

TEST(SimBus, PageSelectsARailKeptPerDeviceAndAPageNotThereIsRefused) {
  MultiBus bus("frozen,supply=B0:3,supply=B2:2,supply=B4");
  const struct {
    unsigned page;
    double volts;
  } rails[] = {{0, 12.0}, {1, 5.0}, {2, 3.3}};
  for (const auto& rail : rails) {
    EXPECT_EQ(bus.SetPage(0xB0, rail.page), "KKK") << rail.page;
    EXPECT_EQ(bus.ReadByte(0xB0, pmbus::PAGE), "KKK0" + std::to_string(rail.page) + "\n");
    EXPECT_EQ(bus.ReadWord(0xB0, pmbus::VOUT_COMMAND), VoltsReply(rail.volts)) << rail.page;
  }
  // The loop has left B0 on page 2, so this is the current of the 3.3 V rail. It is compared with
  // page 0 at the end; frozen keeps drift out of that comparison.
  const std::string current1 = bus.ReadWord(0xB0, pmbus::READ_IOUT);
  // The page stays where it was set, per device: B2 is still on page 0.
  EXPECT_EQ(bus.ReadByte(0xB2, pmbus::PAGE), "KKK00\n");
  EXPECT_EQ(bus.SetPage(0xB2, 1), "KKK");
  // B0 is still on page 2, where the loop left it, although B2 has moved to page 1 in the
  // meantime.
  EXPECT_EQ(bus.ReadByte(0xB0, pmbus::PAGE), "KKK02\n");

  // A page the device does not have: the data byte refused, CML's invalid data
  // bit set on the page in force, the page unchanged.
  EXPECT_EQ(bus.SetPage(0xB2, 2), "KKN");
  EXPECT_EQ(bus.ReadByte(0xB2, pmbus::PAGE), "KKK01\n");
  EXPECT_EQ(bus.ReadByte(0xB2, pmbus::STATUS_CML), "KKK40\n");
  EXPECT_EQ(bus.Transact("SB2000100P"), "KKKN") << "PAGE takes one byte";
  EXPECT_EQ(bus.ReadByte(0xB2, pmbus::PAGE), "KKK01\n");

  // Writes go to the page in force only.
  EXPECT_EQ(bus.SetPage(0xB0, 1), "KKK");
  EXPECT_EQ(bus.Transact("SB0210014P"), "KKKK");  // VOUT_COMMAND 0x1400: 5 V
  EXPECT_EQ(bus.SetPage(0xB0, 0), "KKK");
  EXPECT_EQ(bus.ReadWord(0xB0, pmbus::VOUT_COMMAND), VoltsReply(12.0));
  EXPECT_NE(bus.ReadWord(0xB0, pmbus::READ_IOUT), current1) << "each rail has its own current";

  // A supply made without pages does not know PAGE: the command is refused.
  EXPECT_EQ(bus.SetPage(0xB4, 0), "KNN");
  // Reading PAGE is refused like writing it, with N on the command, so a tool can tell a supply
  // without pages from one that is on page 0.
  EXPECT_EQ(bus.ReadByte(0xB4, pmbus::PAGE), "KNKFF\n");
}

TEST(SimOptions, OverAKernelBusTheSupplysOptionsAreRefusedAndRepliesAreInstant) {
  std::string error;
  for (const std::string_view text :
       {"nodevice", "nack-cmd=20", "hang-cmd=21", "nack-data", "nack-read", "hostile-texts", "frozen"}) {
    EXPECT_TRUE(ParseSimOptions(text, error, AdapterBusKind::Sim)) << text;
    // The same text that parses for the simulated bus is refused for a kernel bus, where no
    // simulated supply exists to carry it out. Refusing is better than ignoring, as the user would
    // otherwise wait for a fault that cannot come.
    EXPECT_FALSE(ParseSimOptions(text, error, AdapterBusKind::I2c)) << text;
    EXPECT_NE(error.find("simulated supply only"), std::string::npos) << error;
  }
  const std::optional<SimOptions> plain = ParseSimOptions("log=/tmp/x,garbage", error, AdapterBusKind::I2c);
  ASSERT_TRUE(plain) << error;
  // On a kernel bus the pace defaults to none, while the simulated bus defaults to the line's
  // character time. Garbage is still accepted, since it acts on the adapter's replies.
  EXPECT_EQ(plain->characterDelay, 0ns);
  EXPECT_TRUE(plain->garbage);
  const std::optional<SimOptions> paced = ParseSimOptions("paced", error, AdapterBusKind::I2c);
  ASSERT_TRUE(paced) << error;
  EXPECT_EQ(paced->characterDelay, LineCharacterTime);
}

TEST(SimOptions, FrozenStopsTheLivingValuesButNotTheWrites) {
  auto living = [](Bus& bus) {
    std::vector<unsigned> words;
    for (const int command :
         {pmbus::READ_VIN, pmbus::READ_VCAP, pmbus::READ_VOUT, pmbus::READ_IOUT, pmbus::READ_TEMPERATURE_1,
          pmbus::READ_FAN_SPEED_1, pmbus::READ_FAN_SPEED_2, pmbus::MFR_READ_ISHARE})
      words.push_back(bus.ReadWord(command));
    return words;
  };
  Bus drifting;
  Bus frozen(Options("frozen"));
  const std::vector<unsigned> start = living(frozen);
  // Both supplies must start from the same values, otherwise the later comparisons with this
  // snapshot would say nothing; hence ASSERT.
  ASSERT_EQ(living(drifting), start);
  drifting.Advance(30s);
  frozen.Advance(30s);
  EXPECT_NE(living(drifting), start);
  EXPECT_EQ(living(frozen), start);

  // Registers stay writable while time has no effect: the command reads back as 5 V, but the
  // output does not move towards it.
  EXPECT_EQ(frozen.WriteWord(pmbus::VOUT_COMMAND, Volts(5)), "KKKK");
  EXPECT_EQ(frozen.ReadWord(pmbus::VOUT_COMMAND), Volts(5));
  frozen.Advance(1s);
  EXPECT_EQ(living(frozen), start) << "the output stays where it was";
}

struct OptionCase {
  const char* name;
  const char* options;
  std::string input;
  std::string reply;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class FaultOption : public testing::TestWithParam<OptionCase> {};

TEST_P(FaultOption, ChangesRepliesAsStated) {
  Bus bus(Options(GetParam().options));
  EXPECT_EQ(bus.Transact(GetParam().input), GetParam().reply);
}

// K and N can be counted against the bytes sent. In the nack-data process call, KKNNKFFFF is
// address and command accepted, count and data refused, read address accepted, then two bytes of
// FF. A hanging command gives the K of its address and nothing more, not even a line end, until P
// arrives; the transaction after it is answered normally.
INSTANTIATE_TEST_SUITE_P(
    Options, FaultOption,
    testing::Values(OptionCase{"NoDeviceRead", "nodevice", "SAA20SAB01P", "NNNFF\n"},
                    OptionCase{"NoDeviceBlockRead", "nodevice", "SAA99SAB00P", "NNN" + FF255 + "\n"},
                    OptionCase{"NoDeviceWrite", "nodevice", "SAA0180P", "NNN"},
                    OptionCase{"NoDeviceStillGreets", "nodevice", "X5A\nQ", "HI I2C v1.3\nFF\n"},
                    OptionCase{"NackedCommand", "nack-cmd=20", "SAA20SAB01P", "KNKFF\n"},
                    OptionCase{"NackedCommandBlockRead", "nack-cmd=99", "SAA99SAB00P", "KNK" + FF255 + "\n"},
                    OptionCase{"OtherCommandsStillAnswer", "nack-cmd=20", "SAA21SAB02P", "KKK0030\n"},
                    OptionCase{"HangsOnACommandUntilTheStop", "hang-cmd=21",
                               "SAA21SAB02P"
                               "SAA21SAB02P"
                               "SAA20SAB01P",
                               "K"
                               "K"
                               "KKK16\n"},
                    OptionCase{"HangsOnAWrittenCommand", "hang-cmd=21",
                               "SAA210014P"
                               "SAA20SAB01P",
                               "K"
                               "KKK16\n"},
                    OptionCase{"NackedDataThenReadBack", "nack-data",
                               "SAA210014P"
                               "SAA21SAB02P",
                               "KKNN"
                               "KKK0030\n"},
                    OptionCase{"NackedDataProcessCall", "nack-data", "SAA1A0121SAB02P", "KKNNKFFFF\n"},
                    OptionCase{"NackedReadAddress", "nack-read", "SAA20SAB01P", "KKNFF\n"},
                    OptionCase{"NackedReadAddressBlockRead", "nack-read", "SAA99SAB00P", "KKNFFFF\n"},
                    OptionCase{"Silent", "silent", "X5A\nSAA20SAB01PQ", ""}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// QUERY and COEFFICIENTS as block write-block read process calls: what each
// model says of a command (supported 80, writable 40, readable 20, the
// format in bits 4:2: 0C direct), a model's coefficients (m, b low byte
// first, R), and the refusals of a command not in direct format and of a
// supply that lacks QUERY (invalid command latched in STATUS_CML).
INSTANTIATE_TEST_SUITE_P(
    Query, FaultOption,
    testing::Values(OptionCase{"BuiltInReading", "supply=AA", "SAA1A018BSAB00P", "KKKKKA0\n"},
                    OptionCase{"BuiltInReadingWithPec", "supply=AA", "SAA1A018BSAB0001P", "KKKKKA0FA\n"},
                    OptionCase{"DirectReading", "supply=AA:qhs24", "SAA1A018BSAB00P", "KKKKKAC\n"},
                    OptionCase{"DirectLimit", "supply=AA:qhs48", "SAA1A014ASAB00P", "KKKKKEC\n"},
                    OptionCase{"VidOutput", "supply=AA:qvr2", "SAA1A018BSAB00P", "KKKKKB4\n"},
                    OptionCase{"LackedByTheModel", "supply=AA:qhs24", "SAA1A0190SAB00P", "KKKKK00\n"},
                    OptionCase{"Coefficients", "supply=AA:qhs24", "SAA30028C01SAB00P", "KKKKKK40061027FF\n"},
                    OptionCase{"CoefficientsWithPec", "supply=AA:qhs24", "SAA30028C01SAB0001P", "KKKKKK40061027FF4E\n"},
                    OptionCase{"NoCoefficientsOfALinearCommand", "supply=AA",
                               "SAA30028C01SAB00P"
                               "SAA7ESAB01P",
                               "KKKNNK" + FF255 +
                                   "\n"
                                   "KKK40\n"},
                    OptionCase{"NoQuery", "supply=AA,no-query=AA",
                               "SAA1A018BSAB00P"
                               "SAA30028B01SAB00P"
                               "SAA7ESAB01P",
                               "KNNNK" + FF255 +
                                   "\n"
                                   "KNNNNK" +
                                   FF255 +
                                   "\n"
                                   "KKK80\n"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(FaultOption, GarbageOnlyAddsBytesOutsideTheProtocol) {
  Bus clean;
  // Noise comes from a seed, so a failure can be repeated. The clean adapter gets the same
  // transactions and serves as the reference.
  Bus noisy(Options("garbage,seed=3"));
  std::string cleanReplies;
  std::string noisyReplies;
  for (int i = 0; i < 40; ++i) {
    for (const char* transaction : {"SAA8BSAB02P", "SAA99SAB00P", "SAA0180P", "Q"}) {
      cleanReplies += clean.Transact(transaction);
      noisyReplies += noisy.Transact(transaction);
    }
  }
  std::string filtered;
  for (const char c : noisyReplies) {
    // This works because the noise avoids the characters a reply is made of: K, N, hex digits and
    // the line end. The cast matters, as isxdigit is undefined for a negative char.
    if (c == 'K' || c == 'N' || c == '\n' || std::isxdigit(static_cast<unsigned char>(c))) filtered += c;
  }
  // Proves that noise was really added; without it an option that did nothing would pass the
  // comparison below.
  EXPECT_GT(noisyReplies.size(), cleanReplies.size());
  EXPECT_EQ(filtered, cleanReplies);
}

TEST(FaultOption, HostileRepliesCarryEscapesButKeepTheirLength) {
  Bus bus(Options("hostile,seed=5"));
  int escapes = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string reply = bus.Transact("SAA8BSAB02P");
    // ASSERT, because the checks below take the reply apart and need its eight characters. A
    // reader that counts characters must still find its place in a hostile reply.
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply.substr(0, 3), "KKK");
    EXPECT_EQ(reply.back(), '\n');
    // Looks for the bytes that steer a terminal: escape, the one-byte control sequence introducer
    // and the bell.
    if (reply.find_first_of("\x1b\x9b\x07") != std::string::npos) ++escapes;
  }
  EXPECT_GT(escapes, 5);
  const std::string greeting = bus.Transact("X5A\nX5A\nX5A\nX5A\n");
  EXPECT_EQ(greeting.size(), 4 * std::string("HI I2C v1.3\n").size());
  for (const int command : {pmbus::MFR_ID, pmbus::MFR_MODEL, pmbus::MFR_REVISION, pmbus::MFR_LOCATION, pmbus::MFR_DATE,
                            pmbus::MFR_SERIAL, pmbus::MFR_SOFTWARE_VERSION, pmbus::MFR_PART_NUMBER}) {
    // Peek gives the register with its count byte in front, hence the comparison with size - 1 and
    // the search from the second byte on.
    const std::vector<std::uint8_t> block = bus.Supply().Peek(static_cast<std::uint8_t>(command));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0], block.size() - 1);
    // One byte outside printable ASCII is enough. It shows that the supply's texts are hostile at
    // their source, not just in the adapter's replies.
    EXPECT_TRUE(std::any_of(block.begin() + 1, block.end(), [](std::uint8_t b) { return b < 0x20 || b >= 0x7F; }))
        << Hex2(command);
  }
}

// ---- In-process device ----

TEST(InProcessAdapter, RecordsWhatItReceivesAndAnswersThroughTheDeviceInterface) {
  InProcessAdapter device;
  auto write = [&](std::string_view text) {
    device.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Offers a buffer of the given size and shrinks it to what the device delivered, so an empty
  // string means that nothing was waiting.
  auto read = [&](std::size_t room) {
    std::vector<std::uint8_t> buffer(room);
    buffer.resize(device.Read(buffer));
    return std::string(buffer.begin(), buffer.end());
  };
  // Splits one transaction over two writes. The device has to join them, and the transcript
  // further down shows them as one text.
  write("SAA21");
  write("SAB02P");
  // Asks for less than the reply holds. The rest must wait for the next read, and a read after
  // that finds nothing.
  EXPECT_EQ(read(3), "KKK");
  EXPECT_EQ(read(64), "0030\n");
  EXPECT_EQ(read(64), "");
  EXPECT_EQ(device.Transcript(), "SAA21SAB02P");

  // The line time moves the supply: the output reaches a new command while
  // the tool keeps polling.
  write("SAA210014P");
  read(64);
  for (int i = 0; i < 20; ++i) {
    write("SAA8BSAB02P");
    read(64);
  }
  write("SAA8BSAB02P");
  EXPECT_EQ(read(64), "KKK0014\n");
  EXPECT_EQ(device.Supply().OutputVoltage(), 5.0);
}

TEST(InProcessAdapter, FrozenTimeKeepsTheOutputWhereItWas) {
  InProcessAdapter device;
  // With no time per character the supply sees no time pass, however much is sent, so fifty rounds
  // leave the output at 12 V.
  device.SetTimePerCharacter(0ns);
  const std::string_view text = "SAA210014PSAA8BSAB02P";
  for (int i = 0; i < 50; ++i) {
    device.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  EXPECT_EQ(device.Supply().OutputVoltage(), 12.0);
  // Moving the supply by hand shows that the command had been taken and that time was all it
  // lacked.
  device.Supply().Advance(100ms);
  EXPECT_EQ(device.Supply().OutputVoltage(), 5.0);
}

// ---- Pseudo-terminal runners ----

// Opens a simulator's terminal the way a serial port is opened.
UniqueFd OpenPort(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of programs started later, which would otherwise hold the port open.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fd;
  termios settings{};
  tcgetattr(fd.Get(), &settings);
  // A new pseudo-terminal echoes, edits lines and translates line ends. Raw mode switches this
  // off; otherwise replies would be echoed back to the simulator as input.
  cfmakeraw(&settings);
  tcsetattr(fd.Get(), TCSANOW, &settings);
  return fd;
}

// Reads until `count` line ends arrived or five seconds passed.
std::string ReadLines(int fd, int count = 1) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::count(text.begin(), text.end(), '\n') < count && std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the loop gets back to its deadline even if nothing
    // arrives.
    if (poll(&watch, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    // Takes whatever came in, even beyond the wanted line end, so a caller that compares the whole
    // text also notices surplus bytes.
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// ASSERT leaves just this helper, which is why it returns void; the calling test goes on and fails
// at its next read.
void Send(int fd, std::string_view text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }

// Sends `text` and waits up to 5 s for the reply's first character: how long it took, if it came.
std::optional<std::chrono::nanoseconds> TimeToReply(int fd, std::string_view text) {
  // Taken before the write, so the result can be longer than the true delay but not shorter. The
  // tests check lower bounds, which a busy machine cannot break this way.
  const auto sent = std::chrono::steady_clock::now();
  Send(fd, text);
  pollfd watch{fd, POLLIN, 0};
  // The reply is only waited for, not read, so its characters are still there for the caller.
  if (poll(&watch, 1, 5000) != 1) return std::nullopt;
  return std::chrono::steady_clock::now() - sent;
}

// Waits up to five seconds for `pid` to end; its exit status, or -1.
int WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A successful call also reaps the process, so it must not be waited for twice. Death by a
    // signal is reported as 128, which keeps it apart from -1, still running after the deadline.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    poll(nullptr, 0, 10);
  }
  return -1;
}

// The process id keeps test runs that share a temporary directory apart. Within one run the name
// must differ from test to test.
std::string TempPath(const char* name) { return testing::TempDir() + name + std::to_string(getpid()); }

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(SimulatorChild, ServesItsTerminalAndEndsWhenThePortCloses) {
  const std::string logPath = TempPath("sim_child_log");
  // A log left by an earlier process with the same id must not satisfy the searches below.
  std::remove(logPath.c_str());
  std::optional<SimulatorChild> child = StartSimulatorChild(Options("log=" + logPath));
  ASSERT_TRUE(child);

  UniqueFd port = OpenPort(child->SlavePath());
  ASSERT_TRUE(port);
  // The child holds only the master side, so the tool's exclusive open works.
  EXPECT_EQ(flock(port.Get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(ioctl(port.Get(), TIOCEXCL), 0);

  Send(port.Get(), "X5A\n");
  EXPECT_EQ(ReadLines(port.Get()), "HI I2C v1.3\n");
  Send(port.Get(), "SAA8BSAB02P");
  EXPECT_EQ(ReadLines(port.Get()), "KKK0030\n");

  // Closing the port is the only signal the child gets, and it has to end by itself with status 0.
  port.Reset();
  EXPECT_EQ(WaitForExit(child->Pid()), 0);
  // WaitForExit has already reaped the process, so its pid may be reused and the handle has to
  // give it up.
  child->Detach();
  const std::string log = FileText(logPath);
  // The log escapes the line end as a backslash and an n and then breaks the line for real, so
  // both are expected.
  EXPECT_NE(log.find("X5A\\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SAA8BSAB02P"), std::string::npos) << log;
  std::remove(logPath.c_str());
}

TEST(SimulatorChild, PacedRepliesArriveWhole) {
  std::optional<SimulatorChild> child = StartSimulatorChild(Options("delay-us=50"));
  ASSERT_TRUE(child);
  UniqueFd port = OpenPort(child->SlavePath());
  ASSERT_TRUE(port);
  // Two requests in one write with no wait between them. The slow pace must neither drop
  // characters nor let the two replies mix.
  Send(port.Get(), "SAA99SAB00PX5A\n");
  EXPECT_EQ(ReadLines(port.Get(), 2), "KKK" + Hex("Quorvane") + "\nHI I2C v1.3\n");
}

TEST(SimulatorChild, BurstRepliesComeInOnePieceWhenTheirLastCharacterIsDue) {
  constexpr auto delay = 2ms;
  for (const bool burst : {false, true}) {
    SCOPED_TRACE(burst ? "burst" : "a character at a time");
    std::optional<SimulatorChild> child = StartSimulatorChild(Options(burst ? "delay-us=2000,burst" : "delay-us=2000"));
    ASSERT_TRUE(child);
    UniqueFd port = OpenPort(child->SlavePath());
    ASSERT_TRUE(port);
    const auto first = TimeToReply(port.Get(), "SAA8BSAB02P");
    ASSERT_TRUE(first);
    char buffer[64];
    // A single read takes what is there at that moment. In burst mode this must be the whole
    // reply, due after 8 x 2 = 16 ms; otherwise it may be just the first K.
    const ssize_t got = read(port.Get(), buffer, sizeof buffer);
    // A reply is never early: "KKK0030\n" is 8 characters.
    EXPECT_GE(*first, (burst ? 8 : 1) * delay);
    if (burst) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "KKK0030\n");
    } else {
      // Continues from where the single read stopped: if that gave one character, the rest
      // expected is KK0030 and the line end.
      EXPECT_EQ(ReadLines(port.Get()), std::string("KKK0030\n").substr(static_cast<std::size_t>(got)));
    }
  }
}

TEST(SimulatorChild, PacedCommandsTakeTheirLineTimeBeforeTheAdapterActs) {
  // Each character sent reaches the adapter one character time after the one
  // before it, as on a UART; the reply starts only after the whole command,
  // so its first character is due (sent + 1) character times after sending.
  constexpr auto delay = 2ms;
  std::optional<SimulatorChild> child = StartSimulatorChild(Options("delay-us=2000"));
  ASSERT_TRUE(child);
  UniqueFd port = OpenPort(child->SlavePath());
  ASSERT_TRUE(port);
  for (const std::string command : {"SAA8BSAB02P", "SAA8BSAB02PSAA20SAB01P"}) {
    SCOPED_TRACE(command);
    const auto first = TimeToReply(port.Get(), command);
    ASSERT_TRUE(first);
    // Even when two transactions are sent together, the first reply depends on the first 11
    // characters alone: (11 + 1) x 2 ms = 24 ms at the least.
    EXPECT_GE(*first, static_cast<std::int64_t>(std::string_view("SAA8BSAB02P").size() + 1) * delay);
    const std::string expected = command.size() > 11 ? "KKK0030\nKKK16\n" : "KKK0030\n";
    EXPECT_EQ(ReadLines(port.Get(), command.size() > 11 ? 2 : 1), expected);
  }
}

TEST(SimulatorChild, AnAdapterBusyOnItsBusStartsItsReplyThatMuchLater) {
  constexpr auto delay = 200us;
  constexpr auto turnaround = 20ms;
  std::optional<SimulatorChild> child = StartSimulatorChild(Options("delay-us=200,turnaround-us=20000"));
  ASSERT_TRUE(child);
  UniqueFd port = OpenPort(child->SlavePath());
  ASSERT_TRUE(port);
  const auto first = TimeToReply(port.Get(), "SAA8BSAB02P");
  ASSERT_TRUE(first);
  // Eleven characters sent, one for the reply's first character, and the bus time between them: 12
  // x 0.2 ms + 20 ms = 22.4 ms.
  EXPECT_GE(*first, 12 * delay + turnaround);
  EXPECT_EQ(ReadLines(port.Get()), "KKK0030\n");
}

TEST(SimulatorChild, EndsWithItsParent) {
  // Orphans come back to this process, so the simulator can be reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The middle process starts the simulator, passes its pid through the pipe and exits. The
  // simulator then loses its parent while this test is still there to watch it.
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    std::optional<SimulatorChild> child = StartSimulatorChild(SimOptions{});
    const pid_t pid = child ? child->Pid() : -1;
    if (child) child->Detach();
    (void)!write(pipeFds[1], &pid, sizeof pid);
    // Leaves without exit handlers or a flush of buffers copied from the test process, which would
    // print the test output twice.
    _exit(0);
  }
  close(pipeFds[1]);
  pid_t simulator = -1;
  ASSERT_EQ(read(pipeFds[0], &simulator, sizeof simulator), ssize_t(sizeof simulator));
  close(pipeFds[0]);
  EXPECT_EQ(WaitForExit(middle), 0);
  ASSERT_GT(simulator, 0);
  // How it ended does not matter, only that it did: 128 for a signal is accepted, -1 for still
  // running is not.
  EXPECT_NE(WaitForExit(simulator), -1);
  // Puts the setting back, so that later tests in this process do not inherit orphans.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(SimulatorProgram, PrintsItsTerminalAndServesItUntilKilled) {
  const std::string logPath = TempPath("sim_program_log");
  std::remove(logPath.c_str());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(PMBUS_ADAPTER_SIM_BINARY, PMBUS_ADAPTER_SIM_BINARY, "--log", logPath.c_str(), "nack-cmd=20", nullptr);
    // Reached when the program could not be started. The pipe then closes without a line, and the
    // check for an empty line reports it.
    _exit(127);
  }
  // This copy of the write end has to go; while it is open, ReadLines would not see the end of the
  // output if the program died.
  close(out[1]);
  const std::string line = ReadLines(out[0]);
  close(out[0]);
  ASSERT_FALSE(line.empty());
  const std::string path = line.substr(0, line.size() - 1);

  for (int session = 0; session < 2; ++session) {  // the port may be opened again
    UniqueFd port = OpenPort(path);
    ASSERT_TRUE(port);
    Send(port.Get(), "X5A\nSAA20SAB01P");
    EXPECT_EQ(ReadLines(port.Get(), 2), "HI I2C v1.3\nKNKFF\n");
  }
  // The simulator child above ended when its port closed. This program outlives its sessions, so
  // it has to be told to stop.
  kill(pid, SIGTERM);
  EXPECT_NE(WaitForExit(pid), -1);
  const std::string log = FileText(logPath);
  EXPECT_NE(log.find("SAA20SAB01P"), std::string::npos) << log;
  std::remove(logPath.c_str());
}

// pmbus-adapter-sim with `arguments`; its standard output is read from `out`.
pid_t StartProgram(std::vector<std::string> arguments, int& out) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // execv wants pointers to writable characters and a null at the end. The strings are this
    // function's own copies and stay alive until the program is replaced.
    std::vector<char*> argv{const_cast<char*>(PMBUS_ADAPTER_SIM_BINARY)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(PMBUS_ADAPTER_SIM_BINARY, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  // The caller owns this descriptor and closes it. If the pipe could not be made, out is left as
  // it was.
  out = pipeFds[0];
  return pid;
}

// Where the link points, after waiting up to five seconds for it to be
// `there` or gone.
std::string AwaitLink(const std::string& link, bool there) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::error_code error;
  while (std::filesystem::is_symlink(link, error) != there && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  // With the error code overload a missing link gives an empty path and no exception, so callers
  // compare with an empty string to check that the link is gone.
  return std::filesystem::read_symlink(link, error).string();
}

TEST(SimulatorProgram, UnplugsAndPlugsInAgainBehindItsLinkAndTheSupplyStaysPowered) {
  const std::string link = TempPath("sim_link");
  std::remove(link.c_str());
  int out = -1;
  const pid_t pid = StartProgram({"--link", link, "fast"}, out);
  ASSERT_GT(pid, 0);
  const std::string first = ReadLines(out);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(AwaitLink(link, true), first.substr(0, first.size() - 1));

  UniqueFd before = OpenPort(link);
  ASSERT_TRUE(before);
  Send(before.Get(), "SAA210014PSAA21SAB02P");  // VOUT_COMMAND := 5 V
  // Seven K: four for the word write and three for the read that follows it in the same text.
  EXPECT_EQ(ReadLines(before.Get()), "KKKKKKK0014\n");
  Send(before.Get(), "SAA2100");  // cut off by the unplug
  // Gives the half command time to reach the program, so that the unplug really cuts a transaction
  // in two.
  poll(nullptr, 0, 50);
  // The signal works as a toggle: the first unplugs the adapter, the next plugs it in again.
  kill(pid, SIGUSR1);
  EXPECT_EQ(AwaitLink(link, false), "");
  char byte = 0;
  EXPECT_LE(read(before.Get(), &byte, 1), 0) << "the old terminal is gone";

  // Plugged in again while the old terminal is still held: a new one.
  kill(pid, SIGUSR1);
  // The program prints a line for each new terminal. The path must differ from the first, because
  // this test still holds the old one open.
  const std::string second = ReadLines(out);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(AwaitLink(link, true), second.substr(0, second.size() - 1));
  UniqueFd after = OpenPort(link);
  ASSERT_TRUE(after);
  Send(after.Get(), "20PSAA21SAB02P");  // the rest of the cut write is no transaction
  // Had the half write survived, 20P would have completed it as 0x2000, 8 V, and added an
  // acknowledgement. Instead the 5 V set before the unplug is read back, so the supply kept its
  // power.
  EXPECT_EQ(ReadLines(after.Get()), "KKK0014\n");

  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_EQ(AwaitLink(link, false), "") << "the link is removed at the end";
  close(out);
}

TEST(SimulatorProgram, UnplugsAndPlugsInOnItsOwnAfterTheGivenTimes) {
  const std::string link = TempPath("sim_timed_link");
  std::remove(link.c_str());
  int out = -1;
  const pid_t pid = StartProgram({"--link", link, "fast,unplug-after=0.2,replug-after=0.2"}, out);
  ASSERT_GT(pid, 0);
  // The first line comes at the start and the second after the timed unplug and return, so two
  // lines prove that the whole cycle ran without a signal.
  const std::string lines = ReadLines(out, 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  const std::string second = lines.substr(lines.find('\n') + 1);
  EXPECT_EQ(AwaitLink(link, true), second.substr(0, second.size() - 1));
  UniqueFd port = OpenPort(link);
  ASSERT_TRUE(port);
  Send(port.Get(), "X5A\n");
  EXPECT_EQ(ReadLines(port.Get()), "HI I2C v1.3\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  close(out);
}

TEST(SimulatorProgram, ServesASerialDevice) {
  // A pseudo-terminal's slave side stands in for the serial device; this end
  // is the peer on the other side of the cable.
  std::optional<PseudoTerminal> cable = OpenPseudoTerminal();
  ASSERT_TRUE(cable);
  int out = -1;
  const pid_t pid = StartProgram({"--serial", cable->slavePath, "fast"}, out);
  ASSERT_GT(pid, 0);
  // Greets until the program has the device open and answers.
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Characters sent before the program has opened and set up the device may be lost, so the
    // greeting is repeated until a line comes back.
    Send(cable->master.Get(), "X5A\n");
    pollfd watch{cable->master.Get(), POLLIN, 0};
    char buffer[64];
    ssize_t got = 0;
    // poll can also return for a hang-up, with nothing to read. Asking for POLLIN and sleeping
    // otherwise keeps the loop from spinning in that state.
    if (poll(&watch, 1, 50) == 1 && (watch.revents & POLLIN) != 0 &&
        (got = read(cable->master.Get(), buffer, sizeof buffer)) > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
    } else {
      poll(nullptr, 0, 20);
    }
  }
  // Several greetings may have been answered by now, so only the text up to the first line end is
  // compared.
  EXPECT_EQ(reply.substr(0, reply.find('\n') + 1), "HI I2C v1.3\n");
  for (pollfd watch{cable->master.Get(), POLLIN, 0}; poll(&watch, 1, 100) == 1;) {
    char late[64];  // the answers to greetings sent while the first was on its way
    if (read(cable->master.Get(), late, sizeof late) <= 0) break;
  }
  Send(cable->master.Get(), "SAA8BSAB02P");
  EXPECT_EQ(ReadLines(cable->master.Get()), "KKK0030\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  close(out);
}

TEST(SimulatorProgram, RefusesUnknownOptions) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Sends the expected complaint to /dev/null, so that it does not appear in the test output.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(PMBUS_ADAPTER_SIM_BINARY, PMBUS_ADAPTER_SIM_BINARY, "bogus", nullptr);
    _exit(127);
  }
  // Status 2 is the program's answer to bad options. It differs from 127, which would mean that it
  // could not be started.
  EXPECT_EQ(WaitForExit(pid), 2);
}

TEST(SimulatorPorts, SimNamesOpenASimulatorsTerminal) {
  // The resolvers are shared by the whole process, so they are cleared before and after; a
  // resolver from another test could otherwise answer for these names.
  ClearPortResolvers();
  RegisterSimulatorPorts();
  EXPECT_FALSE(ResolvePortName("COM1"));
  // A name that merely begins with sim is not claimed; it has to be sim itself or sim: with
  // options.
  EXPECT_FALSE(ResolvePortName("simulator"));

  const std::optional<PortTarget> bad = ResolvePortName("sim:bogus");
  // A bad option still yields a target, one with an error and no path. An empty result would mean
  // that the name belongs to no resolver.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->error, SimBadOptionsError);
  EXPECT_TRUE(bad->path.empty());

  for (const auto& [name, reply] : {std::pair{"sim", "KKK16\n"}, std::pair{"sim:nack-cmd=20", "KNKFF\n"}}) {
    const std::optional<PortTarget> target = ResolvePortName(name);
    ASSERT_TRUE(target) << name;
    EXPECT_EQ(target->error, 0u);
    // The target is a path to open like a serial port, not a ready device object, so the next
    // lines can use OpenPort.
    EXPECT_FALSE(target->device);
    UniqueFd port = OpenPort(target->path);
    ASSERT_TRUE(port) << target->path;
    Send(port.Get(), "X5A\nSAA20SAB01P");
    EXPECT_EQ(ReadLines(port.Get(), 2), std::string("HI I2C v1.3\n") + reply);
  }
  ClearPortResolvers();
}

TEST(SimulatorPorts, TheSerialPortReachesTheSimulatorByName) {
  ClearPortResolvers();
  RegisterSimulatorPorts();
  for (const auto& [name, reply] : {std::pair{"sim", "KKK0030\n"}, std::pair{"sim:nodevice", "NNNFFFF\n"}}) {
    SCOPED_TRACE(name);
    CSerial port;
    ASSERT_EQ(port.Open(name), 0);
    ASSERT_EQ(port.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
    ASSERT_EQ(port.SetReadMode(CSerial::ReadNonBlocking), 0);
    std::string received;
    // Writes the text and reads until length characters came or five seconds passed. It never asks
    // for more than is missing, so a reply that is too long spills into the next exchange and
    // shows up in the final comparison.
    auto exchange = [&](const char* text, std::size_t length) {
      EXPECT_EQ(port.WriteString(text), 0);
      std::string got;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (got.size() < length && std::chrono::steady_clock::now() < deadline) {
        char buffer[64];
        DWORD count = 0;
        // ASSERT leaves the lambda alone; the text received so far is then not added and the
        // comparison after the exchanges fails too.
        ASSERT_EQ(
            port.Read(buffer, static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, length - got.size())), &count),
            0);
        got.append(buffer, count);
        // Reads do not block here, so a pause of a millisecond keeps the loop from using a whole
        // processor.
        if (count == 0) poll(nullptr, 0, 1);
      }
      received += got;
    };
    // A bare line end is not answered, hence the length 0. The others are counted with their line
    // end: NFF is 4, the greeting 12 and a word read 8.
    exchange("\n", 0);
    exchange("S1901P", 4);
    exchange("X5A\n", 12);
    exchange("SAA8BSAB02P", 8);
    EXPECT_EQ(received, std::string("NFF\nHI I2C v1.3\n") + reply);
    EXPECT_EQ(port.Close(), 0);
  }
  ClearPortResolvers();
}

TEST(EscapeForLog, KeepsTextReadableAndEscapesTheRest) {
  // Covers the kinds of byte in one text: plain letters, a backslash, a line end, a control
  // character and a byte above 0x7F.
  const std::string bytes = std::string("SAA\\P\n") + '\x1b' + '\xff';
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The backslash is doubled, so that an escape in the log cannot be confused with one that was
  // received. The line end appears as an escape and also breaks the line, and the rest become two
  // upper-case hex digits.
  EXPECT_EQ(EscapeForLog(std::span(data, bytes.size())), "SAA\\\\P\\n\n\\x1B\\xFF");
}

}  // namespace
