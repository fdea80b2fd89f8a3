// A device on the simulated bus: a supply at one address, or a supply with
// several rails (pages) behind that address, as a multi-output supply or a
// multiphase controller has them. PAGE (0x00) selects the rail that every
// other command reaches; a page the device does not have is refused (its data
// byte not acknowledged, the CML status's invalid data bit set) and changes
// nothing. A device made without pages does not know PAGE at all: the
// command byte is refused, as by any single-rail device.
//
// A device with lax pages (as some controllers and QEMU's PMBus models have
// them) knows PAGE and acknowledges and keeps any page instead: on a page it
// lacks every byte it sends is 0xFF (PAGE read back too) and writes are
// acknowledged and dropped, with the CML status's invalid data bit set; page
// 0xFF means all pages: a write reaches every rail, a read answers from page 0.
//
// PEC: every device checks and sends the SMBus packet error code over each
// transaction's bytes from its address on. A write with one byte more than
// its command takes carries a PEC, and one that matches is acknowledged. A
// device that requires PEC refuses a wrong one (not acknowledged), drops the
// write and sets the CML status's PEC-failed bit, and drops a whole write that
// came without one, with the same bit; any other device takes a wrong one for
// a byte beyond its command (refused as invalid data, as before). A byte after
// a PEC is refused and drops the write, as invalid data. A read of one
// byte more than the command's answer gets the PEC after it (a command with
// no answer, refused or on a page the device lacks, reads 0xFF throughout).
// A device told to corrupt every Nth PEC it sends makes that one wrong.
//
// The rails are the model's (sim/SimModels.h): the built-in supply's page 0
// is 12 V / 30 A, page 1 5 V / 10 A, page 2 3.3 V / 8 A.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/PowerSupply.h"

class SimDevice {
 public:
  static constexpr int MaxPages = 3;

  static constexpr std::uint8_t AllPages = 0xFF;

  // `pages` 0: no PAGE command, one rail; 1 to MaxPages: that many rails.
  // `laxPages`: PAGE keeps any page (and a device made without pages has one).
  SimDevice(std::uint8_t address, int pages, std::uint32_t seed, bool hostileTexts, bool laxPages = false,
            std::uint8_t voutMode = DefaultVoutModeByte, const SimModel& model = BuiltInSimModel());

  std::uint8_t Address() const { return address_; }
  int Pages() const { return static_cast<int>(rails_.size()); }
  int Page() const { return page_; }
  PowerSupply& Rail(int page) { return rails_[static_cast<std::size_t>(page)]; }

  // PEC required on writes; every `corruptEvery`th PEC sent wrong (0: none).
  void SetPec(bool required, std::uint32_t corruptEvery);
  // Every rail refuses QUERY and COEFFICIENTS (PowerSupply::RefuseQuery).
  void RefuseQuery();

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
  // The rail the page selects; page 0's on page 0xFF or a page the device lacks.
  PowerSupply& Current() { return rails_[static_cast<std::size_t>(page_ < Pages() ? page_ : 0)]; }
  // On page 0xFF: the rails a write reaches, else the current one; none on a
  // page the device lacks.
  std::span<PowerSupply> Reached();
  bool OnMissingPage() const { return page_ >= Pages() && page_ != AllPages; }

  std::uint8_t address_;
  bool paged_;
  bool lax_;
  std::vector<PowerSupply> rails_;
  int page_ = 0;
  // A transaction of the PAGE command itself.
  bool pageCommand_ = false;
  bool written_ = false;  // something was written in this transaction
  std::optional<int> newPage_;
  bool refused_ = false;
  bool pageRead_ = false;
  bool pageAnswered_ = false;  // a read of PAGE gave the page

  // The PEC of the transaction in progress.
  bool WriteComplete();
  std::optional<std::uint8_t> ReadData();
  std::uint8_t SendPec();
  bool pecRequired_ = false;
  std::uint32_t corruptEvery_ = 0;
  std::uint32_t pecsSent_ = 0;
  bool inTransaction_ = false;  // a segment of this transaction has addressed the device
  std::uint8_t pec_ = 0;        // the code of its bytes so far
  bool pecTaken_ = false;       // the write's PEC came, and matched
  bool pecRefused_ = false;     // the write's PEC did not match, or a byte followed it: dropped
  bool pecSent_ = false;        // the read's PEC went out: more reads 0xFF
};
