// Timed runs of the real pmbusmon on a 108x41 pseudo-terminal against its
// simulated adapter, measured from outside: wall time, the program's CPU time
// (its process CPU clock), the bytes it writes to the terminal, and the
// transactions the simulator received (its log=PATH option; each transaction
// ends with "P", or is "Q").
//
// Scenarios (all by default, or those named with --only):
//   a  sim:paced   replies at 57600 baud: polling cycle time against the line
//                  time of its characters, and the CPU share of pmbusmon; once
//                  with replies a character at a time, once in one piece each
//                  (burst), once with each reply starting 0.5 ms late, as from
//                  an adapter busy on its I2C bus (turnaround-us=500)
//   b  sim:fast    instant replies: transactions per second, CPU per transaction
//   c  sim:silent  start-up drain and greeting wait (1000 ms time-outs), and
//                  the prompt that follows: CPU share while waiting
//   d  frozen      living values frozen: terminal bytes per polling cycle when
//                  no value changes, paced and unpaced
//
// A polling cycle is 65 calls and 58 transactions; it starts with the read of
// the first table entry, the first transaction with a repeated start.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Adapter.h"
#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr unsigned short Columns = 108;
constexpr unsigned short Rows = 41;
constexpr int TransactionsPerCycle = 58;
constexpr double LineCharacterSeconds = 10.0 / 57600.0;
constexpr std::string_view EscapeKey = "\x1b";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Sec(Clock::duration d) { return Seconds(d).count(); }

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// ---- Measurements ----

// CPU time (user + system) of a running process, from its process CPU clock;
// zero once the process is gone.
std::chrono::nanoseconds CpuTime(pid_t pid) {
  clockid_t clock{};
  timespec ts{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0ns;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Voluntary context switches of a process so far: how often it went to sleep
// waiting for something, i.e. its wake-ups.
std::int64_t WakeUps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoll(line.substr(24));
  }
  return 0;
}

// The first child of `parent` found in /proc (pmbusmon forks one: the simulator).
pid_t ChildOf(pid_t parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// The first three fields of /proc/loadavg: other work on the machine skews
// wake-up latencies and with them every timing here.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// ---- The program on a pseudo-terminal ----

class Session {
 public:
  Session(const std::string& binary, const std::string& port) {
    winsize size{};
    size.ws_col = Columns;
    size.ws_row = Rows;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      execl(binary.c_str(), binary.c_str(), port.c_str(), static_cast<char*>(nullptr));
      std::perror(binary.c_str());
      _exit(127);
    }
    if (pid_ < 0) {
      std::perror("forkpty");
      return;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK | O_CLOEXEC);
    started_ = Clock::now();
  }
  ~Session() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      Reap(2s);
      if (!exited_) kill(pid_, SIGKILL);
      Reap(2s);
    }
    if (master_ >= 0) close(master_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Started() const { return pid_ > 0; }
  Clock::time_point StartTime() const { return started_; }
  std::size_t OutputBytes() const { return output_.size(); }
  std::chrono::nanoseconds Cpu() const { return exited_ ? 0ns : CpuTime(pid_); }
  std::int64_t WakeUps() const { return exited_ ? 0 : ::WakeUps(pid_); }
  pid_t Simulator() {
    if (simulator_ <= 0 && !exited_) simulator_ = ChildOf(pid_);
    return simulator_;
  }

  // Takes everything the program has written so far; false once it is gone.
  bool Drain() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      closed_ = true;  // EIO: the slave side is closed, the program has ended
      return false;
    }
  }

  // Waits up to `timeout` for output or for `extra` to become readable; takes
  // the output. Returns whether `extra` is readable.
  bool Wait(Clock::duration timeout, int extra = -1) {
    pollfd fds[2] = {{closed_ ? -1 : master_, POLLIN, 0}, {extra, POLLIN, 0}};
    const int ms =
        static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
    if (poll(fds, 2, ms) > 0 && fds[0].revents != 0) Drain();
    return extra >= 0 && (fds[1].revents & POLLIN) != 0;
  }

  // Pumps the output until `text` appears after `from`; its position, or npos.
  std::size_t WaitForText(std::string_view text, std::size_t from, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::size_t at = output_.find(text, from);
      if (at != std::string::npos) return at;
      const auto now = Clock::now();
      if (now >= deadline || closed_) return std::string::npos;
      Wait(std::min<Clock::duration>(deadline - now, 50ms));
    }
  }

  void Send(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::perror("write");
  }

  // Pumps the output for `duration`.
  void Idle(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    for (auto now = Clock::now(); now < end; now = Clock::now()) Wait(end - now);
  }

  // Presses Escape and waits for the program to end; its exit status, or -1.
  int Quit(Clock::duration timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    Send(EscapeKey);
    while (!exited_ && Clock::now() < deadline) {
      Wait(20ms);
      Reap(0ns);
    }
    return exited_ ? status_ : -1;
  }

 private:
  void Reap(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return;
      }
      if (Clock::now() >= deadline) return;
      poll(nullptr, 0, 10);
    }
  }

  pid_t pid_ = -1;
  pid_t simulator_ = -1;
  int master_ = -1;
  Clock::time_point started_;
  std::string output_;
  bool closed_ = false;
  bool exited_ = false;
  int status_ = -1;
};

