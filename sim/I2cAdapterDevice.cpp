#include "sim/I2cAdapterDevice.h"

#include <fstream>

#include "sim/Adapter.h"
#include "sim/SimLog.h"

I2cAdapterDevice::I2cAdapterDevice(std::unique_ptr<I2cKernel> kernel, const SimOptions& options)
    : kernel_(std::move(kernel)), bus_(*kernel_), engine_(bus_, AdapterFaultsOf(options)), logPath_(options.logPath) {
  if (!logPath_.empty()) logOk_ = static_cast<bool>(std::ofstream(logPath_, std::ios::app | std::ios::binary));
}

void I2cAdapterDevice::Write(std::span<const std::uint8_t> bytes) {
  if (!logPath_.empty() && logOk_) logOk_ = AppendToLog(logPath_, bytes);
  engine_.Receive(bytes);
  replies_.Append(engine_.TakeOutput());
}

std::size_t I2cAdapterDevice::Read(std::span<std::uint8_t> out) { return replies_.Take(out); }
