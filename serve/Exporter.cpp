/*
 * Polls the devices of several ports in the background and answers HTTP scrapes from what was last
 * read. RunServe works out the ports, starts the server and gives each port a thread running
 * PollPort, which opens the port, reads its devices in passes and reopens it after a failure. The
 * two sides meet in ReadingStore: pollers write cycles, answers and port states, and HandleRequest
 * copies them out and renders them. PollerStop ends the pollers, so it, the store and the port
 * list must outlive their threads; RunServe joins them before it returns.
 */
#include "serve/Exporter.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "access/Devices.h"
#include "access/Pages.h"
#include "access/Polling.h"
#include "platform/PrintableName.h"
#include "platform/StopSignals.h"
#include "serve/Gzip.h"
#include "serve/HttpServer.h"
#include "serve/WebConfig.h"
#include "session/AdapterStartup.h"
#include "session/Cycles.h"
#include "session/ExitStatus.h"
#include "session/ScriptSession.h"

namespace {

using Clock = ReadingStore::Clock;

// A request's body and header fields: nothing here takes a body, and a
// client sends a handful of fields.
constexpr HttpLimits Limits{};
// Compared with `>`, so 63 fields still pass and the 64th brings a 431.
constexpr std::size_t MaxHeaders = 63;
// Used when the scraper sends no timeout or one that ScrapeTimeout cannot use.
constexpr double DefaultScrapeTimeoutSeconds = 10;
constexpr int HttpNice = 10;

constexpr const char* IndexPage =
    "<!DOCTYPE html>\n<html><head><title>pmbusmon exporter</title></head>\n"
    "<body><h1>pmbusmon exporter</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// The pollers and the main thread share one stream; the lock keeps their lines whole, and the
// flush shows an event as soon as it happens.
void LogLine(std::ostream& log, std::mutex& logMutex, const std::string& line) {
  std::lock_guard lock(logMutex);
  log << "pmbusmon: " << line << '\n';
  log.flush();
}

// The first line of a report, without the program's name.
std::string Reason(const std::string& report) {
  // Without a newline, find gives npos and the whole report is taken.
  std::string line = report.substr(0, report.find('\n'));
  // The prefix is 10 characters long. LogLine writes it again, so leaving it here would show it
  // twice in one line.
  if (line.starts_with("pmbusmon: ")) line.erase(0, 10);
  return line;
}

// The session's events in a poller. Waits for the port nap in steps of a
// millisecond instead of waking on any readable port: the host's wait watches
// every open port, and the pollers of other ports have data waiting most of
// the time, so waking on it would spin. The first wait for a reply already
// sleeps for its whole line time; these naps only cover stragglers.
class PollerView final : public ScriptView {
 public:
  // Keeps a reference, so the stop must live longer than the view.
  explicit PollerView(const PollerStop& stop) : stop_(stop) {}

  // Shutting down: a reply wait or the adapter's flush ends at once.
  bool Cancelled() override { return static_cast<bool>(stop_); }
  void Idle(std::chrono::milliseconds timeout, bool port) override {
    if (!port) {
      ScriptView::Idle(timeout, port);
      return;
    }
    // A wait of 20 ms naps 1 ms and a negative one not at all, so this can return well before
    // `timeout` is over.
    std::this_thread::sleep_for(std::clamp(timeout, std::chrono::milliseconds(0), PortNap));
  }

 private:
  static constexpr std::chrono::milliseconds PortNap{1};
  const PollerStop& stop_;
};

// Blank and Alert readings are not failures, yet they do not show that the device answered.
// PollPort and CycleDone both use this test, so an answer means the same during a cycle and at its
// end.
bool Answer(const Reading& reading) {
  return !ReadingFailed(reading) && reading.kind != Reading::Kind::Blank && reading.kind != Reading::Kind::Alert;
}

// HTTP work yields to the pollers: however hard the exporter is scraped,
// the buses keep their pace. Linux takes a thread's id for a nice value.
void YieldToPollers() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), HttpNice); }

