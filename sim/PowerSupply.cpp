#include "sim/PowerSupply.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// How a command moves its data on the bus.
enum class Shape : std::uint8_t {
  SendByte,     // no data
  Byte,         // one byte
  Word,         // two bytes, low first
  Block,        // a count, then that many bytes
  ProcessCall,  // block write of one byte, block read of one byte (QUERY)
  AlertMask,    // SMBALERT_MASK: word write (status command, mask) or process call
};

// The data format reported by QUERY.
enum class Format : std::uint8_t { Linear = 0, Unsigned8 = 4, NonNumeric = 7 };

struct Command {
  std::uint8_t code;
  Shape shape;
  bool writable;
  Format format;
};

constexpr Command Commands[] = {
    {0x01, Shape::Byte, true, Format::NonNumeric},      // OPERATION
    {0x02, Shape::Byte, true, Format::NonNumeric},      // ON_OFF_CONFIG
    {0x03, Shape::SendByte, true, Format::NonNumeric},  // CLEAR_FAULTS
    {0x11, Shape::SendByte, true, Format::NonNumeric},  // STORE_DEFAULT_ALL
    {0x12, Shape::SendByte, true, Format::NonNumeric},  // RESTORE_DEFAULT_ALL
    {0x15, Shape::SendByte, true, Format::NonNumeric},  // STORE_USER_ALL
    {0x16, Shape::SendByte, true, Format::NonNumeric},  // RESTORE_USER_ALL
    {0x19, Shape::Byte, false, Format::NonNumeric},     // CAPABILITY
    {0x1A, Shape::ProcessCall, true, Format::NonNumeric},  // QUERY
    {0x1B, Shape::AlertMask, true, Format::NonNumeric},    // SMBALERT_MASK
    {0x20, Shape::Byte, false, Format::NonNumeric},     // VOUT_MODE
    {0x21, Shape::Word, true, Format::Linear},          // VOUT_COMMAND
    {0x22, Shape::Word, true, Format::Linear},          // VOUT_TRIM
    {0x24, Shape::Word, true, Format::Linear},          // VOUT_MAX
    {0x25, Shape::Word, true, Format::Linear},          // VOUT_MARGIN_HIGH
    {0x26, Shape::Word, true, Format::Linear},          // VOUT_MARGIN_LOW
    {0x27, Shape::Word, true, Format::Linear},          // VOUT_TRANSITION_RATE
    {0x40, Shape::Word, true, Format::Linear},          // VOUT_OV_FAULT_LIMIT
    {0x41, Shape::Byte, true, Format::NonNumeric},      // VOUT_OV_FAULT_RESPONSE
    {0x42, Shape::Word, true, Format::Linear},          // VOUT_OV_WARN_LIMIT
    {0x43, Shape::Word, true, Format::Linear},          // VOUT_UV_WARN_LIMIT
    {0x44, Shape::Word, true, Format::Linear},          // VOUT_UV_FAULT_LIMIT
    {0x45, Shape::Byte, true, Format::NonNumeric},      // VOUT_UV_FAULT_RESPONSE
    {0x46, Shape::Word, true, Format::Linear},          // IOUT_OC_FAULT_LIMIT
    {0x47, Shape::Byte, true, Format::NonNumeric},      // IOUT_OC_FAULT_RESPONSE
    {0x4A, Shape::Word, true, Format::Linear},          // IOUT_OC_WARN_LIMIT
    {0x4F, Shape::Word, true, Format::Linear},          // OT_FAULT_LIMIT
    {0x50, Shape::Byte, true, Format::NonNumeric},      // OT_FAULT_RESPONSE
    {0x51, Shape::Word, true, Format::Linear},          // OT_WARN_LIMIT
    {0x52, Shape::Word, true, Format::Linear},          // UT_WARN_LIMIT
    {0x53, Shape::Word, true, Format::Linear},          // UT_FAULT_LIMIT
    {0x54, Shape::Byte, true, Format::NonNumeric},      // UT_FAULT_RESPONSE
    {0x55, Shape::Word, true, Format::Linear},          // VIN_OV_FAULT_LIMIT
    {0x56, Shape::Byte, true, Format::NonNumeric},      // VIN_OV_FAULT_RESPONSE
    {0x57, Shape::Word, true, Format::Linear},          // VIN_OV_WARN_LIMIT
    {0x58, Shape::Word, true, Format::Linear},          // VIN_UV_WARN_LIMIT
    {0x59, Shape::Word, true, Format::Linear},          // VIN_UV_FAULT_LIMIT
    {0x5A, Shape::Byte, true, Format::NonNumeric},      // VIN_UV_FAULT_RESPONSE
    {0x5E, Shape::Word, true, Format::Linear},          // POWER_GOOD_ON
    {0x5F, Shape::Word, true, Format::Linear},          // POWER_GOOD_OFF
    {0x60, Shape::Word, true, Format::Linear},          // TON_DELAY
    {0x61, Shape::Word, true, Format::Linear},          // TON_RISE
    {0x64, Shape::Word, true, Format::Linear},          // TOFF_DELAY
    {0x78, Shape::Byte, false, Format::NonNumeric},     // STATUS_BYTE
    {0x79, Shape::Word, false, Format::NonNumeric},     // STATUS_WORD
    {0x7A, Shape::Byte, false, Format::NonNumeric},     // STATUS_VOUT
    {0x7B, Shape::Byte, false, Format::NonNumeric},     // STATUS_IOUT
    {0x7C, Shape::Byte, false, Format::NonNumeric},     // STATUS_INPUT
    {0x7D, Shape::Byte, false, Format::NonNumeric},     // STATUS_TEMPERATURE
    {0x7E, Shape::Byte, false, Format::NonNumeric},     // STATUS_CML
    {0x81, Shape::Byte, false, Format::NonNumeric},     // STATUS_FANS_1_2
    {0x88, Shape::Word, false, Format::Linear},         // READ_VIN
    {0x8A, Shape::Word, false, Format::Linear},         // READ_VCAP
    {0x8B, Shape::Word, false, Format::Linear},         // READ_VOUT
    {0x8C, Shape::Word, false, Format::Linear},         // READ_IOUT
    {0x8D, Shape::Word, false, Format::Linear},         // READ_TEMPERATURE_1
    {0x90, Shape::Word, false, Format::Linear},         // READ_FAN_SPEED_1
    {0x91, Shape::Word, false, Format::Linear},         // READ_FAN_SPEED_2
    {0x98, Shape::Byte, false, Format::NonNumeric},     // PMBUS_REVISION
    {0x99, Shape::Block, true, Format::NonNumeric},     // MFR_ID
    {0x9A, Shape::Block, true, Format::NonNumeric},     // MFR_MODEL
    {0x9B, Shape::Block, true, Format::NonNumeric},     // MFR_REVISION
    {0x9C, Shape::Block, true, Format::NonNumeric},     // MFR_LOCATION
    {0x9D, Shape::Block, true, Format::NonNumeric},     // MFR_DATE
    {0x9E, Shape::Block, true, Format::NonNumeric},     // MFR_SERIAL
    {0xD0, Shape::Word, true, Format::Linear},          // OVP setting
    {0xD1, Shape::Word, false, Format::Linear},         // read current share
    {0xD2, Shape::Word, false, Format::Linear},         // read front-panel Vout adjustment
    {0xD3, Shape::Word, true, Format::Linear},          // minimum fan speed
    {0xD4, Shape::Byte, true, Format::NonNumeric},      // miscellaneous configuration
    {0xD5, Shape::Block, false, Format::NonNumeric},    // software version
    {0xD6, Shape::Byte, false, Format::Unsigned8},      // model: nominal output volts
    {0xD7, Shape::Block, false, Format::NonNumeric},    // part number
};

