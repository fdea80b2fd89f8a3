// Random bytes from the serial side into the adapter's protocol engine over
// the kernel I2C bus, whose kernel answers with random functionality bits,
// errors, block counts and data: nothing may overflow or crash, and every
// reply character is one of the protocol's.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "adapter/AdapterEngine.h"
#include "adapter/I2cBus.h"
#include "adapter/I2cKernel.h"

namespace {

// Hands out the fuzzer's bytes; zeros once they run out.
class Source {
 public:
  explicit Source(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t Next() { return offset_ < data_.size() ? data_[offset_++] : 0; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
};

constexpr int Errors[] = {0, 0, 0, 0, ENXIO, ENODEV, EREMOTEIO, EIO, EPROTO, EBADMSG, EOPNOTSUPP, ETIMEDOUT, EBUSY};

class FuzzedKernel : public I2cKernel {
 public:
  explicit FuzzedKernel(Source& source) : source_(source) {}
  int Functions(unsigned long& functions) override {
    functions = 0;
    for (int i = 0; i < 4; ++i) functions = functions << 8 | source_.Next();
    return Error();
  }
  int SetAddress(std::uint16_t) override { return Error(); }
  int Transfer(std::span<i2c_msg> messages) override {
    for (i2c_msg& message : messages) {
      if ((message.flags & I2C_M_RD) == 0) continue;
      for (std::size_t i = 0; i < message.len; ++i) message.buf[i] = source_.Next();
    }
    return Error();
  }
  int Smbus(std::uint8_t, std::uint8_t, std::uint32_t, i2c_smbus_data* data) override {
    if (data != nullptr) {
      for (std::uint8_t& byte : data->block) byte = source_.Next();
    }
    return Error();
  }

 private:
  int Error() { return Errors[source_.Next() % std::size(Errors)]; }
  Source& source_;
};

bool IsReplyCharacter(char c) {
  return c == 'K' || c == 'N' || c == '!' || c == '\n' || c == ' ' || c == '.' || c == 'v' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first half answers for the kernel, the second is what the tool sends.
  const std::size_t half = size / 2;
  Source kernelBytes(std::span(data, half));
  FuzzedKernel kernel(kernelBytes);
  I2cBus bus(kernel);
  AdapterEngine engine(bus);
  engine.Receive(std::span(data + half, size - half));
  for (const char c : engine.TakeOutput()) {
    if (!IsReplyCharacter(c)) std::abort();
  }
  return 0;
}
