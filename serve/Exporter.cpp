#include "serve/Exporter.h"

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <thread>

#include "access/Pages.h"
#include "access/Polling.h"
#include "app/ScriptSession.h"
#include "platform/StopSignals.h"

namespace {

using Clock = ReadingStore::Clock;

// The HTTP side's bounds: worker threads (and so connections served at
// once), seconds a read or write of a connection may stall, the body and
// header count a request may have.
constexpr std::size_t ServerThreads = 8;
constexpr time_t SocketTimeoutSeconds = 5;
constexpr std::size_t MaxRequestBody = 1024;
constexpr std::size_t MaxHeaders = 64;
constexpr double DefaultScrapeTimeoutSeconds = 10;
constexpr auto ReopenInterval = std::chrono::milliseconds(500);
constexpr int HttpNice = 10;

constexpr const char* IndexPage =
    "<!DOCTYPE html>\n<html><head><title>pmbusmon exporter</title></head>\n"
    "<body><h1>pmbusmon exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

void LogLine(std::ostream& log, std::mutex& logMutex, const std::string& line) {
  std::lock_guard lock(logMutex);
  log << "pmbusmon: " << line << '\n';
  log.flush();
}

// The first line of a report, without the program's name.
std::string Reason(const std::string& report) {
  std::string line = report.substr(0, report.find('\n'));
  if (line.starts_with("pmbusmon: ")) line.erase(0, 10);
  return line;
}

void SleepUnlessStopped(Clock::duration duration, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + duration;
  while (!stop && Clock::now() < end) {
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
  }
}

// The session's events in a poller. Waits for the port nap in steps of a
// millisecond instead of waking on any readable port: the host's wait watches
// every open port, and the pollers of other ports have data waiting most of
// the time, so waking on it would spin. The first wait for a reply already
// sleeps for its whole line time; these naps only cover stragglers.
class PollerView final : public ScriptView {
 public:
  explicit PollerView(const std::atomic<bool>& stop) : stop_(stop) {}

  // Shutting down: a reply wait or the adapter's flush ends at once.
  bool Cancelled() override { return stop_; }
  void Idle(std::chrono::milliseconds timeout, bool port) override {
    if (!port) {
      ScriptView::Idle(timeout, port);
      return;
    }
    std::this_thread::sleep_for(std::clamp(timeout, std::chrono::milliseconds(0), PortNap));
  }

 private:
  static constexpr std::chrono::milliseconds PortNap{1};
  const std::atomic<bool>& stop_;
};

bool Answer(const Reading& reading) {
  return !ReadingFailed(reading) && reading.kind != Reading::Kind::Blank && reading.kind != Reading::Kind::Alert;
}

// HTTP work yields to the pollers: however hard the exporter is scraped,
// the buses keep their pace. Linux takes a thread's id for a nice value.
void YieldToPollers() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), HttpNice); }

double ScrapeTimeout(const httplib::Request& request) {
  const std::string header = request.get_header_value("X-Prometheus-Scrape-Timeout-Seconds");
  char* end = nullptr;
  const double seconds = std::strtod(header.c_str(), &end);
  if (header.empty() || end == header.c_str() || !(seconds > 0)) return DefaultScrapeTimeoutSeconds;
  return std::min(seconds, 600.0);
}

}  // namespace

void ReadingStore::Add(const DeviceKey& key) {
  std::lock_guard lock(mutex_);
  records_.try_emplace(key);
}

void ReadingStore::CycleStarted(const DeviceKey& key, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  records_[key].readingSince = when;
}

void ReadingStore::Answered(const DeviceKey& key, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  Record& record = records_[key];
  record.lastAnswer = when;
  record.portUp = true;
}

void ReadingStore::CycleDone(const DeviceKey& key, Cycle cycle, Clock::time_point end, Clock::duration took) {
  std::lock_guard lock(mutex_);
  Record& record = records_[key];
  record.cycleAnswered = false;
  for (const CycleReading& item : cycle) {
    if (Answer(item.reading)) record.cycleAnswered = true;
    if (ReadingFailed(item.reading)) ++record.errors[std::string(FailureReason(item.reading))];
  }
  record.cycle = std::move(cycle);
  record.cycleEnd = end;
  record.cycleTook = took;
  record.readingSince.reset();
  record.portUp = true;
  ++record.cycles;
}

void ReadingStore::PortDown(std::string_view port) {
  std::lock_guard lock(mutex_);
  for (auto& [key, record] : records_) {
    if (key.port == port) {
      record.portUp = false;
      record.readingSince.reset();
    }
  }
}

std::vector<DeviceSnapshot> ReadingStore::Snapshot(Clock::time_point now, Clock::duration staleAfter) const {
  std::lock_guard lock(mutex_);
  std::vector<DeviceSnapshot> devices;
  devices.reserve(records_.size());
  for (const auto& [key, record] : records_) {
    DeviceSnapshot& device = devices.emplace_back();
    device.key = key;
    bool silent = false;
    if (record.readingSince) {
      const Clock::time_point heard = std::max(*record.readingSince, record.lastAnswer.value_or(*record.readingSince));
      silent = now - heard > staleAfter;
    }
    device.up = record.portUp && record.cycleAnswered && !silent;
    device.cycle = record.cycle;
    if (record.cycleEnd) {
      device.ageSeconds = std::chrono::duration<double>(now - *record.cycleEnd).count();
      device.cycleSeconds = std::chrono::duration<double>(record.cycleTook).count();
    }
    device.errors = record.errors;
    device.cycles = record.cycles;
  }
  return devices;
}

