#include "platform/TerminalHost.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/Comm.h"
#include "platform/StopSignals.h"

namespace {

constexpr std::string_view MouseOn = "\x1b[?1002h\x1b[?1006h";
constexpr std::string_view MouseOff = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l";
constexpr std::string_view WrapOff = "\x1b[?7l";
constexpr std::string_view WrapOn = "\x1b[?7h";
constexpr std::string_view TitleSave = "\x1b[22;0t";
constexpr std::string_view TitleRestore = "\x1b[23;0t";
constexpr std::string_view PlainText = "\x1b[0m\x1b[?25h";  // default colours, cursor shown

// What a crash handler can still do for the terminal: one constant write.
constexpr char EmergencyReset[] = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[?7h\x1b[0m\x1b[?25h\r\n";

// Between frames a busy Pump() loop does not draw more often than this.
constexpr auto FrameInterval = std::chrono::milliseconds{16};
// Records waiting in the console's queue beyond this are dropped.
constexpr std::size_t MaxQueuedRecords = 4096;
// A read pass takes at most this many bytes before going on.
constexpr std::size_t MaxReadPerPump = 16 * 4096;

constexpr std::array EndSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array CrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array FlagSignals = {SIGTSTP, SIGCONT, SIGWINCH};

// Shared with the signal handlers: only lock-free atomics and plain data
// written before the handlers are installed.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> endSignal{0};
std::atomic<bool> stopRequested{false};
std::atomic<bool> continued{false};
std::atomic<bool> resized{false};
std::atomic<bool> emergencyDone{false};
std::atomic<bool> haveSavedTermios{false};
std::atomic<int> wakeWrite{-1};
termios savedTermios{};

// The wake pipe's read end, drained by Wait().
int wakeRead = -1;

std::vector<std::function<void()>>& EndHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

void RunEndHooks() {
  auto hooks = std::move(EndHooks());
  EndHooks().clear();
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

void WakeUp() {
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    [[maybe_unused]] auto ignored = ::write(fd, "", 1);
  }
}

void EmergencyRestore() {
  if (emergencyDone.exchange(true)) return;
  [[maybe_unused]] auto ignored = ::write(STDOUT_FILENO, EmergencyReset, sizeof EmergencyReset - 1);
  if (haveSavedTermios.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

extern "C" void OnFlagSignal(int signal) {
  const int savedErrno = errno;
  switch (signal) {
    case SIGTSTP: stopRequested = true; break;
    case SIGCONT:
      continued = true;
      NoteContinued();
      break;
    case SIGWINCH: resized = true; break;
    default:
      if (endSignal.exchange(signal) != 0) {
        // The first one was never acted on: the program is not pumping.
        EmergencyRestore();
        ::signal(signal, SIG_DFL);
        ::raise(signal);
      }
      break;
  }
  WakeUp();
  errno = savedErrno;
}

extern "C" void OnCrashSignal(int signal) {
  EmergencyRestore();
  // SA_RESETHAND has put the default action back; the signal stays blocked
  // until this handler returns, and then ends the process.
  ::raise(signal);
}

struct SavedAction {
  int signal;
  struct sigaction action;
};
std::vector<SavedAction> savedActions;

void Install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  SavedAction saved{signal, {}};
  if (::sigaction(signal, &action, &saved.action) == 0) savedActions.push_back(saved);
}

COORD QueryTerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {80, 24};
  return {static_cast<SHORT>(std::min<int>(ws.ws_col, 0x7FFF)), static_cast<SHORT>(std::min<int>(ws.ws_row, 0x7FFF))};
}

}  // namespace

void AddEndHook(std::function<void()> hook) { EndHooks().push_back(std::move(hook)); }

bool TerminalHost::Available() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

TerminalHost::TerminalHost() {
#ifdef __linux__
  // A pause for a reply ends when its last character is due; the default
  // timer slack of 50 us would wake the program that much later, every time.
  prctl(PR_SET_TIMERSLACK, 1UL);
#endif
  lastDecode_ = Clock::now();
  UpdateSize();
  // The console's buffer is never smaller than the screen the program draws:
  // on a smaller terminal every write still lands at its own place, out of
  // view, and shows when the terminal grows; nothing flows to the cursor.
  TheConsole() = ConsoleBuffer(
      COORD{std::max(terminal_.X, MinimumConsoleBuffer.X), std::max(terminal_.Y, MinimumConsoleBuffer.Y)});
  InstallSignals();
  TakeTerminal();
  Render(true);  // clears the terminal once and shows the grid
}

TerminalHost::~TerminalHost() { Restore(); }

void TerminalHost::Restore() {
  if (restored_) return;
  TakeLastSize();
  Render(true);
  Write(renderer_.Park(TheConsole(), terminal_));
  GiveTerminal();
  RemoveSignals();
  restored_ = true;
}

void TerminalHost::TakeTerminal() {
  // Always back to the modes found at the very start: after a stop the shell
  // may hand the terminal back in the raw mode it saved from us.
  if (!haveSavedTermios && ::tcgetattr(STDIN_FILENO, &savedTermios) == 0) haveSavedTermios = true;
  if (haveSavedTermios) {
    const termios original = savedTermios;
    termios raw = original;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);  // ISIG stays
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;  // reads return at once: Pump never blocks
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      undo_.push_back([original] { ::tcsetattr(STDIN_FILENO, TCSADRAIN, &original); });
    }
  }
  std::string modes;
  for (const auto& mode : {std::pair{TitleSave, TitleRestore}, std::pair{MouseOn, MouseOff}, std::pair{WrapOff, WrapOn},
                           std::pair{std::string_view{}, PlainText}}) {
    modes += mode.first;
    undo_.push_back([this, off = mode.second] { Write(off); });
  }
  Write(modes);
  renderer_.Invalidate();
  dirty_ = true;
}

void TerminalHost::GiveTerminal() {
  while (!undo_.empty()) {
    auto undo = std::move(undo_.back());
    undo_.pop_back();
    undo();
  }
}

void TerminalHost::InstallSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  for (int s : EndSignals) Install(s, OnFlagSignal, 0);
  for (int s : FlagSignals) Install(s, OnFlagSignal, SA_RESTART);
  for (int s : CrashSignals) Install(s, OnCrashSignal, SA_RESETHAND);
  Install(SIGPIPE, SIG_IGN, 0);
  signalsInstalled_ = true;
}

