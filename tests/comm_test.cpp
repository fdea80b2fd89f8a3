// The serial communications layer below CSerial: names, DCB and termios,
// errors, events and transfers.
#include "platform/Comm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Pty.h"
#include "platform/CommDetail.h"

using namespace std::chrono_literals;

namespace {

// Checks the communications layer from the bottom up: first the pure mappings of names, errno
// values and line settings, then event handles, then transfers on a pseudo-terminal. The mappings
// are driven from tables and need no device. The handle tests use the Windows-style calls, and
// their fixture owns a Pty that sends bytes from the far end and shows the termios in force. Steps
// within a handle test depend on their order, because time-outs, masks and event states set
// earlier stay in force for the calls after them.
struct NameCase {
  std::string name;
  std::string path;
  DWORD error;
};

// COM numbers start at 1 and ttyS numbers at 0, so com12 becomes ttyS11. A name that is not wholly
// COM and a usable number goes under /dev unchanged: COM0 has no node before it, and
// COM99999999999 must not wrap round to a small number. An absolute path passes as it stands, dots
// included, while a relative name with two dots in a row is refused even inside a word.
TEST(CommNames, PortNamesMapToDeviceNodes) {
  const NameCase cases[] = {
      {"COM1", "/dev/ttyS0", 0},
      {"com12", "/dev/ttyS11", 0},
      {"\\\\.\\COM3", "/dev/ttyS2", 0},
      {"COM0", "/dev/COM0", 0},
      {"COM", "/dev/COM", 0},
      {"COM1x", "/dev/COM1x", 0},
      {"COM1 further words", "/dev/COM1 further words", 0},
      {"COM99999999999", "/dev/COM99999999999", 0},
      {"ttyUSB0", "/dev/ttyUSB0", 0},
      {"/tmp/x/../pty", "/tmp/x/../pty", 0},
      {"..", "", ERROR_INVALID_NAME},
      {"tty..USB0", "", ERROR_INVALID_NAME},
      {"", "", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto node = comm::DeviceNodeFor(c.name);
    EXPECT_EQ(node.path, c.path);
    EXPECT_EQ(node.error, c.error);
  }
}

// The same errno can mean different things before and after the open. ENXIO and ENODEV give 2 (no
// such file) from an open but 21 (not ready) on a port already open, so the two functions cannot
// be merged. EINVAL, ENOTTY, EIO and EBUSY give the same number in both.
TEST(CommErrors, ErrnoValuesMapToErrorNumbers) {
  const std::pair<int, DWORD> onOpen[] = {
      {ENOENT, 2},      {ENODEV, 2}, {ENXIO, 2},   {EACCES, 5},         {EPERM, 5}, {EBUSY, 5},
      {EWOULDBLOCK, 5}, {ENOTTY, 1}, {EINVAL, 87}, {ENAMETOOLONG, 206}, {EIO, 31},
  };
  for (const auto& [error, expected] : onOpen) EXPECT_EQ(comm::OpenErrorFromErrno(error), expected) << error;
  const std::pair<int, DWORD> onPort[] = {
      {EBADF, 6}, {EINVAL, 87}, {ENOTTY, 1}, {ENXIO, 21}, {ENODEV, 21}, {EIO, 31}, {EPIPE, 31}, {EBUSY, 5},
  };
  for (const auto& [error, expected] : onPort) EXPECT_EQ(comm::ErrorFromErrno(error), expected) << error;
}

// The expected cflag holds line-format bits only; the test masks off the rest before comparing.
struct LineCase {
  BYTE dataBits;
  BYTE parity;
  BYTE stopBits;
  tcflag_t cflag;
};

// Mark and space parity both set CMSPAR and differ in PARODD alone. Termios has a single stop-bit
// flag, so 1.5 stop bits at 5 data bits and 2 stop bits at 8 both come out as CSTOPB.
TEST(CommLine, LineFormatsMapToTermiosBits) {
  const LineCase cases[] = {
      {8, NOPARITY, ONESTOPBIT, CS8},
      {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
      {8, ODDPARITY, TWOSTOPBITS, CS8 | PARENB | PARODD | CSTOPB},
      {8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR | PARODD},
      {6, SPACEPARITY, ONESTOPBIT, CS6 | PARENB | CMSPAR},
      {5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB},
  };
  // CRTSCTS is in the mask though no row expects it, so each row also proves that hardware flow
  // control stays off.
  constexpr tcflag_t LineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  for (const auto& c : cases) {
    // The braces turn BYTE into int; streamed as bytes, the three values would print as control
    // characters.
    SCOPED_TRACE(testing::Message() << int{c.dataBits} << int{c.parity} << int{c.stopBits});
    DCB dcb = comm::DefaultDcb();
    dcb.ByteSize = c.dataBits;
    dcb.Parity = c.parity;
    // Parity picks the parity bit and fParity turns checking on. They are set together here, which
    // is why INPCK is expected exactly when there is parity.
    dcb.fParity = c.parity != NOPARITY;
    dcb.StopBits = c.stopBits;
    termios state{};
    ASSERT_EQ(comm::TermiosFromDcb(dcb, state), 0u);
    EXPECT_EQ(state.c_cflag & LineBits, c.cflag);
    EXPECT_EQ((state.c_iflag & INPCK) != 0, c.parity != NOPARITY);
    // CREAD lets the line receive and CLOCAL makes it ignore the modem status lines; both must be
    // there whatever the format.
    EXPECT_EQ(state.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  }
}

// The way back has to tell 1.5 from 2 stop bits by the byte size, as both are one termios flag.
// The mark and space rows leave fParity at its default, so parity and parity checking must return
// independently of each other.
TEST(CommLine, DcbSurvivesTheTripThroughTermios) {
  DCB base = comm::DefaultDcb();
  // Each case starts from a fresh copy of the base, so a row differs from it only in what its
  // lambda changes.
  const auto with = [&](auto change) {
    DCB dcb = base;
    change(dcb);
    return dcb;
  };
  const DCB cases[] = {
      base,
      with([](DCB& d) { d.BaudRate = 57600, d.ByteSize = 7, d.Parity = EVENPARITY, d.fParity = 1; }),
      with([](DCB& d) { d.BaudRate = 115200, d.Parity = MARKPARITY, d.StopBits = TWOSTOPBITS; }),
      with([](DCB& d) { d.BaudRate = 300, d.ByteSize = 5, d.Parity = SPACEPARITY, d.StopBits = ONE5STOPBITS; }),
      with([](DCB& d) { d.fOutxCtsFlow = 1, d.fRtsControl = RTS_CONTROL_HANDSHAKE; }),
      with([](DCB& d) { d.fOutX = 1, d.fInX = 1, d.XonChar = 'Q', d.XoffChar = 'S'; }),
  };
  for (const auto& dcb : cases) {
    SCOPED_TRACE(dcb.BaudRate);
    termios state{};
    ASSERT_EQ(comm::TermiosFromDcb(dcb, state), 0u);
    EXPECT_EQ(state.c_lflag & (ECHO | ICANON | ISIG), 0u);
    // With ICANON off, VMIN 1 makes a read count as satisfiable from the first byte on.
    EXPECT_EQ(state.c_cc[VMIN], 1);
    const DCB back = comm::DcbFromTermios(state, base);
    EXPECT_EQ(back.BaudRate, dcb.BaudRate);
    EXPECT_EQ(back.ByteSize, dcb.ByteSize);
    EXPECT_EQ(back.Parity, dcb.Parity);
    EXPECT_EQ(back.fParity, dcb.fParity);
    EXPECT_EQ(back.StopBits, dcb.StopBits);
    EXPECT_EQ(back.fOutxCtsFlow, dcb.fOutxCtsFlow);
    EXPECT_EQ(back.fRtsControl, dcb.fRtsControl);
    EXPECT_EQ(back.fOutX, dcb.fOutX);
    EXPECT_EQ(back.fInX, dcb.fInX);
    EXPECT_EQ(back.XonChar, dcb.XonChar);
    EXPECT_EQ(back.XoffChar, dcb.XoffChar);
  }
}

// Some rows are wrong only in combination: 1.5 stop bits without 5 data bits, 2 stop bits with 5,
// and one character serving as both XON and XOFF while fOutX is on. 14401 stands for a rate
// termios has no constant for.
TEST(CommLine, UnsupportedDcbIsRefusedAndLeavesTheStateAlone) {
  const DCB base = comm::DefaultDcb();
  const auto with = [&](auto change) {
    DCB dcb = base;
    change(dcb);
    return dcb;
  };
  const DCB cases[] = {
      with([](DCB& d) { d.BaudRate = 0; }),
      with([](DCB& d) { d.BaudRate = 14401; }),
      with([](DCB& d) { d.ByteSize = 4; }),
      with([](DCB& d) { d.ByteSize = 9; }),
      with([](DCB& d) { d.Parity = 5; }),
      with([](DCB& d) { d.StopBits = ONE5STOPBITS; }),
      with([](DCB& d) { d.ByteSize = 5, d.StopBits = TWOSTOPBITS; }),
      with([](DCB& d) { d.StopBits = 3; }),
      with([](DCB& d) { d.fDtrControl = 3; }),
      with([](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }),
      with([](DCB& d) { d.fOutX = 1, d.XonChar = d.XoffChar = 0x11; }),
  };
  for (const auto& dcb : cases) {
    termios state{};
    // ECHO is planted as a marker. A conversion that started to make the line raw before it had
    // checked the whole DCB would lose it.
    state.c_lflag = ECHO;
    EXPECT_EQ(comm::TermiosFromDcb(dcb, state), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(state.c_lflag, static_cast<tcflag_t>(ECHO));
  }
}

// The manual event starts unsignalled and, once set, satisfies wait after wait until it is reset.
// The automatic one starts signalled and its first successful wait uses that up.
TEST(CommEvents, ManualAndAutoResetEvents) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  // The manual event was just reset, so the endless wait can end only through this thread. If the
  // thread sets it before the wait begins, the state is kept and the wait returns at once.
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    SetEvent(manual);
  });
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  setter.join();

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  // A closed handle must be recognised as such by each call, not followed. No handle is created
  // after the close, so its value cannot have been given out again.
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each test gets a Pty of its own and closes the port handles it opens.
class CommPty : public ::testing::Test {
 protected:
  // Flags are 0 for calls that block until done and FILE_FLAG_OVERLAPPED for transfers that may
  // stay pending.
  HANDLE Open(DWORD flags) {
    HANDLE port = CreateFileA(pty.Path(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    return port;
  }

  Pty pty;
};

TEST_F(CommPty, HandlesOfOneKindDoNotServeAsTheOther) {
  HANDLE port = Open(0);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[4];
  // Starts at 9 to show that a refused read still sets the count to 0.
  DWORD n = 9;
  EXPECT_FALSE(ReadFile(event, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(n, 0u);
  // A port is not something to wait on here; the end of its transfers is signalled by the event in
  // the OVERLAPPED record.
  EXPECT_EQ(WaitForSingleObject(port, 0), WAIT_FAILED);
  DCB dcb{};
  EXPECT_FALSE(GetCommState(nullptr, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  CloseHandle(port);
  EXPECT_FALSE(GetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Running out of time is not an error: ReadFile succeeds and the count tells how much came.
TEST_F(CommPty, ReadTimeoutCombinations) {
  HANDLE port = Open(0);
  char buffer[10];
  DWORD n = 0;
  // First byte or the constant, whichever comes first.
  COMMTIMEOUTS anyByte{MAXDWORD, MAXDWORD, 20, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &anyByte));
  ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(n, 0u);
  pty.Send("abc");
  ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &n, nullptr));
  // The read may end at the first byte, so one to three bytes are right here and the next read
  // collects the others.
  EXPECT_GE(n, 1u);
  DWORD total = n;
  // Total time-out: what arrived until then.
  COMMTIMEOUTS totalOnly{0, 0, 30, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &totalOnly));
  // The limit is 0 ms a byte plus 30 ms. If the first read already took all three bytes, this one
  // adds none.
  ASSERT_TRUE(ReadFile(port, buffer + total, sizeof(buffer) - total, &n, nullptr));
  total += n;
  EXPECT_EQ(std::string(buffer, total), "abc");
  // Interval time-out: the read ends after a pause following a byte.
  COMMTIMEOUTS interval{20, 0, 0, 0, 0};
  // With both total values 0 there is no overall limit, so the interval alone ends the read: two
  // of ten bytes come, then 20 ms of silence.
  ASSERT_TRUE(SetCommTimeouts(port, &interval));
  pty.Send("de");
  ASSERT_TRUE(ReadFile(port, buffer, sizeof(buffer), &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "de");
  COMMTIMEOUTS invalid{0, MAXDWORD, MAXDWORD, 0, 0};
  EXPECT_FALSE(SetCommTimeouts(port, &invalid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(port);
}

TEST_F(CommPty, PendingTransfersCompleteOnWaitOrEndWhenCancelled) {
  HANDLE port = Open(FILE_FLAG_OVERLAPPED);
  // Created signalled, so that the time-out seen after the first pending read proves the start of
  // a transfer resets it. One record and one event serve all the transfers in turn, each ended
  // before the next begins.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  char buffer[4];
  DWORD n = 0;
  OVERLAPPED record{};
  record.hEvent = event;
  EXPECT_FALSE(ReadFile(port, buffer, 4, &n, nullptr));  // a record is required
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_FALSE(ReadFile(port, buffer, 4, &n, &record));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset when the transfer started
  EXPECT_FALSE(GetOverlappedResult(port, &record, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  pty.Send("wxyz");
  // Four bytes were asked for and four sent, so the read completes without the help of a time-out.
  ASSERT_TRUE(GetOverlappedResult(port, &record, &n, TRUE));
  EXPECT_EQ(std::string(buffer, n), "wxyz");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  EXPECT_FALSE(ReadFile(port, buffer, 4, &n, &record));
  // Cancelling ends the transfer with an error but still signals the event, so a thread waiting on
  // it is released.
  ASSERT_TRUE(CancelIo(port));
  EXPECT_FALSE(GetOverlappedResult(port, &record, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // A new mask ends an event wait with no events.
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  // 77 is a value the ended wait must overwrite with 0.
  DWORD events = 77;
  EXPECT_FALSE(WaitCommEvent(port, &events, &record));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_RXFLAG));
  ASSERT_TRUE(GetOverlappedResult(port, &record, &n, FALSE));
  EXPECT_EQ(events, 0u);

  CloseHandle(event);
  CloseHandle(port);
}

TEST_F(CommPty, DefaultConfiguration) {
  COMMCONFIG config{};
  // Too small a size fails and is replaced by the size needed, so the second call can pass the
  // same variable.
  DWORD size = 20;
  EXPECT_FALSE(GetDefaultCommConfigA(pty.Path(), &config, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 52u);
  ASSERT_TRUE(GetDefaultCommConfigA(pty.Path(), &config, &size));
  EXPECT_EQ(config.dwSize, 52u);
  EXPECT_EQ(config.dcb.BaudRate, 9600u);
  EXPECT_EQ(config.dcb.ByteSize, 8);
  EXPECT_EQ(config.dcb.Parity, NOPARITY);
  EXPECT_EQ(config.dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(config.dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(config.dcb.fOutX, 0u);
  EXPECT_FALSE(GetDefaultCommConfigA("/dev/pmbusmon-no-such-port", &config, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The root directory exists but is no serial line, which is a different error from a missing
  // name.
  EXPECT_FALSE(GetDefaultCommConfigA("/", &config, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // Loading it puts 9600 8N1 raw into force.
  HANDLE port = Open(0);
  DCB dcb = config.dcb;
  // The line is first moved away from 9600 and one stop bit, so that finding them afterwards
  // proves SetCommConfig applied them.
  dcb.BaudRate = 115200;
  dcb.StopBits = TWOSTOPBITS;
  ASSERT_TRUE(SetCommState(port, &dcb));
  ASSERT_TRUE(SetCommConfig(port, &config, size));
  const termios line = pty.Settings();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_lflag & (ECHO | ICANON), 0u);
  CloseHandle(port);
}

}  // namespace
