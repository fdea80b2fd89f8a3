// CSerial over pseudo-terminals and in-process devices.
#include "serial/Serial.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Pty.h"
#include "platform/CommDevice.h"

using namespace std::chrono_literals;

namespace {

// Gives tests the handle for direct platform calls.
class InspectableSerial : public CSerial {
 public:
  HANDLE Handle() const { return portHandle; }
};

// These are the c_cflag bits for data bits, parity, stop bits and hardware handshaking. CREAD,
// CLOCAL and the speed bits, which Linux keeps in the same word, are left out so that one
// comparison works at any rate.
constexpr tcflag_t LineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// Reads through `port` (non-blocking mode) until `want` bytes came or a
// second passed.
std::string ReadSoon(CSerial& port, std::size_t want) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    char buffer[64];
    DWORD n = 0;
    // A failing read ends the loop and the caller gets what came so far, so an error shows up as a
    // text that is too short.
    if (port.Read(buffer, sizeof(buffer), &n) != 0) break;
    got.append(buffer, n);
    // The pause is taken just when nothing arrived, so bytes that are already waiting are drained
    // without delay.
    if (n == 0) std::this_thread::sleep_for(1ms);
  }
  return got;
}

class SerialPty : public ::testing::Test {
 protected:
  void OpenForStartUp(bool overlapped = false) {
    // Open has to come first, since the other three calls give SerialInvalidHandle on a closed
    // port.
    ASSERT_EQ(port.Open(pty.Path(), 0, 0, overlapped), 0);
    ASSERT_EQ(port.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
    ASSERT_EQ(port.SetHandshaking(CSerial::HandshakeNone), 0);
    ASSERT_EQ(port.SetReadMode(CSerial::ReadNonBlocking), 0);
  }

  // Members are destroyed in reverse order, so port closes while its pseudo-terminal still exists.
  Pty pty;
  InspectableSerial port;
};

TEST_F(SerialPty, StartUpLeavesARawLineAt57600EightNoneOne) {
  // The count is taken before opening and compared as a difference, so descriptors that were open
  // beforehand don't matter. It must rise by one and return to this value after Close.
  const auto descriptorsBefore = OpenPortDescriptors().size();
  OpenForStartUp();
  EXPECT_EQ(OpenPortDescriptors().size(), descriptorsBefore + 1);

  const termios line = pty.Settings();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B57600));
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B57600));
  // Equality with CS8 alone also proves that parity, the second stop bit and RTS/CTS are off.
  EXPECT_EQ(line.c_cflag & LineBits, static_cast<tcflag_t>(CS8));
  // CREAD enables the receiver, and CLOCAL makes the line ignore the modem control signals.
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);

  EXPECT_EQ(port.GetBaudRate(), 57600);
  EXPECT_EQ(port.GetDataBits(), 8);
  EXPECT_EQ(port.GetParity(), 0);
  EXPECT_EQ(port.GetStopBits(), 0);
  EXPECT_EQ(port.GetHandshaking(), CSerial::HandshakeNone);
  EXPECT_EQ(port.GetEventMask(), EV_RXCHAR | EV_BREAK | EV_ERR);

  // Bytes cross untouched both ways: no CR/LF translation, no signals, no echo.
  const std::string bytes("\r\n\x03\x04\x11\x13\x7f\xff", 8);
  // The bytes are ones a terminal in its usual mode would act on: CR, LF, Ctrl-C, Ctrl-D, XON,
  // XOFF and DEL, plus 0xFF. A setting left on in the line would change, swallow or echo at least
  // one of them.
  ASSERT_EQ(port.Write(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
  EXPECT_EQ(pty.Receive(), bytes);
  pty.Send(bytes);
  EXPECT_EQ(ReadSoon(port, bytes.size()), bytes);
  // Nothing may come back to the sending side, which it would if the line echoed.
  EXPECT_EQ(pty.Receive(30ms), "");

  EXPECT_EQ(port.Close(), 0);
  EXPECT_EQ(OpenPortDescriptors().size(), descriptorsBefore);
  // Closing a port that is already closed succeeds and does nothing more.
  EXPECT_EQ(port.Close(), 0);
}

// The first four fields are the arguments of Configure, and the last two are what termios should
// then show. The rejected formats leave those two at 0 because they are compared with the earlier
// settings instead.
struct LineFormat {
  DWORD baud;
  BYTE dataBits;
  BYTE parity;
  BYTE stopBits;
  speed_t speed;
  tcflag_t cflag;  // the LineBits expected
};

TEST_F(SerialPty, ConfigureSetsTheLineFormat) {
  ASSERT_EQ(port.Open(pty.Path()), 0);
  // A pseudo-terminal keeps rates and stop bits; it is always 8 bits without
  // parity (the termios side of those is checked in comm_test).
  const LineFormat formats[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, B9600, CS8},     {19200, 8, NOPARITY, TWOSTOPBITS, B19200, CS8 | CSTOPB},
      {115200, 8, NOPARITY, ONESTOPBIT, B115200, CS8}, {300, 8, NOPARITY, TWOSTOPBITS, B300, CS8 | CSTOPB},
      {57600, 8, NOPARITY, ONESTOPBIT, B57600, CS8},
  };
  // The formats are applied one after another to the same open port, so a stop bit or rate left
  // over from the previous one would be noticed. The last returns from two stop bits to one.
  for (const auto& f : formats) {
    SCOPED_TRACE(f.baud);
    ASSERT_EQ(port.Configure(f.baud, f.dataBits, f.parity, f.stopBits), 0);
    const termios line = pty.Settings();
    EXPECT_EQ(cfgetospeed(&line), f.speed);
    EXPECT_EQ(line.c_cflag & LineBits, f.cflag);
    EXPECT_EQ(port.GetBaudRate(), static_cast<LONG>(f.baud));
    EXPECT_EQ(port.GetDataBits(), f.dataBits);
    EXPECT_EQ(port.GetParity(), f.parity);
    EXPECT_EQ(port.GetStopBits(), f.stopBits);
  }
}

