// What a command works on: the port, the devices on its bus and their pages.
// Set once from the command line, the same for every mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registers/DeviceDescription.h"

struct Monitor;

struct Target {
  std::string port;                     // the port's name as given (empty: COM1)
  std::vector<std::string> ports;       // the exporter's ports: the name's words, one port each
  std::optional<std::uint8_t> address;  // the (first) device's 8-bit write address
  std::vector<std::uint8_t> addresses;  // every device named, in order
  std::optional<std::uint8_t> page;     // one page
  bool allPages = false;                // each page a device keeps
  std::string model;                    // --model: every device is read as this model
  // The device descriptions the devices are chosen from (--device-file and
  // the shipped ones); none: every device is the built-in supply.
  std::shared_ptr<const std::vector<DeviceDescription>> catalogue;
  bool pec = false;    // --pec: every device transaction with the SMBus packet error code
  bool query = false;  // --query: a device no description matches is asked with QUERY (access/Query.h)

  // The port's name, COM1 when none was given.
  std::string PortName() const;
  // The devices named, or the one `current` when none was.
  std::vector<std::uint8_t> Devices(std::uint8_t current) const;
  // Whether readings must name their device and page: several devices, or pages.
  bool NamesPlaces() const { return addresses.size() > 1 || page || allPages; }
  // The session on the (first) device and the page, as far as they are
  // named, with the descriptions and PEC (Describe).
  void Aim(Monitor& monitor) const;
  // The session's devices read by the catalogue's descriptions, or the model named.
  void Describe(Monitor& monitor) const;
};
