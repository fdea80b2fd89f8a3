// pmbusmon --serve: a Prometheus exporter for every device on the named ports.
//
// Each port has a thread of its own that polls its devices one after another,
// round and round, and keeps each device's last complete reading: its
// measurements read every time, its settings, limits and texts once a minute
// and kept in between (RefreshPlan, session/Cycles.h). A scrape
// answers from those readings and never causes bus traffic, so scrapers of
// any number and pace never meet a transaction, and a slow port holds up
// nobody but its own devices.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "serve/Exposition.h"
#include "serve/ServeConfig.h"
#include "session/Cycles.h"
#include "session/Target.h"

// The TCP port --serve listens on unless told.
inline constexpr std::uint16_t DefaultServePort = 9924;

// How often a port's devices are read unless told (--every): a pass over
// them begins at most once a second. A scrape then finds readings at most
// a pass and a second old, and an idle exporter costs next to nothing; with
// 0 each port is read as fast as its wire allows.
inline constexpr std::chrono::milliseconds DefaultServeEvery{1000};

struct ServeSettings {
  std::string host;  // empty: every interface
  std::uint16_t tcpPort = DefaultServePort;
  std::string webConfig;    // --web-config: TLS and basic authentication
  std::string serveConfig;  // --serve-config: the ports, their devices and labels (else `target`)
  // Its ports, and on each the devices (none named: the default address)
  // on one page or on every page each keeps.
  Target target;
  // --every: a pass over a port's devices begins at most once per `every`.
  std::chrono::steady_clock::duration every = DefaultServeEvery;
};

// The last readings of every device, shared between the pollers and the
// server; every call takes the lock.
class ReadingStore {
 public:
  using Clock = std::chrono::steady_clock;

  void Add(const DeviceKey& key);
  // A port named on the command line: down until its adapter has started.
  void AddPort(const std::string& port, std::vector<std::pair<std::string, std::string>> labels = {});
  // The port is open and its adapter started.
  void PortUp(std::string_view port);
  // A polling cycle of the device begins.
  void CycleStarted(const DeviceKey& key, Clock::time_point when);
  // A register of the device answered (a reading that did not fail).
  void Answered(const DeviceKey& key, Clock::time_point when);
  // A polling cycle of the device ended at `end` after `took`: it holds
  // every register, and with CycleScope::Measurements only the measurements
  // were read in it (the rest are the last readings, which count neither as
  // answers nor as errors again).
  void CycleDone(const DeviceKey& key, Cycle cycle, Clock::time_point end, Clock::duration took,
                 CycleScope scope = CycleScope::All);
  // The model whose description the device is read by, and why; its own
  // registers, whose readings its cycles hold.
  void Described(const DeviceKey& key, std::string model, std::string why, std::vector<OwnRegister> own = {});
  // The port is offline: its devices are down until they answer again.
  void PortDown(std::string_view port);
  // Every device as the exposition wants it. A device is up when its last
  // cycle had an answer, its port is there, and, while it is being read, it
  // has answered within `staleAfter` of `now` (a device waiting for its turn
  // on a busy port is not held against).
  std::vector<DeviceSnapshot> Snapshot(Clock::time_point now, Clock::duration staleAfter) const;
  std::vector<PortSnapshot> Ports() const;

 private:
  struct Record {
    Cycle cycle;
    bool cycleAnswered = false;
    bool portUp = true;
    std::optional<Clock::time_point> cycleEnd;
    Clock::duration cycleTook{};
    std::optional<Clock::time_point> lastAnswer;
    std::optional<Clock::time_point> readingSince;  // the cycle in progress began
    std::map<std::string, std::uint64_t, std::less<>> errors;
    std::uint64_t cycles = 0;
    std::string model, modelSource;
    std::vector<OwnRegister> own;
  };
  mutable std::mutex mutex_;
  std::map<DeviceKey, Record> records_;
  struct Port {
    bool up = false;
    std::vector<std::pair<std::string, std::string>> labels;
  };
  std::map<std::string, Port, std::less<>> ports_;
};

// The ports to poll: the configuration file's, else the command line's (every
// port with the same devices and page).
std::optional<std::vector<ServePort>> ServedPorts(const ServeSettings& settings, std::string& error);

// The pollers' stop, asked for once at shutdown: it ends their pauses at
// once, and every wait for the bus (PollerView) at its next look.
class PollerStop {
 public:
  void Request();
  explicit operator bool() const { return requested_; }
  // Waits `duration` (nothing if it is not positive) unless the stop comes
  // first; false if it did.
  bool Pause(std::chrono::steady_clock::duration duration) const;

 private:
  std::atomic<bool> requested_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
};

// Polls `port`'s devices (on the pages it asks for) until `stop`, a pass over
// all of them at most once per `every`; reopens the port every 500 ms while
// it is offline. One line on `log` per event (online, offline, back).
void PollPort(const ServePort& port, ReadingStore& store, std::ostream& log, std::mutex& logMutex,
              const PollerStop& stop, std::chrono::steady_clock::duration every);

// Serves until SIGINT or SIGTERM; 1 when the TCP port cannot be bound.
int RunServe(const ServeSettings& settings, std::ostream& err);