void PollPort(const std::string& port, std::span<const std::uint8_t> addresses, const ServeSettings& settings,
              ReadingStore& store, std::ostream& log, std::mutex& logMutex, const std::atomic<bool>& stop) {
  bool everOnline = false;
  bool toldOffline = false;
  while (!stop) {
    PollerView view(stop);
    Monitor monitor(view);
    std::ostringstream report;
    if (StartScriptSession(monitor, view, port, report)) {
      if (stop) {  // cut short by the shutdown
        monitor.Port.Close();
        break;
      }
      if (!toldOffline) LogLine(log, logMutex, "port " + port + " offline: " + Reason(report.str()));
      toldOffline = true;
      store.PortDown(port);
      monitor.Port.Close();
      SleepUnlessStopped(ReopenInterval, stop);
      continue;
    }
    LogLine(log, logMutex, "port " + port + (everOnline ? " back" : " online"));
    everOnline = true;
    toldOffline = false;
    // Found anew after every start of the adapter: a device may have changed.
    const std::vector<DevicePage> places = DevicePages(
        monitor, std::vector<std::uint8_t>(addresses.begin(), addresses.end()), settings.page, settings.allPages);
    for (const DevicePage& place : places) store.Add({port, place.address, std::to_string(place.page.value_or(0))});
    while (!stop && !view.failure) {
      for (const DevicePage& place : places) {
        const DeviceKey key{port, place.address, std::to_string(place.page.value_or(0))};
        monitor.DeviceAddress = place.address;
        monitor.Page = place.write;
        monitor.PollIndex = 0;
        Cycle cycle;
        const auto start = Clock::now();
        store.CycleStarted(key, start);
        do {
          const PollOutcome outcome = PollNextEntry(monitor);
          if (outcome.index == NoEntry) continue;
          if (Answer(outcome.reading)) store.Answered(key, Clock::now());
          cycle.push_back({outcome.index, outcome.reading});
        } while (monitor.PollIndex != 0 && !stop && !view.failure);
        if (stop || view.failure) break;
        const auto end = Clock::now();
        store.CycleDone(key, std::move(cycle), end, end - start);
      }
    }
    if (view.failure) {
      std::ostringstream why;
      ReportPortFailure(why, port, *view.failure);
      LogLine(log, logMutex, "port " + port + " offline: " + Reason(why.str()));
      toldOffline = true;
      store.PortDown(port);
    }
    monitor.Port.Close();
    if (!stop && view.failure) SleepUnlessStopped(ReopenInterval, stop);
  }
}

int RunServe(const ServeSettings& settings, std::ostream& err) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::uint8_t> addresses =
      settings.addresses.empty() ? std::vector<std::uint8_t>{DefaultDeviceAddress} : settings.addresses;
  ReadingStore store;
  if (!settings.allPages) {  // with every page, the pollers add what they find
    const std::string label = settings.page ? std::to_string(*settings.page) : "0";
    for (const std::string& port : settings.ports) {
      for (const std::uint8_t address : addresses) store.Add({port, address, label});
    }
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(ServerThreads); };
  server.set_read_timeout(SocketTimeoutSeconds, 0);
  server.set_write_timeout(SocketTimeoutSeconds, 0);
  server.set_keep_alive_timeout(SocketTimeoutSeconds);
  server.set_keep_alive_max_count(100);
  server.set_payload_max_length(MaxRequestBody);
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    YieldToPollers();
    if (request.headers.size() <= MaxHeaders) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 431;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/metrics", [&store](const httplib::Request& request, httplib::Response& response) {
    const auto started = Clock::now();
    const auto staleAfter =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ScrapeTimeout(request)));
    const std::vector<DeviceSnapshot> devices = store.Snapshot(started, staleAfter);
    const ExpositionFormat format = FormatForAccept(request.get_header_value("Accept"));
    response.set_content(RenderMetrics(devices, format), std::string(ContentType(format)).c_str());
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(IndexPage, "text/html; charset=utf-8");
  });
  // Nothing here can be written: every other method on a known path is 405.
  const auto notAllowed = [](const httplib::Request& request, httplib::Response& response) {
    response.status = request.path == "/" || request.path == "/metrics" ? 405 : 404;
    if (response.status == 405) response.set_header("Allow", "GET, HEAD");
  };
  server.Post(".*", notAllowed);
  server.Put(".*", notAllowed);
  server.Patch(".*", notAllowed);
  server.Delete(".*", notAllowed);
  server.Options(".*", notAllowed);

  const std::string host = settings.host.empty() ? "0.0.0.0" : settings.host;
  if (!server.bind_to_port(host, settings.tcpPort)) {
    err << "pmbusmon: cannot listen on " << host << ':' << settings.tcpPort << '\n';
    return 1;
  }
  std::mutex logMutex;
  std::atomic<bool> stop = false;
  std::vector<std::thread> pollers;
  for (const std::string& port : settings.ports) {
    pollers.emplace_back(PollPort, std::cref(port), std::span<const std::uint8_t>(addresses), std::cref(settings),
                         std::ref(store), std::ref(err), std::ref(logMutex), std::cref(stop));
  }
  std::thread listener([&server] { server.listen_after_bind(); });
  LogLine(err, logMutex,
          "serving http://" + host + ':' + std::to_string(settings.tcpPort) + "/metrics for " +
              std::to_string(settings.ports.size()) + " port(s)");
  while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  server.stop();
  listener.join();
  for (std::thread& poller : pollers) poller.join();
  LogLine(err, logMutex, "stopped");
  return 0;
}