// ---- The simulator's log ----

// Follows the simulator's log of received bytes, undoing its escapes, and
// cuts the stream into transactions as they arrive.
class TransactionLog {
 public:
  struct Transaction {
    std::string text;
    Clock::time_point seen;   // when the harness found it in the log
    std::size_t outputBytes;  // terminal bytes the program had written by then
    std::chrono::nanoseconds cpu;
    std::int64_t wakeUps;
  };

  explicit TransactionLog(std::string path) : path_(std::move(path)) {}
  ~TransactionLog() {
    if (fd_ >= 0) close(fd_);
  }
  TransactionLog(const TransactionLog&) = delete;
  TransactionLog& operator=(const TransactionLog&) = delete;

  // Reads what was appended; the new transactions get the time, the terminal
  // byte count and the program's CPU time of this moment.
  void Update(const Session& session) {
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    char buffer[65536];
    ssize_t n = 0;
    bool grew = false;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      escaped_.append(buffer, static_cast<std::size_t>(n));
      grew = true;
    }
    if (!grew) return;
    const auto now = Clock::now();
    const std::chrono::nanoseconds cpu = session.Cpu();
    const std::int64_t wakeUps = session.WakeUps();
    Unescape();
    for (const char c : pending_) {
      // A transaction runs from "S" to "P"; "Q" stands alone. Start-up's
      // other commands ("\n", "X5A\n", "G2", "J0A") lie between them.
      if (current_.empty() && c != 'S' && c != 'Q') continue;
      current_ += c;
      if (c == 'P' || c == 'Q') {
        if (firstRead_.empty() && std::count(current_.begin(), current_.end(), 'S') == 2) firstRead_ = current_;
        if (current_ == firstRead_) cycleStarts_.push_back(transactions_.size());
        transactions_.push_back({std::move(current_), now, session.OutputBytes(), cpu, wakeUps});
        current_.clear();
      }
    }
    pending_.clear();
  }

  const std::vector<Transaction>& Transactions() const { return transactions_; }

  // Indexes of the transactions that start a polling cycle: the first read
  // with a repeated start (the first table entry's), and each repetition.
  const std::vector<std::size_t>& CycleStarts() const { return cycleStarts_; }

 private:
  // The log writes "\\" for a backslash, "\n" plus a line end for a line feed
  // and \xHH for other unprintable bytes; an escape cut by a read waits.
  void Unescape() {
    std::size_t i = 0;
    while (i < escaped_.size()) {
      const char c = escaped_[i];
      if (c != '\\') {
        if (c != '\n') pending_ += c;  // the line end after an escaped line feed
        ++i;
        continue;
      }
      if (i + 1 >= escaped_.size()) break;
      const char kind = escaped_[i + 1];
      if (kind == '\\') {
        pending_ += '\\';
        i += 2;
      } else if (kind == 'n') {
        pending_ += '\n';
        i += 2;
      } else if (kind == 'x') {
        if (i + 3 >= escaped_.size()) break;
        pending_ += static_cast<char>(std::stoi(escaped_.substr(i + 2, 2), nullptr, 16));
        i += 4;
      } else {
        i += 2;
      }
    }
    escaped_.erase(0, i);
  }

  std::string path_;
  int fd_ = -1;
  std::string escaped_;
  std::string pending_;
  std::string current_;
  std::string firstRead_;
  std::vector<Transaction> transactions_;
  std::vector<std::size_t> cycleStarts_;
};

