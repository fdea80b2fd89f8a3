// The kernel I2C bus under the adapter's protocol engine, against a fake
// kernel: which ioctl each transaction becomes on an I2C controller and on an
// SMBus-only one, and how each kernel failure shows in the reply.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "adapter/AdapterEngine.h"
#include "adapter/I2cBus.h"
#include "adapter/I2cKernel.h"
#include "sim/I2cAdapterDevice.h"

namespace {

// Prints only the low byte, as two uppercase digits, so callers can pass a wider value: for the
// word 0x3000, Hex(word >> 8) gives 30 and Hex(word) gives 00.
std::string Hex(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Stands in for /dev/i2c-N: records every call in a short form, fails the
// calls it is told to with an errno, and answers reads with `answer` (a
// block's count first).
class FakeKernel : public I2cKernel {
 public:
  // The mask handed to the bus decides which way it sends: the Aspeed cases below expect Transfer
  // calls, the Stub and FullSmbus ones SetAddress and Smbus calls.
  unsigned long functions = 0;
  // The error fields are errno values returned as they are, with 0 for success. They stay set
  // until the test changes them, so one setting fails each later call of that kind.
  int functionsError = 0;
  int slaveError = 0;
  int transferError = 0;
  int smbusError = 0;
  // Never used up: each call reads it again from the front, so one byte here answers any number of
  // single-byte reads.
  std::vector<std::uint8_t> answer;
  std::vector<std::string> calls;

  // Fills in the mask even when it also returns an error, and leaves no entry in `calls`, so the
  // expected lists say nothing about when or how often the bus asks.
  int Functions(unsigned long& out) override {
    out = functions;
    return functionsError;
  }
  int SetAddress(std::uint16_t address) override {
    // Recorded before the error is returned, so a refused address still shows in `calls`.
    calls.push_back("slave " + Hex(address));
    return slaveError;
  }
  // Writes one entry for the whole message list, because one ioctl carries it: a command write
  // followed by a two-byte read becomes "rdwr W58[8B] R58[2]". `next` runs on across the messages,
  // so a second read would continue in `answer` where the first stopped.
  int Transfer(std::span<i2c_msg> messages) override {
    std::string call = "rdwr";
    std::size_t next = 0;
    for (i2c_msg& message : messages) {
      call += ' ';
      // Has to be tested before the plain read: i2c-dev accepts I2C_M_RECV_LEN only together with
      // I2C_M_RD, so a block read would match the next branch too and be logged as R with its
      // buffer length.
      if ((message.flags & I2C_M_RECV_LEN) != 0) {
        // i2c-dev's rule: buf[0] is what the message reads besides the
        // counted bytes (the count, and a PEC after them), with room for
        // the longest block.
        const unsigned besides = message.buf[0];
        // Shows only what is read beyond the count: 1 in buf[0] gives "B58", 2 (count and PEC)
        // gives "B58+1". The value has to be fetched before the answer is copied in, since the
        // device's count lands in the same buf[0].
        call += "B" + Hex(message.addr) + (besides > 1 ? "+" + std::to_string(besides - 1) : "");
        // For a block with PEC, besides is 2, so the buffer needs at least 2 + 32 = 34 bytes. A
        // message that breaks the rule does not fail the call; the EINVAL mark makes the recorded
        // text differ from the expected one, and the test fails there.
        if (besides < 1 || message.len < besides + I2C_SMBUS_BLOCK_MAX) call += " EINVAL";
        // A failed transfer leaves the buffer as the bus passed it in. The same holds for the
        // bytes past the end of a short `answer`: with {33} only the count is written.
        if (transferError == 0) {
          for (std::size_t i = 0; i < message.len && next < answer.size(); ++i) message.buf[i] = answer[next++];
        }
      } else if ((message.flags & I2C_M_RD) != 0) {
        // The length is in decimal, unlike the address and the data bytes, which are in hex.
        call += "R" + Hex(message.addr) + "[" + std::to_string(message.len) + "]";
        if (transferError == 0) {
          for (std::size_t i = 0; i < message.len && next < answer.size(); ++i) message.buf[i] = answer[next++];
        }
      } else {
        call += "W" + Hex(message.addr) + "[";
        for (std::size_t i = 0; i < message.len; ++i) call += (i ? " " : "") + Hex(message.buf[i]);
        call += "]";
      }
    }
    // Recorded whatever the outcome, so the failure cases can also check which transfer was tried.
    calls.push_back(call);
    return transferError;
  }
  int Smbus(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) override {
    // Indexed by the kernel's I2C_SMBUS_* size codes, 0 for quick up to 8 for an I2C block, so the
    // order must not change. The dash holds the place of code 6, which this fake gives no name.
    static constexpr const char* Sizes[] = {"quick", "byte", "byte_data",       "word_data", "proc_call",
                                            "block", "-",    "block_proc_call", "i2c_block"};
    std::string call = std::string("smbus ") + (readWrite == I2C_SMBUS_READ ? "read " : "write ") +
                       (size < std::size(Sizes) ? Sizes[size] : "?") + " " + Hex(command);
    // Quick and byte writes have no payload in the data union: a sent byte travels in `command`,
    // so "SB003P" is logged as "smbus write byte 03 no-data".
    const bool writesData = readWrite == I2C_SMBUS_WRITE && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_BYTE;
    if (data == nullptr) {
      // A null pointer is made visible in the log, and it also keeps the branches below from
      // reading through it.
      call += " no-data";
    } else if (writesData && (size == I2C_SMBUS_BYTE_DATA)) {
      call += " " + Hex(data->byte);
    } else if (writesData && (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL)) {
      // High byte first, as the number is read, while the wire order is low byte first: the
      // written bytes 00 30 form the word 0x3000 and appear as "3000".
      call += " " + Hex(data->word >> 8) + Hex(data->word);
    } else if (writesData || size == I2C_SMBUS_I2C_BLOCK_DATA) {
      call += " [";
      // A write shows the count and the bytes it covers, so a count of 3 prints four values. An
      // I2C block read has only its count filled in at this point, the length asked for, hence
      // "[04]".
      const std::size_t length = writesData ? data->block[0] + 1u : 1u;
      for (std::size_t i = 0; i < length; ++i) call += (i ? " " : "") + Hex(data->block[i]);
      call += "]";
    }
    calls.push_back(call);
    // On an error the union is left untouched, so nothing from `answer` can reach the reply of a
    // failed call.
    if (smbusError != 0 || data == nullptr) return smbusError;
    if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA) {
      data->byte = answer.empty() ? 0 : answer[0];
    } else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) {
      // The first byte from the device is the low one, as SMBus sends words: {0x00, 0x30} becomes
      // 0x3000, and the bus has to turn it back into "0030" for the reply.
      data->word =
          static_cast<std::uint16_t>((answer.size() > 0 ? answer[0] : 0) | (answer.size() > 1 ? answer[1] : 0) << 8);
    } else if (size == I2C_SMBUS_I2C_BLOCK_DATA && readWrite == I2C_SMBUS_READ) {
      // Here block[0] is the length the bus asked for and `answer` holds data alone, so the bytes
      // go in from block[1] and stop at that length.
      for (std::size_t i = 0; i < data->block[0] && i < answer.size(); ++i) data->block[i + 1] = answer[i];
    } else if (size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_BLOCK_PROC_CALL) {
      // For SMBus blocks the device sends the count, so `answer` starts with it and is copied from
      // block[0] on. The bound is the size of the union's array, not the count, which lets a case
      // supply a count that does not match its data.
      for (std::size_t i = 0; i < answer.size() && i < sizeof data->block; ++i) data->block[i] = answer[i];
    }
    return 0;
  }
};

