// What a model of device is, as a description file says (devices/*.json):
// how to recognise it, its pages and rails, the data format of each class
// of sensor (direct coefficients), whether it wants PEC, and which of the
// tool's registers it lacks, which are then never read.
//
// This is plain data; reading the files is devices/'s, choosing one for a
// device on the bus is access/'s (DescriptionInForce).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registers/RegisterEntry.h"
#include "registers/VoutFormat.h"

// The classes of sensor a device gives one data format each, as the Linux
// pmbus core groups them: every reading and limit of a class is coded alike.
enum class SensorClass : std::uint8_t { None, VoltageIn, VoltageOut, CurrentIn, CurrentOut, Power, Temperature, Fan };
inline constexpr std::size_t SensorClassCount = 8;

// "voltage_in" ... "fan" (the files' names); empty for None.
std::string_view SensorClassName(SensorClass sensor);
// The class of a description's name, or nullopt.
std::optional<SensorClass> SensorClassNamed(std::string_view name);

// The class of a command's value, for the commands whose class does not
// follow from VOUT_MODE: the readings and limits of input voltage, currents,
// power, temperature and fans; None for any other.
SensorClass SensorClassOfCommand(std::uint8_t command);

// The class a register's value belongs to: VOUT-class registers are
// VoltageOut, a limit is of its reading's class, the readings by their
// command. None for what no class codes (settings in time or slew rate,
// hexadecimal and text registers, and the manufacturer's own readings).
SensorClass SensorClassOf(const RegisterEntry& entry);

// How the words of a class are coded. LINEAR11 unless a description says
// otherwise.
struct SensorFormat {
  enum class Kind : std::uint8_t { Linear, Direct, Ieee };
  Kind kind = Kind::Linear;
  DirectCoefficients direct;  // Direct: the coefficients
  bool operator==(const SensorFormat&) const = default;
};

// The value of a word in `format`, for a register that is not VOUT-class:
// LINEAR11, direct (the word two's complement) or IEEE half. Nothing for a
// word of no value (direct with m = 0, an IEEE infinity or NaN).
std::optional<double> DecodeSensorWord(const SensorFormat& format, std::uint16_t word);
// The word of `x` in `format`; nothing when the format cannot hold it.
// LINEAR11 truncates toward zero as the register encodings always have;
// direct and IEEE half round to the nearest word.
std::optional<std::uint16_t> EncodeSensorWord(const SensorFormat& format, double x);

// A register of the model's own, as its description defines it (an object
// in "mfr_registers"): a manufacturer-specific command code, a PMBus-style
// name and how its value is read. The tool only ever reads it.
struct OwnRegister {
  enum class Form : std::uint8_t {
    Sensor,  // a word in the format of `sensor`'s class on this model
    Vout,    // a word coded by the device's VOUT_MODE
    Byte,    // a raw byte, in hexadecimal
    Word,    // a raw word, in hexadecimal
    Block,   // a block text of at most `length` bytes
  };
  std::string name;  // "MFR_PEAK_VOUT"
  std::uint8_t code = 0;
  Form form = Form::Word;
  SensorClass sensor = SensorClass::None;  // Form::Sensor
  int length = 0;                          // Form::Block
  // A measured quantity, read every pass as the READ_* registers are;
  // otherwise read with the settings and limits.
  bool measurement = false;
  // How the views read and show it: its label is its name, its units those
  // of its class (RegisterEntry::units), no screen cell, never writable.
  RegisterEntry entry;
};

// The longest name an own register may have: it is its label too.
inline constexpr std::size_t MaxOwnRegisterName = 32;
// The longest block text an own register may hold.
inline constexpr int MaxOwnBlockLength = 31;

// The entry an own register is read and shown by; `acInput` for a class of
// input voltage on a model whose input is AC.
RegisterEntry OwnRegisterEntry(const OwnRegister& own, bool acInput);

// The units of a class's values as the views name them: "V", "A", "W",
// "C", "RPM" ("Vac" for input voltages when `acInput`).
std::string_view SensorClassUnits(SensorClass sensor, bool acInput);