void TerminalHost::RemoveSignals() {
  if (!signalsInstalled_) return;
  for (auto it = savedActions.rbegin(); it != savedActions.rend(); ++it) ::sigaction(it->signal, &it->action, nullptr);
  savedActions.clear();
  const int fd = wakeWrite.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (wakeRead >= 0) ::close(std::exchange(wakeRead, -1));
  signalsInstalled_ = false;
}

std::uint64_t TerminalHost::Resumptions() { return ContinueCount(); }

std::uint64_t TerminalHost::TickMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

std::int64_t TerminalHost::PerfCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

COORD TerminalHost::LargestWindow() {
  if (resized.exchange(false)) {
    UpdateSize();
    renderer_.Invalidate();
    dirty_ = true;
  }
  return terminal_;
}

void TerminalHost::UpdateSize() { terminal_ = QueryTerminalSize(); }

// The terminal's size as it is now, for the last frame and the parking: a
// resize just before the end may not have been taken yet, and the last words
// must land on the terminal's last row whatever it was.
void TerminalHost::TakeLastSize() {
  resized = false;
  const COORD now = QueryTerminalSize();
  if (now.X == terminal_.X && now.Y == terminal_.Y) return;
  terminal_ = now;
  renderer_.Invalidate();
}

void TerminalHost::Pump() {
  if (restored_) return;
  ActOnSignals();
  ReadTerminal();
  QueueDecoded();
  Render(false);
}

void TerminalHost::Wait(std::chrono::milliseconds timeout, WakeOn wake) {
  if (restored_) return;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds{0});
  for (;;) {
    ActOnSignals();
    if (QueueDecoded()) return;  // a held-back ESC may have settled
    const auto frameDue = Render(false);

    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds{0}) return;
    // A held-back ESC is settled by time, and a held-back frame is drawn
    // when due: wake up for them. A wait for the port is for a reply on its
    // way: the frame is drawn by the main loop once the reply is in, with the
    // reply on it, unless the reply is a frame interval late.
    if (decoder_.Pending()) left = std::min(left, decoder_.TimeLeft() + std::chrono::milliseconds{1});
    if (frameDue) {
      auto due = std::chrono::ceil<std::chrono::milliseconds>(*frameDue);
      if (wake == WakeOn::InputOrPort) due += FrameInterval;
      left = std::min(left, due);
    }
    left = std::min(left, std::chrono::milliseconds{60'000});

    // The terminal is read only when poll says so: one system call a wait
    // while nothing but the port stirs.
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
    if (wakeRead >= 0) fds.push_back({wakeRead, POLLIN, 0});
    const auto firstPort = static_cast<std::ptrdiff_t>(fds.size());
    // An in-process device cannot be polled: its caller looks at it again soon.
    const bool unpollablePort = wake == WakeOn::InputOrPort && InProcessPortOpen();
    if (wake == WakeOn::InputOrPort) {
      for (int fd : OpenPortDescriptors()) fds.push_back({fd, POLLIN, 0});
    }
    if (unpollablePort) left = std::min(left, std::chrono::milliseconds{1});
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
      if (unpollablePort) return;
      continue;
    }

    if (wakeRead >= 0 && fds[1].revents != 0) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents != 0) {
      ReadTerminal();
      if (QueueDecoded()) return;
    }
    if (std::any_of(fds.begin() + firstPort, fds.end(), [](const pollfd& p) { return p.revents != 0; })) {
      ActOnSignals();
      return;
    }
  }
}