// Turns the scraper's timeout into seconds: "15" gives 15, "abc", "0" and "-1" give the default,
// and "900" is cut to 600.
double ScrapeTimeout(std::string_view header) {
  if (header.empty()) return DefaultScrapeTimeoutSeconds;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string text(header);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Written as a negation so that NaN, which strtod accepts, also falls back to the default.
  if (end == text.c_str() || !(seconds > 0)) return DefaultScrapeTimeoutSeconds;
  // The cap also catches "inf", which could not be converted to a clock duration afterwards.
  return std::min(seconds, 600.0);
}

// This process's figures from /proc: CPU time, memory, descriptors, start.
ProcessFigures ReadProcessFigures() {
  // What cannot be read is left as ProcessFigures initialises it; one failed source does not stop
  // the others.
  ProcessFigures figures;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses and may hold anything.
  if (const std::size_t close = stat.rfind(')'); close != std::string::npos && ticks > 0) {
    std::istringstream fields(stat.substr(close + 2));
    // Split at white space, so element 0 is field 3 of the line, and `at` subtracts 3 from the
    // documented number.
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    // From the state (field 3) on: utime 14, stime 15, starttime 22, vsize 23, rss 24.
    const auto at = [&](std::size_t number) { return std::strtod(field[number - 3].c_str(), nullptr); };
    // Field 24 sits at index 21, so 22 elements are needed before `at` may be called.
    if (field.size() >= 22) {
      // Both times are in clock ticks: with 100 ticks a second, 250 + 50 make 3 seconds.
      figures.cpuSeconds = (at(14) + at(15)) / ticks;
      figures.virtualBytes = at(23);
      figures.residentBytes = at(24) * page;
      // The start time in field 22 counts ticks since boot; btime is the boot in seconds since the
      // epoch, so their sum is the absolute start.
      std::ifstream proc("/proc/stat");
      for (std::string line; std::getline(proc, line);) {
        if (line.starts_with("btime "))
          figures.startTimeSeconds = std::strtod(line.c_str() + 6, nullptr) + at(22) / ticks;
      }
    }
  }
  // With an error code the directory walk reports failure here instead of throwing out of the
  // scrape.
  std::error_code error;
  std::size_t open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++open;
  }
  // A walk that broke off has counted too few, so its number is not used.
  if (!error) figures.openFds = static_cast<double>(open);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.maxFds = static_cast<double>(limit.rlim_cur);
  return figures;
}

// no-store keeps caches from passing off old readings as new ones. `allow` is for the 405 reply,
// which must name the permitted methods.
HttpResponse Respond(int status, std::string_view contentType, std::string_view body, std::string_view allow = {}) {
  HttpResponse response{status, std::string(contentType), std::string(body), {{"Cache-Control", "no-store"}}};
  if (!allow.empty()) response.headers.emplace_back("Allow", allow);
  return response;  // to HEAD, the server sends the head alone
}

// Every request: /metrics and / answer GET and HEAD; nothing here can be
// written, so any other method on them is 405 (TRACE and OPTIONS too), any
// other path 404.
HttpResponse HandleRequest(const HttpRequest& request, ReadingStore& store) {
  // The nice value belongs to the thread, so it is set on whichever thread handles the request;
  // setting it again changes nothing.
  YieldToPollers();
  constexpr std::string_view Text = "text/plain; charset=utf-8";
  if (request.headers.size() > MaxHeaders) return Respond(431, Text, "too many header fields\n");
  if (request.bodySize > Limits.bodyBytes) return Respond(413, Text, "request body too large\n");
  const std::string_view path = request.path;
  const std::string_view method = request.method;
  // The path is tested before the method: a POST to an unknown path gets 404, a POST to /metrics
  // 405.
  if (path != "/" && path != "/metrics") return Respond(404, Text, "not found\n");
  if (method != "GET" && method != "HEAD") {
    return Respond(405, Text, "method not allowed\n", "GET, HEAD");
  }
  if (path == "/") return Respond(200, "text/html; charset=utf-8", IndexPage);
  const auto started = Clock::now();
  // A device being read may be silent for as long as the scraper itself is prepared to wait.
  const auto staleAfter = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(ScrapeTimeout(request.Header("X-Prometheus-Scrape-Timeout-Seconds"))));
  // The snapshot is a copy, so rendering and compression run without the store's lock and do not
  // hold up the pollers. Ports() locks separately, so a port may change state between the two.
  const std::vector<DeviceSnapshot> devices = store.Snapshot(started, staleAfter);
  const ExpositionFormat format = FormatForAccept(request.Header("Accept"));
  HttpResponse response =
      Respond(200, ContentType(format), RenderMetrics(devices, store.Ports(), format, ReadProcessFigures()));
  // Sent with the uncompressed body too, since the choice between the two depends on that request
  // field.
  response.headers.emplace_back("Vary", "Accept-Encoding");
  if (GzipAccepted(request.Header("Accept-Encoding"))) {
    // If compression yields nothing, the plain body goes out and Content-Encoding stays off.
    if (std::optional<std::string> packed = Gzip(response.body)) {
      response.body = std::move(*packed);
      response.headers.emplace_back("Content-Encoding", "gzip");
    }
  }
  return response;
}

}  // namespace

