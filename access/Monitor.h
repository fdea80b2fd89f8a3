// One monitoring session: the port, the link's state, the device address, the
// poll position, the selection and the edit buffer, all in one object that a
// program (or a test) builds fresh.
//
// Polling and the writes return outcomes (a Reading, a WriteOutcome) and report
// what happens while they run through MonitorEvents, which a view implements:
// the screen, a scripted reader, a recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/Outcomes.h"
#include "link/Link.h"
#include "registers/DeviceDescription.h"
#include "registers/RegisterTable.h"
#include "serial/Serial.h"

class MonitorEvents : public LinkEvents {
 public:
  // A write's outcome so far, each time it comes to something (WriteResult):
  // a view decides what to show of it.
  virtual void WriteReported(const WriteOutcome& outcome) = 0;
  // A reading that a write produced (the alert response, a new device address).
  virtual void ReadingShown(const RegisterEntry& entry, const Reading& reading) = 0;
};

inline constexpr int EditCapacity = 20;

struct Monitor {
  explicit Monitor(MonitorEvents& events) : Events(events), link(Port, events) {}
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  CSerial Port;
  MonitorEvents& Events;
  Link link;
  // The I2C write address of every device transaction; the read address is one more.
  std::uint8_t DeviceAddress = DefaultDeviceAddress;
  // The index of the entry the next poll reads, 0 to 64 (64 is the
  // terminator's pass, which only starts the cycle again).
  std::int32_t PollIndex = 0;
  // When a reply of a read is given up (late or wrong, and the prompt answered
  // with 'c' or Escape) or the port fails under it, give up the rest of that
  // register's transaction too, instead of going through every reply it would
  // have had: for readers that answer prompts by themselves.
  bool GiveUpOnTrouble = false;
  // How many times the adapter has been started, and how many writes and
  // commands have been sent, in this session: a reader that keeps readings
  // between cycles reads everything again when either has moved.
  std::uint64_t AdapterStarts = 0;
  std::uint64_t WritesSent = 0;

  // Whether the session sends and checks the SMBus packet error code on
  // device transactions (--pec). Every transaction asks PecInForce (Pec.h).
  bool Pec = false;

  // The page (PAGE, 0x00) every device transaction goes to; none: the page
  // the device is on, and PAGE is never written (Pages.h).
  std::optional<std::uint8_t> Page;
  // The device and page PAGE was last written for and kept; none when the
  // device's page is not known (forgotten at every adapter start-up, after a
  // refused PAGE write and after a page probe that could not put it back).
  struct PageState {
    std::uint8_t address;
    std::uint8_t page;
    bool operator==(const PageState&) const = default;
  };
  std::optional<PageState> PageWritten;
  // The devices and pages whose PAGE writes were read back since the last
  // adapter start-up: a page is read back once, the first time it is chosen.
  std::vector<PageState> PagesReadBack;

  // Whether VOUT-class registers are read and written in the VOUT_MODE each
  // device declares, read once per device and page since the last adapter
  // start-up (VoutModeInForce, Polling.h); off, every device is taken as the
  // built-in supply's linear exponent -10. The sessions turn it on.
  bool FollowsVoutMode = false;
  // The VOUT_MODE of each device and page (none: the page the device is on)
  // read since the last adapter start-up; a device that refused the read
  // keeps exponent -10.
  struct VoutModeKnown {
    std::uint8_t address;
    std::optional<std::uint8_t> page;
    VoutMode mode;
  };
  std::vector<VoutModeKnown> VoutModes;

  // The device descriptions the session chooses from (DescriptionInForce,
  // Devices.h), the user's first; none: every device is taken for the
  // built-in supply. Shared by the sessions of one program.
  std::shared_ptr<const std::vector<DeviceDescription>> Catalogue;
  // The model the operator named (--model): every device is taken for it.
  std::string ModelAsked;
  // Whether a device no description matches is asked what it supports with
  // QUERY and COEFFICIENTS (--query; access/Query.h). A description that says
  // its model answers them has them asked whatever this says.
  bool Query = false;
  // The description chosen for each device since the last adapter start-up,
  // and why: chosen once, the first time the device is read.
  struct DeviceChoice {
    std::uint8_t address = 0;
    const DeviceDescription* description = nullptr;  // into Catalogue, the built-in one, or `learnt`
    std::string why;
    // The device did not answer its identification: chosen again at the
    // next polling cycle.
    bool tentative = false;
    // The description completed by what the device answered to QUERY and
    // COEFFICIENTS, which `description` then points at; none when not asked.
    std::shared_ptr<const DeviceDescription> learnt;
    // "QUERY" when the device was asked, "QUERY refused" when it refused;
    // empty when it was not asked. `why` ends in it.
    std::string query;
  };
  std::vector<DeviceChoice> DevicesKnown;
};
