// The terminal side of the serial layer: the few calls through which the
// other Comm*.cpp files reach a terminal descriptor (termios, ioctl, flock,
// poll). Internal to platform/Comm*.cpp. Nothing here knows about handles,
// ports or transfers: everything works on a path or a descriptor, and
// failures come back as error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Comm.h"

namespace comm::internal {

// A terminal descriptor with the exclusive lock; undoes only what it did.
class TerminalFd {
 public:
  explicit TerminalFd(int fd) : fd_(fd) {}
  TerminalFd(const TerminalFd&) = delete;
  TerminalFd& operator=(const TerminalFd&) = delete;
  ~TerminalFd();

  int Get() const { return fd_; }

  // 0 or the error number.
  DWORD Lock();

 private:
  int fd_;
  bool locked_ = false;
  bool exclusive_ = false;
};

// Opens the terminal at `path` exclusively into `terminal` and gives the
// line state it has now as `current`; 0 or the error number. `terminal` is
// set as soon as there is a descriptor, so that a later failure closes it.
DWORD OpenTerminal(const std::string& path, std::unique_ptr<TerminalFd>& terminal, DCB& current);

// 0 for a character device at `path`, otherwise the error number.
DWORD CheckCharacterDevice(const std::string& path);

// Whether `dcb` maps to a terminal state; 0 or the error number. For ports
// that have no terminal behind them.
DWORD CheckDcb(const DCB& dcb);

// Puts the line format, flow control and raw mode of `dcb` into force; 0 or
// the error number, the line format unchanged then.
DWORD SetLineFormat(int fd, const DCB& dcb);

// Raises or drops DTR, then RTS; 0 or the error number.
DWORD SetDtrRts(int fd, bool dtr, bool rts);

// The MS_ bits; 0 with no modem lines, or the error number.
DWORD ReadModemStatus(int fd, DWORD& status);

DWORD SetTerminalBreak(int fd, bool on);

// Empties the input or output queue, or both; 0 when neither is asked for.
DWORD FlushTerminal(int fd, bool input, bool output);

// Reads what has arrived, up to out.size(), without waiting; 0 or the error
// number. Data comes before an error, which the next call reports again.
DWORD ReadTerminal(int fd, std::span<std::uint8_t> out, std::size_t& got);

// Writes what the driver takes now, up to data.size(); 0 or the error number.
DWORD WriteTerminal(int fd, std::span<const std::uint8_t> data, std::size_t& put);

// Whether the line has hung up, without waiting.
bool TerminalHungUp(int fd);

// Bytes in the driver's queues; nullopt where the driver does not say.
std::optional<int> InputQueued(int fd);
std::optional<int> OutputQueued(int fd);

// The driver's counts of line errors and modem line changes.
struct LineCounters {
  int cts = 0;
  int dsr = 0;
  int rng = 0;
  int dcd = 0;
  int frame = 0;
  int overrun = 0;
  int parity = 0;
  int brk = 0;
  int buf_overrun = 0;
};
// nullopt when the driver keeps no counters.
std::optional<LineCounters> ReadLineCounters(int fd);

// A terminal to wait for: readable, writable, or only hung up (neither).
struct TerminalWait {
  int fd = -1;
  bool input = false;
  bool output = false;
};
// Waits until one of the terminals is ready or `timeout` milliseconds pass.
void AwaitTerminals(std::span<const TerminalWait> terminals, int timeout);

}  // namespace comm::internal
