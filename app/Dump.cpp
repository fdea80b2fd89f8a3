#include "app/Dump.h"

#include <chrono>
#include <optional>
#include <string>

#include "access/Polling.h"
#include "app/AdapterStartup.h"
#include "app/ReadingFormats.h"
#include "platform/Host.h"
#include "platform/StopSignals.h"
#include "platform/SystemError.h"

namespace {

// The session's events without a screen: nothing is shown, every prompt is
// answered by giving the reply up, a port failure is kept for the report.
class DumpView : public MonitorEvents {
 public:
  void Transmitted(std::string_view) override {}
  void ReceiveStarted() override {}
  void Received(std::string_view) override {}
  std::int32_t Prompt(const LinkPrompt&) override { return KeyAbandon; }
  void PortFailed(const PortFailure& failed) override {
    if (!failure) failure = failed;
  }
  std::optional<std::int32_t> TakeKey() override { return std::nullopt; }
  void Idle(std::chrono::milliseconds timeout, bool port) override {
    CurrentHost().Wait(timeout, port ? WakeOn::InputOrPort : WakeOn::Input);
  }
  void Pause(std::chrono::microseconds duration) override { CurrentHost().Pause(duration); }
  std::int32_t SillyWait() override { return KeyAbandon; }
  void WriteMessageShown(WriteMessage, std::uint8_t) override {}
  void ReadingShown(const RegisterEntry&, const Reading&) override {}

  std::optional<PortFailure> failure;
};

void ReportPortFailure(std::ostream& err, const std::string& port, const PortFailure& failure) {
  err << "pmbusmon: " << PortFailureText(failure.operation) << ": " << port << ": "
      << SystemErrorText(static_cast<DWORD>(failure.code)) << " (error code " << failure.code << ")\n";
}

// One full polling cycle; empty when a stop was asked for before its end.
std::optional<Cycle> ReadCycle(Monitor& monitor) {
  Cycle cycle;
  monitor.PollIndex = 0;
  do {
    if (StopRequested()) return std::nullopt;
    const PollOutcome outcome = PollNextEntry(monitor);
    if (outcome.index != NoEntry) cycle.push_back({outcome.index, outcome.reading});
  } while (monitor.PollIndex != 0);
  return cycle;
}

int CycleStatus(const Cycle& cycle) {
  bool anyFailed = false;
  bool allAddressFailed = true;
  for (const CycleReading& item : cycle) {
    const bool deviceRegister = RegisterTable[item.index].facts.command.has_value();
    const Reading& reading = item.reading;
    if (ReadingFailed(reading)) anyFailed = true;
    if (deviceRegister && !(reading.kind == Reading::Kind::Failed && reading.failure == ReadFailure::Address)) {
      allAddressFailed = false;
    }
  }
  if (allAddressFailed) return DumpNoDevice;
  return anyFailed ? DumpSomeFailed : DumpAllRead;
}

void Print(std::ostream& out, const CommandLine& line, const Monitor& monitor, const Cycle& cycle,
           std::chrono::system_clock::time_point time, bool first) {
  switch (line.format) {
    case DumpFormat::Table:
      if (!first) out << '\n';
      out << "Time                   " << Iso8601Utc(time) << '\n' << TableReading(cycle);
      break;
    case DumpFormat::Csv: {
      const std::vector<int> entries = PolledEntries();
      if (first) out << CsvHeader(entries, false);
      out << CsvRow(time, entries, cycle, false);
      break;
    }
    case DumpFormat::Json: out << JsonReading(time, monitor.DeviceAddress, cycle) << '\n'; break;
  }
  out.flush();
}

}  // namespace

int RunDump(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const std::string port = PortNameOrDefault(line.port);
  DumpView view;
  Monitor monitor(view);
  monitor.GiveUpOnTrouble = true;
  if (line.address) monitor.DeviceAddress = *line.address;

  auto failed = [&](const PortFailure& failure) {
    ReportPortFailure(err, port, failure);
    return DumpPortFailed;
  };
  if (const auto failure = OpenAdapterPort(monitor.Port, port)) return failed(*failure);
  const AdapterStart start = StartAdapter(monitor, {}, true);
  if (start.failure) return failed(*start.failure);
  if (view.failure) return failed(*view.failure);
  if (!start.greeted) {
    err << "pmbusmon: the adapter on " << port << " does not answer its greeting\n";
    return DumpNoAdapter;
  }

  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.everySeconds.value_or(0.0)));
  auto next = Clock::now();
  int status = DumpAllRead;
  for (std::uint64_t readings = 0;;) {
    const auto time = std::chrono::system_clock::now();
    const std::optional<Cycle> cycle = ReadCycle(monitor);
    if (view.failure) return failed(*view.failure);
    if (!cycle) break;  // stopped: no partial reading is printed
    Print(out, line, monitor, *cycle, time, readings == 0);
    status = std::max(status, CycleStatus(*cycle));
    ++readings;
    if (!line.everySeconds || (line.count && readings >= *line.count) || StopRequested()) break;
    // The next reading starts on the next tick, or at once when this one
    // took longer than the interval.
    next += interval;
    if (next < Clock::now()) next = Clock::now();
    while (!StopRequested() && Clock::now() < next) {
      CurrentHost().Wait(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()), WakeOn::Input);
    }
    if (StopRequested()) break;
  }
  monitor.Port.Close();
  return status;
}