struct DeviceDescription {
  std::string model;  // "qps600": what --model names
  std::string title;  // for people

  // How the device says it is one: each text given must equal the device's
  // (trailing NULs and blanks trimmed); a trailing '*' makes it a prefix.
  // IC_DEVICE_ID is compared as the hexadecimal digits of its bytes.
  struct Match {
    std::string mfrId;
    std::string mfrModel;
    std::string icDeviceId;
  } match;

  std::optional<int> pages;        // none: found by a probe
  std::vector<std::string> rails;  // a name a page, as far as given
  bool pec = false;                // the device wants PEC on every transaction
  std::array<SensorFormat, SensorClassCount> formats{};
  // The classes whose format the description gives: what QUERY and
  // COEFFICIENTS may not change.
  std::array<bool, SensorClassCount> formatGiven{};
  // The model answers QUERY and COEFFICIENTS: the registers and classes the
  // description says nothing of are asked of the device (access/Query.h).
  bool query = false;
  // A VID-mode VOUT_MODE's table, when the model names one (otherwise the
  // mode byte's own code).
  std::optional<VidTable> vid;
  // The command codes of the tool's registers the model does not have.
  std::vector<std::uint8_t> lacks;
  // Its own manufacturer registers, in the file's order.
  std::vector<OwnRegister> own;
  // Whether its input is AC ("input": "ac"): its input voltages are shown
  // in Vac, else in V.
  bool acInput = false;
  // Whether --dump shows the screen's registers alone ("dump": "screen", the
  // built-in supply's), else also the tool's registers with no screen cell
  // that the model has.
  bool dumpsScreenOnly = false;

  bool HasMatch() const { return !match.mfrId.empty() || !match.mfrModel.empty() || !match.icDeviceId.empty(); }
  bool Lacks(std::uint8_t command) const;
  const SensorFormat& FormatOf(SensorClass sensor) const { return formats[static_cast<std::size_t>(sensor)]; }
  bool GivesFormatOf(SensorClass sensor) const { return formatGiven[static_cast<std::size_t>(sensor)]; }
  // The rail name of `page`, or empty.
  std::string_view RailOf(std::optional<std::uint8_t> page) const;
};

// How one device codes its words: VOUT-class registers in its VOUT_MODE (as
// its description completes it), every other class as its description says.
// A VOUT_MODE alone is a device with the built-in supply's LINEAR11 classes.
struct DeviceCoding {
  DeviceCoding(const VoutMode& mode = {}) : vout(mode) {}  // NOLINT: a VOUT_MODE alone is a coding
  VoutMode vout;
  std::array<SensorFormat, SensorClassCount> formats{};

  // The format of `entry`'s words when it is not VOUT-class.
  SensorFormat SensorOf(const RegisterEntry& entry) const {
    const SensorClass sensor = SensorClassOf(entry);
    return sensor == SensorClass::VoltageOut ? SensorFormat{} : formats[static_cast<std::size_t>(sensor)];
  }
  // Whether it is the built-in supply's: LINEAR11, VOUT exponent -10.
  bool IsDefault() const { return vout == VoutMode{} && formats == std::array<SensorFormat, SensorClassCount>{}; }
  bool operator==(const DeviceCoding&) const = default;
};

// The units `entry` is shown in on a device of `description` (none: the
// built-in supply's): an input voltage is in V on a DC input, in Vac on an
// AC one; every other register in its own units.
std::string_view UnitsOn(const RegisterEntry& entry, const DeviceDescription* description);

// Whether the device's text `text` (as read, NULs and blanks at the end
// ignored) is what `wanted` asks ('*' at its end: begins with the rest).
bool TextMatches(std::string_view wanted, std::string_view text);

// The model of the built-in simulated supply, which every device is taken
// for when no description names it.
inline constexpr std::string_view BuiltInModel = "qps600";

// Whether `text` can name a model: 1 to 32 of a-z, 0-9, '-' and '_'.
bool IsModelName(std::string_view text);

// The description of `model` in `catalogue`, or null.
const DeviceDescription* FindModel(const std::vector<DeviceDescription>& catalogue, std::string_view model);
