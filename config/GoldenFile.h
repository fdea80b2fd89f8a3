// The configuration file of --save, --compare and --apply: a supply's
// writable registers as a person reads them, so that a golden unit's file can
// be kept, edited by hand and applied to other units. docs/configuration.schema.json
// describes it.
//
// One file holds devices, each with its address and page (null when the
// device is not paged), its identity texts and its registers. A register has
// its screen name, command code, units, its decoded value (a number, or hex
// digits for Hex registers) and its raw value in hexadecimal; a hand-written
// file may leave out the raw value and give a tolerance in the register's
// units. The registers a device's model defines for itself are kept in a
// read-only list of their own, which --compare compares and --apply never
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

inline constexpr int GoldenFileVersion = 1;
// What the "format" field says, when a file has one.
inline constexpr std::string_view GoldenFileFormat = "pmbusmon configuration";

struct GoldenRegister {
  std::string name;
  std::optional<int> command;
  std::string units;
  // A number, hex digits (a string), or nothing when left out.
  std::variant<std::monostate, double, std::string> value;
  std::optional<std::uint32_t> raw;
  std::optional<double> tolerance;
  int line = 0;  // where the register stands in the file (0 when unknown)
};

struct GoldenDevice {
  std::uint8_t address = 0;
  std::optional<int> page;
  std::vector<std::pair<std::string, std::string>> identity;  // screen name, text
  std::vector<GoldenRegister> registers;
  // The model's own registers ("read_only"): compared, never written. A
  // value is a number, hex digits or the register's text.
  std::vector<GoldenRegister> readOnly;
};

struct GoldenFile {
  int version = GoldenFileVersion;
  std::string time;
  std::string port;
  std::vector<GoldenDevice> devices;
};

// The file's text: indented JSON, one register object a line.
std::string GoldenFileText(const GoldenFile& file);

// Reads a file's text. nullopt and "line N: reason" (or "line N, column M:
// reason" for a syntax error) when it is not a configuration file.
std::optional<GoldenFile> ParseGoldenFile(std::string_view text, std::string& error);

// The identity text of `name` ("MFR Model"), if the device has it.
std::optional<std::string> IdentityText(const GoldenDevice& device, std::string_view name);

// Writes `text` to `path` through a temporary file beside it and a rename, so
// that the file is whole or not there. Refuses an existing file unless
// `replace`. False and the reason when it could not.
bool WriteFileAtomically(const std::string& path, std::string_view text, bool replace, std::string& error);
