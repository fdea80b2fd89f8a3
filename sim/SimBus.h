// The simulated power supplies as a bus below the adapter's protocol engine,
// with the bus faults of the simulator's options: no device, refused command,
// data and read address bytes, and an adapter that hangs on a command.
//
// Each supply (SimDevice: one rail, or several behind PAGE) answers at its
// address, and while one asserts SMBALERT the alert response read answers
// with the lowest such address, as arbitration on a real bus would. A
// transaction not stopped is aborted: what it wrote is not committed.
#pragma once

#include <vector>

#include "adapter/Bus.h"
#include "sim/SimDevice.h"
#include "sim/SimOptions.h"

class SimBus : public Bus {
 public:
  explicit SimBus(const SimOptions& options = {});

  BusResult Transfer(const BusTransaction& transaction) override;
  std::optional<bool> AlertAsserted() override;

  // The first supply's first rail (the one at AA unless options say otherwise).
  PowerSupply& Supply() { return devices_.front().Rail(0); }
  std::vector<SimDevice>& Devices() { return devices_; }
  SimDevice* DeviceAt(std::uint8_t address);
  void Advance(std::chrono::nanoseconds elapsed);

 private:
  SimOptions options_;
  std::vector<SimDevice> devices_;
  std::chrono::nanoseconds elapsed_{};  // since the start, for mute-after and raise
  std::size_t raised_ = 0;              // the options' raises done so far (in time order)
};
