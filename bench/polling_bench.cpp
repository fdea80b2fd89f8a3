// In-process benchmarks of monitor polling: full polling cycles (65 calls of
// PollNextEntry, 58 adapter transactions) against the simulated adapter with
// instant replies, on the headless host; the simulator's share on its own;
// and the terminal renderer drawing the frame that one cycle of changes asks
// for.
//
// Counters: cycles/s and transactions/s are rates over CPU time; cpu/transaction
// is CPU time per transaction; bytes/frame is what one frame writes to the
// terminal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "access/Polling.h"
#include "link/Link.h"
#include "platform/CommDevice.h"
#include "platform/Console.h"
#include "platform/HeadlessHost.h"
#include "platform/TerminalRenderer.h"
#include "registers/RegisterTable.h"
#include "screen/Screen.h"
#include "screen/ScreenView.h"
#include "serial/Serial.h"
#include "sim/Adapter.h"
#include "sim/InProcessAdapter.h"

namespace {

constexpr int CallsPerCycle = 65;
constexpr int TransactionsPerCycle = 58;
constexpr std::string_view BenchPortName = "bench-in-process-sim";
constexpr COORD Terminal{108, 41};

// Transactions in a stream the tool wrote: each ends at "P", or is "Q".
std::int64_t CountTransactions(std::string_view written) {
  return std::count_if(written.begin(), written.end(), [](char c) { return c == 'P' || c == 'Q'; });
}

// The program's state for polling: a headless host with the 108x41 screen
// drawn, and a session on the screen whose port is open on an in-process
// simulator, as after start-up.
class PollingRig {
 public:
  explicit PollingRig(const SimOptions& options = {}) : adapter_(std::make_shared<InProcessAdapter>(options)) {
    ClearPortResolvers();
    RegisterPortResolver([device = adapter_](std::string_view name) -> std::optional<PortTarget> {
      if (name != BenchPortName) return std::nullopt;
      PortTarget target;
      target.device = device;
      return target;
    });
    CSerial& port = monitor_.Port;
    opened_ = port.Open(std::string(BenchPortName).c_str()) == 0 && port.Configure(57600, 8, 0, 0) == 0 &&
              port.SetReadMode(CSerial::ReadNonBlocking) == 0;
    InitScreen();
    // A waiting program is a broken benchmark, not a slow one.
    host_.onWait = [this](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) {
      ++waits_;
      h.Advance(timeout);
    };
  }
  ~PollingRig() {
    monitor_.Port.Close();
    ClearPortResolvers();
  }
  PollingRig(const PollingRig&) = delete;
  PollingRig& operator=(const PollingRig&) = delete;

  // One main-loop poll: the next entry read and its outcome shown.
  void Poll() {
    const PollOutcome outcome = PollNextEntry(monitor_);
    if (outcome.index != NoEntry) {
      view_.ReadingShown(RegisterTable[static_cast<std::size_t>(outcome.index)], outcome.reading);
    }
  }

  void Cycle() {
    for (int call = 0; call < CallsPerCycle; ++call) Poll();
  }

  // Runs one cycle and checks that it was a clean one: every transaction
  // answered, nothing waited for, no error label.
  std::optional<std::string> Check() {
    if (!opened_) return "the in-process port did not open";
    adapter_->ClearTranscript();
    Cycle();
    const std::int64_t transactions = CountTransactions(adapter_->Transcript());
    if (transactions != TransactionsPerCycle) {
      return "a cycle made " + std::to_string(transactions) + " transactions";
    }
    if (waits_ != 0 || adapter_->Pending() != 0) return "a reply was waited for or left unread";
    for (int row = 0; row < ScreenRows; ++row) {
      if (TheConsole().Text(row).find("ERR") != std::string::npos) return "an error label: " + TheConsole().Text(row);
    }
    return std::nullopt;
  }

  InProcessAdapter& Device() { return *adapter_; }