// Reply characters of the given transactions, from an adapter of our own fed
// the same bytes (reply lengths follow from the protocol and the device's
// fixed texts).
std::size_t ReplyCharacters(const std::vector<TransactionLog::Transaction>& transactions, std::size_t from,
                            std::size_t to) {
  SimOptions options;
  options.frozen = true;
  Adapter adapter(options);
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    adapter.Receive(transactions[i].text);
    count += adapter.TakeOutput().size();
  }
  return count;
}

// ---- Report ----

struct Row {
  std::string figure;
  std::string value;
  std::string goal;
  std::string verdict;
  std::string how;
};

class Report {
 public:
  void Section(std::string title) { sections_.push_back({std::move(title), {}, {}}); }
  void Add(std::string figure, std::string value, std::string how, std::string goal = "",
           std::optional<bool> met = {}) {
    sections_.back().rows.push_back(
        {std::move(figure), std::move(value), std::move(goal), met ? (*met ? "met" : "MISSED") : "", std::move(how)});
  }
  void Note(std::string text) { sections_.back().notes.push_back(std::move(text)); }

  void Print(std::ostream& out) const {
    std::size_t widths[4] = {6, 5, 4, 0};
    for (const auto& section : sections_) {
      for (const Row& row : section.rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.value.size());
        widths[2] = std::max(widths[2], row.goal.size());
        widths[3] = std::max(widths[3], row.verdict.size());
      }
    }
    auto pad = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
    auto padLeft = [](const std::string& text, std::size_t width) {
      return std::string(width - text.size(), ' ') + text;
    };
    for (const auto& section : sections_) {
      out << '\n' << section.title << '\n';
      out << "  " << pad("Figure", widths[0]) << "  " << padLeft("Value", widths[1]) << "  " << pad("Goal", widths[2])
          << "  " << pad("", widths[3]) << "  How measured\n";
      for (const Row& row : section.rows) {
        out << "  " << pad(row.figure, widths[0]) << "  " << padLeft(row.value, widths[1]) << "  "
            << pad(row.goal, widths[2]) << "  " << pad(row.verdict, widths[3]) << "  " << row.how << '\n';
      }
      for (const std::string& note : section.notes) out << "  note: " << note << '\n';
    }
  }

  bool AllMet() const {
    for (const auto& section : sections_) {
      for (const Row& row : section.rows) {
        if (row.verdict == "MISSED") return false;
      }
    }
    return true;
  }

 private:
  struct SectionData {
    std::string title;
    std::vector<Row> rows;
    std::vector<std::string> notes;
  };
  std::vector<SectionData> sections_;
};

// ---- Scenarios ----

struct Settings {
  std::string binary = PMBUSMON_BINARY;
  double seconds = 5.0;
  std::string only = "abcd";
  std::string unpacedOptions;  // simulator options of scenario b
  std::filesystem::path directory;
};

