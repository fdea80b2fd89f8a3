#include "app/AdapterStartup.h"

namespace {

constexpr DWORD AdapterBaudRate = 57600;
constexpr BYTE AdapterDataBits = 8;
constexpr BYTE NoParity = 0;
constexpr BYTE OneStopBit = 0;

}  // namespace

std::optional<PortFailure> OpenAdapterPort(CSerial& port, const std::string& name) {
  if (port.Open(name.c_str(), 0, 0, false) != 0) {
    return PortFailure{"Unable to open the COM-port", port.GetLastResult()};
  }
  if (port.Configure(AdapterBaudRate, AdapterDataBits, NoParity, OneStopBit) != 0) {
    return PortFailure{"Unable to set COM-port setting", port.GetLastResult()};
  }
  return std::nullopt;
}

std::optional<PortFailure> SetAdapterPortModes(CSerial& port) {
  if (port.SetHandshaking(CSerial::HandshakeNone) != 0) {
    return PortFailure{"Unable to set COM-port handshaking", port.GetLastResult()};
  }
  if (port.SetReadMode(CSerial::ReadNonBlocking) != 0) {
    return PortFailure{"Unable to set COM-port read timeout.", port.GetLastResult()};
  }
  return std::nullopt;
}

void FlushAdapter(Monitor& monitor) {
  LinkSend(monitor.link, "\n");
  LinkSend(monitor.link, "S1901P");
  for (;;) {
    const LinkResult c = LinkDrainChar(monitor.link);
    if (!c.Ok() || c.value <= 0) break;
  }
}

LinkResult GreetAdapter(Monitor& monitor) {
  LinkSend(monitor.link, "X5A\n");
  return LinkExpect(monitor.link, "HI I2C v---\n");
}

std::string PortNameOrDefault(const std::string& tail) { return tail.empty() ? std::string("COM1") : tail; }
