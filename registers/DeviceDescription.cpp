/*
 * Ties registers to sensor classes, and classes to word formats and units. SensorClassOf gives a
 * register's class, which indexes the formats of a description or a DeviceCoding; DecodeSensorWord
 * and EncodeSensorWord then convert by the format chosen. Other functions build entries for a
 * model's own registers and match names and device texts. No mutable state is kept here, but
 * FindModel and RailOf return a pointer and a view into the descriptions, which must outlive them.
 */
#include "registers/DeviceDescription.h"

#include <algorithm>
#include <cmath>

#include "registers/Pmbus.h"
#include "registers/Values.h"

namespace {

// Indexed by SensorClass, so the order must follow the enum: "voltage_in" at 1 is VoltageIn. The
// empty name at 0 is None.
constexpr std::array<std::string_view, SensorClassCount> ClassNames{
    "", "voltage_in", "voltage_out", "current_in", "current_out", "power", "temperature", "fan"};

}  // namespace

// Limits share a case group with their reading so that both are decoded alike. Commands coded by
// VOUT_MODE, READ_VOUT apart, may fall to None here, because SensorClassOf recognises them by
// their format first.
SensorClass SensorClassOfCommand(std::uint8_t command) {
  using namespace pmbus;
  switch (command) {
    case READ_VIN:
    case READ_VCAP:
    case VIN_OV_FAULT_LIMIT:
    case VIN_OV_WARN_LIMIT:
    case VIN_UV_WARN_LIMIT:
    case VIN_UV_FAULT_LIMIT: return SensorClass::VoltageIn;
    case READ_VOUT: return SensorClass::VoltageOut;
    case READ_IIN: return SensorClass::CurrentIn;
    case READ_IOUT:
    case IOUT_OC_FAULT_LIMIT:
    case IOUT_OC_WARN_LIMIT: return SensorClass::CurrentOut;
    case READ_PIN:
    case READ_POUT: return SensorClass::Power;
    case READ_TEMPERATURE_1:
    case OT_FAULT_LIMIT:
    case OT_WARN_LIMIT:
    case UT_WARN_LIMIT:
    case UT_FAULT_LIMIT: return SensorClass::Temperature;
    case READ_FAN_SPEED_1:
    case READ_FAN_SPEED_2:
    case MFR_MIN_FAN_SPEED: return SensorClass::Fan;
    default: return SensorClass::None;
  }
}