TEST_F(SerialPty, RejectedLineFormatChangesNothing) {
  OpenForStartUp();
  const termios before = pty.Settings();
  // Beyond the cases noted, 12345 is not a rate termios has a constant for, 4 and 9 data bits lie
  // outside 5 to 8, and parity 5 and stop code 3 are past the last defined codes.
  const LineFormat rejected[] = {
      {57600, 8, NOPARITY, ONE5STOPBITS, 0, 0},  // 1.5 stop bits need 5 data bits
      {57600, 5, NOPARITY, TWOSTOPBITS, 0, 0},  {12345, 8, NOPARITY, ONESTOPBIT, 0, 0},
      {57600, 9, NOPARITY, ONESTOPBIT, 0, 0},   {57600, 4, NOPARITY, ONESTOPBIT, 0, 0},
      {57600, 8, 5, ONESTOPBIT, 0, 0},          {57600, 8, NOPARITY, 3, 0, 0},
      {9600, 7, EVENPARITY, ONESTOPBIT, 0, 0},  // more than a pseudo-terminal can do
  };
  for (const auto& f : rejected) {
    // The int casts are needed because BYTE is a character type and would be printed as an
    // unreadable character.
    SCOPED_TRACE(testing::Message() << f.baud << ' ' << int{f.dataBits} << ' ' << int{f.parity} << ' '
                                    << int{f.stopBits});
    // 87 is the Windows code ERROR_INVALID_PARAMETER.
    EXPECT_EQ(port.Configure(f.baud, f.dataBits, f.parity, f.stopBits), 87);
    EXPECT_EQ(port.GetLastResult(), 87);
    const termios after = pty.Settings();
    // The line itself is compared as well as the getters, so a format that was partly applied
    // before being refused would be caught.
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(port.GetBaudRate(), 57600);
    EXPECT_EQ(port.GetStopBits(), ONESTOPBIT);
  }
}

