/*
 * Opens the serial port and brings the adapter behind it to a known state. OpenAdapterPort comes
 * first; StartAdapter then flushes, sets the port's modes, greets and sends the set-up lines. Port
 * set-up steps report failure as the operation and the port's last result, and an empty optional
 * means success.
 */
#include "session/AdapterStartup.h"

#include "access/Writes.h"

namespace {

constexpr DWORD AdapterBaudRate = 57600;
constexpr BYTE AdapterDataBits = 8;
constexpr BYTE NoParity = 0;
constexpr BYTE OneStopBit = 0;

}  // namespace

const char* PortFailureText(PortOperation operation) {
  switch (operation) {
    case PortOperation::Open: return "Unable to open the COM-port";
    case PortOperation::Configure: return "Unable to set COM-port setting";
    case PortOperation::SetHandshaking: return "Unable to set COM-port handshaking";
    case PortOperation::SetReadMode: return "Unable to set COM-port read timeout.";
    case PortOperation::Send: return "Unable to send data";
    case PortOperation::Receive: return "Unable to read from COM-port.";
  }
  // Reached only by a value outside the enumeration.
  return "Unable to read from COM-port.";
}

std::optional<PortFailure> OpenAdapterPort(CSerial& port, const std::string& name) {
  if (port.Open(name.c_str(), 0, 0, false) != 0) {
    return PortFailure{PortOperation::Open, port.GetLastResult()};
  }
  if (port.Configure(AdapterBaudRate, AdapterDataBits, NoParity, OneStopBit) != 0) {
    return PortFailure{PortOperation::Configure, port.GetLastResult()};
  }
  return std::nullopt;
}

std::optional<PortFailure> SetAdapterPortModes(CSerial& port) {
  if (port.SetHandshaking(CSerial::HandshakeNone) != 0) {
    return PortFailure{PortOperation::SetHandshaking, port.GetLastResult()};
  }
  if (port.SetReadMode(CSerial::ReadNonBlocking) != 0) {
    return PortFailure{PortOperation::SetReadMode, port.GetLastResult()};
  }
  return std::nullopt;
}

void FlushAdapter(Monitor& monitor) {
  // The results of both sends are ignored: this only clears leftovers, and the greeting shows
  // later whether the adapter answers.
  LinkSend(monitor.link, AdapterCommand::EndLine);
  LinkSend(monitor.link, AlertResponseRead());
  for (;;) {
    const LinkResult c = LinkDrainChar(monitor.link);
    if (!c.Ok() || c.value <= 0) break;
  }
}

LinkResult GreetAdapter(Monitor& monitor) {
  LinkSend(monitor.link, AdapterCommand::Greeting);
  return LinkExpectReply(monitor.link, AdapterCommand::Greeting);
}

AdapterStart StartAdapter(Monitor& monitor, const std::function<void()>& beforeLast, bool needGreeting) {
  AdapterStart start;
  monitor.PageWritten.reset();  // the device may have been reset meanwhile
  monitor.PagesReadBack.clear();
  monitor.VoutModes.clear();  // and its VOUT_MODE changed
  monitor.DevicesKnown.clear();  // or another device answer at its address
  // RefreshPlan compares this count with the one it saw last, so a start-up makes its next cycle a
  // whole one.
  ++monitor.AdapterStarts;
  FlushAdapter(monitor);
  start.failure = SetAdapterPortModes(monitor.Port);
  // `greeted` is still false here without a greeting having been sent, so callers need to look at
  // `failure` first.
  if (start.failure) return start;
  start.greeted = GreetAdapter(monitor).Ok();
  // Without `needGreeting` the set-up lines go out even after an unanswered greeting, and the
  // caller learns of it from `greeted`.
  if (needGreeting && !start.greeted) return start;
  LinkSend(monitor.link, AdapterCommand::LineSetupG);
  // Calling an empty std::function would throw, and the default argument is empty.
  if (beforeLast) beforeLast();
  LinkSend(monitor.link, AdapterCommand::LineSetupJ);
  return start;
}

std::string PortNameOrDefault(const std::string& tail) { return tail.empty() ? std::string("COM1") : tail; }