void TerminalHost::Pause(std::chrono::microseconds duration) {
  if (restored_ || duration.count() <= 0) return;
  ActOnSignals();
  if (QueueDecoded()) return;
  std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
  if (wakeRead >= 0) fds.push_back({wakeRead, POLLIN, 0});
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  const timespec time{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  if (::ppoll(fds.data(), fds.size(), &time, nullptr) > 0 && fds[0].revents != 0) {
    ReadTerminal();
    QueueDecoded();
  }
}

void TerminalHost::ActOnSignals() {
  if (const int signal = endSignal.load()) EndOnSignal(signal);
  if (stopRequested.exchange(false)) Suspend();
  if (continued.exchange(false)) {
    // Whoever stopped us may have changed the terminal: take it again.
    GiveTerminal();
    TakeTerminal();
    UpdateSize();
  }
  if (resized.exchange(false)) {
    UpdateSize();
    renderer_.Invalidate();
    dirty_ = true;
  }
}

void TerminalHost::EndOnSignal(int signal) {
  if (!restored_) {
    TakeLastSize();
    Render(true);
    Write(renderer_.Park(TheConsole(), terminal_));
    GiveTerminal();
    restored_ = true;
  }
  RunEndHooks();
  RemoveSignals();
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void TerminalHost::Suspend() {
  Render(true);
  Write(renderer_.Park(TheConsole(), terminal_));
  GiveTerminal();
  ::raise(SIGSTOP);
  // Running again: SIGCONT has set its flag, but the terminal is taken here
  // already, so the flag is only a repaint.
  continued = false;
  TakeTerminal();
  UpdateSize();
  Render(true);
}

void TerminalHost::ReadTerminal() {
  std::size_t total = 0;
  while (total < MaxReadPerPump) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
    if (!(fd.revents & POLLIN)) {
      // The terminal is gone: end as on a hang-up.
      if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) endSignal = SIGHUP;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || errno == EIO) endSignal = SIGHUP;  // readable but nothing: hung up
      break;
    }
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    total += static_cast<std::size_t>(n);
  }
}

bool TerminalHost::QueueDecoded() {
  const auto now = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastDecode_);
  lastDecode_ += elapsed;
  decoder_.Timeout(elapsed);

  auto records = decoder_.Take();
  auto& queue = TheConsole().Input();
  for (const INPUT_RECORD& record : records) {
    if (queue.size() < MaxQueuedRecords) queue.push_back(record);
  }
  return !records.empty();
}

std::optional<std::chrono::steady_clock::duration> TerminalHost::Render(bool evenIfEarly) {
  if (outputDead_) return std::nullopt;
  ConsoleBuffer& console = TheConsole();
  bells_ += console.TakeBells();
  const COORD cursor = console.Cursor();
  const COORD size = console.Size();
  const bool changed = dirty_ || bells_ > 0 || console.Generation() != framedGeneration_ ||
                       cursor.X != framedCursor_.X || cursor.Y != framedCursor_.Y || size.X != framedSize_.X ||
                       size.Y != framedSize_.Y;
  if (!changed) return std::nullopt;
  const auto now = Clock::now();
  if (!evenIfEarly && now - lastFrame_ < FrameInterval) return lastFrame_ + FrameInterval - now;
  std::string frame = renderer_.Render(console, terminal_);
  if (bells_ > 0) frame += '\a';  // rings of one frame sound as one
  Write(frame);
  lastFrame_ = now;
  framedGeneration_ = console.Generation();
  framedCursor_ = cursor;
  framedSize_ = size;
  dirty_ = false;
  bells_ = 0;
  return std::nullopt;
}

void TerminalHost::Write(std::string_view bytes) {
  while (!bytes.empty() && !outputDead_) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd fd{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&fd, 1, 1000) <= 0) {
        renderer_.Invalidate();  // part of a frame is lost: draw all again later
        dirty_ = true;
        return;
      }
    } else {
      outputDead_ = true;  // the terminal is gone (EIO, EPIPE): stop writing
    }
  }
}
