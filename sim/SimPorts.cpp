// The resolver for "sim" port names. It lives apart from the rest of the
// runner so that programs which never resolve port names need no resolver
// registry.
#include <optional>
#include <string>

#include "platform/CommDevice.h"
#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

std::optional<PortTarget> ResolveSimulatorName(std::string_view name) {
  std::string_view optionText;
  if (name.starts_with("sim:")) {
    optionText = name.substr(4);
  } else if (name != "sim") {
    return std::nullopt;
  }
  PortTarget target;
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(optionText, error);
  if (!options) {
    target.error = SimBadOptionsError;
    return target;
  }
  std::optional<SimulatorChild> child = StartSimulatorChild(*options);
  if (!child) {
    target.error = SimStartError;
    return target;
  }
  // The child lives as long as this process or until the port is closed.
  target.path = child->SlavePath();
  child->Detach();
  return target;
}

}  // namespace

void RegisterSimulatorPorts() { RegisterPortResolver(ResolveSimulatorName); }
