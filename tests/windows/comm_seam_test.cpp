// The seam below CSerial on Windows (platform/windows/Comm.h): the system's
// comm calls, wrapped so that a name a resolver claims opens an in-process
// device, and everything else reaches the system unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/windows/HostWait.h"
#include "platform/windows/PortWatch.h"
#include "serial/Serial.h"
#include "sim/SimPorts.h"

namespace {

// A device that keeps what is written and gives out its pending bytes: all
// at once, or when dribbling one byte a look with an empty look after each.
// It counts the looks that found nothing.
class TestDevice : public CommDevice {
 public:
  // Writes add up over the device's life, so a test compares everything sent since SetUp made the
  // device.
  void Write(std::span<const std::uint8_t> bytes) override { written.append(bytes.begin(), bytes.end()); }
  // A look is empty while readsBeforeData counts down, when nothing is pending, or when dribbling
  // just after a byte. With "KKNK" dribbling on a new device the looks give K, nothing, K,
  // nothing, N, nothing, K: three empty looks for four bytes.
  std::size_t Read(std::span<std::uint8_t> out) override {
    if (readsBeforeData > 0 || pending.empty() || (dribble && dry)) {
      // Held at zero, since looks that are empty for another reason come through here too.
      readsBeforeData = std::max(readsBeforeData - 1, 0);
      ++emptyReads;
      // Ends the pause, so the next dribbling look can give a byte.
      dry = false;
      return 0;
    }
    const std::size_t n = std::min(out.size(), dribble ? std::size_t{1} : pending.size());
    std::copy_n(pending.begin(), n, out.begin());
    pending.erase(0, n);
    dry = true;
    return n;
  }

  std::string pending;
  std::string written;
  bool dribble = false;
  int readsBeforeData = 0;  // looks that find nothing before the pending bytes show
  int emptyReads = 0;

 private:
  // Set when the last look gave bytes. It is kept up without dribbling too, so a test that then
  // turns dribble on may see an empty look first.
  bool dry = false;
};

constexpr const char* DeviceName = "seam-test-device";
// A name the resolver claims but answers with an error in place of a device.
constexpr const char* RefusedName = "seam-test-refused";

// The device is shared because the resolver hands it to the port while the test goes on filling
// and inspecting the same object.
struct Resolved {
  std::shared_ptr<TestDevice> device = std::make_shared<TestDevice>();
  int asked = 0;  // how often the resolver claimed a name
};

// The resolver captures nothing and reaches the device through this one object, which SetUp
// replaces before each test.
Resolved& Current() {
  static Resolved resolved;
  return resolved;
}

// Gives each test a new device and a single resolver that knows two names. Handles opened through
// Open are closed at the end even when an assertion cuts the test short.
class CommSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    Current() = Resolved{};
    ClearPortResolvers();
    // The resolver has three answers: a target with a device, a target with an error, which fails
    // the open, and nullopt, which leaves the name to the system.
    RegisterPortResolver([](std::string_view name) -> std::optional<PortTarget> {
      PortTarget target;
      if (name == DeviceName) {
        ++Current().asked;
        target.device = Current().device;
        return target;
      }
      if (name == RefusedName) {
        target.error = ERROR_INVALID_PARAMETER;
        return target;
      }
      return std::nullopt;
    });
  }
  // A handle left open would keep its port open into the next test, where AnyPortOpen is expected
  // to be false at the start.
  void TearDown() override {
    for (HANDLE handle : opened) CloseHandle(handle);
    ClearPortResolvers();
  }

  // Asks for an existing port with no sharing, as Windows requires for serial ports. After a
  // failed open nothing else is called, so the caller can read GetLastError straight away.
  HANDLE Open(const char* name, DWORD flags = 0) {
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) opened.push_back(handle);
    return handle;
  }
  void Close(HANDLE handle) {
    // Taken off the list first, or TearDown would close the same value again, which by then may
    // belong to another handle.
    std::erase(opened, handle);
    EXPECT_TRUE(CloseHandle(handle));
  }
  // The two zeros are the write time-outs. A failed ASSERT here leaves this helper but not the
  // test that called it.
  static void SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS timeouts{interval, multiplier, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
  }
  // Makes a single ReadFile call and cuts the buffer to what it delivered, so a short result shows
  // how that one read ended.
  static std::string ReadAll(HANDLE port, DWORD count) {
    std::string buffer(count, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(port, buffer.data(), count, &read, nullptr));
    buffer.resize(read);
    return buffer;
  }

  TestDevice& device() { return *Current().device; }
  std::vector<HANDLE> opened;
};