// Polling cycles of a running program, measured over at least `seconds`
// after the first full cycle.
struct CycleWindow {
  int cycles = 0;
  int transactions = 0;  // polling transactions in the window
  Clock::duration wall{};
  std::chrono::nanoseconds cpu{};
  std::chrono::nanoseconds simulatorCpu{};
  std::int64_t wakeUps = 0;
  std::size_t sentCharacters = 0;
  std::size_t replyCharacters = 0;
  std::size_t terminalBytes = 0;
  int exitStatus = -1;
  std::string problem;
};

// Follows the log with inotify when `precise` (every transaction timed as it
// arrives); otherwise reads it every 10 ms, which times cycles to 10 ms but
// keeps the harness from waking for every transaction.
CycleWindow MeasureCycles(const Settings& settings, const std::string& simOptions, double seconds, bool precise) {
  CycleWindow window;
  std::string name = simOptions.empty() ? "plain" : simOptions;
  std::replace(name.begin(), name.end(), ',', '-');  // a comma would end the log option
  const std::string logPath = (settings.directory / (name + ".log")).string();
  std::filesystem::remove(logPath);
  const UniqueFd watch(precise ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1);
  if (watch) inotify_add_watch(watch.Get(), settings.directory.c_str(), IN_MODIFY);

  Session session(settings.binary, "sim:" + (simOptions.empty() ? "" : simOptions + ",") + "log=" + logPath);
  if (!session.Started()) {
    window.problem = "the program did not start";
    return window;
  }
  TransactionLog log(logPath);
  const auto giveUp = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(seconds + 20));
  std::optional<std::size_t> startCycle;  // index into CycleStarts() where the window begins
  std::chrono::nanoseconds simulatorCpu0{};
  const std::vector<std::size_t>& starts = log.CycleStarts();
  while (Clock::now() < giveUp) {
    if (session.Wait(precise ? 100ms : 10ms, watch.Get())) {
      char events[4096];
      while (read(watch.Get(), events, sizeof events) > 0) {
      }
    }
    log.Update(session);
    if (!startCycle && starts.size() >= 2) {
      // The first cycle filled the screen; the window starts with the second.
      startCycle = starts.size() - 1;
      simulatorCpu0 = CpuTime(session.Simulator());
    }
    if (startCycle) {
      const auto& first = log.Transactions()[starts[*startCycle]];
      const auto& last = log.Transactions()[starts.back()];
      if (Sec(last.seen - first.seen) >= seconds) break;
    }
  }
  const std::chrono::nanoseconds simulatorCpu1 = CpuTime(session.Simulator());
  if (!startCycle || starts.size() < *startCycle + 2) {
    window.problem = "no full polling cycle in the simulator's log";
    return window;
  }
  const auto& transactions = log.Transactions();
  const std::size_t from = starts[*startCycle];
  const std::size_t to = starts.back();
  const auto& first = transactions[from];
  const auto& last = transactions[to];
  window.cycles = static_cast<int>(starts.size() - 1 - *startCycle);
  window.transactions = static_cast<int>(to - from);
  window.wall = last.seen - first.seen;
  window.cpu = last.cpu - first.cpu;
  window.wakeUps = last.wakeUps - first.wakeUps;
  window.simulatorCpu = simulatorCpu1 - simulatorCpu0;
  for (std::size_t i = from; i < to; ++i) window.sentCharacters += transactions[i].text.size();
  window.replyCharacters = ReplyCharacters(transactions, from, to);
  window.terminalBytes = last.outputBytes - first.outputBytes;
  window.exitStatus = session.Quit();
  if (window.transactions != window.cycles * TransactionsPerCycle) {
    window.problem = std::to_string(window.transactions) + " transactions in " + std::to_string(window.cycles) +
                     " cycles, not 58 each";
  }
  return window;
}

void ReportProblem(Report& report, const CycleWindow& window) {
  if (!window.problem.empty()) report.Note("PROBLEM: " + window.problem);
  if (window.exitStatus != 0) report.Note("exit status after Escape: " + std::to_string(window.exitStatus));
}