// The functionality the QEMU rigs report (tests/qemu/FINDINGS.md), and an
// SMBus controller with every call, as a PC's SMBus host has.
constexpr unsigned long Aspeed = 0x0fff0009;
// The I2C_FUNC_I2C bit is clear in this mask, so raw transfers are not on offer and the cases
// using it expect SMBus calls or none.
constexpr unsigned long Stub = 0x0c7f0000;
// The added block functions change how the same input goes out. "SB09E03414243P" is an I2C block
// of four bytes, 04 03 41 42 43, on Stub, but an SMBus block of three, 03 41 42 43, here.
constexpr unsigned long FullSmbus =
    Stub | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_BLOCK_PROC_CALL;

// The rows below fill this in by position, so a new or moved member shifts the meaning of the
// values after it. The three errors in particular are plain ints that would swap without a compile
// error.
struct KernelCase {
  const char* name;
  unsigned long functions;
  // Hex bytes between S (start) and P (stop). In "SB08BSB102P", B0 is address 0x58 shifted left
  // with the write bit, 8B the command, B1 the same address for reading, and 02 the number of
  // bytes to read; 00 there asks for a block whose length the device gives.
  std::string input;                 // what the tool sends
  std::vector<std::uint8_t> answer;  // what the device sends
  int slaveError, transferError, smbusError;
  // One mark for each address or written byte, K for acknowledged, N for not and ! for failed,
  // then two characters for each byte read. A reply to a read ends in a newline; a completed write
  // has none.
  std::string reply;
  // Compared whole and in order, so an empty list asserts that neither an address nor a transfer
  // reached the kernel.
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument lookup and names the case in a failure message; without it the
// struct would be printed as raw bytes.
void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.name; }

