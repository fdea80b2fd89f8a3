// The resolvers for "sim" and "i2c" port names. They live apart from the rest
// of the runner so that programs which never resolve port names need no
// resolver registry.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "adapter/I2cKernel.h"
#include "platform/CommDevice.h"
#include "platform/SystemError.h"
#include "sim/I2cAdapterDevice.h"
#include "sim/PacedAdapter.h"
#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

constexpr DWORD FileNotFoundError = 2;
constexpr DWORD AccessDeniedError = 5;

PortTarget Failure(DWORD code) {
  PortTarget target;
  target.error = code;
  return target;
}

std::optional<PortTarget> Started(std::optional<SimulatorChild> child) {
  PortTarget target;
  if (!child) {
    target.error = SimStartError;
    return target;
  }
  // The child lives as long as this process or until the port is closed.
  target.path = child->SlavePath();
  child->Detach();
  return target;
}

// An adapter served in this process, where there are no pseudo-terminals.
template <typename Device>
PortTarget InProcess(std::shared_ptr<Device> device) {
  if (!device->LogOk()) return Failure(SimStartError);
  PortTarget target;
  target.device = std::move(device);
  return target;
}

std::optional<PortTarget> ResolveSimulatorName(std::string_view name) {
  const std::optional<std::string_view> optionText = SimOptionTextOf(name);
  if (!optionText) return std::nullopt;
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(*optionText, error);
  if (!options) return Failure(SimBadOptionsError);
  if (!PseudoTerminalsWork()) return InProcess(std::make_shared<PacedAdapter>(*options));
  return Started(StartSimulatorChild(*options));
}

// "i2c:DEVICE[,OPTIONS]". The device is opened here first, so that a missing
// device or missing permissions fail the open with the reason; the child
// opens it again for itself. Without pseudo-terminals the adapter's engine
// runs in this process on the device opened here.
std::optional<PortTarget> ResolveI2cName(std::string_view name) {
  if (!name.starts_with("i2c:")) return std::nullopt;
  const std::size_t comma = name.find(',');
  const std::string device = I2cDevicePath(name.substr(0, comma));
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(
      comma == std::string_view::npos ? std::string_view() : name.substr(comma + 1), error, AdapterBusKind::I2c);
  if (device.empty() || !options) return Failure(SimBadOptionsError);

  int openError = 0;
  std::string message;
  std::unique_ptr<I2cKernel> kernel = OpenI2cDevice(device, openError, message);
  if (!kernel) {
    const DWORD code = openError == EACCES || openError == EPERM ? AccessDeniedError
                       : openError == ENOENT                     ? FileNotFoundError
                                                                 : SimStartError;
    NoteSystemError(openError, code, message);
    return Failure(code);
  }
  if (!PseudoTerminalsWork()) return InProcess(std::make_shared<I2cAdapterDevice>(std::move(kernel), *options));
  kernel.reset();  // the child opens the device for itself
  return Started(StartI2cAdapterChild(device, *options));
}

}  // namespace

void RegisterSimulatorPorts() {
  RegisterPortResolver(ResolveSimulatorName);
  RegisterPortResolver(ResolveI2cName);
}