// `turnaround`: the simulator's time on its bus before each reply, counted
// with the line time as time the program cannot save.
void ScenarioPaced(const Settings& settings, Report& report, const std::string& simOptions, const std::string& title,
                   std::chrono::microseconds turnaround = {}) {
  const CycleWindow w = MeasureCycles(settings, simOptions, settings.seconds, true);
  report.Section(title + " (" + std::to_string(w.cycles) + " cycles, " + Format("%.1f s", Sec(w.wall)) + ")");
  ReportProblem(report, w);
  if (w.cycles == 0) return;
  const double cycle = Sec(w.wall) / w.cycles;
  const double sent = static_cast<double>(w.sentCharacters) / w.cycles;
  const double replies = static_cast<double>(w.replyCharacters) / w.cycles;
  const double bus = Sec(turnaround) * TransactionsPerCycle;
  const double wire = (sent + replies) * LineCharacterSeconds + bus;
  const double replyLine = replies * LineCharacterSeconds;
  const double share = Sec(w.cpu) / Sec(w.wall);
  report.Add("cycle time (58 transactions)", Format("%.1f ms", cycle * 1e3),
             "between starts of the first entry's read in the simulator's log (inotify)");
  report.Add("characters per cycle, sent + replies", Format("%.0f", sent) + " + " + Format("%.0f", replies),
             "sent: the log; replies: a local adapter fed the same transactions");
  report.Add("line time of those characters", Format("%.1f ms", wire * 1e3),
             bus > 0 ? "(sent + replies) x 173.6 us (10 bits) + 58 x the turnaround"
                     : "(sent + replies) x 173.6 us (10 bits)");
  report.Add("cycle time / line time, both ways", Format("%.3f", cycle / wire), "", "<= 1.05", cycle / wire <= 1.05);
  report.Add("line busy", Format("%.3f", wire / cycle), "line time both ways / cycle time", ">= 0.95",
             wire / cycle >= 0.95);
  report.Add("cycle time / line time of the replies", Format("%.3f", cycle / replyLine),
             "the simulator paces both ways; runs before it paced the replies only");
  // The floor: one wake-up a transaction, at what a wake-up costs here.
  const double wakeUpsPerTransaction = static_cast<double>(w.wakeUps) / w.transactions;
  const double costPerWakeUp = Sec(w.cpu) / static_cast<double>(std::max<std::int64_t>(w.wakeUps, 1));
  const double floor = costPerWakeUp * w.transactions / Sec(w.wall);
  report.Add("pmbusmon CPU, share of one core", Format("%.2f %%", share * 100),
             "process CPU clock over the cycles measured; floor " + Format("%.2f %%", floor * 100) +
                 ": one wake-up a transaction at the cost below",
             "<= 1.5 x floor", share <= 1.5 * floor);
  report.Add("pmbusmon CPU per transaction", Format("%.1f us", Sec(w.cpu) / w.transactions * 1e6),
             "the same CPU time / transactions");
  report.Add("pmbusmon wake-ups per transaction", Format("%.2f", wakeUpsPerTransaction),
             "voluntary context switches (/proc/PID/status) / transactions", "<= 1.3", wakeUpsPerTransaction <= 1.3);
  report.Add("pmbusmon CPU per wake-up", Format("%.1f us", costPerWakeUp * 1e6),
             "CPU time / voluntary context switches");
  report.Add("simulator CPU, share of one core", Format("%.2f %%", Sec(w.simulatorCpu) / Sec(w.wall) * 100),
             "its process CPU clock (not part of pmbusmon)");
  report.Add("terminal bytes per cycle (living values)",
             Format("%.0f", static_cast<double>(w.terminalBytes) / w.cycles),
             "bytes read from the pseudo-terminal between cycle starts");
}

