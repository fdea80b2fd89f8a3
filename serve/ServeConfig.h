// `--serve-config FILE`: a rack in one file (YAML). Each port with the
// devices on its bus, their pages, and labels added to every series of the
// port:
//
//   ports:
//     - port: /dev/serial/by-id/usb-...-if00
//       devices: [B0, B2]        # 8-bit write addresses; default AA
//       page: all                # or a page number; default: none chosen
//       labels: {rack: r12, slot: "3"}
//     - port: i2c:3
//       devices: [C0]
//       model: isl69260          # read as this model (--model); default: by identity
//
// Anything else is refused by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registers/DeviceDescription.h"

// One port the exporter polls, and what is on it.
struct ServePort {
  std::string name;
  std::vector<std::uint8_t> addresses;  // at least one
  std::optional<std::uint8_t> page;
  bool allPages = false;
  std::vector<std::pair<std::string, std::string>> labels;  // added to every series of the port
  std::string model;  // every device of the port read as this model (empty: chosen by identity)
  // The device descriptions the devices are chosen from.
  std::shared_ptr<const std::vector<DeviceDescription>> catalogue;
  bool pec = false;    // --pec: its devices with PEC
  bool query = false;  // --query: a device of it no description matches is asked with QUERY
};

// The file read and checked; nullopt and the reason when it is refused.
std::optional<std::vector<ServePort>> LoadServeConfig(const std::string& path, std::string& error);
std::optional<std::vector<ServePort>> ParseServeConfig(std::string_view text, std::string& error);