// The instantiations put their prefix before the suite name, as in I2cTransfers/KernelBus, so the
// plain TEST(KernelBus, ...) cases further down form a separate suite without this fixture.
class KernelBus : public testing::TestWithParam<KernelCase> {};

TEST_P(KernelBus, MakesTheCallOfTheShapeAndAnswersWhatTheKernelSaid) {
  const KernelCase& c = GetParam();
  FakeKernel kernel;
  // The fake is set up before the bus is built on it, so the result does not depend on when the
  // bus asks for the functions.
  kernel.functions = c.functions;
  kernel.answer = c.answer;
  kernel.slaveError = c.slaveError;
  kernel.transferError = c.transferError;
  kernel.smbusError = c.smbusError;
  I2cBus bus(kernel);
  AdapterEngine engine(bus);
  engine.Receive(c.input);
  EXPECT_EQ(engine.TakeOutput(), c.reply);
  EXPECT_EQ(kernel.calls, c.calls);
}

// Stands for the data of a block read that failed before its length was known: the reply then has
// 255 places, the most a one-byte count can announce. FF255 is the same for a device that did not
// acknowledge. A bad count (EPROTO, or 33) gets the short "KK!!!!!" instead.
const std::string Failed255 = Repeat("!!", 255);
const std::string FF255 = Repeat("FF", 255);
using Calls = std::vector<std::string>;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    I2cTransfers, KernelBus,
    testing::Values(
        KernelCase{"WordRead", Aspeed, "SB08BSB102P", {0x00, 0x30}, 0, 0, 0, "KKK0030\n", Calls{"rdwr W58[8B] R58[2]"}},
        KernelCase{"ByteRead", Aspeed, "SB020SB101P", {0x16}, 0, 0, 0, "KKK16\n", Calls{"rdwr W58[20] R58[1]"}},
        KernelCase{"BlockRead", Aspeed, "SB099SB100P", {3, 'A', 'D', 'I'}, 0, 0, 0, "KKK414449\n", Calls{"rdwr W58[99] B58"}},
        KernelCase{"EmptyBlock", Aspeed, "SB0F5SB100P", {0}, 0, 0, 0, "KKK\n", Calls{"rdwr W58[F5] B58"}},
        KernelCase{"WordWrite", Aspeed, "SB0210030P", {}, 0, 0, 0, "KKKK", Calls{"rdwr W58[21 00 30]"}},
        KernelCase{"ProcessCall", Aspeed, "SB01A0121SB102P", {0x01, 0xE0}, 0, 0, 0, "KKKKK01E0\n", Calls{"rdwr W58[1A 01 21] R58[2]"}},
        KernelCase{"AlertResponse", Aspeed, "S1901P", {0xB0}, 0, 0, 0, "KB0\n", Calls{"rdwr R0C[1]"}},
        KernelCase{"BlockProcessCall", Aspeed, "SB01A018BSB100P", {1, 0xA0}, 0, 0, 0, "KKKKKA0\n", Calls{"rdwr W58[1A 01 8B] B58"}},
        KernelCase{"RefusedBlockProcessCall", Aspeed, "SB01A018BSB100P", {}, 0, EIO, 0, "KNNNK" + FF255 + "\n", Calls{"rdwr W58[1A 01 8B] B58"}},
        KernelCase{"AbsentENXIO", Aspeed, "SB08BSB102P", {}, 0, ENXIO, 0, "NNNFFFF\n", Calls{"rdwr W58[8B] R58[2]"}},
        KernelCase{"AbsentEREMOTEIO", Aspeed, "SB0210030P", {}, 0, EREMOTEIO, 0, "NNNN", Calls{"rdwr W58[21 00 30]"}},
        KernelCase{"AbsentBlockRead", Aspeed, "SB099SB100P", {}, 0, ENXIO, 0, "NNN" + FF255 + "\n", Calls{"rdwr W58[99] B58"}},
        KernelCase{"RefusedByteEIO", Aspeed, "SB0210030P", {}, 0, EIO, 0, "KNNN", Calls{"rdwr W58[21 00 30]"}},
        KernelCase{"RefusedCommandRead", Aspeed, "SB08BSB102P", {}, 0, EIO, 0, "KNKFFFF\n", Calls{"rdwr W58[8B] R58[2]"}},
        KernelCase{"RefusedCommandBlockRead", Aspeed, "SB099SB100P", {}, 0, EIO, 0, "KNK" + FF255 + "\n", Calls{"rdwr W58[99] B58"}},
        KernelCase{"BadBlockCountEPROTO", Aspeed, "SB099SB100P", {}, 0, EPROTO, 0, "KK!!!!!\n", Calls{"rdwr W58[99] B58"}},
        KernelCase{"PecErrorEBADMSG", Aspeed, "SB08BSB102P", {}, 0, EBADMSG, 0, "KK!!!!!\n", Calls{"rdwr W58[8B] R58[2]"}},
        KernelCase{"BlockCountAbove32", Aspeed, "SB099SB100P", {33}, 0, 0, 0, "KK!!!!!\n", Calls{"rdwr W58[99] B58"}},
        KernelCase{"TimeOut", Aspeed, "SB08BSB102P", {}, 0, ETIMEDOUT, 0, "!!!!!!!\n", Calls{"rdwr W58[8B] R58[2]"}},
        KernelCase{"NotSupported", Aspeed, "SB0210030P", {}, 0, EOPNOTSUPP, 0, "!!!!", Calls{"rdwr W58[21 00 30]"}},
        KernelCase{"NoBlockReadFunction", I2C_FUNC_I2C, "SB099SB100P", {}, 0, 0, 0, "!!!" + Failed255 + "\n", Calls{}},
        KernelCase{"BrokenOffBeforeTheStop", Aspeed, "SB08BSB102X5A", {}, 0, 0, 0, "!!!!!!!\nHI I2C v1.3\n", Calls{}},
        KernelCase{"BrokenWriteIsNotSent", Aspeed, "SB02100Q", {}, 0, 0, 0, "!!!!!\n", Calls{}},
        KernelCase{"NoAlertLine", Aspeed, "Q", {}, 0, 0, 0, "!!\n", Calls{}}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// These calls carry one address, set beforehand, which is why a read at B3 (0x59) after a write to
// B0 (0x58) fails with nothing sent. A refused address ends the case at "slave 58", with no smbus
// entry after it. ENODEV and ENXIO answer N from the address on, while EIO on a write gives K for
// the address and N for the rest.
INSTANTIATE_TEST_SUITE_P(
    SmbusCalls, KernelBus,
    testing::Values(
        KernelCase{"ByteRead", Stub, "SB020SB101P", {0x16}, 0, 0, 0, "KKK16\n", Calls{"slave 58", "smbus read byte_data 20"}},
        KernelCase{"WordRead", Stub, "SB08BSB102P", {0x00, 0x30}, 0, 0, 0, "KKK0030\n", Calls{"slave 58", "smbus read word_data 8B"}},
        KernelCase{"I2cBlockRead", Stub, "SB099SB104P", {1, 2, 3, 4}, 0, 0, 0, "KKK01020304\n", Calls{"slave 58", "smbus read i2c_block 99 [04]"}},
        KernelCase{"ByteWrite", Stub, "SB00180P", {}, 0, 0, 0, "KKK", Calls{"slave 58", "smbus write byte_data 01 80"}},
        KernelCase{"WordWrite", Stub, "SB0210030P", {}, 0, 0, 0, "KKKK", Calls{"slave 58", "smbus write word_data 21 3000"}},
        KernelCase{"SendByte", Stub, "SB003P", {}, 0, 0, 0, "KK", Calls{"slave 58", "smbus write byte 03 no-data"}},
        KernelCase{"QuickWrite", Stub, "SB0P", {}, 0, 0, 0, "K", Calls{"slave 58", "smbus write quick 00 no-data"}},
        KernelCase{"ReceiveByte", Stub, "S1901P", {0xB0}, 0, 0, 0, "KB0\n", Calls{"slave 0C", "smbus read byte 00"}},
        KernelCase{"BlockWriteAsI2cBlock", Stub, "SB09E03414243P", {}, 0, 0, 0, "KKKKKK", Calls{"slave 58", "smbus write i2c_block 9E [04 03 41 42 43]"}},
        KernelCase{"BlockWrite", FullSmbus, "SB09E03414243P", {}, 0, 0, 0, "KKKKKK", Calls{"slave 58", "smbus write block 9E [03 41 42 43]"}},
        KernelCase{"BlockRead", FullSmbus, "SB099SB100P", {3, 'A', 'D', 'I'}, 0, 0, 0, "KKK414449\n", Calls{"slave 58", "smbus read block 99"}},
        KernelCase{"ProcessCall", FullSmbus, "SB01A0121SB102P", {0x01, 0xE0}, 0, 0, 0, "KKKKK01E0\n", Calls{"slave 58", "smbus write proc_call 1A 2101"}},
        KernelCase{"BlockProcessCall", FullSmbus, "SB01A0121SB100P", {1, 0xE0}, 0, 0, 0, "KKKKKE0\n", Calls{"slave 58", "smbus write block_proc_call 1A [01 21]"}},
        KernelCase{"NoBlockReadOnTheStub", Stub, "SB099SB100P", {}, 0, 0, 0, "!!!" + Failed255 + "\n", Calls{}},
        KernelCase{"NoProcessCallOnTheStub", Stub, "SB01A0121SB102P", {}, 0, 0, 0, "!!!!!!!!!\n", Calls{}},
        KernelCase{"NoCallOfThisShape", FullSmbus, "SB08BSB102SB102P", {}, 0, 0, 0, "!!!!!!!!!!!!\n", Calls{}},
        KernelCase{"ReadAtAnotherAddress", FullSmbus, "SB08BSB302P", {}, 0, 0, 0, "!!!!!!!\n", Calls{}},
        KernelCase{"AbsentENODEV", Stub, "SB08BSB102P", {}, 0, 0, ENODEV, "NNNFFFF\n", Calls{"slave 58", "smbus read word_data 8B"}},
        KernelCase{"AbsentENXIO", FullSmbus, "SB099SB100P", {}, 0, 0, ENXIO, "NNN" + FF255 + "\n", Calls{"slave 58", "smbus read block 99"}},
        KernelCase{"RefusedEIO", Stub, "SB0210030P", {}, 0, 0, EIO, "KNNN", Calls{"slave 58", "smbus write word_data 21 3000"}},
        KernelCase{"BadBlockCount", FullSmbus, "SB099SB100P", {}, 0, 0, EPROTO, "KK!!!!!\n", Calls{"slave 58", "smbus read block 99"}},
        KernelCase{"DriverOwnsTheAddress", Stub, "SB08BSB102P", {}, EBUSY, 0, 0, "!!!!!!!\n", Calls{"slave 58"}}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// PEC passes through: the tool computes and checks it; the bus reads and
// writes it as one more byte (B0 is the device 0x58; 6B is the PEC of B0 8B
// B1 00 30, 6F of B0 99 B1 03 'A' 'D' 'I', E3 of B0 20 B1 16).
INSTANTIATE_TEST_SUITE_P(
    Pec, KernelBus,
    testing::Values(
        KernelCase{"WordReadI2c", Aspeed, "SB08BSB103P", {0x00, 0x30, 0x6B}, 0, 0, 0, "KKK00306B\n", Calls{"rdwr W58[8B] R58[3]"}},
        KernelCase{"BlockReadI2c", Aspeed, "SB099SB10001P", {3, 'A', 'D', 'I', 0x6F}, 0, 0, 0, "KKK4144496F\n", Calls{"rdwr W58[99] B58+1"}},
        KernelCase{"WordWriteI2c", Aspeed, "SB021003020P", {}, 0, 0, 0, "KKKKK", Calls{"rdwr W58[21 00 30 20]"}},
        KernelCase{"AbsentBlockReadI2c", Aspeed, "SB099SB10001P", {}, 0, ENXIO, 0, "NNN" + FF255 + "FF\n", Calls{"rdwr W58[99] B58+1"}},
        KernelCase{"ByteReadAsWordCall", Stub, "SB020SB102P", {0x16, 0xE3}, 0, 0, 0, "KKK16E3\n", Calls{"slave 58", "smbus read word_data 20"}},
        KernelCase{"WordReadAsI2cBlock", Stub, "SB08BSB103P", {0x00, 0x30, 0x6B}, 0, 0, 0, "KKK00306B\n", Calls{"slave 58", "smbus read i2c_block 8B [03]"}},
        KernelCase{"ByteWriteAsWordCall", Stub, "SB0018076P", {}, 0, 0, 0, "KKKK", Calls{"slave 58", "smbus write word_data 01 7680"}},
        KernelCase{"SendByteAsByteCall", Stub, "SB00346P", {}, 0, 0, 0, "KKK", Calls{"slave 58", "smbus write byte_data 03 46"}},
        KernelCase{"BlockProcessCallI2c", Aspeed, "SB030028B01SB10001P", {5, 0x40, 0x06, 0x10, 0x27, 0xFF, 0x5A}, 0, 0, 0, "KKKKKK40061027FF5A\n", Calls{"rdwr W58[30 02 8B 01] B58+1"}},
        KernelCase{"NoBlockProcessCallWithPecOnSmbus", FullSmbus, "SB01A018BSB10001P", {}, 0, 0, 0, "!!!!!" + Failed255 + "!!\n", Calls{}},
        KernelCase{"NothingButThePecAfterABlock", Aspeed, "SB099SB10002P", {}, 0, 0, 0, "!!!" + Failed255 + "!!!!\n", Calls{}},
        KernelCase{"NoBlockReadWithPecOnSmbus", FullSmbus, "SB099SB10001P", {}, 0, 0, 0, "!!!" + Failed255 + "!!\n", Calls{}}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(KernelBus, SetsTheAddressOnlyWhenItChanges) {
  FakeKernel kernel;
  kernel.functions = Stub;
  // This single byte serves all the reads in the test, since the fake starts over at each call.
  kernel.answer = {0x16};
  I2cBus bus(kernel);
  AdapterEngine engine(bus);
  // Two reads at 0x58 and one at 0x55 (AA and AB are its write and read bytes). The second read
  // must follow the first without another "slave 58".
  engine.Receive("SB020SB101PSB020SB101PSAA20SAB01P");
  EXPECT_EQ(engine.TakeOutput(), "KKK16\nKKK16\nKKK16\n");
  EXPECT_EQ(kernel.calls, (Calls{"slave 58", "smbus read byte_data 20", "smbus read byte_data 20", "slave 55",
                                 "smbus read byte_data 20"}));

  // A refused I2C_SLAVE is asked again next time.
  kernel.calls.clear();
  // The address last accepted is 0x55, so the next command for 0x58 has to set it again and meets
  // this error.
  kernel.slaveError = EBUSY;
  engine.Receive("SB020SB101P");
  kernel.slaveError = 0;
  engine.Receive("SB020SB101P");
  EXPECT_EQ(engine.TakeOutput(), "!!!!!\nKKK16\n");
  // Two "slave 58" entries show that the refused address was not remembered. Had it been, the
  // second command would have skipped the call and read from 0x55, still selected in the kernel.
  EXPECT_EQ(kernel.calls, (Calls{"slave 58", "slave 58", "smbus read byte_data 20"}));
  // Checked after a command that succeeded, so the text of the last failure must outlast later
  // successes.
  EXPECT_NE(bus.LastError().find("kernel driver"), std::string::npos) << bus.LastError();
}

TEST(KernelBus, WithoutItsFunctionsNothingGoesOut) {
  FakeKernel kernel;
  kernel.functions = Aspeed;
  // The fake still hands out the full Aspeed mask with this error, so the test passes only if the
  // bus goes by the error and not by the mask.
  kernel.functionsError = ENOTTY;
  I2cBus bus(kernel);
  AdapterEngine engine(bus);
  engine.Receive("SB08BSB102PSB0210030P");
  EXPECT_EQ(engine.TakeOutput(), "!!!!!!!\n!!!!");
  EXPECT_TRUE(kernel.calls.empty());
}

TEST(KernelBus, AnOverlongTransactionFailsWithoutGoingOut) {
  FakeKernel kernel;
  kernel.functions = Aspeed;
  I2cBus bus(kernel);
  AdapterEngine engine(bus);
  // The address, 600 data bytes and the read address make 602 marks, and the four bytes to be read
  // make eight more.
  engine.Receive("SB0" + Repeat("00", 600) + "SB104P");
  EXPECT_EQ(engine.TakeOutput(), Repeat("!", 602) + "!!!!!!!!\n");
  // A normal command afterwards shows that the overlong one left nothing behind in the engine. The
  // FF is not from the fake, whose `answer` is empty: it leaves the read buffer as it got it.
  engine.Receive("SB020SB101P");
  EXPECT_EQ(engine.TakeOutput(), "KKKFF\n");
  EXPECT_EQ(kernel.calls, Calls{"rdwr W58[20] R58[1]"});
}

TEST(I2cDevicePath, TakesADeviceOrABusNumber) {
  EXPECT_EQ(I2cDevicePath("i2c:/dev/i2c-3"), "/dev/i2c-3");
  // A bare number is taken as the bus number and completed to its device node, while a path after
  // the prefix is passed on as it stands.
  EXPECT_EQ(I2cDevicePath("i2c:12"), "/dev/i2c-12");
  EXPECT_EQ(I2cDevicePath("i2c:"), "");
  EXPECT_EQ(I2cDevicePath("i2c:3x"), "");
  EXPECT_EQ(I2cDevicePath("sim"), "");
  EXPECT_EQ(I2cDevicePath("/dev/i2c-3"), "");
}

TEST(OpenI2cDevice, SaysWhyItCannotOpen) {
  int error = 0;
  std::string message;
  EXPECT_FALSE(OpenI2cDevice("/nonexistent/i2c-9", error, message));
  EXPECT_EQ(error, ENOENT);
  // The message is the path followed by the system's text for the errno, so it can be shown to a
  // user as it is.
  EXPECT_EQ(message, "/nonexistent/i2c-9: No such file or directory");
  // Not an I2C device: I2C_FUNCS fails.
  EXPECT_FALSE(OpenI2cDevice("/dev/null", error, message));
  // /dev/null exists and can be opened, so this failure comes from the later step of asking for
  // the functions. Which errno that gives is left open.
  EXPECT_NE(error, 0);
  EXPECT_NE(message.find("not an I2C device"), std::string::npos) << message;
}

// Where there are no pseudo-terminals an "i2c:" port is the engine in this
// process: the transfer is made as the command is written, and the reply is
// there to read at once, in pieces as the port reads it.
TEST(I2cAdapterDevice, MakesTheTransferAsTheCommandIsWrittenAndHasTheReplyAtOnce) {
  auto owned = std::make_unique<FakeKernel>();
  // Taken before the pointer is moved into the device. Moving a unique_ptr leaves the object where
  // it is, so the reference stays good for as long as the device keeps the kernel.
  FakeKernel& kernel = *owned;
  kernel.functions = Aspeed;
  kernel.answer = {0x00, 0x30};
  I2cAdapterDevice device(std::move(owned), SimOptions{});
  const std::string command = "SB08BSB102P";
  device.Write(std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size()));
  // Checked before the first Read, which shows that Write itself made the transfer.
  EXPECT_EQ(kernel.calls, Calls{"rdwr W58[8B] R58[2]"});
  // Smaller than the eight characters of the reply, so at least two reads are needed to fetch it.
  std::array<std::uint8_t, 5> piece{};
  std::string reply;
  // Only the first `got` bytes are appended, because a short last read leaves bytes of the
  // previous piece in the rest of the array. A read of 0 ends the loop.
  for (std::size_t got = 0; (got = device.Read(piece)) > 0;) reply.append(piece.begin(), piece.begin() + got);
  EXPECT_EQ(reply, "KKK0030\n");
  EXPECT_EQ(device.Read(piece), 0u) << "nothing more until the next command";
}

}  // namespace