void ScenarioUnpaced(const Settings& settings, Report& report) {
  const double seconds = std::max(1.0, settings.seconds * 0.6);
  const std::string options = "fast" + (settings.unpacedOptions.empty() ? "" : "," + settings.unpacedOptions);
  const CycleWindow w = MeasureCycles(settings, options, seconds, false);
  const std::string port = "sim:" + options;
  report.Section("b. " + port + ": instant replies (" + std::to_string(w.transactions) + " transactions, " +
                 Format("%.1f s", Sec(w.wall)) + ")");
  ReportProblem(report, w);
  if (w.cycles == 0) return;
  report.Add("transactions per second", Format("%.0f", w.transactions / Sec(w.wall)),
             "polling transactions in the simulator's log / wall time");
  report.Add("cycles per second", Format("%.1f", w.cycles / Sec(w.wall)), "the same, 58 transactions a cycle");
  report.Add("pmbusmon CPU per transaction", Format("%.1f us", Sec(w.cpu) / w.transactions * 1e6),
             "process CPU clock / transactions");
  report.Add("pmbusmon CPU, share of one core", Format("%.1f %%", Sec(w.cpu) / Sec(w.wall) * 100),
             "the rest of the time it waits for the simulator's process");
  report.Add("pmbusmon wake-ups per transaction", Format("%.1f", static_cast<double>(w.wakeUps) / w.transactions),
             "voluntary context switches (/proc/PID/status) / transactions");
  report.Add("simulator CPU per transaction", Format("%.1f us", Sec(w.simulatorCpu) / w.transactions * 1e6),
             "its process CPU clock, logging included");
  report.Add("terminal bytes per cycle (living values)",
             Format("%.0f", static_cast<double>(w.terminalBytes) / w.cycles), "frames are drawn at most every 16 ms");
}

void ScenarioSilent(const Settings& settings, Report& report) {
  report.Section("c. sim:silent: the adapter answers nothing");
  Session session(settings.binary, "sim:silent");
  if (!session.Started()) {
    report.Note("PROBLEM: the program did not start");
    return;
  }
  // The screen is up: start-up is done and the drain's wait begins.
  const std::size_t screen = session.WaitForText("INFORMATION", 0, 5s);
  const auto screenTime = Clock::now();
  const auto screenCpu = session.Cpu();
  if (screen == std::string::npos) {
    report.Note("PROBLEM: the screen never appeared");
    return;
  }
  const std::size_t prompt = session.WaitForText("Timeout", screen, 5s);
  const auto promptTime = Clock::now();
  const auto promptCpu = session.Cpu();
  if (prompt == std::string::npos) {
    report.Note("PROBLEM: no time-out prompt");
    return;
  }
  const double waitWall = Sec(promptTime - screenTime);
  const double waitShare = Sec(promptCpu - screenCpu) / waitWall;
  report.Add("start-up to screen: wall, CPU",
             Format("%.0f ms", Ms(screenTime - session.StartTime())) + ", " + Format("%.1f ms", Ms(screenCpu)),
             "from the start until \"INFORMATION\" arrives; CPU clock then");
  report.Add("drain + greeting wait: wall", Format("%.0f ms", waitWall * 1e3),
             "screen shown until \"Timeout\" arrives (two 1000 ms time-outs)");
  report.Add("drain + greeting wait: CPU share", Format("%.3f %%", waitShare * 100), "CPU clock over the same span",
             "<= 1 %", waitShare <= 0.01);

  const auto idleStart = Clock::now();
  const auto idleCpu = session.Cpu();
  session.Idle(2s);
  const double idleShare = Sec(session.Cpu() - idleCpu) / Sec(Clock::now() - idleStart);
  report.Add("at the prompt, waiting for a key: CPU share", Format("%.3f %%", idleShare * 100),
             "CPU clock over 2 s of waiting at \"RX=Timeout 1\"", "<= 1 %", idleShare <= 0.01);
  report.Add("simulator CPU over the whole run", Format("%.1f ms", Ms(CpuTime(session.Simulator()))),
             "its process CPU clock (silent: it only wakes every 50 ms)");
  const int status = session.Quit();
  if (status != 0) report.Note("exit status after Escape: " + std::to_string(status));
}

