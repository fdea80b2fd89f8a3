// Running the simulated adapter on a pseudo-terminal, so the tool (or anything
// else) opens the terminal's slave side as its serial port.
//
// RunSimulator serves the master side: it feeds what arrives to the adapter,
// sends the replies (paced by the character delay, if any), advances the
// supply's time from the steady clock and logs what it received when asked.
// StartSimulatorChild does that in a forked child; pmbus-adapter-sim does it in
// its own process.
//
// RegisterSimulatorPorts (SimPorts.h) makes "sim" and "sim:OPTIONS" port
// names: opening one starts a simulator child and opens its pseudo-terminal
// instead.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "sim/SimLog.h"
#include "sim/SimOptions.h"
#include "sim/SimPorts.h"

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct PseudoTerminal {
  UniqueFd master;
  std::string slavePath;
};

// A new pseudo-terminal with its slave side in raw mode and not held open,
// so whoever opens it may take it exclusively.
std::optional<PseudoTerminal> OpenPseudoTerminal();

struct RunSettings {
  // Return once the slave side, after having been opened, stays closed for a
  // moment (the port was closed for good).
  bool exitOnHangup = false;
  // Return when this process is no longer the parent (0: no parent to watch).
  pid_t parent = 0;
};

// Serves `master` until a condition of `settings` ends it; returns the exit
// status (0, or 1 when the log cannot be opened).
int RunSimulator(int master, const SimOptions& options, const RunSettings& settings);

// A simulator in a child process. The child ends when this process ends, when
// the slave is closed after use, or when this handle (unless detached) is
// destroyed.
class SimulatorChild {
 public:
  SimulatorChild(pid_t pid, std::string slavePath) : pid_(pid), slavePath_(std::move(slavePath)) {}
  SimulatorChild(SimulatorChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), slavePath_(std::move(other.slavePath_)) {}
  SimulatorChild& operator=(SimulatorChild&&) = delete;
  SimulatorChild(const SimulatorChild&) = delete;
  SimulatorChild& operator=(const SimulatorChild&) = delete;
  ~SimulatorChild();  // SIGTERM, then reaps it

  pid_t Pid() const { return pid_; }
  const std::string& SlavePath() const { return slavePath_; }
  // Leaves the child running on its own.
  void Detach() { pid_ = -1; }

 private:
  pid_t pid_;
  std::string slavePath_;
};

std::optional<SimulatorChild> StartSimulatorChild(const SimOptions& options);
