// A device on the simulated bus: a supply at one address, or a supply with
// several rails (pages) behind that address, as a multi-output supply or a
// multiphase controller has them. PAGE (0x00) selects the rail that every
// other command reaches; a page the device does not have is refused (its data
// byte not acknowledged, the CML status's invalid data bit set) and changes
// nothing. A device made without pages does not know PAGE at all: the
// command byte is refused, as by any single-rail device.
//
// The rails: page 0 is 12 V / 30 A, page 1 5 V / 10 A, page 2 3.3 V / 8 A.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/PowerSupply.h"

class SimDevice {
 public:
  static constexpr int MaxPages = 3;

  // `pages` 0: no PAGE command, one rail; 1 to MaxPages: that many rails.
  SimDevice(std::uint8_t address, int pages, std::uint32_t seed, bool hostileTexts);

  std::uint8_t Address() const { return address_; }
  int Pages() const { return static_cast<int>(rails_.size()); }
  int Page() const { return page_; }
  PowerSupply& Rail(int page) { return rails_[static_cast<std::size_t>(page)]; }

  // Bus side, as PowerSupply's.
  void Start(bool read);
  bool Write(std::uint8_t byte);
  std::uint8_t Read();
  void Stop();
  void Abort();
  bool AlertAsserted() const;
  std::optional<std::uint8_t> AnswerAlertResponse();

  void Advance(std::chrono::nanoseconds elapsed);

 private:
  PowerSupply& Current() { return rails_[static_cast<std::size_t>(page_)]; }

  std::uint8_t address_;
  bool paged_;
  std::vector<PowerSupply> rails_;
  int page_ = 0;
  // A transaction of the PAGE command itself.
  bool pageCommand_ = false;
  bool written_ = false;  // something was written in this transaction
  std::optional<int> newPage_;
  bool refused_ = false;
  bool pageRead_ = false;
};
