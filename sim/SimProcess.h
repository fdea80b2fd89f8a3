// Running the adapter on a line: the master side of a pseudo-terminal, so the
// tool (or anything else) opens the terminal's slave side as its serial port,
// or a serial device.
//
// RunAdapter serves the line: it feeds what arrives to the adapter's engine
// and sends the replies, both paced by the character delay (if any): a
// received character reaches the engine one character time after the one
// before it, as a reply character leaves one after another. It advances the
// simulated supply's time from the steady clock and logs what it received
// when asked. It can unplug and plug in again (pmbus-adapter-sim --link): the
// line is closed and a new one opened, the engine forgets a transaction cut by
// it, the bus below keeps its state. StartSimulatorChild and
// StartI2cAdapterChild do that in a forked child; pmbus-adapter-sim does it in
// its own process.
//
// RegisterSimulatorPorts (SimPorts.h) makes the "sim" and "i2c" port names
// stand for an adapter child on a pseudo-terminal of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "adapter/AdapterEngine.h"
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
// Whether a pseudo-terminal can be had here (a system without devpts mounted
// has none).
bool PseudoTerminalsWork();

// The adapter a line is served by: its engine, and the simulated supply's
// time when there is one.
struct AdapterBehindLine {
  AdapterEngine& engine;
  std::function<void(std::chrono::nanoseconds)> advance;
};

struct RunSettings {
  // Return once the slave side, after having been opened, stays closed for a
  // moment (the port was closed for good).
  bool exitOnHangup = false;
  // Return when this process is no longer the parent (0: no parent to watch).
  pid_t parent = 0;
  // A signalfd: SIGUSR1 unplugs or plugs in again, any other signal ends the
  // run (-1: none).
  int signals = -1;
  // Plugging in again: a new line (closed on failure); told of an unplug.
  std::function<UniqueFd()> replug;
  std::function<void()> unplugged;
};

// Serves `line` until a condition of `settings` ends it; returns the exit
// status (0, or 1 when the log cannot be opened).
int RunAdapter(UniqueFd line, const AdapterBehindLine& adapter, const SimOptions& options, const RunSettings& settings);
// RunAdapter with the simulated adapter and supply of `options`.
int RunSimulator(UniqueFd line, const SimOptions& options, const RunSettings& settings);
// RunAdapter over the kernel I2C device at `device`; kernel failures are told
// on `errors` when it is given. Returns 1 when the device cannot be opened.
int RunI2cAdapter(UniqueFd line, const std::string& device, const SimOptions& options, const RunSettings& settings,
                  std::FILE* errors);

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
// The same over the kernel I2C device at `device`.
std::optional<SimulatorChild> StartI2cAdapterChild(const std::string& device, const SimOptions& options);