// An existing record is left alone. PollPort adds its devices again after every reopening, and
// their counters and last cycle must survive that.
void ReadingStore::Add(const DeviceKey& key) {
  std::lock_guard lock(mutex_);
  records_.try_emplace(key);
}

void ReadingStore::AddPort(const std::string& port, std::vector<std::pair<std::string, std::string>> labels) {
  std::lock_guard lock(mutex_);
  ports_.try_emplace(port, Port{false, std::move(labels)});
}

// Only the port is marked. Its devices stay as PortDown left them until Answered or CycleDone sets
// their own portUp. A name that was not added is ignored.
void ReadingStore::PortUp(std::string_view port) {
  std::lock_guard lock(mutex_);
  if (const auto found = ports_.find(port); found != ports_.end()) found->second.up = true;
}

std::vector<PortSnapshot> ReadingStore::Ports() const {
  std::lock_guard lock(mutex_);
  std::vector<PortSnapshot> ports;
  for (const auto& [port, state] : ports_) ports.push_back({port, state.up, state.labels});
  return ports;
}

// From here until CycleDone or PortDown clears readingSince, Snapshot measures the device's
// silence.
void ReadingStore::CycleStarted(const DeviceKey& key, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  records_[key].readingSince = when;
}

// Called in the middle of a cycle, so a slow device that keeps answering does not look silent
// before its cycle ends.
void ReadingStore::Answered(const DeviceKey& key, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  Record& record = records_[key];
  record.lastAnswer = when;
  record.portUp = true;
}

// Counts the answers and errors of what this cycle read, then replaces the previous cycle as a
// whole under one lock, so a scrape sees either the old cycle or the new one.
void ReadingStore::CycleDone(const DeviceKey& key, Cycle cycle, Clock::time_point end, Clock::duration took,
                             CycleScope scope) {
  std::lock_guard lock(mutex_);
  Record& record = records_[key];
  // Cleared first: a cycle in which nothing answers takes the device down, even if the one before
  // was good.
  record.cycleAnswered = false;
  for (const CycleReading& item : cycle) {
    // What a measurements cycle did not read was counted when it was.
    const bool own = item.index >= OwnIndexBase && item.index - OwnIndexBase < static_cast<int>(record.own.size());
    // A device's own registers are numbered from OwnIndexBase, so OwnIndexBase + 2 is own[2].
    // PollPort calls Described before CycleDone so that this list belongs to the cycle being
    // counted.
    const RegisterEntry& entry =
        own ? record.own[static_cast<std::size_t>(item.index - OwnIndexBase)].entry : ExportedEntry(item.index);
    if (scope == CycleScope::Measurements && !IsMeasurement(entry)) continue;
    if (Answer(item.reading)) record.cycleAnswered = true;
    // Totals per reason; they grow over the exporter's whole run, also across reopenings of the
    // port.
    if (ReadingFailed(item.reading)) ++record.errors[std::string(FailureReason(item.reading))];
  }
  // Moved only now, because the loop above reads from it.
  record.cycle = std::move(cycle);
  record.cycleEnd = end;
  record.cycleTook = took;
  // The device now waits for its next turn, and that time must not count as silence.
  record.readingSince.reset();
  record.portUp = true;
  ++record.cycles;
}

