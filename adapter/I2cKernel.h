// The kernel's I2C device interface (/dev/i2c-N), as the few ioctls the
// kernel bus needs. Every call returns 0 or the errno value it failed with, so
// a test can stand in for the kernel (see tests/i2c_bus_test.cpp).
#pragma once

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class I2cKernel {
 public:
  virtual ~I2cKernel() = default;
  // I2C_FUNCS: the adapter's functionality bits.
  virtual int Functions(unsigned long& functions) = 0;
  // I2C_SLAVE: the 7-bit address of the SMBus calls that follow.
  virtual int SetAddress(std::uint16_t address) = 0;
  // I2C_RDWR: the messages as one transfer, with repeated starts between them.
  virtual int Transfer(std::span<i2c_msg> messages) = 0;
  // I2C_SMBUS: one SMBus call at the address set last.
  virtual int Smbus(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) = 0;
};

// /dev/i2c-N opened read-write with PEC off. On failure returns null and sets
// `error` (an errno value) and `message` ("/dev/i2c-3: Permission denied; add
// yourself to the i2c group").
std::unique_ptr<I2cKernel> OpenI2cDevice(const std::string& path, int& error, std::string& message);

// "i2c:/dev/i2c-N" or "i2c:N" to "/dev/i2c-N"; an empty string when `name`
// names no I2C device.
std::string I2cDevicePath(std::string_view name);
