#include "sim/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>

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

[[noreturn]] void RunChild(int master, const SimOptions& options, pid_t parent) {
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
    status = RunSimulator(master, options, RunSettings{.exitOnHangup = true, .parent = parent});
  } catch (...) {
  }
  _exit(status);  // no atexit handlers or stdio buffers of the parent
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

int RunSimulator(int master, const SimOptions& options, const RunSettings& settings) {
  UniqueFd log;
  if (!options.logPath.empty()) {
    log.Reset(open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log) return 1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  Adapter adapter(options);
  const std::chrono::nanoseconds delay = options.characterDelay;
  // Paced characters are due every few hundred microseconds; the default timer
  // slack of 50 us would make each reply end late by that much.
  if (delay > 0ns) prctl(PR_SET_TIMERSLACK, 1UL);
  std::array<unsigned char, 4096> buffer{};
  std::string pending;  // reply bytes not yet written
  std::size_t sent = 0;
  Clock::time_point lastAdvance = Clock::now();
  Clock::time_point nextDue = lastAdvance;  // when the next paced character may go
  bool connected = false;                   // the slave has been open since we started
  bool hungUp = false;                      // closed again after use, since hungUpSince
  Clock::time_point hungUpSince;

  for (;;) {
    if (settings.parent != 0 && getppid() != settings.parent) return 0;
    Clock::time_point now = Clock::now();
    adapter.Advance(now - lastAdvance);
    lastAdvance = now;

    if (adapter.HasOutput()) {
      // A reply on an idle line: its first character is complete one character time from now.
      if (sent == pending.size() && nextDue < now + delay) nextDue = now + delay;
      pending += adapter.TakeOutput();
    }

    // When the next write may go: a character at a time when its last bit is
    // on the line, or in a burst the whole reply once its last character is.
    const auto due = [&] {
      const auto waiting = static_cast<std::int64_t>(pending.size() - sent);
      return options.burst && waiting > 0 ? nextDue + delay * (waiting - 1) : nextDue;
    };
    bool blocked = false;
    if (sent < pending.size()) {
      std::size_t allowed = pending.size() - sent;
      if (delay > 0ns && now < due()) {
        allowed = 0;
      } else if (delay > 0ns && !options.burst) {
        allowed = std::min<std::size_t>(allowed, 1 + (now - nextDue) / delay);
      }
      if (allowed > 0) {
        const ssize_t written = write(master, pending.data() + sent, allowed);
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
    pollfd watch{master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0};
    const timespec timeout{0, static_cast<long>(wait.count())};
    if (ppoll(&watch, 1, &timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }

    if (watch.revents & POLLIN) {
      const ssize_t count = read(master, buffer.data(), buffer.size());
      if (count > 0) {
        const std::span received(buffer.data(), static_cast<std::size_t>(count));
        if (log) WriteAll(log.Get(), EscapeForLog(received));
        adapter.Receive(received);
      }
    }
    if (watch.revents & (POLLHUP | POLLERR)) {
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

SimulatorChild::~SimulatorChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<SimulatorChild> StartSimulatorChild(const SimOptions& options) {
  std::optional<PseudoTerminal> terminal = OpenPseudoTerminal();
  if (!terminal) return std::nullopt;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) RunChild(terminal->master.Get(), options, parent);
  terminal->master.Reset();  // the child holds the only master
  return SimulatorChild(pid, std::move(terminal->slavePath));
}
