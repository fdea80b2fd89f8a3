#include "screen/ScreenLoop.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "access/Devices.h"
#include "access/Polling.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "platform/Deadline.h"
#include "platform/GridBox.h"
#include "platform/Host.h"
#include "platform/TerminalHost.h"
#include "record/RecordedPlaces.h"
#include "record/RunLog.h"
#include "screen/EditLine.h"
#include "screen/Screen.h"
#include "screen/ScreenView.h"
#include "session/AdapterStartup.h"
#include "session/ExitStatus.h"
#include "session/ScriptSession.h"

namespace {

// While the link is silenced a pass sends nothing; this short wait for
// console input keeps such passes from spinning.
constexpr std::chrono::milliseconds SilencedPassWait{10};

// Takes out of the main loop's input the release of a key that something
// else (a box) has taken the press of.
class InputFilter {
 public:
  void DropRelease(WORD virtualKey) { release_ = virtualKey; }
  bool Drops(const INPUT_RECORD& record) {
    if (release_ == NoKey || record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown ||
        record.Event.KeyEvent.wVirtualKeyCode != release_) {
      return false;
    }
    release_ = NoKey;
    return true;
  }

 private:
  static constexpr WORD NoKey = 0;  // no virtual key has the code 0
  WORD release_ = NoKey;
};

void ShowReceiveLine(const char* text) {
  GotoXY(RxLineColumn, RxLineRow);
  ConsolePrintf("%-15s", text);
}

// The adapter start-up as the screen runs it: the receive line is cleared
// before the last command.
AdapterStart StartScreenAdapter(Monitor& monitor) {
  monitor.FollowsVoutMode = true;
  return StartAdapter(monitor, [] { ShowReceiveLine(""); });
}

using ConsoleGrid = decltype(TheConsole());

// An adapter that has gone: the port is closed, the receive line says so, the
// values shown turn grey, and the error box comes up; it holds nothing up.
// About every half second the same port name is opened again (exclusively,
// with the start-up settings), whether or not the box was dismissed. When
// that works the box closes by itself, the adapter is started again and
// polling goes on where it stopped. The record's offline and back rows are
// written when these happen, not when someone comes to press a key.
class Reconnector {
 public:
  Reconnector(Monitor& monitor, std::string portName, RunLog* log)
      : monitor_(monitor), portName_(std::move(portName)), log_(log) {}

  bool BoxShown() const { return box_.has_value(); }

  // The console input while the box is up: the box takes it all, as a modal
  // box does, and goes on a dismissing key or a click on OK.
  void BoxInput(HANDLE input, InputFilter& filter) {
    DWORD pending = 0;
    GetNumberOfConsoleInputEvents(input, &pending);
    if (pending == 0) return;
    std::vector<INPUT_RECORD> records(pending);
    DWORD read = 0;
    ReadConsoleInputA(input, records.data(), pending, &read);
    for (DWORD i = 0; i < read && box_; ++i) {
      if (!box_->Dismisses(records[i])) continue;
      box_.reset();
      // The release of a dismissing Escape must not end the main loop.
      if (records[i].EventType == KEY_EVENT) filter.DropRelease(records[i].Event.KeyEvent.wVirtualKeyCode);
    }
  }

  // One pass of the main loop while the link is offline; true once the
  // adapter is back.
  bool Pass() {
    if (!offline_) {
      offline_ = true;
      const PortFailure cause = monitor_.link.OfflineCause.value_or(PortFailure{PortOperation::Receive, 0});
      monitor_.Port.Close();
      ShowReceiveLine("RX=Offline");
      ShowValuesStale();
      if (log_ != nullptr) log_->Event("adapter offline: " + portName_);
      char text[300];
      std::snprintf(text, sizeof text, "%s\n(error code %d)", PortFailureText(cause.operation),
                    static_cast<int>(cause.code));
      box_.emplace(TheConsole(), text, "TORV ERROR");
      next_.emplace(ReopenInterval);
      return false;
    }
    if (!next_->Expired()) {
      CurrentHost().Wait(next_->RemainingMs(), WakeOn::Input);
      return false;
    }
    next_.emplace(ReopenInterval);
    if (OpenAdapterPort(monitor_.Port, portName_)) {
      monitor_.Port.Close();
      return false;
    }
    // It is back: the box goes by itself, and the record says so now, before
    // the second of the adapter's flush. Gone again during its start-up, the
    // next pass takes it offline anew.
    box_.reset();
    monitor_.link.Offline = false;
    offline_ = false;
    if (log_ != nullptr) log_->Event("adapter back: " + portName_);
    return !StartScreenAdapter(monitor_).failure && !monitor_.link.Offline;
  }