void ScenarioFrozen(const Settings& settings, Report& report) {
  const double seconds = std::max(1.0, settings.seconds * 0.6);
  const CycleWindow paced = MeasureCycles(settings, "paced,frozen", seconds, true);
  const CycleWindow unpaced = MeasureCycles(settings, "fast,frozen", seconds, false);
  report.Section("d. sim:frozen: no value changes");
  ReportProblem(report, paced);
  ReportProblem(report, unpaced);
  if (paced.cycles > 0) {
    const double perCycle = static_cast<double>(paced.terminalBytes) / paced.cycles;
    const double cycle = Sec(paced.wall) / paced.cycles;
    report.Add("terminal bytes per cycle, paced", Format("%.0f", perCycle),
               std::to_string(paced.cycles) + " cycles; bytes between cycle starts (log, inotify)");
    report.Add("terminal bytes per second, paced", Format("%.0f", perCycle / cycle), "the same over wall time");
  }
  if (unpaced.cycles > 0) {
    const double perCycle = static_cast<double>(unpaced.terminalBytes) / unpaced.cycles;
    report.Add("terminal bytes per cycle, unpaced", Format("%.0f", perCycle),
               std::to_string(unpaced.cycles) + " cycles; at most one frame per 16 ms");
    report.Add("terminal bytes per second, unpaced", Format("%.0f", unpaced.terminalBytes / Sec(unpaced.wall)),
               "the same over wall time");
    report.Add("cycles per second, unpaced", Format("%.0f", unpaced.cycles / Sec(unpaced.wall)), "log / wall time");
  }
}

void PrintUsage() {
  std::cout << "Usage: pmbusmon_pty_bench [--binary PATH] [--seconds S] [--only abcd] [--b-options OPTIONS]\n"
               "Runs pmbusmon on a 108x41 pseudo-terminal against its simulator and prints\n"
               "timing, CPU share and terminal bytes (scenarios a to d, see the source).\n"
               "--b-options gives scenario b simulator options (\"frozen\", \"seed=3\", ...).\n";
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--binary" || arg == "--seconds" || arg == "--only" || arg == "--b-options") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--binary") settings.binary = value;
      if (arg == "--seconds") settings.seconds = std::max(1.0, std::atof(value.c_str()));
      if (arg == "--only") settings.only = value;
      if (arg == "--b-options") settings.unpacedOptions = value;
    } else {
      PrintUsage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  if (access(settings.binary.c_str(), X_OK) != 0) {
    std::cerr << "pmbusmon_pty_bench: cannot run " << settings.binary << '\n';
    return 2;
  }
  char directory[] = "/tmp/pmbusmon-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  settings.directory = directory;

  std::cout << "pmbusmon on a " << Columns << "x" << Rows << " pseudo-terminal: " << settings.binary << '\n'
            << "(" << sysconf(_SC_NPROCESSORS_ONLN) << " cores; CPU shares are of one core; load average "
            << LoadAverage() << ")\n"
            << std::flush;
  Report report;
  if (settings.only.find('a') != std::string::npos) {
    ScenarioPaced(settings, report, "paced", "a1. sim:paced: replies at 57600 baud, a character at a time");
    ScenarioPaced(settings, report, "paced,burst", "a2. sim:paced,burst: replies at 57600 baud, each in one piece");
    ScenarioPaced(settings, report, "paced,turnaround-us=500",
                  "a3. sim:paced,turnaround-us=500: as a1, each reply 0.5 ms late (an adapter on its I2C bus)",
                  std::chrono::microseconds(500));
  }
  if (settings.only.find('b') != std::string::npos) ScenarioUnpaced(settings, report);
  if (settings.only.find('c') != std::string::npos) ScenarioSilent(settings, report);
  if (settings.only.find('d') != std::string::npos) ScenarioFrozen(settings, report);
  report.Print(std::cout);
  std::cout << "\nload average at the end: " << LoadAverage() << '\n';

  std::error_code error;
  std::filesystem::remove_all(settings.directory, error);
  return report.AllMet() ? 0 : 1;
}