void ReadingStore::Described(const DeviceKey& key, std::string model, std::string why, std::vector<OwnRegister> own) {
  std::lock_guard lock(mutex_);
  Record& record = records_[key];
  record.model = std::move(model);
  record.modelSource = std::move(why);
  record.own = std::move(own);
}

// The last cycle, its end and the error counts stay, so a scrape can still show them with their
// growing age while the devices are down.
void ReadingStore::PortDown(std::string_view port) {
  std::lock_guard lock(mutex_);
  if (const auto found = ports_.find(port); found != ports_.end()) found->second.up = false;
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
      // The later of the cycle's start and the last answer. With a start at 100 s, an answer at 98
      // s and 10 s allowed, the device turns silent after 110 s, not 108 s: the wait before the
      // cycle is not held against it.
      const Clock::time_point heard = std::max(*record.readingSince, record.lastAnswer.value_or(*record.readingSince));
      silent = now - heard > staleAfter;
    }
    device.up = record.portUp && record.cycleAnswered && !silent;
    device.cycle = record.cycle;
    // Before the first complete cycle there is no age or duration to give.
    if (record.cycleEnd) {
      device.ageSeconds = std::chrono::duration<double>(now - *record.cycleEnd).count();
      device.cycleSeconds = std::chrono::duration<double>(record.cycleTook).count();
    }
    device.errors = record.errors;
    device.cycles = record.cycles;
    device.model = record.model;
    device.modelSource = record.modelSource;
    device.own = record.own;
  }
  return devices;
}

// A configuration file replaces the command line's ports and devices; the other command-line
// options then apply to either source. On failure the result is empty and `error` says why.
std::optional<std::vector<ServePort>> ServedPorts(const ServeSettings& settings, std::string& error) {
  std::vector<ServePort> ports;
  if (!settings.serveConfig.empty()) {
    std::optional<std::vector<ServePort>> configured = LoadServeConfig(settings.serveConfig, error);
    if (!configured) return std::nullopt;
    ports = std::move(*configured);
  } else {
    for (const std::string& name : settings.target.ports) {
      ports.push_back({name,
                       settings.target.Devices(DefaultDeviceAddress),
                       settings.target.page,
                       settings.target.allPages,
                       {},
                       settings.target.model,
                       nullptr});
    }
  }
  for (ServePort& port : ports) {
    port.catalogue = settings.target.catalogue;
    // Either source can switch this on, and neither can switch it off for the other; the same goes
    // for `query`. A model, in contrast, is taken from the command line only where the port names
    // none.
    port.pec = port.pec || settings.target.pec;
    port.query = port.query || settings.target.query;
    if (port.model.empty()) port.model = settings.target.model;
    // No model and the built-in one need no catalogue; any other must be found in it, so a wrong
    // name is refused at startup and not while polling.
    const bool known = port.model.empty() || port.model == BuiltInModel ||
                       (port.catalogue && FindModel(*port.catalogue, port.model) != nullptr);
    if (!known) {
      error = "port " + port.name + ": no description of the model '" + port.model + "' (pmbusmon --models lists them)";
      return std::nullopt;
    }
  }
  return ports;
}