namespace {

// Trailing NULs and blanks are padding, not text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view SensorClassName(SensorClass sensor) { return ClassNames[static_cast<std::size_t>(sensor)]; }

std::optional<SensorClass> SensorClassNamed(std::string_view name) {
  // Starts at 1 so that an empty name gives nullopt, not None.
  for (std::size_t i = 1; i < ClassNames.size(); ++i) {
    if (ClassNames[i] == name) return static_cast<SensorClass>(i);
  }
  return std::nullopt;
}

SensorClass SensorClassOf(const RegisterEntry& entry) {
  const RegisterKind format = entry.facts.format;
  if (format == KIND_VOUT_UNSIGNED || format == KIND_VOUT_SIGNED) return SensorClass::VoltageOut;
  // Also guards the dereference of the command below.
  if (format != KIND_LINEAR11 || !entry.facts.command) return SensorClass::None;
  // A limit is classed by the command it limits, not by its own code.
  if (entry.measure == Measure::Limit) return SensorClassOfCommand(entry.limitOf);
  return SensorClassOfCommand(*entry.facts.command);
}

std::optional<double> DecodeSensorWord(const SensorFormat& format, std::uint16_t word) {
  switch (format.kind) {
    case SensorFormat::Kind::Linear: return DecodeLinear11(word);
    case SensorFormat::Kind::Direct: return DecodeDirect(format.direct, word);
    case SensorFormat::Kind::Ieee: return DecodeHalf(word);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> EncodeSensorWord(const SensorFormat& format, double x) {
  // Refuses NaN and the infinities for all formats, even IEEE half, which has bit patterns for
  // them.
  if (!std::isfinite(x)) return std::nullopt;
  switch (format.kind) {
    case SensorFormat::Kind::Linear: {
      constexpr double Linear11Limit = 33554432.0;  // 2^25: beyond LINEAR11's exponent
      // LINEAR11 has an 11-bit signed mantissa and a 5-bit signed exponent, so its largest value
      // is 1023 * 2^15 = 33521664, just under this bound of 1024 * 2^15.
      if (std::fabs(x) >= Linear11Limit) return std::nullopt;
      return EncodeLinear11(static_cast<float>(x));
    }
    case SensorFormat::Kind::Direct: {
      const std::optional<std::int32_t> word = EncodeDirect(format.direct, x);
      if (!word) return std::nullopt;
      // Keeps the low 16 bits, the two's complement word: -1 becomes 0xFFFF.
      return static_cast<std::uint16_t>(*word & 0xFFFF);
    }
    case SensorFormat::Kind::Ieee: return EncodeHalf(x);
  }
  return std::nullopt;
}

std::string_view SensorClassUnits(SensorClass sensor, bool acInput) {
  switch (sensor) {
    case SensorClass::VoltageIn: return acInput ? "Vac" : "V";
    case SensorClass::VoltageOut: return "V";
    case SensorClass::CurrentIn:
    case SensorClass::CurrentOut: return "A";
    case SensorClass::Power: return "W";
    case SensorClass::Temperature: return "C";
    case SensorClass::Fan: return "RPM";
    case SensorClass::None: break;
  }
  return "";
}

RegisterEntry OwnRegisterEntry(const OwnRegister& own, bool acInput) {
  using Form = OwnRegister::Form;
  RegisterKind kind = KIND_WORD_HEX;
  std::string_view units = "Hex";
  switch (own.form) {
    case Form::Sensor:
      // An output voltage sensor gets the same kind as Form::Vout, so SensorClassOf puts both in
      // VoltageOut.
      kind = own.sensor == SensorClass::VoltageOut ? KIND_VOUT_UNSIGNED : KIND_LINEAR11;
      units = SensorClassUnits(own.sensor, acInput);
      break;
    case Form::Vout:
      kind = KIND_VOUT_UNSIGNED;
      units = "V";
      break;
    case Form::Byte: kind = KIND_BYTE_HEX; break;
    case Form::Word: kind = KIND_WORD_HEX; break;
    case Form::Block:
      kind = Block(static_cast<RegisterKind>(own.length));
      units = "Txt";
      break;
  }
  // The label is the name; the PMBus name stays empty, so that nothing that
  // looks the tool's registers up by name finds it.
  RegisterEntry entry = Describe(own.code, {}, kind, own.name, units);
  return own.measurement ? entry.Reads(ChartClass::None) : entry;
}

std::string_view UnitsOn(const RegisterEntry& entry, const DeviceDescription* description) {
  const std::string_view units(entry.units);
  // Entries may carry "Vac" whatever the model, so a DC model's units are corrected here. Without
  // a description "Vac" stands.
  if (description != nullptr && !description->acInput && units == "Vac") return "V";
  return units;
}

bool DeviceDescription::Lacks(std::uint8_t command) const {
  return std::find(lacks.begin(), lacks.end(), command) != lacks.end();
}

std::string_view DeviceDescription::RailOf(std::optional<std::uint8_t> page) const {
  // No page counts as page 0, so a device without pages gets the first rail name. A page past the
  // list gives an empty name: with one rail, page 1 has none.
  const std::size_t index = page.value_or(0);
  return index < rails.size() ? std::string_view(rails[index]) : std::string_view();
}

bool IsModelName(std::string_view text) {
  // The ranges are spelled out so that the locale plays no part: "qps600" passes, "QPS600" does
  // not.
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

const DeviceDescription* FindModel(const std::vector<DeviceDescription>& catalogue, std::string_view model) {
  const auto found =
      std::find_if(catalogue.begin(), catalogue.end(), [&](const DeviceDescription& d) { return d.model == model; });
  // Points into the catalogue's storage, so it dangles once the vector reallocates or is
  // destroyed. If two descriptions share a name, the first is returned.
  return found == catalogue.end() ? nullptr : &*found;
}

bool TextMatches(std::string_view wanted, std::string_view text) {
  // Trims the device's text and leaves `wanted` as given.
  text = Trimmed(text);
  if (!wanted.empty() && wanted.back() == '*') {
    wanted.remove_suffix(1);
    // "QPS*" accepts "QPS-600", and a bare "*" accepts even an empty text. A text shorter than the
    // prefix gives a shorter substr, which does not match.
    return text.substr(0, wanted.size()) == wanted;
  }
  return text == wanted;
}