TEST_F(SerialPty, HandshakingRoundTripsAndBadModeChangesNothing) {
  OpenForStartUp();
  for (const int mode :
       {CSerial::HandshakeHardware, CSerial::HandshakeSoftware, CSerial::HandshakeNone, CSerial::HandshakeSoftware}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(port.SetHandshaking(mode), 0);
    EXPECT_EQ(port.GetHandshaking(), mode);
    const termios line = pty.Settings();
    // The two kinds of handshaking exclude each other: CRTSCTS is set for hardware mode alone,
    // IXON and IXOFF for software mode alone. Changing modes must therefore also clear what the
    // previous one set.
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, mode == CSerial::HandshakeHardware);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF),
              mode == CSerial::HandshakeSoftware ? static_cast<tcflag_t>(IXON | IXOFF) : 0u);
  }
  const termios before = pty.Settings();
  // The loop above ended in software mode. A refused mode that fell back to the start-up setting,
  // HandshakeNone, would therefore be visible here.
  for (const int bad : {3, -1}) {
    EXPECT_EQ(port.SetHandshaking(bad), SerialInvalidArgument);
    EXPECT_EQ(port.GetLastResult(), SerialInvalidArgument);
  }
  EXPECT_EQ(port.GetHandshaking(), CSerial::HandshakeSoftware);
  EXPECT_EQ(pty.Settings().c_iflag, before.c_iflag);
}