 private:
  HeadlessHost host_{Terminal, Terminal};
  ScreenView view_;
  Monitor monitor_{view_};
  std::shared_ptr<InProcessAdapter> adapter_;
  bool opened_ = false;
  int waits_ = 0;
};

void SetCycleCounters(benchmark::State& state) {
  using benchmark::Counter;
  state.counters["cycles/s"] = Counter(1, Counter::kIsIterationInvariantRate);
  state.counters["transactions/s"] = Counter(TransactionsPerCycle, Counter::kIsIterationInvariantRate);
  state.counters["cpu/transaction"] =
      Counter(TransactionsPerCycle, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

// Full polling cycles, the supply living on the line's time (every character
// moves it one character time at 57600 baud).
void BM_PollingCycle(benchmark::State& state) {
  SimOptions options;
  options.frozen = state.range(0) != 0;
  PollingRig rig(options);
  if (const auto problem = rig.Check()) {
    state.SkipWithError(problem->c_str());
    return;
  }
  for (auto _ : state) {
    rig.Cycle();
    rig.Device().ClearTranscript();  // keeps the transcript from growing without end
  }
  SetCycleCounters(state);
}
BENCHMARK(BM_PollingCycle)->ArgName("frozen")->Arg(0)->Arg(1);

// The simulator's part of a cycle alone: the bytes of one cycle fed to the
// adapter and its replies taken, the supply's time moved on by the line time
// of both (unless frozen).
void BM_SimulatorCycle(benchmark::State& state) {
  std::string cycle;
  {
    PollingRig rig;
    if (const auto problem = rig.Check()) {
      state.SkipWithError(problem->c_str());
      return;
    }
    cycle = rig.Device().Transcript();
  }
  // The tool writes one transaction at a time.
  std::vector<std::string_view> transactions;
  for (std::size_t start = 0; start < cycle.size();) {
    const std::size_t end = cycle.find_first_of("PQ", start);
    transactions.push_back(std::string_view(cycle).substr(start, end + 1 - start));
    start = end + 1;
  }
  SimOptions options;
  options.frozen = state.range(0) != 0;
  ::Adapter adapter(options);
  std::size_t replied = 0;
  for (auto _ : state) {
    for (const std::string_view text : transactions) {
      adapter.Receive(text);
      adapter.Advance(LineCharacterTime * static_cast<std::int64_t>(text.size()));
      const std::string reply = adapter.TakeOutput();
      adapter.Advance(LineCharacterTime * static_cast<std::int64_t>(reply.size()));
      replied += reply.size();
    }
  }
  benchmark::DoNotOptimize(replied);
  SetCycleCounters(state);
  state.counters["sent chars/cycle"] = static_cast<double>(cycle.size());
  state.counters["reply chars/cycle"] =
      static_cast<double>(replied) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_SimulatorCycle)->ArgName("frozen")->Arg(0)->Arg(1);

// One frame drawn after a polling cycle: the difference from the frame before.
// Arg: 1 with frozen living values (only the status lines change).
void BM_RenderAfterCycle(benchmark::State& state) {
  SimOptions options;
  options.frozen = state.range(0) != 0;
  PollingRig rig(options);
  if (const auto problem = rig.Check()) {
    state.SkipWithError(problem->c_str());
    return;
  }
  TerminalRenderer renderer;
  const std::size_t fullFrame = renderer.Render(TheConsole(), Terminal).size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Cycle();
    state.ResumeTiming();
    const std::string frame = renderer.Render(TheConsole(), Terminal);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["bytes/full frame"] = static_cast<double>(fullFrame);
}
BENCHMARK(BM_RenderAfterCycle)->ArgName("frozen")->Arg(0)->Arg(1);

// A full repaint of the screen, as on the first frame or a resize.
void BM_RenderFullFrame(benchmark::State& state) {
  PollingRig rig;
  if (const auto problem = rig.Check()) {
    state.SkipWithError(problem->c_str());
    return;
  }
  TerminalRenderer renderer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    renderer.Invalidate();
    const std::string frame = renderer.Render(TheConsole(), Terminal);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderFullFrame);

// A frame after every poll call: the most a terminal could be sent, as when
// every transaction took longer than the frame interval.
void BM_RenderAfterEachPoll(benchmark::State& state) {
  PollingRig rig;
  if (const auto problem = rig.Check()) {
    state.SkipWithError(problem->c_str());
    return;
  }
  TerminalRenderer renderer;
  renderer.Render(TheConsole(), Terminal);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Poll();
    state.ResumeTiming();
    const std::string frame = renderer.Render(TheConsole(), Terminal);
    bytes += frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["bytes/frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["bytes/cycle"] =
      benchmark::Counter(static_cast<double>(bytes) * CallsPerCycle, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderAfterEachPoll);

}  // namespace

BENCHMARK_MAIN();
