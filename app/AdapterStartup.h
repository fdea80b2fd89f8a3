// The start-up steps shared by the screen and the scripted modes: the port's
// settings, and bringing the adapter into a known state.
#pragma once

#include <optional>
#include <string>

#include "access/Monitor.h"

// The words a view shows for a failed port operation.
const char* PortFailureText(PortOperation operation);

// Opens the port exclusively and sets 57600 baud, 8N1.
std::optional<PortFailure> OpenAdapterPort(CSerial& port, const std::string& name);
// No flow control (DTR and RTS held inactive) and reads that return at once.
std::optional<PortFailure> SetAdapterPortModes(CSerial& port);

// "\n" and "S1901P", then everything the adapter sends until a second passes
// in silence. A receive failure (reported already) ends the drain.
void FlushAdapter(Monitor& monitor);
// "X5A\n" and its answer "HI I2C v---\n".
LinkResult GreetAdapter(Monitor& monitor);

// The port name for a command-line tail: COM1 when empty.
std::string PortNameOrDefault(const std::string& tail);
