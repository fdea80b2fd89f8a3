// The serial layer on Linux terminals: opening one exclusively, reading and
// writing the line, the modem lines, putting a DCB into force and reading it
// back, break, the driver's queues and counters, and waiting with poll.
#include "platform/CommLinux.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/CommDetail.h"

namespace comm::internal {

namespace {

DWORD SetModemLine(int fd, int line, bool on) {
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
  // Pseudo-terminals have no modem lines.
  if (errno == ENOTTY || errno == EINVAL) return 0;
  return comm::ErrorFromErrno(errno);
}

// Whether the driver kept the line format asked for. Drivers adjust what
// their hardware cannot do (a pseudo-terminal, for one, is always 8 bits
// without parity) and tcsetattr still succeeds.
bool LineFormatKept(const termios& asked, const termios& got) {
  tcflag_t significant = CSIZE | PARENB | CSTOPB | CRTSCTS;
  if (asked.c_cflag & PARENB) significant |= PARODD | CMSPAR;
  return cfgetospeed(&asked) == cfgetospeed(&got) && (asked.c_cflag & significant) == (got.c_cflag & significant);
}

// The state of a freshly opened terminal as a DCB, with DTR and RTS as they are.
DWORD CurrentDcb(int fd, DCB& dcb) {
  termios state{};
  if (::tcgetattr(fd, &state) != 0) return comm::ErrorFromErrno(errno);
  DCB base = comm::DefaultDcb();
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) == 0) {
    base.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    base.fRtsControl = (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  }
  dcb = comm::DcbFromTermios(state, base);
  return 0;
}

}  // namespace

// --- The terminal descriptor -------------------------------------------------

TerminalFd::~TerminalFd() {
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  if (locked_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

DWORD TerminalFd::Lock() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return comm::OpenErrorFromErrno(errno);
  locked_ = true;
  if (::ioctl(fd_, TIOCEXCL) == 0) {
    exclusive_ = true;
  } else if (errno != EINVAL && errno != ENOTTY) {
    return comm::ErrorFromErrno(errno);
  }
  return 0;
}

// --- Opening -----------------------------------------------------------------

DWORD OpenTerminal(const std::string& path, std::unique_ptr<TerminalFd>& terminal, DCB& current) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return comm::OpenErrorFromErrno(errno);
  terminal = std::make_unique<TerminalFd>(fd);
  if (!::isatty(fd)) return ERROR_INVALID_FUNCTION;
  if (const DWORD error = terminal->Lock(); error != 0) return error;
  return CurrentDcb(fd, current);
}

DWORD CheckCharacterDevice(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return comm::OpenErrorFromErrno(errno);
  if (!S_ISCHR(info.st_mode)) return ERROR_INVALID_FUNCTION;
  return 0;
}

// --- Line settings -----------------------------------------------------------

DWORD CheckDcb(const DCB& dcb) {
  termios state{};
  return comm::TermiosFromDcb(dcb, state);
}

DWORD SetLineFormat(int fd, const DCB& dcb) {
  termios state{};
  if (::tcgetattr(fd, &state) != 0) return comm::ErrorFromErrno(errno);
  const termios previous = state;
  if (const DWORD error = comm::TermiosFromDcb(dcb, state); error != 0) return error;
  if (::tcsetattr(fd, TCSANOW, &state) != 0) return comm::ErrorFromErrno(errno);
  termios got{};
  if (::tcgetattr(fd, &got) != 0) return comm::ErrorFromErrno(errno);
  if (!LineFormatKept(state, got)) {
    ::tcsetattr(fd, TCSANOW, &previous);
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

DWORD SetDtrRts(int fd, bool dtr, bool rts) {
  if (const DWORD error = SetModemLine(fd, TIOCM_DTR, dtr); error != 0) return error;
  return SetModemLine(fd, TIOCM_RTS, rts);
}

DWORD ReadModemStatus(int fd, DWORD& status) {
  status = 0;
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return 0;  // no modem lines
    return comm::ErrorFromErrno(errno);
  }
  if (lines & TIOCM_CTS) status |= MS_CTS_ON;
  if (lines & TIOCM_DSR) status |= MS_DSR_ON;
  if (lines & TIOCM_RNG) status |= MS_RING_ON;
  if (lines & TIOCM_CAR) status |= MS_RLSD_ON;
  return 0;
}

DWORD SetTerminalBreak(int fd, bool on) {
  if (::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) return comm::ErrorFromErrno(errno);
  return 0;
}

DWORD FlushTerminal(int fd, bool input, bool output) {
  const int queues = input ? (output ? TCIOFLUSH : TCIFLUSH) : (output ? TCOFLUSH : -1);
  if (queues != -1 && ::tcflush(fd, queues) != 0) return comm::ErrorFromErrno(errno);
  return 0;
}

// --- Moving bytes without waiting --------------------------------------------

DWORD ReadTerminal(int fd, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got > 0) return 0;
    // 0 is end of file: the line hung up.
    return n == 0 ? ERROR_GEN_FAILURE : comm::ErrorFromErrno(errno);
  }
  return 0;
}

DWORD WriteTerminal(int fd, std::span<const std::uint8_t> data, std::size_t& put) {
  put = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n == 0 ? ERROR_GEN_FAILURE : comm::ErrorFromErrno(errno);
  }
  return 0;
}

// --- The driver's state ------------------------------------------------------

bool TerminalHungUp(int fd) {
  pollfd probe{fd, 0, 0};
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP);
}

std::optional<int> InputQueued(int fd) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return std::nullopt;
  return queued;
}

std::optional<int> OutputQueued(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

std::optional<LineCounters> ReadLineCounters(int fd) {
  serial_icounter_struct now{};
  if (::ioctl(fd, TIOCGICOUNT, &now) != 0) return std::nullopt;
  return LineCounters{.cts = now.cts,
                      .dsr = now.dsr,
                      .rng = now.rng,
                      .dcd = now.dcd,
                      .frame = now.frame,
                      .overrun = now.overrun,
                      .parity = now.parity,
                      .brk = now.brk,
                      .buf_overrun = now.buf_overrun};
}

// --- Waiting -----------------------------------------------------------------

void AwaitTerminals(std::span<const TerminalWait> terminals, int timeout) {
  std::vector<pollfd> watched;
  watched.reserve(terminals.size());
  for (const auto& terminal : terminals) {
    short events = 0;
    if (terminal.input) events |= POLLIN;
    if (terminal.output) events |= POLLOUT;
    watched.push_back({terminal.fd, events, 0});
  }
  ::poll(watched.data(), watched.size(), timeout);
}

}  // namespace comm::internal
