// The simulated power supply as a bus below the adapter's protocol engine,
// with the bus faults of the simulator's options: no device, refused command,
// data and read address bytes, and an adapter that hangs on a command.
//
// The supply answers at its address (PowerSupply::Address) and, while it
// asserts SMBALERT, at the alert response address. A transaction not stopped
// is aborted: what it wrote is not committed.
#pragma once

#include "adapter/Bus.h"
#include "sim/PowerSupply.h"
#include "sim/SimOptions.h"

class SimBus : public Bus {
 public:
  explicit SimBus(const SimOptions& options = {});

  BusResult Transfer(const BusTransaction& transaction) override;
  std::optional<bool> AlertAsserted() override;

  PowerSupply& Supply() { return supply_; }

 private:
  SimOptions options_;
  PowerSupply supply_;
};
