/*
 * Turns a rack's YAML into a list of ports and refuses keys it does not know. LoadServeConfig
 * reads the file and passes its text to ParseServeConfig, which has LoadPort fill one ServePort
 * per list item and compares port names once all are read. The first fault ends the work: its
 * reason goes into `error` and the caller gets nullopt. `catalogue` and `pec` keep their defaults
 * here.
 */
#include "serve/ServeConfig.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

#include "registers/RegisterDescriptions.h"
#include "registers/RegisterTable.h"

namespace {

// The labels the exporter sets itself, and Prometheus's own prefix.
constexpr std::array<std::string_view, 11> Reserved{"port", "address", "page",    "sensor", "fan",         "register",
                                                    "bit",  "reason",  "version", "model",  "model_source"};
// LoadPort's error texts spell these limits out as 16 and 256, so change both together.
constexpr std::size_t MaxLabels = 16;
constexpr std::size_t MaxLabelValue = 256;

// The ranges are written out so that the locale has no say: `rack_1` passes, `1rack` and `__rack`
// do not.
bool IsLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// An 8-bit write address as the screen shows it: two hex digits, even.
std::optional<std::uint8_t> AddressOf(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // `B0` reads as 176 and passes; `B1` is odd, `0xB0` is too long, and `BG` stops the parse before
  // its end. Two hex digits reach 255 at most, so the cast below loses nothing.
  if (text.size() != 2 || error != std::errc() || end != text.data() + text.size() || value % 2 != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool LoadPort(const YAML::Node& node, std::size_t number, ServePort& port, std::string& error) {
  const std::string where = "ports[" + std::to_string(number) + "]";
  // The comma operator sets `error` and then returns false; the refusals below use the same form.
  if (!node.IsMap()) return error = where + " must be a mapping", false;
  for (const auto& item : node) {
    // A key that is a list or a mapping makes `as` throw, which ParseServeConfig catches.
    const std::string key = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    if (key == "port") {
      if (!value.IsScalar() || value.Scalar().empty()) return error = where + ".port must be a port name", false;
      port.name = value.Scalar();
    } else if (key == "devices") {
      // An empty list is refused, while leaving `devices` out gives the default address at the
      // end.
      if (!value.IsSequence() || value.size() == 0)
        return error = where + ".devices must be a list of addresses", false;
      for (const auto& one : value) {
        const auto address = one.IsScalar() ? AddressOf(one.Scalar()) : std::nullopt;
        if (!address) return error = where + ".devices: bad address (two hex digits, even: B0)", false;
        // Compared as numbers, so `b0` after `B0` counts as a repeat.
        if (std::find(port.addresses.begin(), port.addresses.end(), *address) != port.addresses.end()) {
          return error = where + ".devices: " + one.Scalar() + " is named twice", false;
        }
        port.addresses.push_back(*address);
      }
    } else if (key == "page") {
      const std::string text = value.IsScalar() ? value.Scalar() : "";
      unsigned page = 0;
      const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), page);
      // `all` fails the number parse above, so it is matched before that result is looked at. For
      // the rest, `254` passes, while `255`, `-1` and `1x` are refused, as is a value that is no
      // scalar, which became an empty text.
      if (text == "all") {
        port.allPages = true;
      } else if (!text.empty() && failed == std::errc() && end == text.data() + text.size() && page <= 254) {
        port.page = static_cast<std::uint8_t>(page);
      } else {
        return error = where + ".page must be 0 to 254 or all", false;
      }
    } else if (key == "model") {
      const std::string text = value.IsScalar() ? value.Scalar() : "";
      if (!IsModelName(text)) return error = where + ".model must be a model's name (a-z, 0-9, - and _)", false;
      port.model = text;
    } else if (key == "query") {
      // Compared as text, so other YAML spellings such as `yes` or `True` are refused.
      if (!value.IsScalar() || (value.Scalar() != "true" && value.Scalar() != "false")) {
        return error = where + ".query must be true or false", false;
      }
      port.query = value.Scalar() == "true";
    } else if (key == "labels") {
      if (!value.IsMap()) return error = where + ".labels must be a mapping", false;
      for (const auto& label : value) {
        const std::string name = label.first.as<std::string>();
        if (!IsLabelName(name)) return error = where + ".labels: bad label name '" + name + "'", false;
        // Names taken by the register table are refused along with the fixed ones, as a Prometheus
        // series cannot carry one label name twice. The name is not empty by now, so an entry with
        // an empty `infoLabel` cannot match.
        const bool info = std::any_of(RegisterDescriptions.begin(), RegisterDescriptions.end(),
                                      [&](const RegisterEntry& entry) { return entry.infoLabel == name; });
        if (info || std::find(Reserved.begin(), Reserved.end(), name) != Reserved.end()) {
          return error = where + ".labels: '" + name + "' is the exporter's own", false;
        }
        // size() counts bytes, so a letter outside ASCII takes two or more of the 256 in UTF-8.
        if (!label.second.IsScalar() || label.second.Scalar().size() > MaxLabelValue) {
          return error = where + ".labels." + name + " must be a text of at most 256 bytes", false;
        }
        port.labels.emplace_back(name, label.second.Scalar());
      }
      if (port.labels.size() > MaxLabels) return error = where + ".labels: more than 16", false;
    } else {
      return error = where + "." + key + " is not supported", false;
    }
  }
  // Keys may come in any order, so what is missing is known only after the loop.
  if (port.name.empty()) return error = where + " has no port", false;
  if (port.addresses.empty()) port.addresses.push_back(DefaultDeviceAddress);
  return true;
}

}  // namespace

std::optional<std::vector<ServePort>> ParseServeConfig(std::string_view text, std::string& error) {
  std::vector<ServePort> ports;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    // An empty file loads as a null node and is refused here.
    if (!root.IsMap()) return error = "not a mapping", std::nullopt;
    for (const auto& item : root) {
      const std::string key = item.first.as<std::string>();
      if (key != "ports") return error = key + " is not supported", std::nullopt;
      if (!item.second.IsSequence()) return error = "ports must be a list", std::nullopt;
      for (std::size_t i = 0; i < item.second.size(); ++i) {
        ServePort port;
        if (!LoadPort(item.second[i], i, port, error)) return std::nullopt;
        ports.push_back(std::move(port));
      }
    }
  } catch (const YAML::Exception& e) {
    // Conversions that fail in LoadPort end here too, not only syntax errors.
    error = "not YAML: " + e.msg;
    return std::nullopt;
  }
  // Reached both by an empty `ports` list and by a mapping without that key.
  if (ports.empty()) return error = "no ports", std::nullopt;
  std::set<std::string> names;
  for (const ServePort& port : ports) {
    // Names are compared exactly as written; insert reports false for one already in the set.
    if (!names.insert(port.name).second) return error = "the port " + port.name + " is named twice", std::nullopt;
  }
  return ports;
}

std::optional<std::vector<ServePort>> LoadServeConfig(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error = "cannot read " + path, std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto ports = ParseServeConfig(text, error);
  // The path goes in front of the parser's reason, as in `rack.yaml: no ports`.
  if (!ports) error = path + ": " + error;
  return ports;
}
