#include "sim/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include "adapter/I2cBus.h"
#include "adapter/I2cKernel.h"
#include "sim/Adapter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the slave may stay closed before the port counts as closed for good;
// a tool that reopens its port at once keeps its simulator.
constexpr auto HangupGrace = 200ms;
// Idle wake-ups: the supply's time advances and the parent is checked.
constexpr auto IdleWait = 50ms;
// A hung-up master polls as readable at once; this keeps that from spinning.
constexpr auto HangupNap = 10ms;

void Nap(std::chrono::nanoseconds duration) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(duration.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(duration.count() % 1'000'000'000);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  cfsetspeed(&settings, B57600);
  tcsetattr(fd, TCSANOW, &settings);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Keeps stdin, stdout and stderr (stdin and stdout on /dev/null) and `keep`;
// the child must not hold the parent's terminal, port or pipes.
void CloseOtherDescriptors(int keep) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO && null != keep) close(null);
  }
  const unsigned first = STDERR_FILENO + 1;
  const auto kept = static_cast<unsigned>(keep);
  if ((kept <= first || close_range(first, kept - 1, 0) == 0) && close_range(kept + 1, ~0U, 0) == 0) return;
  const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) {
    if (fd != keep) close(fd);
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Tells the kernel failures of the I2C bus below it; the same failure again
// in a row is not repeated (a polled absent device fails every transaction).
class ReportingBus : public Bus {
 public:
  ReportingBus(I2cBus& bus, std::FILE* errors) : bus_(bus), errors_(errors) {}
  BusResult Transfer(const BusTransaction& transaction) override {
    const std::size_t before = bus_.Failures();
    BusResult result = bus_.Transfer(transaction);
    if (bus_.Failures() == before) {
      told_.clear();
    } else if (errors_ != nullptr && bus_.LastError() != told_) {
      told_ = bus_.LastError();
      std::fprintf(errors_, "pmbus-adapter-sim: %s\n", told_.c_str());
      std::fflush(errors_);
    }
    return result;
  }
  std::optional<bool> AlertAsserted() override { return bus_.AlertAsserted(); }

 private:
  I2cBus& bus_;
  std::FILE* errors_;
  std::string told_;  // the failure told last, while it lasts
};

using Serve = std::function<int(UniqueFd line, const RunSettings& settings)>;

[[noreturn]] void RunChild(int master, const Serve& serve, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(0);  // the parent died before prctl took effect
  setsid();                           // away from the tool's terminal and its signals
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD, SIGALRM}) {
    ::signal(signal, SIG_DFL);
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (master <= STDERR_FILENO) master = fcntl(master, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  CloseOtherDescriptors(master);
  int status = 1;
  try {
    RunSettings settings;
    settings.exitOnHangup = true;
    settings.parent = parent;
    status = serve(UniqueFd(master), settings);
  } catch (...) {
  }
  _exit(status);  // no atexit handlers or stdio buffers of the parent
}

std::optional<SimulatorChild> StartChild(const Serve& serve) {
  std::optional<PseudoTerminal> terminal = OpenPseudoTerminal();
  if (!terminal) return std::nullopt;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) RunChild(terminal->master.Get(), serve, parent);
  terminal->master.Reset();  // the child holds the only master
  return SimulatorChild(pid, std::move(terminal->slavePath));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

std::optional<PseudoTerminal> OpenPseudoTerminal() {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) return std::nullopt;
  std::array<char, 128> name{};
  if (ptsname_r(master.Get(), name.data(), name.size()) != 0) return std::nullopt;
  // Raw from the start, so nothing echoes before the port is configured.
  // Closing the slave again leaves it free for an exclusive open; the pseudo-
  // terminal keeps its settings while the master is open.
  {
    const UniqueFd slave(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return std::nullopt;
    MakeRaw(slave.Get());
  }
  MakeRaw(master.Get());
  return PseudoTerminal{std::move(master), std::string(name.data())};
}

bool PseudoTerminalsWork() { return OpenPseudoTerminal().has_value(); }

int RunAdapter(UniqueFd line, const AdapterBehindLine& adapter, const SimOptions& options,
               const RunSettings& settings) {
  UniqueFd log;
  if (!options.logPath.empty()) {
    log.Reset(open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log) return 1;
  }
  SetNonBlocking(line.Get());

  AdapterEngine& engine = adapter.engine;
  const auto advance = [&](std::chrono::nanoseconds elapsed) {
    if (adapter.advance) adapter.advance(elapsed);
  };
  const std::chrono::nanoseconds delay = options.characterDelay;
  // Paced characters are due every few hundred microseconds; the default timer
  // slack of 50 us would make each reply end late by that much.
  if (delay > 0ns) prctl(PR_SET_TIMERSLACK, 1UL);
  std::array<unsigned char, 4096> buffer{};
  std::string pending;  // reply bytes not yet written
  std::size_t sent = 0;
  Clock::time_point lastAdvance = Clock::now();
  Clock::time_point nextDue = lastAdvance;  // when the next paced character may go
  // Paced, a received character reaches the engine when its last bit is in,
  // one character time after the one before it (or after it was read from an
  // idle line): the command direction takes its line time as the replies do.
  std::string arriving;  // received bytes not yet at the engine
  std::size_t arrived = 0;
  Clock::time_point arrivalDue = lastAdvance;   // when arriving[arrived] is in
  Clock::time_point lastArrival = lastAdvance;  // when the last byte reached the engine
  // Hands the engine what has arrived by `now`, a byte at a time, so that a
  // reply is scheduled from the arrival of the byte that completed its command.
  const auto deliver = [&](Clock::time_point now) {
    if (arrived == arriving.size()) return;
    std::size_t count = arriving.size() - arrived;
    if (delay > 0ns) {
      count = now < arrivalDue ? 0 : std::min<std::size_t>(count, 1 + (now - arrivalDue) / delay);
    }
    const auto* first = reinterpret_cast<const std::uint8_t*>(arriving.data() + arrived);
    if (log) WriteAll(log.Get(), EscapeForLog(std::span(first, count)));
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t byte = first[i];
      ++arrived;
      engine.Receive(std::span(&byte, 1));
      lastArrival = delay > 0ns ? arrivalDue : now;
      arrivalDue += delay;
      if (engine.HasOutput()) {
        // A reply on an idle line: its first character is complete one character time after its
        // command (and the adapter's time on the bus).
        const Clock::time_point first = lastArrival + options.turnaround + delay;
        if (sent == pending.size() && nextDue < first) nextDue = first;
        pending += engine.TakeOutput();
      }
    }
    if (arrived == arriving.size()) {
      arriving.clear();
      arrived = 0;
    }
  };
  bool connected = false;  // the slave has been open since we started
  bool hungUp = false;     // closed again after use, since hungUpSince
  Clock::time_point hungUpSince;
  std::optional<Clock::time_point> unplugAt;
  std::optional<Clock::time_point> replugAt;
  if (options.unplugAfter) unplugAt = lastAdvance + *options.unplugAfter;

  // The line goes away with whatever was on it; the bus keeps its state.
  const auto unplug = [&](Clock::time_point now) {
    line.Reset();
    engine.Reset();
    engine.TakeOutput();
    pending.clear();
    sent = 0;
    arriving.clear();
    arrived = 0;
    connected = hungUp = false;
    if (settings.unplugged) settings.unplugged();
    if (options.replugAfter) replugAt = now + *options.replugAfter;
  };
  const auto replug = [&](Clock::time_point now) {
    replugAt.reset();
    if (settings.replug) line = settings.replug();
    if (!line) return false;
    SetNonBlocking(line.Get());
    nextDue = now;
    return true;
  };

  for (;;) {
    if (settings.parent != 0 && getppid() != settings.parent) return 0;
    Clock::time_point now = Clock::now();
    advance(now - lastAdvance);
    lastAdvance = now;
    if (line && unplugAt && now >= *unplugAt) {
      unplugAt.reset();
      unplug(now);
    }
    if (!line && replugAt && now >= *replugAt && !replug(now)) return 1;

    deliver(now);

    // When the next write may go: a character at a time when its last bit is
    // on the line, or in a burst the whole reply once its last character is.
    const auto due = [&] {
      const auto waiting = static_cast<std::int64_t>(pending.size() - sent);
      return options.burst && waiting > 0 ? nextDue + delay * (waiting - 1) : nextDue;
    };
    bool blocked = false;
    if (line && sent < pending.size()) {
      std::size_t allowed = pending.size() - sent;
      if (delay > 0ns && now < due()) {
        allowed = 0;
      } else if (delay > 0ns && !options.burst) {
        allowed = std::min<std::size_t>(allowed, 1 + (now - nextDue) / delay);
      }
      if (allowed > 0) {
        const ssize_t written = write(line.Get(), pending.data() + sent, allowed);
        if (written > 0) {
          sent += static_cast<std::size_t>(written);
          nextDue += delay * written;
          blocked = static_cast<std::size_t>(written) < allowed;
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
          blocked = true;
        } else {
          sent = pending.size();  // nobody to deliver to: drop the reply
        }
      }
      if (sent == pending.size()) {
        pending.clear();
        sent = 0;
      }
    }

    std::chrono::nanoseconds wait = IdleWait;
    if (!pending.empty() && !blocked && delay > 0ns) {
      wait = std::clamp<std::chrono::nanoseconds>(due() - now, 0ns, IdleWait);
    } else if (!pending.empty() && !blocked) {
      wait = 0ns;
    }
    if (arrived < arriving.size()) {
      // Nothing answers before the command is in: wake when the last byte
      // received so far is; the engine still gets each byte at its own time.
      const auto last = arrivalDue + delay * static_cast<std::int64_t>(arriving.size() - arrived - 1);
      wait = std::clamp<std::chrono::nanoseconds>(last - now, 0ns, wait);
    }
    for (const auto& at : {unplugAt, replugAt}) {
      if (at) wait = std::clamp<std::chrono::nanoseconds>(*at - now, 0ns, wait);
    }
    std::array<pollfd, 2> watch{{{line ? line.Get() : -1, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0},
                                 {settings.signals, POLLIN, 0}}};
    const timespec timeout{0, static_cast<long>(wait.count())};
    if (ppoll(watch.data(), watch.size(), &timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }

    if (watch[1].revents & POLLIN) {
      signalfd_siginfo signal{};
      if (read(settings.signals, &signal, sizeof signal) == ssize_t(sizeof signal)) {
        if (signal.ssi_signo != SIGUSR1) return 0;
        if (line) {
          unplug(now);
        } else if (!replug(now)) {
          return 1;
        }
        continue;
      }
    }
    if (!line) continue;
    if (watch[0].revents & POLLIN) {
      const ssize_t count = read(line.Get(), buffer.data(), buffer.size());
      if (count > 0) {
        // On an idle line the first character is in one character time after it was read.
        const Clock::time_point readAt = Clock::now();
        if (arrived == arriving.size()) arrivalDue = std::max(arrivalDue, readAt + delay);
        arriving.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
        deliver(readAt);
      }
    }
    if (watch[0].revents & (POLLHUP | POLLERR)) {
      // The slave is closed: before first use that is the normal state.
      if (settings.exitOnHangup && connected) {
        if (!hungUp) {
          hungUp = true;
          hungUpSince = now;
        } else if (now - hungUpSince >= HangupGrace) {
          return 0;
        }
      }
      Nap(HangupNap);
    } else {
      connected = true;
      hungUp = false;
    }
  }
}

int RunSimulator(UniqueFd line, const SimOptions& options, const RunSettings& settings) {
  Adapter adapter(options);
  return RunAdapter(std::move(line),
                    {adapter.Engine(), [&](std::chrono::nanoseconds elapsed) { adapter.Advance(elapsed); }}, options,
                    settings);
}

int RunI2cAdapter(UniqueFd line, const std::string& device, const SimOptions& options, const RunSettings& settings,
                  std::FILE* errors) {
  int error = 0;
  std::string message;
  const std::unique_ptr<I2cKernel> kernel = OpenI2cDevice(device, error, message);
  if (!kernel) {
    if (errors != nullptr) std::fprintf(errors, "pmbus-adapter-sim: %s\n", message.c_str());
    return 1;
  }
  I2cBus bus(*kernel);
  if (errors != nullptr && bus.Functions() == 0) {
    std::fprintf(errors, "pmbus-adapter-sim: %s: %s\n", device.c_str(), bus.LastError().c_str());
  }
  ReportingBus reporting(bus, errors);
  AdapterEngine engine(reporting, AdapterFaultsOf(options));
  return RunAdapter(std::move(line), {engine, {}}, options, settings);
}

SimulatorChild::~SimulatorChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<SimulatorChild> StartSimulatorChild(const SimOptions& options) {
  return StartChild(
      [&](UniqueFd line, const RunSettings& settings) { return RunSimulator(std::move(line), options, settings); });
}

std::optional<SimulatorChild> StartI2cAdapterChild(const std::string& device, const SimOptions& options) {
  return StartChild([&](UniqueFd line, const RunSettings& settings) {
    return RunI2cAdapter(std::move(line), device, options, settings, nullptr);
  });
}
