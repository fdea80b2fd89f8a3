// The in-process simulator behind a port name, opened on a session's port as
// the program opens one (reads that return at once), its transcript empty.
// Tests call ClearPortResolvers() when done.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CommDevice.h"
#include "serial/Serial.h"
#include "sim/InProcessAdapter.h"
#include "sim/SimOptions.h"

// The simulator, or none (the test has failed) when the options or the port are refused.
inline std::shared_ptr<InProcessAdapter> OpenSimulatorPort(CSerial& port, const std::string& name,
                                                           const char* options) {
  std::string error;
  const std::optional<SimOptions> parsed = ParseSimOptions(options, error);
  if (!parsed) {
    ADD_FAILURE() << options << ": " << error;
    return nullptr;
  }
  auto adapter = std::make_shared<InProcessAdapter>(*parsed);
  RegisterPortResolver([adapter, name](std::string_view asked) -> std::optional<PortTarget> {
    if (asked != name) return std::nullopt;
    return PortTarget{{}, adapter, 0};
  });
  if (port.Open(name.c_str()) != 0 || port.SetReadMode(CSerial::ReadNonBlocking) != 0) {
    ADD_FAILURE() << "cannot open " << name;
    return nullptr;
  }
  adapter->ClearTranscript();
  return adapter;
}
