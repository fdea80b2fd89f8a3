#include "sim/I2cAdapterDevice.h"

#include <algorithm>
#include <fstream>

#include "sim/Adapter.h"
#include "sim/SimLog.h"

I2cAdapterDevice::I2cAdapterDevice(std::unique_ptr<I2cKernel> kernel, const SimOptions& options)
    : kernel_(std::move(kernel)), bus_(*kernel_), engine_(bus_, AdapterFaultsOf(options)), logPath_(options.logPath) {
  if (!logPath_.empty()) logOk_ = static_cast<bool>(std::ofstream(logPath_, std::ios::app | std::ios::binary));
}

void I2cAdapterDevice::Write(std::span<const std::uint8_t> bytes) {
  if (!logPath_.empty() && logOk_) {
    std::ofstream log(logPath_, std::ios::app | std::ios::binary);
    log << EscapeForLog(bytes);
    logOk_ = static_cast<bool>(log);
  }
  engine_.Receive(bytes);
  pending_ += engine_.TakeOutput();
}

std::size_t I2cAdapterDevice::Read(std::span<std::uint8_t> out) {
  const std::size_t count = std::min(out.size(), pending_.size() - readOffset_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(readOffset_), count, out.begin());
  readOffset_ += count;
  if (readOffset_ == pending_.size()) {
    pending_.clear();
    readOffset_ = 0;
  }
  return count;
}