TEST_F(SerialPty, ReadModesAndBadReadMode) {
  OpenForStartUp();
  char buffer[8] = {};
  // The preset 99 shows that Read stores the count itself. An empty line in non-blocking mode is a
  // success with 0 bytes, not an error.
  DWORD n = 99;
  EXPECT_EQ(port.Read(buffer, sizeof(buffer), &n), 0);
  EXPECT_EQ(n, 0u);

  COMMTIMEOUTS before{};
  ASSERT_TRUE(GetCommTimeouts(port.Handle(), &before));
  EXPECT_EQ(port.SetReadMode(2), SerialInvalidArgument);
  EXPECT_EQ(port.GetLastResult(), SerialInvalidArgument);
  COMMTIMEOUTS after{};
  ASSERT_TRUE(GetCommTimeouts(port.Handle(), &after));
  // An interval timeout of MAXDWORD is how the Windows comm timeouts ask for reads that return at
  // once, so the port is still in non-blocking mode after the refused call.
  EXPECT_EQ(after.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(after.ReadTotalTimeoutMultiplier, before.ReadTotalTimeoutMultiplier);
  EXPECT_EQ(after.ReadTotalTimeoutConstant, before.ReadTotalTimeoutConstant);

  // Blocking: the read waits for the full count, fed in two parts later on.
  ASSERT_EQ(port.SetReadMode(CSerial::ReadBlocking), 0);
  // Sending in two parts with pauses makes the read begin on an empty line and continue after a
  // short arrival. Returning at the first bytes would give "HEL".
  std::thread feeder([&] {
    std::this_thread::sleep_for(20ms);
    pty.Send("HEL");
    std::this_thread::sleep_for(20ms);
    pty.Send("LO");
  });
  n = 0;
  const LONG result = port.Read(buffer, 5, &n);
  // The join comes before the checks, because a failing ASSERT leaves the function and destroying
  // a thread that is still joinable ends the program.
  feeder.join();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(std::string(buffer, 5), "HELLO");
}

TEST_F(SerialPty, SecondOpenLeavesTheFirstOpenPeriodAlone) {
  OpenForStartUp();
  // The port's own state is checked before the name: a path that doesn't exist gives
  // SerialAlreadyInitialized here and not the "not found" code 2.
  EXPECT_EQ(port.Open("/dev/pmbusmon-no-such-port"), SerialAlreadyInitialized);
  EXPECT_EQ(port.GetLastResult(), SerialAlreadyInitialized);
  EXPECT_EQ(port.Open(pty.Path(), 0, 0, true), SerialAlreadyInitialized);
  EXPECT_EQ(port.GetBaudRate(), 57600);
  DWORD written = 0;
  // The refused opens must leave the first one working, so its rate is still set and its bytes
  // still arrive.
  EXPECT_EQ(port.WriteString("S1901P", &written), 0);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(pty.Receive(), "S1901P");

  // The port is held exclusively within the process too.
  CSerial other;
  // 5 is ERROR_ACCESS_DENIED. ProbePort reports the same condition with its own result 2, meaning
  // that the port is in use.
  EXPECT_EQ(other.Open(pty.Path()), 5);
  EXPECT_EQ(CSerial::ProbePort(pty.Path()), 2);
  port.Close();
  // Close has to give up the exclusive hold, not just the descriptor.
  EXPECT_EQ(other.Open(pty.Path()), 0);
}

TEST_F(SerialPty, ExclusiveAgainstAnotherProcess) {
  OpenForStartUp();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child reports through its exit status, which holds 8 bits, hence the mask. It leaves by
  // _exit so that it runs neither the test framework's remaining work nor the exit handlers copied
  // from the parent.
  if (child == 0) {
    CSerial other;
    ::_exit(other.Open(pty.Path()) & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare, so normal termination is established
  // first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(Serial, ClosedPortOperationsGiveInvalidHandle) {
  Pty pty;
  CSerial used;
  ASSERT_EQ(used.Open(pty.Path()), 0);
  ASSERT_EQ(used.Close(), 0);
  CSerial fresh;
  // A port that was never opened and one that was opened and closed must behave alike.
  for (CSerial* port : {&fresh, &used}) {
    char buffer[4] = {};
    DWORD n = 77;
    // Getters have no error code to return, so their rows translate the closed-port value, -1, 0
    // or false, into 6, the value of SerialInvalidHandle. One comparison then serves the whole
    // table. The lambdas refer to port, buffer and n of this pass of the loop.
    const std::vector<std::pair<const char*, std::function<LONG()>>> operations = {
        {"Configure", [&] { return port->Configure(57600, 8, 0, 0); }},
        {"SetEventCharacter", [&] { return port->SetEventCharacter('\n'); }},
        {"SetEventMask", [&] { return port->SetEventMask(EV_RXCHAR); }},
        {"WaitForEvent", [&] { return port->WaitForEvent(); }},
        {"SetHandshaking", [&] { return port->SetHandshaking(0); }},
        {"SetReadMode", [&] { return port->SetReadMode(0); }},
        {"Write", [&] { return port->Write("x", 1, &n); }},
        {"WriteString", [&] { return port->WriteString("x", &n); }},
        {"Read", [&] { return port->Read(buffer, sizeof(buffer), &n); }},
        {"Purge", [&] { return port->Purge(); }},
        {"SendBreak", [&] { return port->SendBreak(); }},
        {"GetBaudRate", [&] { return port->GetBaudRate() == -1 ? 6 : 0; }},
        {"GetDataBits", [&] { return port->GetDataBits() == -1 ? 6 : 0; }},
        {"GetParity", [&] { return port->GetParity() == -1 ? 6 : 0; }},
        {"GetStopBits", [&] { return port->GetStopBits() == -1 ? 6 : 0; }},
        {"GetHandshaking", [&] { return port->GetHandshaking() == -1 ? 6 : 0; }},
        {"GetEventMask", [&] { return port->GetEventMask() == 0 ? 6 : 0; }},
        {"GetEventCharacter", [&] { return port->GetEventCharacter() == 0 ? 6 : 0; }},
        {"TakeErrors", [&] { return port->TakeErrors() == 0 ? 6 : 0; }},
        {"GetCts", [&] { return port->GetCts() ? 0 : 6; }},
        {"GetRlsd", [&] { return port->GetRlsd() ? 0 : 6; }},
    };
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(name);
      n = 77;
      EXPECT_EQ(operation(), SerialInvalidHandle);
      EXPECT_EQ(port->GetLastResult(), SerialInvalidHandle);
    }
    // Indexes 6, 7 and 8 are Write, WriteString and Read, so a row inserted before them shifts
    // these numbers. Each must set the count to 0 even though it fails, and the preset 77 would
    // show one left alone.
    for (const auto& transfer : {operations[6].second, operations[7].second, operations[8].second}) {
      n = 77;
      transfer();
      EXPECT_EQ(n, 0u);
    }
    // Close succeeds on a closed port and resets the last result from the invalid-handle code to
    // 0.
    EXPECT_EQ(port->Close(), 0);
    EXPECT_EQ(port->GetLastResult(), 0);
  }
}

TEST_F(SerialPty, SynchronousModeRefusesRecordsAndTimeouts) {
  OpenForStartUp();
  // These bytes are sent before the refused calls and read at the end, which proves that no
  // refused read took anything.
  pty.Send("AB");
  OVERLAPPED record{};
  char buffer[4] = {};
  DWORD n = 77;
  // A record or a timeout needs a port opened as overlapped. Without that, the call is refused
  // before any transfer and the count is set to 0.
  EXPECT_EQ(port.Write("xy", 2, &n, nullptr, 10), SerialInvalidFunction);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(port.WriteString("xy", &n, &record), SerialInvalidFunction);
  EXPECT_EQ(port.Read(buffer, 2, &n, &record), SerialInvalidFunction);
  EXPECT_EQ(port.Read(buffer, 2, &n, nullptr, 5), SerialInvalidFunction);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(port.WaitForEvent(nullptr, 5), SerialInvalidFunction);
  EXPECT_EQ(port.WaitForEvent(&record), SerialInvalidFunction);
  EXPECT_EQ(port.GetLastResult(), SerialInvalidFunction);
  // Neither refused write may have put "xy" on the line.
  EXPECT_EQ(pty.Receive(30ms), "");
  EXPECT_EQ(ReadSoon(port, 2), "AB");
}

struct BadName {
  std::string name;
  LONG open;
  int probe;
};

TEST(Serial, PortsThatCannotBeOpened) {
  // The Open codes are Windows errors: 2 not found, 123 invalid name, 206 name too long and 1
  // invalid function. ProbePort folds them into 1 for a port that isn't there and -1 for other
  // failures, beside 0 for free and 2 for in use.
  const BadName names[] = {
      {"/dev/pmbusmon-no-such-port", 2, 1},
      {"pmbusmon-no-such-port", 2, 1},
      {"COM1 and further words", 2, 1},
      {"", 2, 1},
      {"..pmbusmon", 123, -1},
      {std::string(5000, 'x'), 206, -1},
      {"/dev/null", 1, -1},  // not a terminal
  };
  for (const auto& bad : names) {
    // The trace is cut to 40 characters because one of the names is 5000 long.
    SCOPED_TRACE(bad.name.substr(0, 40));
    CSerial port;
    EXPECT_EQ(port.Open(bad.name.c_str()), bad.open);
    EXPECT_EQ(port.GetLastResult(), bad.open);
    EXPECT_EQ(port.GetBaudRate(), -1);  // still closed
    EXPECT_EQ(CSerial::ProbePort(bad.name.c_str()), bad.probe);
  }
  Pty pty;
  EXPECT_EQ(CSerial::ProbePort(pty.Path()), 0);
  CSerial port;
  EXPECT_EQ(port.Open(pty.Path()), 0);  // the probe let go of it
}

TEST_F(SerialPty, OverlappedTransfers) {
  OpenForStartUp(true);
  DWORD n = 0;
  // With no record but a timeout, the call waits for the transfer itself, here for up to 1000 ms.
  EXPECT_EQ(port.WriteString("X5A\n", &n, nullptr, 1000), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(pty.Receive(), "X5A\n");

  // A read that does not complete in time is cancelled and takes nothing.
  ASSERT_EQ(port.SetReadMode(CSerial::ReadBlocking), 0);
  char buffer[8] = {};
  // Blocking mode is what makes this read wait. In non-blocking mode it would complete at once
  // with 0 bytes and never reach the 20 ms limit.
  EXPECT_EQ(port.Read(buffer, 4, &n, nullptr, 20), SerialTimeout);
  EXPECT_EQ(port.GetLastResult(), SerialTimeout);
  EXPECT_EQ(port.WaitForEvent(nullptr, 20), SerialTimeout);
  pty.Send("XY");
  // Had the timed-out read for 4 bytes stayed pending, it would have taken "XY" and this read
  // would get nothing.
  EXPECT_EQ(port.Read(buffer, 2, &n, nullptr, 2000), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::string(buffer, 2), "XY");

  // With the caller's record the transfer is left pending for the caller.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The event is created with manual reset and not signalled, so it stays signalled after the wait
  // that sees it.
  ASSERT_NE(done, nullptr);
  OVERLAPPED record{};
  record.hEvent = done;
  // A read left pending counts as success and returns 0. From here until it completes, buffer and
  // record belong to the transfer and must stay in place.
  EXPECT_EQ(port.Read(buffer, 3, &n, &record), 0);
  // A timeout of 0 just looks at the event. It isn't signalled yet, so the read really is pending.
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
  pty.Send("abc");
  EXPECT_EQ(WaitForSingleObject(done, 2000), WAIT_OBJECT_0);
  // The last argument FALSE means don't wait, which is enough because the event has already been
  // signalled. The final count comes from here.
  ASSERT_TRUE(GetOverlappedResult(port.Handle(), &record, &n, FALSE));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  CloseHandle(done);
}

TEST_F(SerialPty, WriteStringOfEmptyTextWritesNothing) {
  OpenForStartUp();
  DWORD n = 77;
  EXPECT_EQ(port.WriteString("", &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(pty.Receive(30ms), "");
}

TEST_F(SerialPty, EventsAreTakenOnce) {
  OpenForStartUp();
  ASSERT_EQ(port.SetEventCharacter('\n'), 0);
  // Setting the event character also adds EV_RXFLAG to the mask that Open installed, since the
  // character would otherwise raise no event.
  EXPECT_EQ(port.GetEventMask(), EV_RXCHAR | EV_RXFLAG | EV_BREAK | EV_ERR);
  EXPECT_EQ(port.GetEventCharacter(), '\n');
  pty.Send("ab\n");
  DWORD seen = 0;
  // The three bytes may be noticed in more than one step, EV_RXCHAR first and EV_RXFLAG later. The
  // flags are gathered over up to three waits, because TakeEvents clears what it returns.
  for (int wait = 0; wait < 3 && !(seen & EV_RXFLAG); ++wait) {
    ASSERT_EQ(port.WaitForEvent(), 0);
    seen |= port.TakeEvents();
  }
  EXPECT_EQ(seen, EV_RXCHAR | EV_RXFLAG);
  EXPECT_EQ(port.TakeEvents(), 0u);
  // The bytes seen while waiting are still there to read.
  EXPECT_EQ(ReadSoon(port, 3), "ab\n");
}

TEST_F(SerialPty, PurgeDiscardsWhatArrived) {
  OpenForStartUp();
  pty.Send("junk");
  COMSTAT status{};
  const auto end = std::chrono::steady_clock::now() + 1s;
  // Purge can discard just what has already arrived. The loop waits up to a second for all four
  // bytes to be queued, or late ones would turn up in the read after the purge.
  while (ClearCommError(port.Handle(), nullptr, &status) && status.cbInQue < 4 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(status.cbInQue, 4u);
  EXPECT_EQ(port.Purge(), 0);
  char buffer[8];
  DWORD n = 77;
  EXPECT_EQ(port.Read(buffer, sizeof(buffer), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(port.TakeErrors(), 0u);
  EXPECT_EQ(port.GetLastResult(), 0);
}

TEST_F(SerialPty, HungUpLineIsAReadError) {
  OpenForStartUp();
  pty.CloseMaster();
  char buffer[4];
  DWORD n = 77;
  // A hang-up must be told apart from a quiet line: both deliver 0 bytes, but a quiet line in
  // non-blocking mode returns 0 and this returns an error.
  EXPECT_EQ(port.Read(buffer, sizeof(buffer), &n), static_cast<LONG>(ERROR_GEN_FAILURE));
  EXPECT_EQ(n, 0u);
}

TEST(Serial, DestructorClosesAnOpenPort) {
  Pty pty;
  {
    // The inner scope ends without a call to Close, so just the destructor can release the port.
    // If it didn't, the second Open would be refused as in use.
    CSerial first;
    ASSERT_EQ(first.Open(pty.Path()), 0);
  }
  CSerial second;
  EXPECT_EQ(second.Open(pty.Path()), 0);
}

// Records the calls that go through the virtual slots.
class RecordingSerial : public CSerial {
 public:
  std::vector<std::string> calls;

  // Each override notes its call and then passes it on, so the port works as usual while the order
  // of the inner calls is recorded.
  LONG Close() override {
    calls.push_back("Close");
    return CSerial::Close();
  }
  LONG SetEventMask(DWORD mask) override {
    calls.push_back("SetEventMask " + std::to_string(mask));
    return CSerial::SetEventMask(mask);
  }
  LONG SetReadMode(int mode) override {
    calls.push_back("SetReadMode " + std::to_string(mode));
    return CSerial::SetReadMode(mode);
  }
  DWORD GetEventMask() override {
    calls.push_back("GetEventMask");
    return CSerial::GetEventMask();
  }
  LONG Write(const void* data, DWORD count, DWORD* written, OVERLAPPED* overlapped, DWORD timeout) override {
    calls.push_back("Write " + std::string(static_cast<const char*>(data), count));
    return CSerial::Write(data, count, written, overlapped, timeout);
  }
};

TEST(Serial, OperationsCallEachOtherThroughVirtualSlots) {
  Pty pty;
  RecordingSerial port;
  ASSERT_EQ(port.Open(pty.Path()), 0);
  // Open sets the initial mask and read mode through the virtual methods. 193 is EV_RXCHAR 1 +
  // EV_BREAK 64 + EV_ERR 128.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"SetEventMask 193", "SetReadMode 0"}));
  port.calls.clear();
  ASSERT_EQ(port.SetEventCharacter('K'), 0);
  // The current mask is read and written back with EV_RXFLAG, value 2, added: 193 + 2 = 195. A
  // subclass that overrides either method therefore takes part in this.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"GetEventMask", "SetEventMask 195"}));
  port.calls.clear();
  // With false as second argument the character is stored and the mask is left alone, so no
  // recorded method is called.
  ASSERT_EQ(port.SetEventCharacter('L', false), 0);
  EXPECT_TRUE(port.calls.empty());
  EXPECT_EQ(port.GetEventCharacter(), 'L');
  ASSERT_EQ(port.WriteString("G2"), 0);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Write G2"}));
}

// An in-process device that keeps what is written and hands out queued bytes.
class QueueDevice : public CommDevice {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    // The lock is needed because a test's feeder thread queues bytes while the port reads from the
    // device.
    std::lock_guard lock(mutex_);
    written_.append(bytes.begin(), bytes.end());
  }
  std::size_t Read(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    // A read hands over what fits and keeps the rest for the next one. With nothing queued it
    // returns 0 and doesn't wait, so blocking reads are the port's task and not the device's.
    const std::size_t n = std::min(out.size(), pending_.size());
    std::copy_n(pending_.begin(), n, out.begin());
    pending_.erase(0, n);
    return n;
  }
  void Queue(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    pending_ += bytes;
  }
  std::string Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;
  std::string written_;
  std::string pending_;
};

// This fixture makes port names resolve to an in-process device, an error or another path, so
// CSerial can be tested behind each of them.
class SerialDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resolver captures this, so TearDown has to clear it before the fixture is destroyed. A
    // result carries a device, a path or an error, and nullopt leaves the name to the ordinary
    // lookup, as the probe of the pseudo-terminal's own path relies on.
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name == "loop") return PortTarget{.path = {}, .device = device, .error = 0};
      if (name == "taken") return PortTarget{.path = {}, .device = nullptr, .error = ERROR_ACCESS_DENIED};
      if (name == "alias") return PortTarget{.path = pty.Path(), .device = nullptr, .error = 0};
      return std::nullopt;
    });
  }
  void TearDown() override { ClearPortResolvers(); }

  // The test shares ownership of the device with the resolver's results, so it can queue bytes and
  // look at what was written while a port has it open.
  std::shared_ptr<QueueDevice> device = std::make_shared<QueueDevice>();
  Pty pty;
};

TEST_F(SerialDevice, ResolvedDeviceCarriesTheTraffic) {
  CSerial port;
  ASSERT_EQ(port.Open("loop"), 0);
  ASSERT_EQ(port.Configure(57600, 8, 0, 0), 0);
  ASSERT_EQ(port.SetHandshaking(CSerial::HandshakeNone), 0);
  EXPECT_EQ(port.GetBaudRate(), 57600);
  EXPECT_EQ(port.Configure(57600, 8, 0, 1), 87);  // validated like a terminal
  // Seven bits with even parity, which a pseudo-terminal refuses, is accepted here because no
  // terminal line has to carry it.
  ASSERT_EQ(port.Configure(9600, 7, EVENPARITY, ONESTOPBIT), 0);
  EXPECT_EQ(port.GetParity(), EVENPARITY);
  EXPECT_EQ(port.GetDataBits(), 7);
  ASSERT_EQ(port.Configure(57600, 8, NOPARITY, ONESTOPBIT), 0);
  EXPECT_EQ(port.GetParity(), NOPARITY);

  ASSERT_EQ(port.WriteString("S1901P"), 0);
  EXPECT_EQ(device->Written(), "S1901P");
  char buffer[16];
  DWORD n = 77;
  ASSERT_EQ(port.Read(buffer, sizeof(buffer), &n), 0);
  EXPECT_EQ(n, 0u);
  device->Queue("KK3F\n");
  ASSERT_EQ(port.Read(buffer, sizeof(buffer), &n), 0);
  EXPECT_EQ(std::string(buffer, n), "KK3F\n");

  ASSERT_EQ(port.SetReadMode(CSerial::ReadBlocking), 0);
  std::thread feeder([&] {
    std::this_thread::sleep_for(10ms);
    device->Queue("HI I2C v");
    std::this_thread::sleep_for(10ms);
    device->Queue("1.0\n");
  });
  // The read asks for exactly the 12 bytes the feeder delivers in two parts, 8 and then 4. It has
  // to keep asking the device after the first part.
  const LONG result = port.Read(buffer, 12, &n);
  feeder.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(buffer, n), "HI I2C v1.0\n");
}

TEST_F(SerialDevice, ResolverErrorsAndPaths) {
  CSerial port;
  // The error in the resolver's result becomes the result of Open: ERROR_ACCESS_DENIED is 5, which
  // ProbePort reports as 2.
  EXPECT_EQ(port.Open("taken"), 5);
  EXPECT_EQ(CSerial::ProbePort("taken"), 2);
  // The alias is replaced by the pseudo-terminal's path, so the traffic arrives there.
  ASSERT_EQ(port.Open("alias"), 0);
  ASSERT_EQ(port.WriteString("J0A"), 0);
  EXPECT_EQ(pty.Receive(), "J0A");
  EXPECT_EQ(CSerial::ProbePort(pty.Path()), 2);  // held under its own path as well

  CSerial first;
  CSerial second;
  ASSERT_EQ(first.Open("loop"), 0);
  // An in-process device is held exclusively just like a terminal, and first.Close() below frees
  // it for the second port.
  EXPECT_EQ(second.Open("loop"), 5);
  EXPECT_EQ(CSerial::ProbePort("loop"), 2);
  first.Close();
  EXPECT_EQ(second.Open("loop"), 0);
}

}  // namespace
