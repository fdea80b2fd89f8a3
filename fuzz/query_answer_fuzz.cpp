// Random adapter bytes as the answers of a device asked QUERY and
// COEFFICIENTS: the parser of a block process call's reply takes an answer
// only when it is exactly the bytes asked for, and a session that asks a
// device (--query) and then reads a cycle neither crashes nor overflows, and
// learns nothing that decodes nothing (a direct class with m = 0).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "access/Devices.h"
#include "access/Monitor.h"
#include "access/Polling.h"
#include "link/Transaction.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "registers/Pmbus.h"
#include "registers/QueryAnswer.h"
#include "serial/Serial.h"
#include "session/ScriptSession.h"

namespace {

// Hands out the fuzzer's bytes a few at a time, as an adapter would.
class FuzzedAdapter : public CommDevice {
 public:
  FuzzedAdapter(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void Write(std::span<const std::uint8_t>) override {}
  std::size_t Read(std::span<std::uint8_t> out) override {
    if (offset_ >= size_) return 0;
    const std::size_t n = std::min({out.size(), size_ - offset_, std::size_t{1} + data_[offset_] % 7});
    std::copy_n(data_ + offset_, n, out.begin());
    offset_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

void CheckParser(std::string_view digits) {
  const std::array<std::uint8_t, 2> asked{pmbus::READ_VOUT, 1};
  for (const bool pec : {false, true}) {
    for (const std::uint8_t expected : {std::uint8_t{1}, std::uint8_t{CoefficientBytes}}) {
      const Transaction call = Transaction::BlockProcessCall(0xC0, pmbus::COEFFICIENTS, asked, expected).WithPec(pec);
      const BlockAnswer answer = ParseBlockAnswer(call, digits);
      if (answer.fault == BlockFault::None ? answer.bytes.size() != expected : !answer.bytes.empty()) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckParser(std::string_view(reinterpret_cast<const char*>(data), size));

  HeadlessHost host({108, 41}, {108, 41});
  auto adapter = std::make_shared<FuzzedAdapter>(data, size);
  ClearPortResolvers();
  RegisterPortResolver([&](std::string_view) -> std::optional<PortTarget> { return PortTarget{{}, adapter, 0}; });
  host.onWait = [](HeadlessHost& h, std::chrono::milliseconds timeout, WakeOn) { h.Advance(timeout); };
  ScriptView view;
  Monitor monitor(view);
  monitor.GiveUpOnTrouble = true;
  monitor.FollowsVoutMode = true;
  monitor.Query = true;
  if (monitor.Port.Open("fuzz") != 0) __builtin_trap();
  const DeviceDescription& learnt = *DescriptionInForce(monitor).description;
  for (const SensorFormat& format : learnt.formats) {
    if (format.kind == SensorFormat::Kind::Direct && format.direct.m == 0) __builtin_trap();
  }
  for (int pass = 0; pass <= RegisterCount; ++pass) PollNextEntry(monitor);
  monitor.Port.Close();
  ClearPortResolvers();
  return 0;
}
