// The start-up steps shared by the screen and the scripted modes: the port's
// settings, and bringing the adapter into a known state.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "access/Monitor.h"

// How long a port that has gone is left before it is opened again, by the
// screen and the exporter alike.
inline constexpr std::chrono::milliseconds ReopenInterval{500};

// The words a view shows for a failed port operation.
const char* PortFailureText(PortOperation operation);

// Opens the port exclusively and sets 57600 baud, 8N1.
std::optional<PortFailure> OpenAdapterPort(CSerial& port, const std::string& name);
// No flow control (DTR and RTS held inactive) and reads that return at once.
std::optional<PortFailure> SetAdapterPortModes(CSerial& port);

// The adapter start-up's outcome.
struct AdapterStart {
  std::optional<PortFailure> failure;  // flow control or the read mode could not be set
  bool greeted = false;                // the greeting was answered as expected
};

// The adapter start-up on a port just opened and configured, for the screen,
// its reconnect and --dump alike: flush (FlushAdapter); no flow control and
// reads that return at once; the greeting; the line set-up G; `beforeLast`
// (the screen clears its receive line there); the line set-up J
// (AdapterCommand.h). It stops where the port's modes cannot be set, and,
// `needGreeting`, where the greeting is not answered.
AdapterStart StartAdapter(Monitor& monitor, const std::function<void()>& beforeLast = {}, bool needGreeting = false);

// The end of a line, then a one-byte read at the SMBus alert response
// address (ending a transaction a program before us left open), then
// everything the adapter sends until a second passes in silence. A receive
// failure (reported already) ends the drain.
void FlushAdapter(Monitor& monitor);
// The greeting and its answer.
LinkResult GreetAdapter(Monitor& monitor);

// The port name for a command-line tail: COM1 when empty.
std::string PortNameOrDefault(const std::string& tail);