 private:
  Monitor& monitor_;
  std::string portName_;
  RunLog* log_;
  bool offline_ = false;
  std::optional<Deadline<TickClock>> next_;
  std::optional<GridBox<ConsoleGrid>> box_;
};

// One pass over the pending console input; false once Escape was seen.
bool HandleConsoleInput(Monitor& monitor, EditLineState& edit, HANDLE input, RunLog* log, InputFilter& filter) {
  bool running = true;
  DWORD pending = 0;
  GetNumberOfConsoleInputEvents(input, &pending);
  if (pending == 0) return running;
  std::vector<INPUT_RECORD> records(pending);
  DWORD read = 0;
  ReadConsoleInputA(input, records.data(), pending, &read);
  for (DWORD i = 0; i < read; ++i) {
    const INPUT_RECORD& record = records[i];
    if (filter.Drops(record)) continue;
    if (record.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      if (key.wVirtualKeyCode == VK_ESCAPE) {
        running = false;
      } else if (key.bKeyDown) {
        const auto outcome = EditKey(edit, monitor, static_cast<signed char>(key.uChar.AsciiChar));
        if (log != nullptr && outcome && outcome->handled) {
          log->Write(RegisterTable[edit.SelectedEntry], edit.EditBuffer, *outcome);
        }
      }
    } else if (record.EventType == MOUSE_EVENT) {
      const MOUSE_EVENT_RECORD& mouse = record.Event.MouseEvent;
      if ((mouse.dwButtonState & FROM_LEFT_1ST_BUTTON_PRESSED) != 0) {
        SelectEntry(edit, HitTestEntry(static_cast<std::uint32_t>(mouse.dwMousePosition.X),
                                       static_cast<std::uint32_t>(mouse.dwMousePosition.Y)));
      }
    }
  }
  return running;
}

// A device address given on the command line, shown where the Device
// Address entry shows the one the operator sets.
void ShowDeviceAddress(Monitor& monitor) {
  const int index = EntryIndexOfFormat(KIND_DEVICE_ADDRESS);
  if (index == NoEntry) return;
  Reading reading;
  reading.kind = Reading::Kind::Value;
  reading.format = KIND_DEVICE_ADDRESS;
  reading.raw = monitor.DeviceAddress;
  monitor.Events.ReadingShown(RegisterTable[index], reading);
}

}  // namespace

int ShowError(int code, const char* message) {
  char text[300];
  std::snprintf(text, sizeof text, "%s\n(error code %d)", message, code);
  MessageBoxA(nullptr, text, "TORV ERROR", MB_ICONERROR);
  return 1;
}

