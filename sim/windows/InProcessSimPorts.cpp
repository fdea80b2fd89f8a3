// The resolver for "sim" port names where there are no pseudo-terminals: the
// simulator runs in this process, behind the port handle, at the pace of its
// line (PacedAdapter.h). Each open starts a fresh simulator.
#include <memory>
#include <optional>
#include <string>

#include "platform/CommDevice.h"
#include "sim/PacedAdapter.h"
#include "sim/SimOptions.h"
#include "sim/SimPorts.h"

namespace {

std::optional<PortTarget> ResolveSimulatorName(std::string_view name) {
  const std::optional<std::string_view> optionText = SimOptionTextOf(name);
  if (!optionText) return std::nullopt;
  PortTarget target;
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(*optionText, error);
  if (!options) {
    target.error = SimBadOptionsError;
    return target;
  }
  auto device = std::make_shared<PacedAdapter>(*options);
  if (!device->LogOk()) {
    target.error = SimStartError;
    return target;
  }
  target.device = std::move(device);
  return target;
}

}  // namespace

void RegisterSimulatorPorts() { RegisterPortResolver(ResolveSimulatorName); }
