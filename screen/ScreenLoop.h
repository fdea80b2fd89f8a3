// Start-up, the main loop and shutdown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/Monitor.h"
#include "session/AdapterStartup.h"
#include "session/Target.h"

// The modal error box: "<message>\n(error code <code>)". Returns 1.
int ShowError(int code, const char* message);

class RunLog;
class RecordedPlaces;

// What the command line adds to an interactive run.
struct RunOptions {
  RunLog* log = nullptr;                          // --log: the record of the run
  RecordedPlaces* places = nullptr;               // --log of several devices or pages: the others
  std::optional<PortFailure>* failure = nullptr;  // where a failed start-up step is told
};

// Start-up, main loop and shutdown of `monitor` (whose events are the screen)
// on the host in force; returns the exit status.
int RunMonitor(Monitor& monitor, std::string_view portName, const RunOptions& options = {});
// The same with a session of its own on the screen.
int RunMonitor(std::string_view portName);

// What the command line asks of the screen.
struct ScreenSettings {
  Target target;                          // the port; the device and page shown (and recorded)
  std::string logPath;                    // --log: the record of the run
  std::optional<double> logEverySeconds;  // --log-every: at most a reading row this often
};

// The interactive screen on the real terminal: the record opened, the
// terminal taken and always given back, the run, and what went wrong told on
// standard error after it. Returns the exit status.
int RunScreen(const ScreenSettings& settings);
