// The simulated serial-to-I2C adapter: the adapter's protocol engine (see
// adapter/AdapterEngine.h) over the simulated power supply (sim/SimBus.h),
// with the faults of the simulator's options. No I/O of its own: bytes from
// the tool go in through Receive, the reply bytes come out of TakeOutput.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "adapter/AdapterEngine.h"
#include "sim/PowerSupply.h"
#include "sim/SimBus.h"
#include "sim/SimOptions.h"

// The engine's own faults among the simulator's options.
AdapterFaults AdapterFaultsOf(const SimOptions& options);

class Adapter {
 public:
  explicit Adapter(const SimOptions& options = {})
      : options_(options), bus_(options), engine_(bus_, AdapterFaultsOf(options)) {}
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  void Receive(std::span<const std::uint8_t> bytes) { engine_.Receive(bytes); }
  void Receive(std::string_view text) { engine_.Receive(text); }
  std::string TakeOutput() { return engine_.TakeOutput(); }
  bool HasOutput() const { return engine_.HasOutput(); }

  // Moves the supply's time on, unless the options freeze it.
  void Advance(std::chrono::nanoseconds elapsed) { bus_.Advance(elapsed); }
  PowerSupply& Supply() { return bus_.Supply(); }
  SimBus& Bus() { return bus_; }
  AdapterEngine& Engine() { return engine_; }
  const SimOptions& Options() const { return options_; }

 private:
  SimOptions options_;
  SimBus bus_;
  AdapterEngine engine_;
};
