// Readings as text for people and programs: the table of --dump, the rows of a
// CSV record (RFC 4180) and JSON objects. Everything from the device is
// shown safely: outside printable ASCII a byte appears as its code page 437
// glyph in UTF-8 (line ends and tabs stay in CSV fields, JSON escapes them), so
// no byte from outside ever reaches a terminal as a control sequence.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/Outcomes.h"
#include "access/Polling.h"

// How readings are printed: an aligned table, CSV rows or JSON lines.
enum class DumpFormat { Table, Csv, Json };

// ISO 8601 UTC with milliseconds: 2026-12-17T05:03:05.123Z.
std::string Iso8601Utc(std::chrono::system_clock::time_point time);

// Whether a reading counts as failed (a byte not acknowledged, a reply given up).
bool ReadingFailed(const Reading& reading);
// Why a reading failed: a byte not acknowledged, a reply late or wrong and
// given up, the port failing under it, or a reply whose packet error code
// did not match (with --pec).
inline constexpr std::array<std::string_view, 5> FailureReasons{"nack", "timeout", "mismatch", "port", "pec"};
// One of FailureReasons for a failed reading; empty otherwise.
std::string_view FailureReason(const Reading& reading);

// The value as a plain number or text: decimal for the decimal, scaled and
// LINEAR11 formats, hexadecimal digits for hexadecimal formats, the block text,
// the alert line's state; a failed reading gives its label.
std::string PlainValue(const RegisterEntry& entry, const Reading& reading);
// The register's raw value in hexadecimal (block texts: their bytes); empty
// for a failed reading.
std::string RawHex(const Reading& reading);
// The names of the set bits of a status register's reading.
std::vector<std::string_view> StatusBits(const RegisterEntry& entry, const Reading& reading);

// A field as RFC 4180 wants it: quoted when it holds a comma, quote or line end.
std::string CsvField(std::string_view text);
// How the event row begins that a run log writes for a device with a DC
// input (its header says Vac, the built-in supply's): the report reads it.
inline constexpr std::string_view DcInputEvent = "DC input (";

// Which device and page a reading is of, for records of several.
struct DevicePlace {
  std::uint8_t address = 0;
  std::optional<std::uint8_t> page;  // none: the device's page was not chosen
};

// Which model's description a device was read by, why that one ("--model",
// "MFR_ID and MFR_MODEL", "default: no description matches"...), and the
// name its description gives the page's rail (empty: none).
struct DeviceModelText {
  std::string model;
  std::string why;
  std::string rail;
  // "QUERY" or "QUERY refused" when the device was asked what it has: the
  // CSV's model says it after the model ("qps600 (QUERY)").
  std::string query;
  // The description itself (none: the built-in supply's): the units of
  // its input voltages, its own registers.
  const DeviceDescription* description = nullptr;
};

// "time", then "address" and "page" when the record names its devices, then
// "model" when asked, then one column per entry ("Read Vout [V]"), then
// "event" if asked.
//
// `beyondScreen` (a --dump of models that show more than the screen's
// registers) adds, after the entries, the same columns whatever the models:
// "input" (ac or dc), one per register with no screen cell
// (OffScreenRegisters), and "mfr_registers", a model's own registers as
// "NAME=VALUE UNIT" pairs joined by "; ". Input voltages are then headed in V:
// the input column says which are AC.
std::string CsvHeader(const std::vector<int>& entries, bool eventColumn, bool placeColumns = false,
                      bool modelColumn = false, bool beyondScreen = false);
// One row, ending in CRLF: the time, the device's address and page when
// `place` is given (for a header with those columns), the model when `model`
// is given, the cycle's values in the header's order (missing entries empty),
// the columns beyond the screen's when `beyondScreen`, then the event if the
// header has that column.
std::string CsvRow(std::chrono::system_clock::time_point time, const std::vector<int>& entries, const Cycle& cycle,
                   bool eventColumn, std::string_view event = {}, const DevicePlace* place = nullptr,
                   const DeviceModelText* model = nullptr, bool beyondScreen = false);

// One JSON object, on one line, without the line end; "page" after the
// address when a page is given, then "model", "model_source" and "rail" (when
// it has a name) when `model` is given.
std::string JsonReading(std::chrono::system_clock::time_point time, std::uint8_t address, const Cycle& cycle,
                        std::optional<std::uint8_t> page = std::nullopt, const DeviceModelText* model = nullptr);

// The table: one register a line, aligned, in the units of a device of
// `description` (none: the built-in supply's), its own registers named by
// it.
std::string TableReading(const Cycle& cycle, const DeviceDescription* description = nullptr);
