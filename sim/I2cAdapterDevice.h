// The adapter's engine over a kernel I2C bus inside this process, behind the
// CommDevice interface: what an "i2c:" port stands for where the system has no
// pseudo-terminals (a minimal system without devpts mounted, a rescue shell),
// so the adapter cannot run in a child on one. Each transfer is made when the
// command that asks for it is written, and its reply can be read at once.
// With the option log=PATH every byte received is appended to PATH as the
// adapter on a line logs it (SimLog.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "adapter/AdapterEngine.h"
#include "adapter/I2cBus.h"
#include "adapter/I2cKernel.h"
#include "platform/CommDevice.h"
#include "sim/ReplyBuffer.h"
#include "sim/SimOptions.h"

class I2cAdapterDevice : public CommDevice {
 public:
  I2cAdapterDevice(std::unique_ptr<I2cKernel> kernel, const SimOptions& options);

  void Write(std::span<const std::uint8_t> bytes) override;
  std::size_t Read(std::span<std::uint8_t> out) override;

  // False when the log file of the options cannot be written.
  bool LogOk() const { return logOk_; }

 private:
  std::unique_ptr<I2cKernel> kernel_;
  I2cBus bus_;
  AdapterEngine engine_;
  std::string logPath_;
  bool logOk_ = true;
  ReplyBuffer replies_;
};
