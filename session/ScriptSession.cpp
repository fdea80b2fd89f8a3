/*
 * Starts an adapter session without a terminal and turns each way it can fail into a message and
 * an exit status. ScriptView passes its waits on to the current host.
 */
#include "session/ScriptSession.h"

#include "platform/Host.h"
#include "platform/SystemError.h"
#include "session/AdapterStartup.h"

void ScriptView::Idle(std::chrono::milliseconds timeout, bool port) {
  CurrentHost().Wait(timeout, port ? WakeOn::InputOrPort : WakeOn::Input);
}

void ScriptView::Pause(std::chrono::microseconds duration) { CurrentHost().Pause(duration); }

void ReportPortFailure(std::ostream& err, const std::string& port, const PortFailure& failure) {
  err << "pmbusmon: " << PortFailureText(failure.operation) << ": " << port << ": "
      << SystemErrorText(static_cast<DWORD>(failure.code)) << " (error code " << failure.code << ")\n";
}

std::optional<int> StartScriptSession(Monitor& monitor, const ScriptView& view, const std::string& port,
                                      std::ostream& err) {
  // Set before the start-up, so that its own exchanges give up at trouble too.
  monitor.GiveUpOnTrouble = true;
  monitor.FollowsVoutMode = true;
  auto failed = [&](const PortFailure& failure) {
    ReportPortFailure(err, port, failure);
    return ScriptPortFailed;
  };
  if (const auto failure = OpenAdapterPort(monitor.Port, port)) return failed(*failure);
  const AdapterStart start = StartAdapter(monitor, {}, true);
  if (start.failure) return failed(*start.failure);
  // Catches a port failure told to the view during the exchanges, which `start` does not carry. It
  // comes before the greeting test, or a lost port would be reported as a silent adapter.
  if (view.failure) return failed(*view.failure);
  if (!start.greeted) {
    err << "pmbusmon: the adapter on " << port << " does not answer its greeting\n";
    return ScriptNoAdapter;
  }
  return std::nullopt;
}
