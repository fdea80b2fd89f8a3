#include "adapter/I2cKernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// The real device: one open file, closed with this object.
class I2cDevice : public I2cKernel {
 public:
  explicit I2cDevice(int fd) : fd_(fd) {}
  I2cDevice(const I2cDevice&) = delete;
  I2cDevice& operator=(const I2cDevice&) = delete;
  ~I2cDevice() override { close(fd_); }

  // Asked once, when the device is opened.
  int Functions(unsigned long& functions) override {
    if (!functions_) {
      unsigned long asked = 0;
      if (ioctl(fd_, I2C_FUNCS, &asked) < 0) return errno;
      functions_ = asked;
    }
    functions = *functions_;
    return 0;
  }
  int SetAddress(std::uint16_t address) override {
    return Result(ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address)));
  }
  int Transfer(std::span<i2c_msg> messages) override {
    i2c_rdwr_ioctl_data data{messages.data(), static_cast<std::uint32_t>(messages.size())};
    return Result(ioctl(fd_, I2C_RDWR, &data));
  }
  int Smbus(std::uint8_t readWrite, std::uint8_t command, std::uint32_t size, i2c_smbus_data* data) override {
    i2c_smbus_ioctl_data call{readWrite, command, size, data};
    return Result(ioctl(fd_, I2C_SMBUS, &call));
  }

 private:
  static int Result(int status) { return status < 0 ? errno : 0; }

  int fd_;
  std::optional<unsigned long> functions_;
};

}  // namespace

std::unique_ptr<I2cKernel> OpenI2cDevice(const std::string& path, int& error, std::string& message) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    message = path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) message += "; add yourself to the i2c group";
    return nullptr;
  }
  auto device = std::make_unique<I2cDevice>(fd);
  unsigned long functions = 0;
  if (const int failed = device->Functions(functions); failed != 0) {
    error = failed;
    message = path + ": not an I2C device (" + std::strerror(error) + ")";
    return nullptr;
  }
  ioctl(fd, I2C_PEC, 0UL);
  error = 0;
  return device;
}

std::string I2cDevicePath(std::string_view name) {
  if (!name.starts_with("i2c:")) return {};
  name.remove_prefix(4);
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "/dev/i2c-" + std::string(name);
  }
  if (name.starts_with("/")) return std::string(name);
  return {};
}