TEST_F(CommSeam, AClaimedNameOpensTheDeviceOnceAtATime) {
  const HANDLE port = Open(DeviceName);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(DeviceName), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Close(port);
  // A handle of the seam must stop being valid once closed; a second close is refused as the
  // system would refuse it.
  EXPECT_FALSE(CloseHandle(port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_NE(Open(DeviceName), INVALID_HANDLE_VALUE) << "free again once closed";
}

TEST_F(CommSeam, AClaimWithAnErrorFailsTheOpenWithIt) {
  EXPECT_EQ(Open(RefusedName), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommSeam, OtherNamesAndHandlesGoToTheSystem) {
  // A serial port that is not there: the system's answer.
  EXPECT_EQ(Open("COM250"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file: the system's handle, read and closed by the system.
  const auto path = std::filesystem::temp_directory_path() / "pmbusmon-comm-seam-test.txt";
  // The temporary stream is closed by the end of this line; while it was open, the unshared open
  // below would fail.
  std::ofstream(path) << "file text";
  const HANDLE file = Open(path.string().c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file, 64), "file text");
  DCB dcb{};
  EXPECT_FALSE(GetCommState(file, &dcb)) << "a file is no serial port";
  Close(file);
  // Comes after Close, because Windows does not delete a file that is held open without sharing.
  std::filesystem::remove(path);
  // Events are the system's too.
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));
}

// The table runs the read time-out modes of COMMTIMEOUTS over one open port, changing the device
// and the time-outs between reads.
TEST_F(CommSeam, WritesReachTheDeviceAndReadsFollowTheTimeouts) {
  const HANDLE port = Open(DeviceName);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(port, "X5A\n", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(device().written, "X5A\n");

  struct Case {
    const char* what;
    COMMTIMEOUTS timeouts;
    std::string pending;
    bool dribble;
    DWORD count;
    std::string expected;
    bool waits;  // looks at the device again after finding it dry
  };
  // The first three numbers are the interval, the multiplier and the constant. MAXDWORD, 0, 0
  // returns at once; MAXDWORD, MAXDWORD, 20 waits up to 20 ms for a first byte; an interval of 0
  // leaves the total, multiplier times count plus constant, so 0 * 4 + 5000 is 5000 ms. With all
  // zeros the read ends only when the count is met, so that row must supply its four bytes.
  const Case cases[] = {
      {"at once, nothing there", {MAXDWORD, 0, 0, 0, 0}, "", false, 8, "", false},
      {"at once, what is there", {MAXDWORD, 0, 0, 0, 0}, "HI", false, 8, "HI", false},
      {"first byte, nothing comes", {MAXDWORD, MAXDWORD, 20, 0, 0}, "", false, 8, "", true},
      {"first byte, one there", {MAXDWORD, MAXDWORD, 20, 0, 0}, "K", false, 8, "K", false},
      {"total, all arrive a byte at a time", {0, 0, 5000, 0, 0}, "KKNK", true, 4, "KKNK", true},
      {"total, fewer arrive", {0, 0, 20, 0, 0}, "KK", false, 4, "KK", true},
      {"whole count, no time-out", {0, 0, 0, 0, 0}, "0123", true, 4, "0123", true},
  };
  for (const Case& c : cases) {
    device().pending = c.pending;
    device().dribble = c.dribble;
    device().emptyReads = 0;
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    EXPECT_EQ(ReadAll(port, c.count), c.expected) << c.what;
    // One empty look is allowed to a read that does not wait, since it has to look once to learn
    // that nothing is there. Two or more mean it came back to look again.
    EXPECT_EQ(device().emptyReads > 1, c.waits) << c.what;
  }
}

TEST_F(CommSeam, AnOverlappedPortCompletesEveryTransferAtOnceInItsRecord) {
  const HANDLE port = Open(DeviceName, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  SetTimeouts(port, MAXDWORD, 0, 0);
  device().pending = "KK";
  // Manual reset, so the wait that checks the event does not clear it.
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED record{};
  record.hEvent = event;
  std::array<char, 8> buffer{};
  DWORD read = 0;
  // TRUE, not FALSE with ERROR_IO_PENDING: the bytes are in the buffer and the event is set before
  // the call returns.
  ASSERT_TRUE(ReadFile(port, buffer.data(), 8, &read, &record));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(record.InternalHigh, 2u);
  DWORD transferred = 0;
  // Told to wait, but the record is already complete, so it returns at once with the same count as
  // InternalHigh.
  ASSERT_TRUE(GetOverlappedResult(port, &record, &transferred, TRUE));
  EXPECT_EQ(transferred, 2u);
  EXPECT_EQ(std::string(buffer.data(), transferred), "KK");

  EXPECT_FALSE(ReadFile(port, buffer.data(), 8, &read, nullptr)) << "an overlapped port needs a record";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Succeeds although no transfer is ever left pending to cancel.
  EXPECT_TRUE(CancelIo(port));
  CloseHandle(event);
}

TEST_F(CommSeam, TheLineStateIsCheckedAndKept) {
  const HANDLE port = Open(DeviceName);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  ASSERT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u) << "as a port just opened";
  EXPECT_EQ(dcb.ByteSize, 8);

  struct Case {
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
    bool accepted;
  };
  // The refused rows follow the Windows rules: 1.5 stop bits go with 5 data bits only, 2 stop bits
  // do not go with 5, data bits run from 5 to 8, and parity 5 is one past SPACEPARITY.
  const Case cases[] = {
      {8, NOPARITY, ONESTOPBIT, true},    {7, EVENPARITY, TWOSTOPBITS, true}, {5, ODDPARITY, ONE5STOPBITS, true},
      {8, NOPARITY, ONE5STOPBITS, false}, {5, NOPARITY, TWOSTOPBITS, false},  {9, NOPARITY, ONESTOPBIT, false},
      {4, NOPARITY, ONESTOPBIT, false},   {8, 5, ONESTOPBIT, false},
  };
  for (const Case& c : cases) {
    // Starts from the last accepted state, so a refusal can come only from the fields set below.
    DCB wanted = dcb;
    wanted.BaudRate = 57600;
    wanted.ByteSize = c.byteSize;
    wanted.Parity = c.parity;
    wanted.StopBits = c.stopBits;
    EXPECT_EQ(SetCommState(port, &wanted) != 0, c.accepted) << int{c.byteSize} << int{c.parity} << int{c.stopBits};
    DCB now{};
    ASSERT_TRUE(GetCommState(port, &now));
    if (c.accepted) {
      EXPECT_EQ(now.BaudRate, 57600u);
      EXPECT_EQ(now.ByteSize, c.byteSize);
      EXPECT_EQ(now.StopBits, c.stopBits);
      // The accepted state becomes what later refusals are measured against. The third row leaves
      // 5 data bits, so when the fourth asks for 8 and is refused, 5 must still be read back.
      dcb = now;
    } else {
      // GetCommState ran in between, so its success must not disturb the error that SetCommState
      // left.
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(now.ByteSize, dcb.ByteSize) << "left as it was";
    }
  }
}

// The open device answers for its own name, so the resolver's count stays at 1, the one claim made
// by the open.
TEST_F(CommSeam, TheDefaultConfigurationOfAnOpenDeviceDoesNotAskTheResolversAgain) {
  ASSERT_NE(Open(DeviceName), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Current().asked, 1);
  COMMCONFIG config{};
  DWORD size = sizeof(config);
  ASSERT_TRUE(GetDefaultCommConfigA(DeviceName, &config, &size));
  EXPECT_EQ(Current().asked, 1);
  EXPECT_EQ(config.dcb.BaudRate, 9600u);
  // The size goes both ways: the caller's buffer size in, the needed size out. Four bytes are too
  // few, and the failed call stores the full size.
  size = 4;
  EXPECT_FALSE(GetDefaultCommConfigA(DeviceName, &config, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, sizeof(COMMCONFIG));
  // The size is already right again from the call before, so this failure comes from the
  // resolver's error and not from the buffer.
  EXPECT_FALSE(GetDefaultCommConfigA(RefusedName, &config, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommSeam, LineEventsInputQueueAndPurge) {
  const HANDLE port = Open(DeviceName);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  DWORD events = 0;
  // With no mask set no event could ever end the wait, so it is refused instead of blocking.
  EXPECT_FALSE(WaitCommEvent(port, &events, nullptr)) << "no events asked for";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  // EV_RXFLAG reports the arrival of this character, so the newline that ends "01\n" raises it
  // beside EV_RXCHAR.
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(port, &dcb));
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_RXFLAG));
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(port, &mask));
  EXPECT_EQ(mask, DWORD{EV_RXCHAR | EV_RXFLAG});
  device().pending = "01\n";
  // Three empty looks come first, so the wait has to keep looking at the device until the bytes
  // show.
  device().readsBeforeData = 3;
  ASSERT_TRUE(WaitCommEvent(port, &events, nullptr));
  EXPECT_EQ(events, DWORD{EV_RXCHAR | EV_RXFLAG});

  COMSTAT status{};
  // Starts at 1 so that the 0 below proves the call stored it; modem starts at 0xFF for the same
  // reason.
  DWORD errors = 1;
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 3u) << "the bytes the wait took in are still to be read";
  // Now there is input in two places, three bytes in the port's queue and four still in the
  // device, and one purge must clear both.
  device().pending = "more";
  ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(port, &errors, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  EXPECT_EQ(device().pending, "") << "what the device had ready is input, and purged";
  // 0x100 is none of the PURGE_ flags.
  EXPECT_FALSE(PurgeComm(port, 0x100));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DWORD modem = 0xFF;
  ASSERT_TRUE(GetCommModemStatus(port, &modem));
  EXPECT_EQ(modem, 0u) << "no modem lines";
}

TEST_F(CommSeam, CSerialRunsOnTheDeviceAsOnAPort) {
  CSerial serial;
  ASSERT_EQ(serial.Open(DeviceName), 0);
  ASSERT_EQ(serial.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
  ASSERT_EQ(serial.SetHandshaking(CSerial::HandshakeNone), 0);
  // Lets the read of 8 below return with the two bytes that are there.
  ASSERT_EQ(serial.SetReadMode(CSerial::ReadNonBlocking), 0);
  EXPECT_EQ(serial.GetBaudRate(), 57600);
  EXPECT_EQ(serial.GetHandshaking(), CSerial::HandshakeNone);
  ASSERT_EQ(serial.WriteString("SAA8BP"), 0);
  EXPECT_EQ(device().written, "SAA8BP");
  device().pending = "KK";
  std::array<char, 8> buffer{};
  DWORD read = 0;
  ASSERT_EQ(serial.Read(buffer.data(), 8, &read), 0);
  EXPECT_EQ(std::string(buffer.data(), read), "KK");
  // Closed before the probe, because the device opens once at a time.
  EXPECT_EQ(serial.Close(), 0);
  EXPECT_EQ(CSerial::ProbePort(DeviceName), 0);
  EXPECT_EQ(CSerial::ProbePort("COM250"), 1);
}

TEST_F(CommSeam, TheSimulatorAnswersItsGreetingInProcess) {
  // Adds the simulator's resolver beside the fixture's own; TearDown clears both.
  RegisterSimulatorPorts();
  CSerial serial;
  ASSERT_EQ(serial.Open("sim"), 0);
  ASSERT_EQ(serial.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
  ASSERT_EQ(serial.SetReadMode(CSerial::ReadBlocking), 0);
  ASSERT_EQ(serial.WriteString("X5A\n"), 0);
  // The whole greeting, a character at a time as the line delivers it.
  std::string reply;
  // The greeting is 12 characters with its newline. The limit of 32 stops a reply that goes on
  // without one.
  while (reply.find('\n') == std::string::npos && reply.size() < 32) {
    char c = 0;
    DWORD read = 0;
    ASSERT_EQ(serial.Read(&c, 1, &read), 0);
    reply.append(&c, read);
  }
  EXPECT_EQ(reply, "HI I2C v1.3\n");
  EXPECT_EQ(serial.Close(), 0);
  CSerial refused;
  // The simulator claims the name by its start and refuses the option, and its error code comes
  // back as the result of Open.
  EXPECT_EQ(refused.Open("sim:no-such-option"), SimBadOptionsError);
}

TEST_F(CommSeam, TheHostsWaitEndsWhenAnOpenPortHasSomethingToRead) {
  // Holds only if the tests before this one closed their ports, which TearDown sees to.
  EXPECT_FALSE(comm::AnyPortOpen());
  const HANDLE port = Open(DeviceName);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(comm::AnyPortOpen());
  EXPECT_FALSE(comm::AnyPortReadable());
  device().pending = "K";
  // Five looks find nothing and the sixth takes the byte, so the wait must poll the port and not
  // look just once.
  device().readsBeforeData = 5;
  // Far longer than the test may take: only the byte can end it.
  WaitForWake(nullptr, std::chrono::minutes(1), WakeOn::InputOrPort);
  EXPECT_EQ(device().readsBeforeData, 0) << "looked at until the byte was there";
  EXPECT_EQ(device().pending, "") << "and taken in";
  // The device is empty by now, so the answer has to count the byte held in the port's own queue.
  EXPECT_TRUE(comm::AnyPortReadable());
  SetTimeouts(port, MAXDWORD, 0, 0);
  // Four are asked for and one is there; with these time-outs the read returns it at once, which
  // shows that the wait lost nothing.
  EXPECT_EQ(ReadAll(port, 4), "K");
  Close(port);
  EXPECT_FALSE(comm::AnyPortOpen());
}

}  // namespace