int RunMonitor(Monitor& monitor, std::string_view tail, const RunOptions& options) {
  const std::string portName = PortNameOrDefault(std::string(tail));
  ConsolePrintf(" Opening serial port %s", portName.c_str());

  auto failed = [&](const PortFailure& failure) {
    if (options.failure != nullptr) *options.failure = failure;
    return ShowError(failure.code, PortFailureText(failure.operation));
  };
  if (const auto failure = OpenAdapterPort(monitor.Port, portName)) return failed(*failure);
  InitScreen();
  const auto showPlace = [&](std::optional<std::uint8_t> page) {
    if (page) {
      // The screen of one rail: the title says which.
      const std::string title = std::string(ConsoleTitle) + " - page " + std::to_string(*page);
      SetConsoleTitleA(title.c_str());
    }
    if (monitor.DeviceAddress != DefaultDeviceAddress) ShowDeviceAddress(monitor);
  };
  showPlace(monitor.Page);
  if (const auto failure = StartScreenAdapter(monitor).failure) return failed(*failure);
  if (options.places != nullptr && options.log != nullptr) {
    // The devices and pages recorded are found once, now that the adapter is up.
    std::string error;
    if (!options.places->Start(monitor, *options.log, error)) {
      return ShowError(0, ("Cannot open the log: " + error).c_str());
    }
    if (const DevicePage* shown = options.places->Shown()) showPlace(shown->page);
  }

  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  Reconnector reconnector(monitor, portName, options.log);
  InputFilter filter;
  EditLineState edit;  // the screen's edit line
  for (bool running = true; running;) {
    if (reconnector.BoxShown()) {
      reconnector.BoxInput(input, filter);
    } else {
      running = HandleConsoleInput(monitor, edit, input, options.log, filter);
    }
    if (monitor.link.Offline) {
      reconnector.Pass();
      continue;
    }
    const std::int32_t polled = monitor.PollIndex;
    const PollOutcome poll = PollNextEntry(monitor);
    if (monitor.link.Offline) {
      monitor.PollIndex = polled;  // cut off: read it again once the adapter is back
      continue;
    }
    if (poll.index != NoEntry) monitor.Events.ReadingShown(RegisterTable[poll.index], poll.reading);
    if (options.log != nullptr) options.log->Poll(poll, monitor.PollIndex);
    if (monitor.PollIndex == 0) {
      // A cycle is complete: the device's model is known, and its input's units with it.
      const Monitor::DeviceChoice* choice = ChosenDescription(monitor, monitor.DeviceAddress);
      const bool acInput = choice == nullptr || choice->description->acInput;
      if (acInput != edit.AcInput) DrawInputUnits(acInput);
      edit.AcInput = acInput;
      if (options.log != nullptr && choice != nullptr) options.log->InputOf(*choice->description);
    }
    // A cycle of the screen's device is complete: one of the other devices recorded.
    if (options.places != nullptr && monitor.PollIndex == 0 && !monitor.link.Silenced) {
      options.places->ReadNext(monitor);
    }
    if (running && monitor.link.Silenced) CurrentHost().Wait(SilencedPassWait, WakeOn::Input);
  }

  monitor.Port.Close();
  ConsolePrintf("\nBYE");
  return 0;
}

int RunMonitor(std::string_view tail) {
  ScreenView view;
  Monitor monitor(view);
  return RunMonitor(monitor, tail);
}

int RunScreen(const ScreenSettings& settings) {
  if (!TerminalHost::Available()) {
    std::fprintf(stderr, "pmbusmon: standard input and output must be a terminal\n");
    return ExitRefused;
  }
  std::optional<RunLog> log;
  const Target& target = settings.target;
  if (!settings.logPath.empty()) {
    std::string error;
    // A record of a page, or of several devices or pages, names them on every row.
    const std::optional<DevicePlace> place =
        target.NamesPlaces()
            ? std::optional<DevicePlace>(DevicePlace{target.address.value_or(DefaultDeviceAddress), target.page})
            : std::nullopt;
    log = RunLog::Open(settings.logPath, error, place);
    if (!log) {
      std::fprintf(stderr, "pmbusmon: cannot open the log: %s\n", error.c_str());
      return ExitPortFailed;
    }
    if (settings.logEverySeconds) log->SetReadingInterval(std::chrono::duration<double>(*settings.logEverySeconds));
  }

  TerminalHost host;
  SetHost(&host);
  ScreenView view;
  Monitor monitor(view);
  target.Aim(monitor);
  std::optional<PortFailure> failure;
  RunOptions options{log ? &*log : nullptr, nullptr, &failure};
  std::optional<RecordedPlaces> places;
  if (log && (target.allPages || target.addresses.size() > 1)) {
    places.emplace(target.Devices(monitor.DeviceAddress), target.page, target.allPages, settings.logPath,
                   settings.logEverySeconds);
    options.places = &*places;
  }
  int status = RunMonitor(monitor, target.port, options);
  host.Restore();
  SetHost(nullptr);
  if (failure) ReportPortFailure(std::cerr, target.PortName(), *failure);
  if (log && !log->Error().empty()) {
    std::fprintf(stderr, "pmbusmon: the log could not be written: %s\n", log->Error().c_str());
    if (status == 0) status = 1;
  }
  return status;
}
