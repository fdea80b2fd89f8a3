// A pseudo-terminal for serial tests: the program opens the slave by its path
// like any serial device node, the test plays the far end on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 128> name{};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name.data(), name.size()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = name.data();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { CloseMaster(); }

  const char* Path() const { return path_.c_str(); }
  int Master() const { return master_; }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Sends bytes to the program's side.
  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("pty write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // What the program wrote: waits up to `first` for the first bytes, then
  // takes whatever follows within a short pause.
  std::string Receive(std::chrono::milliseconds first = std::chrono::milliseconds(500)) const {
    std::string got;
    int wait = static_cast<int>(first.count());
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait) != 1 || !(p.revents & POLLIN)) return got;
      std::array<char, 256> chunk{};
      const ssize_t n = ::read(master_, chunk.data(), chunk.size());
      if (n <= 0) return got;
      got.append(chunk.data(), static_cast<std::size_t>(n));
      wait = 20;
    }
  }

  // The slave's terminal settings, as seen from the master.
  termios Settings() const {
    termios state{};
    if (::tcgetattr(master_, &state) != 0) throw std::runtime_error("tcgetattr failed");
    return state;
  }

 private:
  int master_ = -1;
  std::string path_;
};