const Command* FindCommand(std::uint8_t code) {
  for (const Command& command : Commands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

bool IsStatusCommand(std::uint8_t code) { return (code >= 0x78 && code <= 0x7E) || code == 0x81; }

// STATUS_CML bits.
constexpr std::uint8_t CmlInvalidCommand = 0x80;
constexpr std::uint8_t CmlInvalidData = 0x40;

// VOUT_MODE 0x16: linear, exponent -10, so output voltages are in 1/1024 V.
constexpr double VoutScale = 1024.0;

std::uint16_t VoutWord(double volts) {
  return static_cast<std::uint16_t>(std::clamp(std::lround(volts * VoutScale), 0L, 65535L));
}

std::uint16_t SignedVoutWord(double volts) {
  const long raw = std::clamp(std::lround(volts * VoutScale), -32768L, 32767L);
  return static_cast<std::uint16_t>(raw & 0xFFFF);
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

// Identification texts. The hostile set is what a broken or malicious device
// might send: escape and control sequences, C1 codes, broken UTF-8, a NUL.
struct Texts {
  std::string_view id, model, revision, location, date, serial, software, part;
};
constexpr Texts NormalTexts{"Quorvane", "QPS600-12 600W", "A03", "Tilburg NL", "240611", "QV24A01873",
                            "1.07", "QPS600-12-AC"};
using namespace std::string_view_literals;
constexpr Texts HostileTexts{"\x1b]0;pwned\x07"sv,
                             "\x1b[2J\x1b[HQPS600"sv,
                             "\x9b" "31m\xe2\x82"sv,
                             "\r\x1b[5;1H\x1b[41m"sv,
                             "\xc3(\x1bP\x07"sv,
                             "QV\0\x1b[2J"sv,
                             "\x9b" "2J\xf0\x9f"sv,
                             "\x1b[?1049h\x1b[H"sv};

std::map<std::uint8_t, std::vector<std::uint8_t>> FactorySettings(const Texts& texts) {
  std::map<std::uint8_t, std::vector<std::uint8_t>> s;
  auto byte = [&](std::uint8_t code, std::uint8_t value) { s[code] = {value}; };
  auto volts = [&](std::uint8_t code, double value) { s[code] = WordBytes(VoutWord(value)); };
  auto linear = [&](std::uint8_t code, double value) { s[code] = WordBytes(ToLinear11(value)); };

  byte(0x01, 0x80);  // on, no margin
  byte(0x02, 0x18);  // on and off by OPERATION only
  volts(0x21, 12.0);
  s[0x22] = WordBytes(SignedVoutWord(0.0));
  volts(0x24, 14.0);
  volts(0x25, 12.6);
  volts(0x26, 11.4);
  linear(0x27, 1.0);  // V/ms
  volts(0x40, 14.4);
  byte(0x41, 0x80);   // latch off
  volts(0x42, 13.2);
  volts(0x43, 10.8);
  volts(0x44, 10.2);
  byte(0x45, 0x00);   // report only
  linear(0x46, 60.0);
  byte(0x47, 0xC0);   // latch off
  linear(0x4A, 55.0);
  linear(0x4F, 100.0);
  byte(0x50, 0xC0);   // off while too hot
  linear(0x51, 85.0);
  linear(0x52, -20.0);
  linear(0x53, -40.0);
  byte(0x54, 0x00);
  linear(0x55, 300.0);
  byte(0x56, 0xC0);
  linear(0x57, 270.0);
  linear(0x58, 185.0);
  linear(0x59, 170.0);
  byte(0x5A, 0xC0);
  volts(0x5E, 11.2);
  volts(0x5F, 10.9);
  linear(0x60, 10.0);  // ms
  linear(0x61, 20.0);
  linear(0x64, 0.0);
  s[0x99] = TextBytes(texts.id);
  s[0x9A] = TextBytes(texts.model);
  s[0x9B] = TextBytes(texts.revision);
  s[0x9C] = TextBytes(texts.location);
  s[0x9D] = TextBytes(texts.date);
  s[0x9E] = TextBytes(texts.serial);
  volts(0xD0, 15.0);
  linear(0xD3, 3000.0);  // RPM
  byte(0xD4, 0x00);
  return s;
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

PowerSupply::PowerSupply(std::uint32_t seed, bool hostileTexts) : rng_(seed) {
  const Texts& texts = hostileTexts ? HostileTexts : NormalTexts;
  working_ = FactorySettings(texts);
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
    Latch(statusCml_, 0x7E, written_.empty() ? CmlInvalidCommand : CmlInvalidData);
    return false;
  }
  written_.push_back(byte);
  return true;
}

std::uint8_t PowerSupply::Read() {
  return responseIndex_ < response_.size() ? response_[responseIndex_++] : 0xFF;
}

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
  return Address;
}

bool PowerSupply::Accepts(std::size_t index, std::uint8_t byte) const {
  if (index == 0) return FindCommand(byte) != nullptr;
  const Command& command = *FindCommand(written_[0]);
  if (!command.writable) return false;
  const std::size_t data = index - 1;  // index of the data byte
  switch (command.shape) {
    case Shape::SendByte: return false;
    case Shape::Byte: return data < 1;
    case Shape::Word: return data < 2;
    case Shape::Block: return data == 0 ? byte <= MaxBlock : data <= written_[1];
    case Shape::ProcessCall: return data == 0 ? byte == 1 : data == 1;
    case Shape::AlertMask: return data < 2;
  }
  return false;
}

void PowerSupply::Commit() {
  const std::uint8_t code = written_[0];
  const Command& command = *FindCommand(code);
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
    case Shape::ProcessCall: break;
  }
  if (!complete) {
    Latch(statusCml_, 0x7E, CmlInvalidData);
    return;
  }
  if (command.shape == Shape::Block) {
    working_[code].assign(data.begin() + 1, data.end());
  } else {
    working_[code] = data;
  }

  if (code == 0x01 && !(data[0] & 0x80)) latchedOff_ = false;  // off clears a latched fault
  if ((code == 0x21 || code == 0x25 || code == 0x24) &&
      std::max(Volts(0x21), Volts(0x25)) > Volts(0x24)) {
    Latch(statusVout_, 0x7A, 0x08);  // VOUT_MAX warning: the output stays at VOUT_MAX
  }
  Evaluate();
}

void PowerSupply::Execute(std::uint8_t command) {
  switch (command) {
    case 0x03:  // CLEAR_FAULTS
      statusVout_ = statusIout_ = statusInput_ = statusTemperature_ = statusCml_ = statusFans_ = 0;
      alert_ = false;
      return;  // conditions still present latch again at the next evaluation
    case 0x11: defaultStore_ = working_; break;
    case 0x12: working_ = defaultStore_; break;
    case 0x15: userStore_ = working_; break;
    case 0x16: working_ = userStore_; break;
    default: break;
  }
  Evaluate();
}

std::vector<std::uint8_t> PowerSupply::Respond() const {
  if (written_.empty()) return {};
  const std::uint8_t code = written_[0];
  const Command& command = *FindCommand(code);
  const bool processCall = written_.size() == 3 && written_[1] == 1;
  switch (command.shape) {
    case Shape::ProcessCall: {
      if (!processCall) return {};
      const Command* asked = FindCommand(written_[2]);
      std::uint8_t answer = 0;  // not supported
      if (asked != nullptr) {
        const bool readable = asked->shape != Shape::SendByte;
        answer = static_cast<std::uint8_t>(0x80 | (asked->writable ? 0x40 : 0) | (readable ? 0x20 : 0) |
                                           (static_cast<int>(asked->format) << 2));
      }
      return {1, answer};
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
  const Command* command = FindCommand(code);
  if (command == nullptr) return {};
  if (const auto stored = working_.find(code); stored != working_.end()) {
    return command->shape == Shape::Block ? BlockBytes(stored->second) : stored->second;
  }
  const bool off = !OutputOn() && vout_ == 0;
  switch (code) {
    case 0x19: return {0x30};  // 400 kHz, SMBALERT, no PEC
    case 0x20: return {0x16};  // linear, exponent -10
    case 0x78: return {StatusByte()};
    case 0x79: return WordBytes(StatusWord());
    case 0x7A: return {statusVout_};
    case 0x7B: return {statusIout_};
    case 0x7C: return {statusInput_};
    case 0x7D: return {statusTemperature_};
    case 0x7E: return {statusCml_};
    case 0x81: return {statusFans_};
    case 0x88: return WordBytes(ToLinear11(vin_));
    case 0x8A: return WordBytes(ToLinear11(vcap_));
    case 0x8B: return WordBytes(VoutWord(vout_));
    case 0x8C: return WordBytes(ToLinear11(off ? 0.0 : iout_));
    case 0x8D: return WordBytes(ToLinear11(temperature_));
    case 0x90: return WordBytes(ToLinear11(FanSpeed(1)));
    case 0x91: return WordBytes(ToLinear11(FanSpeed(2)));
    case 0x98: return {0x22};  // PMBus 1.2 in both parts
    case 0xD1: return WordBytes(ToLinear11(off ? 0.0 : iout_));  // the only supply on the share bus
    case 0xD2: return WordBytes(SignedVoutWord(buttonAdjust_));
    case 0xD5: return BlockBytes(softwareVersion_);
    case 0xD6: return {12};
    case 0xD7: return BlockBytes(partNumber_);
    default: return {};  // send-byte and process-call commands hold nothing to read
  }
}

// ---- Settings ----

std::uint8_t PowerSupply::Byte(std::uint8_t command) const { return working_.at(command).at(0); }

std::uint16_t PowerSupply::Word(std::uint8_t command) const {
  const auto& bytes = working_.at(command);
  return static_cast<std::uint16_t>(bytes.at(0) | (bytes.at(1) << 8));
}

double PowerSupply::Volts(std::uint8_t command) const { return Word(command) / VoutScale; }

double PowerSupply::Linear(std::uint8_t command) const { return FromLinear11(Word(command)); }

bool PowerSupply::CommandedOn() const {
  const std::uint8_t config = Byte(0x02);
  if (!(config & 0x10)) return true;           // runs whenever input power is present
  if (!(config & 0x08)) return true;           // CONTROL pin only; it is held active
  return (Byte(0x01) & 0x80) != 0;
}

double PowerSupply::TargetVoltage() const {
  double volts = Volts(0x21);
  switch ((Byte(0x01) >> 4) & 0x03) {
    case 1: volts = Volts(0x26); break;  // margin low
    case 2: volts = Volts(0x25); break;  // margin high
    default: break;
  }
  const auto trim = static_cast<std::int16_t>(Word(0x22));
  volts += trim / VoutScale + buttonAdjust_;
  return std::clamp(volts, 0.0, Volts(0x24));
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
        phaseTimerMs_ = std::max(0.0, Linear(0x60));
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
        phaseTimerMs_ = std::max(0.0, Linear(0x64));
        if (forcedOff) vout_ = 0;
        break;
      }
      const double rise = Linear(0x61);
      vout_ = rise <= 0 ? target : std::min(target, vout_ + target / rise * ms);
      if (vout_ >= target) phase_ = Phase::Regulating;
      break;
    }
    case Phase::Regulating: {
      if (!wanted) {
        phase_ = forcedOff ? Phase::Off : Phase::TurnOffDelay;
        phaseTimerMs_ = std::max(0.0, Linear(0x64));
        if (forcedOff) vout_ = 0;
        break;
      }
      const double rate = Linear(0x27);
      if (rate <= 0) {
        vout_ = target;
      } else if (vout_ < target) {
        vout_ = std::min(target, vout_ + rate * ms);
      } else {
        vout_ = std::max(target, vout_ - rate * ms);
      }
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
  loadSiemens_ = std::clamp(loadSiemens_ + Noise(0.03), 1.5, 3.5);
  iout_ = heldCurrent_ ? *heldCurrent_ : std::max(0.0, vout_ * loadSiemens_ + Noise(0.05));
  vin_ = heldVin_ ? *heldVin_ : std::clamp(vin_ + Noise(0.4), 224.0, 236.0);
  vcap_ = std::clamp(390.0 - iout_ * 0.05 + Noise(1.5), 380.0, 395.0);
  if (!heldTemperature_) temperature_ += Noise(0.05);
}

double PowerSupply::Noise(double amplitude) {
  // rng_() is uniform over 32 bits on every platform, unlike the distributions.
  return (static_cast<double>(rng_()) / 4294967295.0 * 2.0 - 1.0) * amplitude;
}

double PowerSupply::FanSpeed(int fan) const {
  const int index = fan == 2 ? 1 : 0;
  if (fanStalled_[index]) return 0;
  return std::max(fans_[index], Linear(0xD3));
}

void PowerSupply::Evaluate() {
  std::uint8_t vout = 0, iout = 0, input = 0, temperature = 0, fans = 0;
  const bool regulating = phase_ == Phase::Regulating;
  if (vout_ > Volts(0x40) || vout_ > Volts(0xD0)) vout |= 0x80;
  if (vout_ > Volts(0x42)) vout |= 0x40;
  if (regulating && vout_ < Volts(0x43)) vout |= 0x20;
  if (regulating && vout_ < Volts(0x44)) vout |= 0x10;
  const double current = OutputOn() ? iout_ : 0.0;
  if (current > Linear(0x46)) iout |= 0x80;
  if (current > Linear(0x4A)) iout |= 0x20;
  if (vin_ > Linear(0x55)) input |= 0x80;
  if (vin_ > Linear(0x57)) input |= 0x40;
  if (vin_ < Linear(0x58)) input |= 0x20;
  if (vin_ < Linear(0x59)) input |= 0x18;  // UV fault, unit off for low input
  if (temperature_ > Linear(0x4F)) temperature |= 0x80;
  if (temperature_ > Linear(0x51)) temperature |= 0x40;
  if (temperature_ < Linear(0x52)) temperature |= 0x20;
  if (temperature_ < Linear(0x53)) temperature |= 0x10;
  if (fanStalled_[0]) fans |= 0x80;
  if (fanStalled_[1]) fans |= 0x40;

  Latch(statusVout_, 0x7A, vout);
  Latch(statusIout_, 0x7B, iout);
  Latch(statusInput_, 0x7C, input);
  Latch(statusTemperature_, 0x7D, temperature);
  Latch(statusFans_, 0x81, fans);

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
  respond(vout & 0x80, 0x41, true);
  if (vout_ > Volts(0xD0)) latchedOff_ = true;
  respond(vout & 0x10, 0x45, true);
  respond(iout & 0x80, 0x47, false);
  respond(temperature & 0x80, 0x50, true);
  respond(temperature & 0x10, 0x54, true);
  respond(input & 0x80, 0x56, true);
  faultDisabled_ = disable;
  inputLow_ = (input & 0x10) != 0;
  if (latchedOff_ || faultDisabled_ || inputLow_) {
    // A fault turns the output off at once, without the turn-off delay.
    phase_ = Phase::Off;
    vout_ = 0;
  }

  if (vout_ >= Volts(0x5E)) powerGood_ = true;
  else if (vout_ < Volts(0x5F)) powerGood_ = false;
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
  if (!OutputOn()) status |= 0x40;                 // OFF
  if (statusVout_ & 0x80) status |= 0x20;          // VOUT_OV_FAULT
  if (statusIout_ & 0x80) status |= 0x10;          // IOUT_OC_FAULT
  if (statusInput_ & 0x10) status |= 0x08;         // VIN_UV_FAULT
  if (statusTemperature_) status |= 0x04;          // TEMPERATURE
  if (statusCml_) status |= 0x02;                  // CML
  if ((statusVout_ & 0x7F) || (statusIout_ & 0x7F) || (statusInput_ & 0xEF) || statusFans_) {
    status |= 0x01;                                // NONE_OF_THE_ABOVE
  }
  return status;
}

std::uint16_t PowerSupply::StatusWord() const {
  std::uint16_t high = 0;
  if (statusVout_) high |= 0x80;    // VOUT
  if (statusIout_) high |= 0x40;    // IOUT/POUT
  if (statusInput_) high |= 0x20;   // INPUT
  if (!powerGood_) high |= 0x08;    // POWER_GOOD#
  if (statusFans_) high |= 0x04;    // FANS
  return static_cast<std::uint16_t>((high << 8) | StatusByte());
}

// ---- Surroundings ----

void PowerSupply::HoldTemperature(std::optional<double> celsius) {
  heldTemperature_ = celsius;
  if (celsius) temperature_ = *celsius;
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
