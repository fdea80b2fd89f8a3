// A session for scripts, without a terminal (--dump, --scan): the port opened
// and the adapter started as the screen does it, every adapter prompt
// answered by giving the reply up, and a failure of the port kept to be told
// on standard error with the port's name and the system's reason.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "access/Monitor.h"
#include "session/ExitStatus.h"

// The session's events without a screen: nothing is shown, every prompt is
// answered by giving the reply up, a port failure is kept for the report.
class ScriptView : public MonitorEvents {
 public:
  void Transmitted(std::string_view) override {}
  void ReceiveStarted() override {}
  void Received(std::string_view) override {}
  std::int32_t Prompt(const LinkPrompt&) override { return KeyAbandon; }
  void PortFailed(const PortFailure& failed) override {
    if (!failure) failure = failed;
  }
  std::optional<std::int32_t> TakeKey() override { return std::nullopt; }
  void Idle(std::chrono::milliseconds timeout, bool port) override;
  void Pause(std::chrono::microseconds duration) override;
  std::int32_t SillyWait() override { return KeyAbandon; }
  void WriteReported(const WriteOutcome&) override {}
  void ReadingShown(const RegisterEntry&, const Reading&) override {}

  std::optional<PortFailure> failure;
};

// "pmbusmon: <what failed>: <port>: <the system's reason> (error code N)".
void ReportPortFailure(std::ostream& err, const std::string& port, const PortFailure& failure);

// Opens `port` for `monitor` (whose events are `view`) and starts the
// adapter, giving up a reply's transaction at its first trouble. nullopt when
// the session is ready; else the exit status, with the reason told on `err`.
std::optional<int> StartScriptSession(Monitor& monitor, const ScriptView& view, const std::string& port,
                                      std::ostream& err);