void PollerStop::Request() {
  {
    // Set under the lock that Pause waits with. Otherwise a poller that had just seen false but
    // was not yet asleep could miss the notification and sleep its full time.
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  woken_.notify_all();
}

bool PollerStop::Pause(Clock::duration duration) const {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's last value, so a stop requested before the call also gives
  // false at once.
  return !woken_.wait_for(lock, duration, [this] { return requested_.load(); });
}

// Each turn of the outer loop is one life of the port: start the adapter, find the devices, then
// make passes until a stop or a port failure. The view and monitor are built anew each time, so no
// failure or device state carries over.
void PollPort(const ServePort& served, ReadingStore& store, std::ostream& log, std::mutex& logMutex,
              const PollerStop& stop, Clock::duration every) {
  const std::string& port = served.name;
  bool everOnline = false;
  // Keeps an outage to one log line although the port is tried again at every ReopenInterval.
  bool toldOffline = false;
  while (!stop) {
    PollerView view(stop);
    Monitor monitor(view);
    monitor.Catalogue = served.catalogue;
    monitor.ModelAsked = served.model;
    monitor.Pec = served.pec;
    monitor.Query = served.query;
    std::ostringstream report;
    // A true result means the start failed; the explanation is in `report`.
    if (StartScriptSession(monitor, view, port, report)) {
      // The stop cancels waits through PollerView, so a failure now need not be the port's and is
      // not logged as an outage.
      if (stop) {  // cut short by the shutdown
        monitor.Port.Close();
        break;
      }
      if (!toldOffline) LogLine(log, logMutex, "port " + port + " offline: " + Reason(report.str()));
      toldOffline = true;
      store.PortDown(port);
      monitor.Port.Close();
      stop.Pause(ReopenInterval);
      continue;
    }
    store.PortUp(port);
    LogLine(log, logMutex, "port " + port + (everOnline ? " back" : " online"));
    everOnline = true;
    toldOffline = false;
    // Found anew after every start of the adapter: a device may have changed.
    const std::vector<DevicePage> places = DevicePages(monitor, served.addresses, served.page, served.allPages);
    // The key must be formed as in RunServe and in the loop below, with page 0 where there is
    // none; a different label would create a second record for the same device.
    for (const DevicePage& place : places) store.Add({port, place.address, std::to_string(place.page.value_or(0))});
    // Each place's measurements every pass, the rest of its table when its
    // plan says (a whole cycle first: the plans are new with every start).
    std::vector<RefreshPlan> plans(places.size());
    while (!stop && !view.failure) {
      // A pass over the port's places begins at most once per `every`.
      const auto passBegan = Clock::now();
      for (std::size_t p = 0; p < places.size(); ++p) {
        const DevicePage& place = places[p];
        RefreshPlan& plan = plans[p];
        const DeviceKey key{port, place.address, std::to_string(place.page.value_or(0))};
        const auto start = Clock::now();
        store.CycleStarted(key, start);
        // Ends a cycle midway, on shutdown or once the view has recorded a port failure.
        const auto stopped = [&] { return stop || view.failure.has_value(); };
        const auto polled = [&](const PollOutcome& outcome, std::int32_t) {
          if (outcome.index != NoEntry && Answer(outcome.reading)) store.Answered(key, Clock::now());
        };
        const CycleScope scope = plan.Next(monitor);
        std::optional<Cycle> read =
            ReadCycle(monitor, place, {stopped, polled}, scope, plan.Last(), CycleExtras::Served);
        // A cycle that was cut short is dropped, and the store keeps the last complete one. The
        // second test catches a stop or failure that came just as the cycle finished.
        if (!read || stopped()) break;
        if (const Monitor::DeviceChoice* choice = ChosenDescription(monitor, place.address)) {
          store.Described(key, choice->description->model, choice->why, choice->description->own);
        }
        Cycle cycle = std::move(*read);
        // The plan needs the cycle before it is moved into the store, since Last() is handed to
        // the next ReadCycle.
        plan.Done(cycle);
        const auto end = Clock::now();
        store.CycleDone(key, std::move(cycle), end, end - start, scope);
      }
      // Only the rest of the interval is waited for: with `every` at 1 s, a pass of 0.3 s is
      // followed by 0.7 s of pause, and one of 1.4 s by none.
      if (!stop && !view.failure) stop.Pause(passBegan + every - Clock::now());
    }
    // After a plain shutdown there is no failure, so nothing is logged and the port is just
    // closed.
    if (view.failure) {
      std::ostringstream why;
      ReportPortFailure(why, port, *view.failure);
      LogLine(log, logMutex, "port " + port + " offline: " + Reason(why.str()));
      toldOffline = true;
      store.PortDown(port);
    }
    monitor.Port.Close();
    if (!stop && view.failure) stop.Pause(ReopenInterval);
  }
}

// Everything that can be refused, from ports to web configuration to the listening socket, is
// settled before the first poller starts, so the early returns leave no thread behind.
int RunServe(const ServeSettings& settings, std::ostream& err) {
  // A client that hangs up during a reply would otherwise end the whole process through this
  // signal; ignored, the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  std::string why;
  const std::optional<std::vector<ServePort>> ports = ServedPorts(settings, why);
  if (!ports) {
    err << "pmbusmon: " << why << '\n';
    return ExitRefused;
  }
  ReadingStore store;
  // Every port and device named is there from the first scrape, down until it
  // answers; with every page, page 0 until the pollers find the rest.
  for (const ServePort& port : *ports) {
    store.AddPort(port.name, port.labels);
    const std::string label = port.page ? std::to_string(*port.page) : "0";
    for (const std::uint8_t address : port.addresses) store.Add({port.name, address, label});
  }

  // For the messages only; the server is given settings.host as it stands.
  const std::string host = settings.host.empty() ? "0.0.0.0" : settings.host;
  // host:port, an IPv6 address in brackets.
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ':' + std::to_string(settings.tcpPort);
  HttpSecurity security;
  // The callbacks below hold a reference to this, so it is declared before the server and thus
  // destroyed after it.
  std::optional<Authenticator> authenticator;
  if (!settings.webConfig.empty()) {
    std::string why;
    std::optional<WebConfig> config = LoadWebConfig(settings.webConfig, why);
    if (!config) {
      err << "pmbusmon: " << why << '\n';
      return ExitRefused;
    }
    security.certPem = std::move(config->certPem);
    security.keyPem = std::move(config->keyPem);
    security.clientCaPem = std::move(config->clientCaPem);
    security.clientCertRequired = config->clientAuth == WebConfig::ClientAuth::RequireAndVerify;
    // Without users neither callback is set.
    if (!config->users.empty()) {
      authenticator.emplace(std::move(config->users));
      // In full on a password worker, which yields to the pollers as serving
      // does (lower still, a busy machine starves the checks); what passed
      // before on the server's thread.
      security.authenticate = [&authenticator](const std::string& user, const std::string& password) {
        YieldToPollers();
        return (*authenticator)(user, password);
      };
      security.remembered = [&authenticator](const std::string& user, const std::string& password) {
        return authenticator->Remembered(user, password);
      };
    }
  }
  // Read now, because `security` is moved into the server next.
  const bool tls = !security.certPem.empty();
  auto started = HttpServer::Start(
      settings.host, settings.tcpPort, [&store](const HttpRequest& request) { return HandleRequest(request, store); },
      Limits, std::move(security));
  // A string in the result is the reason for failure; otherwise it holds the running server.
  if (const auto* why = std::get_if<std::string>(&started)) {
    err << "pmbusmon: cannot listen on " << where << ": " << *why << '\n';
    return 1;
  }
  // In an optional so that the shutdown can destroy the server at a chosen point, ahead of the
  // locals it uses.
  std::optional<HttpServer> server(std::move(std::get<HttpServer>(started)));
  std::mutex logMutex;
  PollerStop stop;
  std::vector<std::thread> pollers;
  for (const ServePort& port : *ports) {
    // The threads get references, not copies, and `ports` is const, so the elements they refer to
    // stay in place.
    pollers.emplace_back(PollPort, std::cref(port), std::ref(store), std::ref(err), std::ref(logMutex), std::cref(stop),
                         settings.every);
  }
  LogLine(err, logMutex,
          std::string(tls ? "serving https://" : "serving http://") + where + "/metrics for " +
              std::to_string(ports->size()) + " port(s)");
  while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The stop comes first so that the pollers wind down while the server is being closed.
  stop.Request();
  server.reset();
  // Destroying a thread that was not joined would terminate the program, and the pollers still use
  // the locals above until they end.
  for (std::thread& poller : pollers) poller.join();
  LogLine(err, logMutex, "stopped");
  return 0;
}
