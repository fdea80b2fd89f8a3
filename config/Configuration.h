// A supply's configuration from the command line, without a terminal:
//   --save FILE     every writable register (and the identity texts) to a file
//   --compare FILE  the device against a file: the registers that differ
//   --apply FILE    the differing registers written (a dry run without --yes)
//   --set "NAME=VALUE"  named registers written, or commands sent
// Writes go through the operator's own path (the edit line's text and
// CommitEdit), so they are parsed, range-checked and encoded as Enter does;
// every one is read back. Nothing is written without --yes, and everything a
// file or a --set names is checked before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/GoldenFile.h"
#include "formats/ReadingFormats.h"
#include "registers/DeviceDescription.h"
#include "registers/RegisterTable.h"
#include "registers/VoutFormat.h"
#include "session/ExitStatus.h"
#include "session/Target.h"

// The few places that know how the register model is asked; everything else
// here goes through them.
//   Whether an entry is a register a configuration holds: writable, read
//   back by polling, with a value (no commands, no address settings).
bool IsConfigurationRegister(const RegisterEntry& entry);
//   A register value as the dump shows it: a decimal number, or hex digits.
//   values as `coding` says: their device's and page's VOUT_MODE and class formats.
std::string DecodedText(const RegisterEntry& entry, std::uint32_t value, const DeviceCoding& coding = {});
//   Hex registers' values are hex digits, the others numbers.
bool IsHexRegister(const RegisterEntry& entry);
//   The register value the operator's text encodes to, as Enter would write
//   it; nullopt when Enter would refuse it (no number, out of range).
std::optional<std::uint32_t> EncodeTyped(const RegisterEntry& entry, std::string_view typed,
                                         const DeviceCoding& coding = {});

// A register a file or a --set names, resolved against the table.
struct ConfigurationTarget {
  int index = NoEntry;
  std::string typed;          // what the edit line gets
  std::uint32_t raw = 0;      // the file's raw value, or what `typed` encodes to
  std::uint32_t written = 0;  // what `typed` encodes to (some values have two encodings)
  std::optional<double> tolerance;
  std::string inexact;  // when the value cannot be held exactly: what it is held as
  DeviceCoding coding;  // how `raw` and `written` are coded on the device (VOUT_MODE, class formats)
};

// The entry a name stands for: the screen name (any case) or the PMBus
// command name (VOUT_COMMAND). NoEntry when none.
int EntryByName(std::string_view name);

// A file's register against the table; false and the reason (with the line)
// when it is refused.
// Values are encoded as `coding` says: the target device's VOUT_MODE and class formats.
bool ResolveRegister(const GoldenRegister& reg, ConfigurationTarget& target, std::string& error,
                     const DeviceCoding& coding = {});

// Whether the device's register value matches a target (within its tolerance).
bool Matches(const ConfigurationTarget& target, std::uint32_t deviceValue);

// What the command line asks of a configuration command.
struct ConfigurationSettings {
  Target target;                          // the port; the device and page (else the file's)
  std::string file;                       // --save, --compare, --apply
  std::vector<std::string> sets;          // --set "NAME=VALUE", in order
  DumpFormat format = DumpFormat::Table;  // --compare: a table or JSON
  std::string logPath;                    // --log: the record of the writes
  bool yes = false;                       // write (--apply, --set)
  bool store = false;                     // STORE_USER_ALL after --apply --yes
  bool force = false;                     // replace a file (--save), another model (--apply)
};

int RunSave(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err);
int RunCompare(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err);
int RunApply(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err);
int RunSet(const ConfigurationSettings& settings, std::ostream& out, std::ostream& err);
