#include "sim/PowerSupply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "registers/Pmbus.h"
#include "registers/QueryAnswer.h"
#include "registers/RegisterTable.h"
#include "registers/VoutFormat.h"

namespace {

using namespace std::chrono_literals;
using namespace pmbus;

// How a command moves its data on the bus.
enum class Shape : std::uint8_t {
  SendByte,      // no data
  Byte,          // one byte
  Word,          // two bytes, low first
  Block,         // a count, then that many bytes
  ProcessCall,   // block write of one byte, block read of one byte (QUERY)
  Coefficients,  // block write of two bytes (a command, the direction), block read of five (COEFFICIENTS)
  AlertMask,     // SMBALERT_MASK: word write (status command, mask) or process call
};

// The data format reported by QUERY; a Linear command of a class of sensor
// is in its model's format (FormatOfClass).
enum class Format : std::uint8_t { Linear = 0, Direct = 3, Unsigned8 = 4, Vid = 5, NonNumeric = 7 };

struct CommandShape {
  std::uint8_t code;
  Shape shape;
  bool writable;
  Format format;
};

// clang-format off
constexpr CommandShape Commands[] = {
    {OPERATION, Shape::Byte, true, Format::NonNumeric},      // OPERATION
    {ON_OFF_CONFIG, Shape::Byte, true, Format::NonNumeric},      // ON_OFF_CONFIG
    {CLEAR_FAULTS, Shape::SendByte, true, Format::NonNumeric},  // CLEAR_FAULTS
    {STORE_DEFAULT_ALL, Shape::SendByte, true, Format::NonNumeric},  // STORE_DEFAULT_ALL
    {RESTORE_DEFAULT_ALL, Shape::SendByte, true, Format::NonNumeric},  // RESTORE_DEFAULT_ALL
    {STORE_USER_ALL, Shape::SendByte, true, Format::NonNumeric},  // STORE_USER_ALL
    {RESTORE_USER_ALL, Shape::SendByte, true, Format::NonNumeric},  // RESTORE_USER_ALL
    {CAPABILITY, Shape::Byte, false, Format::NonNumeric},     // CAPABILITY
    {QUERY, Shape::ProcessCall, true, Format::NonNumeric},  // QUERY
    {SMBALERT_MASK, Shape::AlertMask, true, Format::NonNumeric},    // SMBALERT_MASK
    {COEFFICIENTS, Shape::Coefficients, true, Format::NonNumeric},  // COEFFICIENTS
    {VOUT_MODE, Shape::Byte, false, Format::NonNumeric},     // VOUT_MODE
    {VOUT_COMMAND, Shape::Word, true, Format::Linear},          // VOUT_COMMAND
    {VOUT_TRIM, Shape::Word, true, Format::Linear},          // VOUT_TRIM
    {VOUT_MAX, Shape::Word, true, Format::Linear},          // VOUT_MAX
    {VOUT_MARGIN_HIGH, Shape::Word, true, Format::Linear},          // VOUT_MARGIN_HIGH
    {VOUT_MARGIN_LOW, Shape::Word, true, Format::Linear},          // VOUT_MARGIN_LOW
    {VOUT_TRANSITION_RATE, Shape::Word, true, Format::Linear},          // VOUT_TRANSITION_RATE
    {VOUT_OV_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // VOUT_OV_FAULT_LIMIT
    {VOUT_OV_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // VOUT_OV_FAULT_RESPONSE
    {VOUT_OV_WARN_LIMIT, Shape::Word, true, Format::Linear},          // VOUT_OV_WARN_LIMIT
    {VOUT_UV_WARN_LIMIT, Shape::Word, true, Format::Linear},          // VOUT_UV_WARN_LIMIT
    {VOUT_UV_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // VOUT_UV_FAULT_LIMIT
    {VOUT_UV_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // VOUT_UV_FAULT_RESPONSE
    {IOUT_OC_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // IOUT_OC_FAULT_LIMIT
    {IOUT_OC_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // IOUT_OC_FAULT_RESPONSE
    {IOUT_OC_WARN_LIMIT, Shape::Word, true, Format::Linear},          // IOUT_OC_WARN_LIMIT
    {OT_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // OT_FAULT_LIMIT
    {OT_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // OT_FAULT_RESPONSE
    {OT_WARN_LIMIT, Shape::Word, true, Format::Linear},          // OT_WARN_LIMIT
    {UT_WARN_LIMIT, Shape::Word, true, Format::Linear},          // UT_WARN_LIMIT
    {UT_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // UT_FAULT_LIMIT
    {UT_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // UT_FAULT_RESPONSE
    {VIN_OV_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // VIN_OV_FAULT_LIMIT
    {VIN_OV_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // VIN_OV_FAULT_RESPONSE
    {VIN_OV_WARN_LIMIT, Shape::Word, true, Format::Linear},          // VIN_OV_WARN_LIMIT
    {VIN_UV_WARN_LIMIT, Shape::Word, true, Format::Linear},          // VIN_UV_WARN_LIMIT
    {VIN_UV_FAULT_LIMIT, Shape::Word, true, Format::Linear},          // VIN_UV_FAULT_LIMIT
    {VIN_UV_FAULT_RESPONSE, Shape::Byte, true, Format::NonNumeric},      // VIN_UV_FAULT_RESPONSE
    {POWER_GOOD_ON, Shape::Word, true, Format::Linear},          // POWER_GOOD_ON
    {POWER_GOOD_OFF, Shape::Word, true, Format::Linear},          // POWER_GOOD_OFF
    {TON_DELAY, Shape::Word, true, Format::Linear},          // TON_DELAY
    {TON_RISE, Shape::Word, true, Format::Linear},          // TON_RISE
    {TOFF_DELAY, Shape::Word, true, Format::Linear},          // TOFF_DELAY
    {STATUS_BYTE, Shape::Byte, false, Format::NonNumeric},     // STATUS_BYTE
    {STATUS_WORD, Shape::Word, false, Format::NonNumeric},     // STATUS_WORD
    {STATUS_VOUT, Shape::Byte, false, Format::NonNumeric},     // STATUS_VOUT
    {STATUS_IOUT, Shape::Byte, false, Format::NonNumeric},     // STATUS_IOUT
    {STATUS_INPUT, Shape::Byte, false, Format::NonNumeric},     // STATUS_INPUT
    {STATUS_TEMPERATURE, Shape::Byte, false, Format::NonNumeric},     // STATUS_TEMPERATURE
    {STATUS_CML, Shape::Byte, false, Format::NonNumeric},     // STATUS_CML
    {STATUS_FANS_1_2, Shape::Byte, false, Format::NonNumeric},     // STATUS_FANS_1_2
    {READ_VIN, Shape::Word, false, Format::Linear},         // READ_VIN
    {READ_IIN, Shape::Word, false, Format::Linear},         // READ_IIN
    {READ_POUT, Shape::Word, false, Format::Linear},        // READ_POUT
    {READ_PIN, Shape::Word, false, Format::Linear},         // READ_PIN
    {READ_VCAP, Shape::Word, false, Format::Linear},         // READ_VCAP
    {READ_VOUT, Shape::Word, false, Format::Linear},         // READ_VOUT
    {READ_IOUT, Shape::Word, false, Format::Linear},         // READ_IOUT
    {READ_TEMPERATURE_1, Shape::Word, false, Format::Linear},         // READ_TEMPERATURE_1
    {READ_FAN_SPEED_1, Shape::Word, false, Format::Linear},         // READ_FAN_SPEED_1
    {READ_FAN_SPEED_2, Shape::Word, false, Format::Linear},         // READ_FAN_SPEED_2
    {PMBUS_REVISION, Shape::Byte, false, Format::NonNumeric},     // PMBUS_REVISION
    {MFR_ID, Shape::Block, true, Format::NonNumeric},     // MFR_ID
    {MFR_MODEL, Shape::Block, true, Format::NonNumeric},     // MFR_MODEL
    {MFR_REVISION, Shape::Block, true, Format::NonNumeric},     // MFR_REVISION
    {MFR_LOCATION, Shape::Block, true, Format::NonNumeric},     // MFR_LOCATION
    {MFR_DATE, Shape::Block, true, Format::NonNumeric},     // MFR_DATE
    {MFR_SERIAL, Shape::Block, true, Format::NonNumeric},     // MFR_SERIAL
    {MFR_OVP_SETTING, Shape::Word, true, Format::Linear},          // OVP setting
    {MFR_READ_ISHARE, Shape::Word, false, Format::Linear},         // read current share
    {MFR_READ_VOUT_BUTTON_ADJ, Shape::Word, false, Format::Linear},         // read front-panel Vout adjustment
    {MFR_MIN_FAN_SPEED, Shape::Word, true, Format::Linear},          // minimum fan speed
    {MFR_MISC_CONFIG, Shape::Byte, true, Format::NonNumeric},      // miscellaneous configuration
    {MFR_SOFTWARE_VERSION, Shape::Block, false, Format::NonNumeric},    // software version
    {MFR_MODEL_VOLTAGE, Shape::Byte, false, Format::Unsigned8},      // model: nominal output volts
    {MFR_PART_NUMBER, Shape::Block, false, Format::NonNumeric},    // part number
    // Only the models that own them (SimModel::own) answer these.
    {sim_models::MFR_PEAK_IOUT, Shape::Word, false, Format::Linear},
    {sim_models::MFR_PEAK_VIN, Shape::Word, false, Format::Linear},
    {sim_models::MFR_PEAK_VOUT, Shape::Word, false, Format::Linear},
    {sim_models::MFR_PEAK_TEMPERATURE, Shape::Word, false, Format::Linear},
    {sim_models::MFR_PMON_CONFIG, Shape::Word, false, Format::NonNumeric},
    {sim_models::MFR_FIRMWARE, Shape::Block, false, Format::NonNumeric},
};
constexpr std::uint8_t FirstModelOnly = sim_models::MFR_PEAK_IOUT;
// clang-format on

const CommandShape* FindCommand(std::uint8_t code) {
  for (const CommandShape& command : Commands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

bool IsStatusCommand(std::uint8_t code) {
  return (code >= STATUS_BYTE && code <= STATUS_CML) || code == STATUS_FANS_1_2;
}

// The class of sensor a command's value is of, VOUT-class registers included.
SensorClass ClassOfCommand(std::uint8_t code) {
  const RegisterEntry* entry = DescriptionOf(code);
  return entry != nullptr ? SensorClassOf(*entry) : SensorClassOfCommand(code);
}

// The coefficients a command's value is read and written with, when it is in
// direct format: its class's in the model, or a direct VOUT_MODE's.
std::optional<DirectCoefficients> DirectOf(const SimModel& model, const VoutMode& mode, std::uint8_t code) {
  const SensorClass sensor = ClassOfCommand(code);
  if (sensor == SensorClass::VoltageOut) {
    if (mode.kind == VoutModeKind::Direct) return mode.direct;
    return std::nullopt;
  }
  if (sensor == SensorClass::None) return std::nullopt;
  const SensorFormat& format = model.FormatOf(sensor);
  if (format.kind == SensorFormat::Kind::Direct) return format.direct;
  return std::nullopt;
}

// QUERY's format of a command: a number's in the model's coding.
Format FormatOfClass(const SimModel& model, const VoutMode& mode, const CommandShape& command) {
  if (command.format != Format::Linear) return command.format;
  if (DirectOf(model, mode, command.code)) return Format::Direct;
  if (ClassOfCommand(command.code) == SensorClass::VoltageOut && mode.kind == VoutModeKind::Vid) return Format::Vid;
  return Format::Linear;
}

// STATUS_CML bits.

// A VOUT-class word of `volts` in the supply's VOUT_MODE (by default 0x16:
// linear, exponent -10, so output voltages are in 1/1024 V). Linear rounds to
// the nearest word and holds at the ends; the other modes encode as the
// monitor does, and a voltage they cannot hold (a VID table's range) gives 0.
std::uint16_t VoutWord(const VoutMode& mode, double volts, bool signedValue = false) {
  if (mode.kind == VoutModeKind::Linear) {
    const double low = signedValue ? -32768.0 : 0.0;
    const double high = signedValue ? 32767.0 : 65535.0;
    const long raw = std::lround(std::clamp(std::ldexp(volts, -mode.exponent), low, high));
    return static_cast<std::uint16_t>(raw & 0xFFFF);
  }
  return static_cast<std::uint16_t>(EncodeVout(mode, volts, signedValue).value_or(0) & 0xFFFF);
}

std::uint16_t SignedVoutWord(const VoutMode& mode, double volts) { return VoutWord(mode, volts, true); }

// The volts of a VOUT-class word in the supply's mode; 0 for a word of none.
double VoutVolts(const VoutMode& mode, std::uint16_t word, bool signedValue = false) {
  return DecodeVout(mode, word, signedValue).value_or(0.0);
}

// LINEAR11 with the finest exponent that holds the value, rounded to nearest.
std::uint16_t ToLinear11(double x) {
  for (int exponent = -16; exponent <= 15; ++exponent) {
    const double mantissa = std::round(std::ldexp(x, -exponent));
    if (mantissa >= -1024 && mantissa <= 1023) {
      const int y = static_cast<int>(mantissa);
      return static_cast<std::uint16_t>(((exponent & 0x1F) << 11) | (y & 0x7FF));
    }
  }
  return x < 0 ? 0x7C00 : 0x7BFF;  // the largest magnitudes, exponent 15
}

double FromLinear11(std::uint16_t word) {
  int exponent = (word >> 11) & 0x1F;
  if (exponent > 15) exponent -= 32;
  int mantissa = word & 0x7FF;
  if (mantissa > 1023) mantissa -= 2048;
  return std::ldexp(mantissa, exponent);
}

std::vector<std::uint8_t> WordBytes(std::uint16_t word) {
  return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
}

std::vector<std::uint8_t> TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> BlockBytes(const std::vector<std::uint8_t>& text) {
  std::vector<std::uint8_t> block(text.size() + 1);
  block[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), block.begin() + 1);
  return block;
}

// A class of sensor's value in the model's format: LINEAR11 with the finest
// exponent, or the model's own coding (0 for a value it cannot hold).
std::uint16_t ClassWordOf(const SimModel& model, std::uint8_t command, double x) {
  const SensorFormat& format = model.FormatOf(SensorClassOfCommand(command));
  if (format.kind == SensorFormat::Kind::Linear) return ToLinear11(x);
  return EncodeSensorWord(format, x).value_or(0);
}

double ClassValueOf(const SimModel& model, std::uint8_t command, std::uint16_t word) {
  const SensorFormat& format = model.FormatOf(SensorClassOfCommand(command));
  if (format.kind == SensorFormat::Kind::Linear) return FromLinear11(word);
  return DecodeSensorWord(format, word).value_or(0.0);
}

// Identification texts. The hostile set is what a broken or malicious device
// might send: escape and control sequences, C1 codes, broken UTF-8, a NUL,
// and the commas, quotes and line ends that a careless CSV writer trips on.
struct Texts {
  std::string_view id, model, revision, location, date, serial, software, part;
};
constexpr Texts NormalTexts{"Quorvane", "QPS600-12 600W", "A03",  "Tilburg NL",
                            "240611",   "QV24A01873",     "1.07", "QPS600-12-AC"};
using namespace std::string_view_literals;
constexpr Texts HostileTexts{"\x1b]0;pwned\x07"sv,
                             "\x1b[2J\x1b[HQPS600"sv,
                             "\x9b"
                             "31m\xe2\x82,\"A\"\r\n03"sv,
                             "\r\x1b[5;1H\x1b[41m"sv,
                             "\xc3(\x1bP\x07"sv,
                             "QV\0\x1b[2J"sv,
                             "\x9b"
                             "2J\xf0\x9f"sv,
                             "\x1b[?1049h\x1b[H"sv};

// The factory settings of the 12 V / 30 A rail; another rail has every
// output voltage setting scaled by its voltage and the current limits by its
// current.
std::map<std::uint8_t, std::vector<std::uint8_t>> FactorySettings(const Texts& texts, const PowerSupply::Rail& rail,
                                                                  const VoutMode& mode, const SimModel& model) {
  std::map<std::uint8_t, std::vector<std::uint8_t>> s;
  const double voltScale = rail.volts / 12.0, ampScale = rail.amps / 30.0;
  const double inputScale = model.inputVolts / BuiltInSimModel().inputVolts;
  auto byte = [&](std::uint8_t code, std::uint8_t value) { s[code] = {value}; };
  auto volts = [&](std::uint8_t code, double value) { s[code] = WordBytes(VoutWord(mode, value * voltScale)); };
  auto linear = [&](std::uint8_t code, double value) { s[code] = WordBytes(ClassWordOf(model, code, value)); };
  auto amps = [&](std::uint8_t code, double value) { s[code] = WordBytes(ClassWordOf(model, code, value * ampScale)); };
  auto input = [&](std::uint8_t code, double value) {
    s[code] = WordBytes(ClassWordOf(model, code, value * inputScale));
  };

  byte(OPERATION, OPERATION_ON);                                                      // no margin
  byte(ON_OFF_CONFIG, ON_OFF_CONFIG_USE_PIN_OR_COMMAND | ON_OFF_CONFIG_USE_COMMAND);  // on and off by OPERATION only
  volts(VOUT_COMMAND, 12.0);
  s[VOUT_TRIM] = WordBytes(SignedVoutWord(mode, 0.0));
  volts(VOUT_MAX, 14.0);
  volts(VOUT_MARGIN_HIGH, 12.6);
  volts(VOUT_MARGIN_LOW, 11.4);
  linear(VOUT_TRANSITION_RATE, 1.0);  // V/ms
  volts(VOUT_OV_FAULT_LIMIT, 14.4);
  byte(VOUT_OV_FAULT_RESPONSE, 0x80);  // latch off
  volts(VOUT_OV_WARN_LIMIT, 13.2);
  volts(VOUT_UV_WARN_LIMIT, 10.8);
  volts(VOUT_UV_FAULT_LIMIT, 10.2);
  byte(VOUT_UV_FAULT_RESPONSE, 0x00);  // report only
  amps(IOUT_OC_FAULT_LIMIT, 60.0);
  byte(IOUT_OC_FAULT_RESPONSE, 0xC0);  // latch off
  amps(IOUT_OC_WARN_LIMIT, 55.0);
  linear(OT_FAULT_LIMIT, 100.0);
  byte(OT_FAULT_RESPONSE, 0xC0);  // off while too hot
  linear(OT_WARN_LIMIT, 85.0);
  linear(UT_WARN_LIMIT, -20.0);
  linear(UT_FAULT_LIMIT, -40.0);
  byte(UT_FAULT_RESPONSE, 0x00);
  input(VIN_OV_FAULT_LIMIT, 300.0);
  byte(VIN_OV_FAULT_RESPONSE, 0xC0);
  input(VIN_OV_WARN_LIMIT, 270.0);
  input(VIN_UV_WARN_LIMIT, 185.0);
  input(VIN_UV_FAULT_LIMIT, 170.0);
  byte(VIN_UV_FAULT_RESPONSE, 0xC0);
  volts(POWER_GOOD_ON, 11.2);
  volts(POWER_GOOD_OFF, 10.9);
  linear(TON_DELAY, 10.0);  // ms
  linear(TON_RISE, 20.0);
  linear(TOFF_DELAY, 0.0);
  s[MFR_ID] = TextBytes(texts.id);
  s[MFR_MODEL] = TextBytes(texts.model);
  s[MFR_REVISION] = TextBytes(texts.revision);
  s[MFR_LOCATION] = TextBytes(texts.location);
  s[MFR_DATE] = TextBytes(texts.date);
  s[MFR_SERIAL] = TextBytes(texts.serial);
  volts(MFR_OVP_SETTING, 15.0);
  linear(MFR_MIN_FAN_SPEED, 3000.0);  // RPM
  byte(MFR_MISC_CONFIG, 0x00);
  return s;
}

// Each unit its own serial number, from its address: QV24A01873 at AA, the
// next at AC, and so on around the 128 addresses (the rails of one unit share it).
std::string SerialNumber(std::uint8_t address) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "QV24A0%04d",
                1873 + ((address >> 1) + 128 - (PowerSupply::DefaultAddress >> 1)) % 128);
  return serial;
}

constexpr double AmbientCelsius = 30.0;
constexpr double EfficiencyLossShare = 0.087;  // about 92 % efficient
constexpr double IdleLossWatts = 3.0;
constexpr double CelsiusPerWatt = 0.4;
constexpr double ThermalTimeConstantMs = 60'000.0;
constexpr double FanTimeConstantMs = 3'000.0;
constexpr std::chrono::nanoseconds TickPeriod = 100ms;
constexpr std::chrono::nanoseconds LongestAdvance = 60s;

}  // namespace

PowerSupply::PowerSupply(std::uint32_t seed, bool hostileTexts, std::uint8_t address, Rail rail, std::uint8_t voutMode,
                         const SimModel& model)
    : address_(address), model_(&model), rail_(rail), voutMode_(ParseVoutMode(voutMode)), rng_(seed) {
  // A direct-mode VOUT in the model's coefficients for output voltages.
  if (const SensorFormat& format = model.FormatOf(SensorClass::VoltageOut);
      voutMode_.kind == VoutModeKind::Direct && format.kind == SensorFormat::Kind::Direct) {
    voutMode_.direct = format.direct;
  }
  const Texts modelTexts{model.id,   model.model,        model.revision, model.location,
                         model.date, NormalTexts.serial, model.software, model.part};
  const Texts& texts = hostileTexts ? HostileTexts : modelTexts;
  working_ = FactorySettings(texts, rail, voutMode_, model);
  vin_ = model.inputVolts;
  if (!hostileTexts) working_[MFR_SERIAL] = TextBytes(SerialNumber(address));
  vout_ = rail.volts;
  iout_ = rail.amps;
  loadSiemens_ = rail.amps / rail.volts;
  userStore_ = working_;
  defaultStore_ = working_;
  softwareVersion_ = TextBytes(texts.software);
  partNumber_ = TextBytes(texts.part);
  untilTick_ = TickPeriod;
  Tick();
  Evaluate();
}

// ---- Bus side ----

void PowerSupply::Start(bool read) {
  if (!read) {
    writing_ = true;
    refused_ = false;
    written_.clear();
    return;
  }
  // A read after the command (and a process call's data) was written.
  response_ = refused_ ? std::vector<std::uint8_t>() : Respond();
  responseIndex_ = 0;
  writing_ = false;
}

bool PowerSupply::Write(std::uint8_t byte) {
  if (!writing_ || refused_) return false;
  if (!Accepts(written_.size(), byte)) {
    refused_ = true;
    Latch(statusCml_, STATUS_CML, written_.empty() ? CML_INVALID_COMMAND : CML_INVALID_DATA);
    return false;
  }
  written_.push_back(byte);
  return true;
}

std::uint8_t PowerSupply::Read() { return responseIndex_ < response_.size() ? response_[responseIndex_++] : 0xFF; }

void PowerSupply::Stop() {
  if (writing_ && !refused_ && !written_.empty()) Commit();
  Abort();
}

void PowerSupply::Abort() {
  writing_ = false;
  refused_ = false;
  written_.clear();
  response_.clear();
  responseIndex_ = 0;
}

std::optional<std::uint8_t> PowerSupply::AnswerAlertResponse() {
  if (!alert_) return std::nullopt;
  alert_ = false;
  return address_;
}

void PowerSupply::NoteInvalidData() { Latch(statusCml_, STATUS_CML, CML_INVALID_DATA); }

void PowerSupply::NotePecFailed() { Latch(statusCml_, STATUS_CML, CML_PEC_FAILED); }

bool PowerSupply::WriteComplete() const {
  if (!writing_ || refused_ || written_.empty()) return false;
  const CommandShape& command = *FindCommand(written_[0]);
  const std::size_t data = written_.size() - 1;
  switch (command.shape) {
    case Shape::SendByte: return data == 0;
    case Shape::Byte: return data == 1;
    case Shape::Word:
    case Shape::AlertMask: return data == 2;
    case Shape::Block: return data >= 1 && data == std::size_t{written_[1]} + 1;
    case Shape::ProcessCall:
    case Shape::Coefficients: break;  // its PEC comes with what it answers
  }
  return false;
}

bool PowerSupply::Accepts(std::size_t index, std::uint8_t byte) const {
  if (index == 0) {
    if (refusesQuery_ && (byte == QUERY || byte == COEFFICIENTS)) return false;
    return FindCommand(byte) != nullptr && !model_->Lacks(byte) && (byte < FirstModelOnly || model_->Owns(byte));
  }
  const CommandShape& command = *FindCommand(written_[0]);
  if (!command.writable) return false;
  const std::size_t data = index - 1;  // index of the data byte
  switch (command.shape) {
    case Shape::SendByte: return false;
    case Shape::Byte: return data < 1;
    case Shape::Word: return data < 2;
    case Shape::Block: return data == 0 ? byte <= MaxBlock : data <= written_[1];
    case Shape::ProcessCall: return data == 0 ? byte == 1 : data == 1;
    // The count 2, a command in direct format, and 0 (writing) or 1 (reading).
    case Shape::Coefficients:
      if (data == 0) return byte == 2;
      if (data == 1) return DirectOf(*model_, voutMode_, byte).has_value() && !model_->Lacks(byte);
      return data == 2 && byte <= 1;
    case Shape::AlertMask: return data < 2;
  }
  return false;
}

void PowerSupply::Commit() {
  const std::uint8_t code = written_[0];
  const CommandShape& command = *FindCommand(code);
  const std::vector<std::uint8_t> data(written_.begin() + 1, written_.end());
  if (command.shape == Shape::SendByte) {
    Execute(code);
    return;
  }
  if (data.empty()) return;  // the command code alone only points at the register

  bool complete = false;
  switch (command.shape) {
    case Shape::Byte: complete = data.size() == 1; break;
    case Shape::Word: complete = data.size() == 2; break;
    case Shape::Block: complete = data.size() == std::size_t{data[0]} + 1; break;
    case Shape::AlertMask:
      if (data.size() == 2 && IsStatusCommand(data[0])) {
        alertMasks_[data[0]] = data[1];
        return;
      }
      break;
    case Shape::SendByte:
    case Shape::ProcessCall:
    case Shape::Coefficients: break;
  }
  if (!complete) {
    Latch(statusCml_, STATUS_CML, CML_INVALID_DATA);
    return;
  }
  if (command.shape == Shape::Block) {
    working_[code].assign(data.begin() + 1, data.end());
  } else {
    working_[code] = data;
  }

  if (code == OPERATION && !(data[0] & OPERATION_ON)) latchedOff_ = false;  // off clears a latched fault
  if ((code == VOUT_COMMAND || code == VOUT_MARGIN_HIGH || code == VOUT_MAX) &&
      std::max(Volts(VOUT_COMMAND), Volts(VOUT_MARGIN_HIGH)) > Volts(VOUT_MAX)) {
    Latch(statusVout_, STATUS_VOUT, VOUT_MAX_WARNING);  // VOUT_MAX warning: the output stays at VOUT_MAX
  }
  Evaluate();
}

void PowerSupply::Execute(std::uint8_t command) {
  switch (command) {
    case CLEAR_FAULTS:  // CLEAR_FAULTS
      statusVout_ = statusIout_ = statusInput_ = statusTemperature_ = statusCml_ = statusFans_ = 0;
      alert_ = false;
      return;  // conditions still present latch again at the next evaluation
    case STORE_DEFAULT_ALL: defaultStore_ = working_; break;
    case RESTORE_DEFAULT_ALL: working_ = defaultStore_; break;
    case STORE_USER_ALL: userStore_ = working_; break;
    case RESTORE_USER_ALL: working_ = userStore_; break;
    default: break;
  }
  Evaluate();
}

std::vector<std::uint8_t> PowerSupply::Respond() const {
  if (written_.empty()) return {};
  const std::uint8_t code = written_[0];
  const CommandShape& command = *FindCommand(code);
  const bool processCall = written_.size() == 3 && written_[1] == 1;
  switch (command.shape) {
    case Shape::ProcessCall: {
      if (!processCall) return {};
      const CommandShape* asked = FindCommand(written_[2]);
      std::uint8_t answer = 0;  // not supported
      if (asked != nullptr && !model_->Lacks(asked->code)) {
        const bool readable = asked->shape != Shape::SendByte;
        answer = static_cast<std::uint8_t>(0x80 | (asked->writable ? 0x40 : 0) | (readable ? 0x20 : 0) |
                                           (static_cast<int>(FormatOfClass(*model_, voutMode_, *asked)) << 2));
      }
      return {1, answer};
    }
    case Shape::Coefficients: {
      if (written_.size() != 4 || written_[1] != 2) return {};
      const std::optional<DirectCoefficients> coefficients = DirectOf(*model_, voutMode_, written_[2]);
      if (!coefficients) return {};
      const auto bytes = BytesOfCoefficients(*coefficients);
      std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(bytes.size())};
      answer.insert(answer.end(), bytes.begin(), bytes.end());
      return answer;
    }
    case Shape::AlertMask: {
      if (!processCall) return {};
      const auto mask = alertMasks_.find(written_[2]);
      return {1, mask == alertMasks_.end() ? std::uint8_t{0} : mask->second};
    }
    default: return written_.size() == 1 ? Peek(code) : std::vector<std::uint8_t>();
  }
}

std::vector<std::uint8_t> PowerSupply::Peek(std::uint8_t code) const {
  const CommandShape* command = FindCommand(code);
  if (command == nullptr) return {};
  if (const auto stored = working_.find(code); stored != working_.end()) {
    return command->shape == Shape::Block ? BlockBytes(stored->second) : stored->second;
  }
  const bool off = !OutputOn() && vout_ == 0;
  switch (code) {
    case CAPABILITY: return {static_cast<std::uint8_t>(announcesPec_ ? 0xB0 : 0x30)};  // 400 kHz, SMBALERT, PEC?
    case VOUT_MODE: return {voutMode_.byte};  // by default 0x16: linear, exponent -10
    case STATUS_BYTE: return {StatusByte()};
    case STATUS_WORD: return WordBytes(StatusWord());
    case STATUS_VOUT: return {statusVout_};
    case STATUS_IOUT: return {statusIout_};
    case STATUS_INPUT: return {statusInput_};
    case STATUS_TEMPERATURE: return {statusTemperature_};
    case STATUS_CML: return {statusCml_};
    case STATUS_FANS_1_2: return {statusFans_};
    case READ_VIN: return WordBytes(ClassWord(READ_VIN, vin_));
    case READ_IIN: return WordBytes(ClassWord(READ_IIN, InputPower() / vin_));
    case READ_POUT: return WordBytes(ClassWord(READ_POUT, OutputPower()));
    case READ_PIN: return WordBytes(ClassWord(READ_PIN, InputPower()));
    case READ_VCAP: return WordBytes(ClassWord(READ_VCAP, vcap_));
    case READ_VOUT: return WordBytes(VoutWord(voutMode_, vout_));
    case READ_IOUT: return WordBytes(ClassWord(READ_IOUT, off ? 0.0 : iout_));
    case READ_TEMPERATURE_1: return WordBytes(ClassWord(READ_TEMPERATURE_1, temperature_));
    case READ_FAN_SPEED_1: return WordBytes(ClassWord(READ_FAN_SPEED_1, FanSpeed(1)));
    case READ_FAN_SPEED_2: return WordBytes(ClassWord(READ_FAN_SPEED_2, FanSpeed(2)));
    case PMBUS_REVISION: return {0x22};                                     // PMBus 1.2 in both parts
    case MFR_READ_ISHARE: return WordBytes(ToLinear11(off ? 0.0 : iout_));  // the only supply on the share bus
    case MFR_READ_VOUT_BUTTON_ADJ: return WordBytes(SignedVoutWord(voutMode_, buttonAdjust_));
    case MFR_SOFTWARE_VERSION: return BlockBytes(softwareVersion_);
    case MFR_MODEL_VOLTAGE: return {static_cast<std::uint8_t>(std::lround(rail_.volts))};
    case MFR_PART_NUMBER: return BlockBytes(partNumber_);
    // The peaks in the classes' formats, as the readings they follow.
    case sim_models::MFR_PEAK_IOUT: return WordBytes(ClassWordOf(*model_, READ_IOUT, peakIout_));
    case sim_models::MFR_PEAK_VIN: return WordBytes(ClassWordOf(*model_, READ_VIN, peakVin_));
    case sim_models::MFR_PEAK_VOUT: return WordBytes(VoutWord(voutMode_, peakVout_));
    case sim_models::MFR_PEAK_TEMPERATURE: return WordBytes(ClassWordOf(*model_, READ_TEMPERATURE_1, peakTemperature_));
    case sim_models::MFR_PMON_CONFIG: return WordBytes(0x3F35);  // continuous sampling of every channel
    case sim_models::MFR_FIRMWARE: return BlockBytes(TextBytes("QHS-FW 2.4.1"));
    default: return {};  // send-byte and process-call commands hold nothing to read
  }
}

// ---- Settings ----

std::uint8_t PowerSupply::Byte(std::uint8_t command) const { return working_.at(command).at(0); }

std::uint16_t PowerSupply::Word(std::uint8_t command) const {
  const auto& bytes = working_.at(command);
  return static_cast<std::uint16_t>(bytes.at(0) | (bytes.at(1) << 8));
}

double PowerSupply::Volts(std::uint8_t command) const { return VoutVolts(voutMode_, Word(command)); }

double PowerSupply::Linear(std::uint8_t command) const { return ClassValueOf(*model_, command, Word(command)); }

std::uint16_t PowerSupply::ClassWord(std::uint8_t command, double value) const {
  return ClassWordOf(*model_, command, value);
}

bool PowerSupply::CommandedOn() const {
  const std::uint8_t config = Byte(ON_OFF_CONFIG);
  if (!(config & ON_OFF_CONFIG_USE_PIN_OR_COMMAND)) return true;  // runs whenever input power is present
  if (!(config & ON_OFF_CONFIG_USE_COMMAND)) return true;         // CONTROL pin only; it is held active
  return (Byte(OPERATION) & OPERATION_ON) != 0;
}

double PowerSupply::TargetVoltage() const {
  double volts = Volts(VOUT_COMMAND);
  switch ((Byte(OPERATION) >> 4) & 0x03) {
    case 1: volts = Volts(VOUT_MARGIN_LOW); break;   // margin low
    case 2: volts = Volts(VOUT_MARGIN_HIGH); break;  // margin high
    default: break;
  }
  const auto trim = static_cast<std::int16_t>(Word(VOUT_TRIM));
  volts += VoutVolts(voutMode_, static_cast<std::uint16_t>(trim), true) + buttonAdjust_;
  return std::clamp(volts, 0.0, Volts(VOUT_MAX));
}

// ---- Plant ----

void PowerSupply::Advance(std::chrono::nanoseconds elapsed) {
  if (elapsed <= 0ns) return;
  elapsed = std::min(elapsed, LongestAdvance);
  while (elapsed > 0ns) {
    const std::chrono::nanoseconds step = std::min({elapsed, std::chrono::nanoseconds(1ms), untilTick_});
    const double ms = std::chrono::duration<double, std::milli>(step).count();
    StepOutput(ms);
    StepThermal(ms);
    untilTick_ -= step;
    if (untilTick_ <= 0ns) {
      Tick();
      untilTick_ = TickPeriod;
    }
    elapsed -= step;
    Evaluate();
  }
}

void PowerSupply::StepOutput(double ms) {
  const bool wanted = CommandedOn() && !latchedOff_ && !faultDisabled_ && !inputLow_;
  const bool forcedOff = latchedOff_ || faultDisabled_ || inputLow_;
  const double target = TargetVoltage();
  switch (phase_) {
    case Phase::Off:
      vout_ = 0;
      if (wanted) {
        phase_ = Phase::TurnOnDelay;
        phaseTimerMs_ = std::max(0.0, Linear(TON_DELAY));
      }
      break;
    case Phase::TurnOnDelay:
      if (!wanted) {
        phase_ = Phase::Off;
      } else if ((phaseTimerMs_ -= ms) <= 0) {
        phase_ = Phase::Rising;
      }
      break;
    case Phase::Rising: {
      if (!wanted) {
        phase_ = forcedOff ? Phase::Off : Phase::TurnOffDelay;
        phaseTimerMs_ = std::max(0.0, Linear(TOFF_DELAY));
        if (forcedOff) vout_ = 0;
        break;
      }
      const double rise = Linear(TON_RISE);
      vout_ = rise <= 0 ? target : std::min(target, vout_ + target / rise * ms);
      if (vout_ >= target) phase_ = Phase::Regulating;
      break;
    }
    case Phase::Regulating: {
      if (!wanted) {
        phase_ = forcedOff ? Phase::Off : Phase::TurnOffDelay;
        phaseTimerMs_ = std::max(0.0, Linear(TOFF_DELAY));
        if (forcedOff) vout_ = 0;
        break;
      }
      const double rate = Linear(VOUT_TRANSITION_RATE);
      if (rate <= 0) {
        vout_ = target;
      } else if (vout_ < target) {
        vout_ = std::min(target, vout_ + rate * ms);
      } else {
        vout_ = std::max(target, vout_ - rate * ms);
      }
      if (heldVout_) vout_ = *heldVout_;
      break;
    }
    case Phase::TurnOffDelay:
      if (wanted) {
        phase_ = Phase::Regulating;
      } else if (forcedOff || (phaseTimerMs_ -= ms) <= 0) {
        phase_ = Phase::Off;
        vout_ = 0;
      }
      break;
  }
}

double PowerSupply::OutputPower() const { return OutputOn() ? vout_ * iout_ : 0.0; }

double PowerSupply::InputPower() const {
  const double output = OutputPower();
  return output + IdleLossWatts + output * EfficiencyLossShare;
}

void PowerSupply::StepThermal(double ms) {
  if (heldTemperature_) {
    temperature_ = *heldTemperature_;
  } else {
    const double loss = IdleLossWatts + vout_ * iout_ * EfficiencyLossShare;
    const double settled = AmbientCelsius + CelsiusPerWatt * loss;
    temperature_ += (settled - temperature_) * std::min(1.0, ms / ThermalTimeConstantMs);
  }
  const double wanted = std::clamp(3500.0 + (temperature_ - AmbientCelsius) * 220.0, 0.0, 16000.0);
  const double follow = std::min(1.0, ms / FanTimeConstantMs);
  fans_[0] += (wanted - fans_[0]) * follow;
  fans_[1] += (wanted * 0.97 - fans_[1]) * follow;
}

// The slow random parts: load, mains, bulk capacitor, measurement noise.
void PowerSupply::Tick() {
  const double scale = rail_.amps / rail_.volts / 2.5;  // the load against the 12 V / 30 A rail's
  loadSiemens_ = std::clamp(loadSiemens_ + Noise(0.03 * scale), 1.5 * scale, 3.5 * scale);
  iout_ = heldCurrent_ ? *heldCurrent_ : std::max(0.0, vout_ * loadSiemens_ + Noise(0.05));
  // Within 6 V of 230 V, and as far in proportion of another input.
  const double swing = model_->inputVolts * 6.0 / BuiltInSimModel().inputVolts;
  vin_ = heldVin_ ? *heldVin_ : std::clamp(vin_ + Noise(0.4), model_->inputVolts - swing, model_->inputVolts + swing);
  vcap_ = std::clamp(390.0 - iout_ * 0.05 + Noise(1.5), 380.0, 395.0);
  if (!heldTemperature_) temperature_ += Noise(0.05);
  peakIout_ = std::max(peakIout_, iout_);
  peakVin_ = std::max(peakVin_, vin_);
  peakVout_ = std::max(peakVout_, vout_);
  peakTemperature_ = std::max(peakTemperature_, temperature_);
}

double PowerSupply::Noise(double amplitude) {
  // rng_() is uniform over 32 bits on every platform, unlike the distributions.
  return (static_cast<double>(rng_()) / 4294967295.0 * 2.0 - 1.0) * amplitude;
}

double PowerSupply::FanSpeed(int fan) const {
  const int index = fan == 2 ? 1 : 0;
  if (fanStalled_[index]) return 0;
  return std::max(fans_[index], Linear(MFR_MIN_FAN_SPEED));
}

void PowerSupply::Evaluate() {
  std::uint8_t vout = 0, iout = 0, input = 0, temperature = 0, fans = 0;
  const bool regulating = phase_ == Phase::Regulating;
  if (vout_ > Volts(VOUT_OV_FAULT_LIMIT) || vout_ > Volts(MFR_OVP_SETTING)) vout |= VOUT_OV_FAULT;
  if (vout_ > Volts(VOUT_OV_WARN_LIMIT)) vout |= VOUT_OV_WARNING;
  if (regulating && vout_ < Volts(VOUT_UV_WARN_LIMIT)) vout |= VOUT_UV_WARNING;
  if (regulating && vout_ < Volts(VOUT_UV_FAULT_LIMIT)) vout |= VOUT_UV_FAULT;
  const double current = OutputOn() ? iout_ : 0.0;
  if (current > Linear(IOUT_OC_FAULT_LIMIT)) iout |= IOUT_OC_FAULT;
  if (current > Linear(IOUT_OC_WARN_LIMIT)) iout |= IOUT_OC_WARNING;
  if (vin_ > Linear(VIN_OV_FAULT_LIMIT)) input |= VIN_OV_FAULT;
  if (vin_ > Linear(VIN_OV_WARN_LIMIT)) input |= VIN_OV_WARNING;
  if (vin_ < Linear(VIN_UV_WARN_LIMIT)) input |= VIN_UV_WARNING;
  if (vin_ < Linear(VIN_UV_FAULT_LIMIT)) input |= VIN_UV_FAULT | UNIT_OFF_LOW_INPUT;
  if (temperature_ > Linear(OT_FAULT_LIMIT)) temperature |= OT_FAULT;
  if (temperature_ > Linear(OT_WARN_LIMIT)) temperature |= OT_WARNING;
  if (temperature_ < Linear(UT_WARN_LIMIT)) temperature |= UT_WARNING;
  if (temperature_ < Linear(UT_FAULT_LIMIT)) temperature |= UT_FAULT;
  if (fanStalled_[0]) fans |= FAN1_FAULT;
  if (fanStalled_[1]) fans |= FAN2_FAULT;

  Latch(statusVout_, STATUS_VOUT, vout);
  Latch(statusIout_, STATUS_IOUT, iout);
  Latch(statusInput_, STATUS_INPUT, input);
  Latch(statusTemperature_, STATUS_TEMPERATURE, temperature);
  Latch(statusFans_, STATUS_FANS_1_2, fans);

  // Fault responses, bits 7:6: 00 go on, 11 off while the fault lasts (voltage
  // and temperature), anything else latches off. The OVP setting always does.
  bool disable = false;
  auto respond = [&](bool fault, std::uint8_t responseCommand, bool whileFaultAllowed) {
    if (!fault) return;
    const int response = Byte(responseCommand) >> 6;
    if (response == 3 && whileFaultAllowed) {
      disable = true;
    } else if (response != 0) {
      latchedOff_ = true;
    }
  };
  respond(vout & VOUT_OV_FAULT, VOUT_OV_FAULT_RESPONSE, true);
  if (vout_ > Volts(MFR_OVP_SETTING)) latchedOff_ = true;
  respond(vout & VOUT_UV_FAULT, VOUT_UV_FAULT_RESPONSE, true);
  respond(iout & IOUT_OC_FAULT, IOUT_OC_FAULT_RESPONSE, false);
  respond(temperature & OT_FAULT, OT_FAULT_RESPONSE, true);
  respond(temperature & UT_FAULT, UT_FAULT_RESPONSE, true);
  respond(input & VIN_OV_FAULT, VIN_OV_FAULT_RESPONSE, true);
  faultDisabled_ = disable;
  inputLow_ = (input & VIN_UV_FAULT) != 0;
  if (latchedOff_ || faultDisabled_ || inputLow_) {
    // A fault turns the output off at once, without the turn-off delay.
    phase_ = Phase::Off;
    vout_ = 0;
  }

  if (vout_ >= Volts(POWER_GOOD_ON))
    powerGood_ = true;
  else if (vout_ < Volts(POWER_GOOD_OFF))
    powerGood_ = false;
}

void PowerSupply::Latch(std::uint8_t& status, std::uint8_t statusCommand, std::uint8_t bits) {
  const auto fresh = static_cast<std::uint8_t>(bits & ~status);
  status |= bits;
  const auto mask = alertMasks_.find(statusCommand);
  const std::uint8_t masked = mask == alertMasks_.end() ? 0 : mask->second;
  if (fresh & ~masked) alert_ = true;
}

std::uint8_t PowerSupply::StatusByte() const {
  std::uint8_t status = 0;
  if (!OutputOn()) status |= STATUS_OFF;
  if (statusVout_ & VOUT_OV_FAULT) status |= STATUS_VOUT_OV;
  if (statusIout_ & IOUT_OC_FAULT) status |= STATUS_IOUT_OC;
  if (statusInput_ & VIN_UV_FAULT) status |= STATUS_VIN_UV;
  if (statusTemperature_) status |= STATUS_TEMPERATURE_BIT;
  if (statusCml_) status |= STATUS_CML_BIT;
  // Anything the bits above do not cover.
  if ((statusVout_ & ~VOUT_OV_FAULT) || (statusIout_ & ~IOUT_OC_FAULT) || (statusInput_ & ~VIN_UV_FAULT) ||
      statusFans_) {
    status |= STATUS_NONE_OF_ABOVE;
  }
  return status;
}

std::uint16_t PowerSupply::StatusWord() const {
  std::uint16_t high = 0;
  if (statusVout_) high |= STATUS_VOUT_BIT >> 8;
  if (statusIout_) high |= STATUS_IOUT_POUT >> 8;
  if (statusInput_) high |= STATUS_INPUT_BIT >> 8;
  if (!powerGood_) high |= STATUS_POWER_GOOD_N >> 8;
  if (statusFans_) high |= STATUS_FANS >> 8;
  return static_cast<std::uint16_t>((high << 8) | StatusByte());
}

// ---- Surroundings ----

void PowerSupply::HoldTemperature(std::optional<double> celsius) {
  heldTemperature_ = celsius;
  if (celsius) temperature_ = *celsius;
}

void PowerSupply::Raise(SimCondition condition) {
  const auto halfway = [](double warning, double fault) { return (warning + fault) / 2; };
  switch (condition) {
    case SimCondition::OvWarn:
      heldVout_ = halfway(Volts(VOUT_OV_WARN_LIMIT), std::min(Volts(VOUT_OV_FAULT_LIMIT), Volts(MFR_OVP_SETTING)));
      break;
    case SimCondition::OvFault: heldVout_ = Volts(VOUT_OV_FAULT_LIMIT) * 1.02; break;
    case SimCondition::UvWarn: heldVout_ = halfway(Volts(VOUT_UV_WARN_LIMIT), Volts(VOUT_UV_FAULT_LIMIT)); break;
    case SimCondition::UvFault: heldVout_ = Volts(VOUT_UV_FAULT_LIMIT) * 0.95; break;
    case SimCondition::OcWarn:
      HoldOutputCurrent(halfway(Linear(IOUT_OC_WARN_LIMIT), Linear(IOUT_OC_FAULT_LIMIT)));
      break;
    case SimCondition::OcFault: HoldOutputCurrent(Linear(IOUT_OC_FAULT_LIMIT) * 1.05); break;
    case SimCondition::OtWarn: HoldTemperature(halfway(Linear(OT_WARN_LIMIT), Linear(OT_FAULT_LIMIT))); break;
    case SimCondition::OtFault: HoldTemperature(Linear(OT_FAULT_LIMIT) + 5); break;
  }
  if (heldVout_ && phase_ == Phase::Regulating) vout_ = *heldVout_;
  Evaluate();
}

void PowerSupply::HoldOutputCurrent(std::optional<double> amps) {
  heldCurrent_ = amps;
  if (amps) iout_ = *amps;
}

void PowerSupply::HoldInputVoltage(std::optional<double> volts) {
  heldVin_ = volts;
  if (volts) vin_ = *volts;
}

void PowerSupply::SetFanStalled(int fan, bool stalled) { fanStalled_[fan == 2 ? 1 : 0] = stalled; }

void PowerSupply::SetButtonAdjust(double volts) { buttonAdjust_ = volts; }
