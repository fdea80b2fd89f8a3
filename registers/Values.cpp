#include "registers/Values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// 2^25: the smallest magnitude whose exponent no longer fits LINEAR11's N.
constexpr float Linear11Limit = 33554432.0f;
constexpr std::uint16_t Linear11LargestPositive = 0x7BFF;  // 1023 * 2^15
constexpr std::uint16_t Linear11LargestNegative = 0x7C01;  // -1023 * 2^15
// The fixed-point scale of eighths.
constexpr float EighthsScale = 8.0f;

RegisterKind FormatOf(RegisterKind kind) { return FormatBits(kind); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The digit's value in `base` (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The integer conversions of "%d" and "%X", with overflow as no number;
// `end` is where the number ends.
bool ScanInteger(const char* text, int base, std::int32_t& value, const char*& end) {
  if (text == nullptr) return false;
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The prefix counts only with a digit after it; otherwise "0x" is the 0.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
    p += 2;
  }
  if (DigitValue(*p, base) < 0) return false;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; DigitValue(*p, base) >= 0; ++p) {
    magnitude = magnitude * base + DigitValue(*p, base);
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  end = p;
  return true;
}

// The conversion of "%f" into single precision; NaN and the infinities are no number.
bool ScanFloatAt(const char* text, float& value, const char*& end) {
  if (text == nullptr) return false;
  char* stop = nullptr;
  const float x = std::strtof(text, &stop);  // the C locale: the program never sets another
  if (stop == text || !std::isfinite(x)) return false;
  value = x;
  end = stop;
  return true;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A unit the operator may type after a number: the register's own unit, or a
// multiple of it, scaled to it (the value times 10^power). Units compare
// without regard to case, but a prefix ('m', 'k') must be as written: "MV" is
// no millivolt.
struct TypedUnit {
  std::string_view registerUnit;
  std::string_view typed;
  int power;
  bool prefixed;
};
// clang-format off
constexpr std::array<TypedUnit, 6> TypedUnits{{
    {"V", "mV", -3, true},  {"A", "mA", -3, true},    {"W", "kW", 3, true},
    {"ms", "s", 3, false},  {"RPM", "kRPM", 3, true}, {"V/ms", "mV/ms", -3, true},
}};
// clang-format on

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The power of ten that the unit typed after a number stands for, for a
// register in `units`: 0 for none or the register's own unit; nullopt for any
// other text. After a hexadecimal number only blanks may follow; after a
// decimal or floating-point one blanks, a unit and blanks ("3.3V", "12 rpm",
// "1 V/ms"). Anything else (a digit, '.', ',', a sign, an unknown unit) means
// the text is not the value typed, and a different value from the one typed
// must not reach the device.
std::optional<int> TailPower(const char* tail, bool hexadecimal, std::string_view units) {
  const char* p = tail;
  while (*p == ' ') ++p;
  const char* word = p;
  while (IsLetter(*p) || *p == '/' || *p == '%') ++p;
  const std::string_view typed(word, static_cast<std::size_t>(p - word));
  while (*p == ' ') ++p;
  if (*p != '\0') return std::nullopt;
  if (typed.empty()) return 0;
  if (hexadecimal) return std::nullopt;
  return UnitPower(units, typed);
}

// `value` scaled by 10^power: nullopt when the result is no value of its kind
// (an integer that a division would cut, an overflow).
std::optional<std::int32_t> ScaledInteger(std::int32_t value, int power) {
  std::int64_t scaled = value;
  for (int i = 0; i < power; ++i) {
    scaled *= 10;
    if (scaled > INT32_MAX || scaled < INT32_MIN) return std::nullopt;
  }
  for (int i = 0; i > power; --i) {
    if (scaled % 10 != 0) return std::nullopt;
    scaled /= 10;
  }
  return static_cast<std::int32_t>(scaled);
}

// The number of `text` in double precision scaled by 10^power, as single: a
// multiple is scaled exactly as far as the number is (12500 mV is 12.5 V).
std::optional<float> ScaledReal(const char* text, int power) {
  double factor = 1;  // exact: a power of ten of a few digits
  for (int i = 0; i < std::abs(power); ++i) factor *= 10;
  const double number = std::strtod(text, nullptr);
  const double x = power > 0 ? number * factor : number / factor;
  if (!std::isfinite(x) || std::fabs(x) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(x);
}

bool IsFloatFormat(RegisterKind format) {
  return format == KIND_VOUT_UNSIGNED || format == KIND_VOUT_SIGNED || format == KIND_EIGHTHS ||
         format == KIND_LINEAR11;
}

bool IsDecimalFormat(RegisterKind format) {
  return format == KIND_WORD_DECIMAL || format == KIND_SIGNED_WORD_DECIMAL || format == KIND_BYTE_DECIMAL;
}

bool IsWord(RegisterKind format) {
  return format == KIND_VOUT_UNSIGNED || format == KIND_VOUT_SIGNED || format == KIND_WORD_DECIMAL ||
         format == KIND_SIGNED_WORD_DECIMAL || format == KIND_EIGHTHS || format == KIND_LINEAR11 ||
         format == KIND_WORD_HEX;
}

bool IsVout(RegisterKind format) { return format == KIND_VOUT_UNSIGNED || format == KIND_VOUT_SIGNED; }

// The word of a VOUT format's value in the device's mode, or nothing.
std::optional<std::int32_t> VoutWord(RegisterKind format, const OperatorValue& value, const VoutMode& mode) {
  return EncodeVout(mode, static_cast<double>(value.real), format == KIND_VOUT_SIGNED);
}

// The accepted input of each format; the bounds are exact, < and <= as they stand.
bool InRange(RegisterKind format, const OperatorValue& value, const VoutMode& mode, const SensorFormat& sensor) {
  const float x = value.real;
  const std::int32_t v = value.integer;
  switch (format) {
    case KIND_VOUT_UNSIGNED:
    case KIND_VOUT_SIGNED: return VoutWord(format, value, mode).has_value();
    case KIND_EIGHTHS: return x > -1000.0f && x < 4096.0f;
    case KIND_LINEAR11:
      if (sensor.kind != SensorFormat::Kind::Linear) return EncodeSensorWord(sensor, x).has_value();
      return std::fabs(x) < Linear11Limit;  // false for NaN
    case KIND_WORD_DECIMAL: return v >= 0 && v <= 65535;
    case KIND_SIGNED_WORD_DECIMAL: return v >= -32768 && v <= 32767;
    case KIND_BYTE_DECIMAL: return v >= 0 && v <= 255;
    case KIND_PROCESS_CALL: return v >= 0 && v <= 255;
    case KIND_BYTE_HEX: return v >= 0 && v <= 255;
    case KIND_WORD_HEX: return v >= 0 && v <= 65535;
    case KIND_DEVICE_ADDRESS: return v >= 0 && v <= 255 && v % 2 == 0;
    default: return false;
  }
}

}  // namespace

std::optional<int> UnitPower(std::string_view registerUnits, std::string_view typed) {
  if (!registerUnits.empty() && SameLetters(typed, registerUnits)) return 0;
  for (const TypedUnit& unit : TypedUnits) {
    if (!SameLetters(unit.registerUnit, registerUnits) || !SameLetters(typed, unit.typed)) continue;
    if (unit.prefixed && typed.front() != unit.typed.front()) continue;
    return unit.power;
  }
  return std::nullopt;
}

bool IsWordFormat(RegisterKind format) { return IsWord(FormatOf(format)); }

bool IsHexFormat(RegisterKind format) {
  const RegisterKind f = FormatOf(format);
  return f == KIND_PROCESS_CALL || f == KIND_BYTE_HEX || f == KIND_WORD_HEX || f == KIND_ALERT_RESPONSE ||
         f == KIND_DEVICE_ADDRESS;
}

std::uint32_t ValueOfReply(RegisterKind format, std::uint32_t replyValue) {
  if (!IsWordFormat(format)) return replyValue & 0xFF;
  return ((replyValue << 8) | (replyValue >> 8)) & 0xFFFF;
}

RegisterNumber DecodeRegisterValue(RegisterKind format, std::uint32_t value, const VoutMode& voutMode,
                                   const SensorFormat& sensor) {
  using Form = RegisterNumber::Form;
  const RegisterKind f = FormatOf(format);
  const std::uint32_t byte = value & 0xFF;
  const std::uint32_t word = value & 0xFFFF;
  const auto signedWord = static_cast<std::int16_t>(word);
  if (IsVout(f)) {
    // Linear words are exact in single precision (16 bits times a power of two).
    const std::optional<double> volts = DecodeVout(voutMode, static_cast<std::uint16_t>(word), f == KIND_VOUT_SIGNED);
    if (!volts || !std::isfinite(static_cast<float>(*volts))) return {Form::Unknown};
    return {Form::Real, static_cast<float>(*volts)};
  }
  // The scales are powers of two: the quotients are exact in single precision.
  switch (f) {
    case KIND_EIGHTHS: return {Form::Real, static_cast<float>(signedWord) / EighthsScale};
    case KIND_LINEAR11: {
      if (sensor.kind == SensorFormat::Kind::Linear) {
        return {Form::Real, DecodeLinear11(static_cast<std::uint16_t>(word))};
      }
      const std::optional<double> x = DecodeSensorWord(sensor, static_cast<std::uint16_t>(word));
      if (!x || !std::isfinite(static_cast<float>(*x))) return {Form::Unknown};
      return {Form::Real, static_cast<float>(*x)};
    }
    case KIND_WORD_DECIMAL: return {Form::Integer, 0, static_cast<std::int32_t>(word)};
    case KIND_SIGNED_WORD_DECIMAL: return {Form::Integer, 0, signedWord};
    case KIND_BYTE_DECIMAL: return {Form::Integer, 0, static_cast<std::int32_t>(byte)};
    case KIND_WORD_HEX: return {Form::Hex, 0, static_cast<std::int32_t>(word), 4};
    default: break;
  }
  if (IsHexFormat(f)) return {Form::Hex, 0, static_cast<std::int32_t>(byte), 2};
  return {};
}

bool ScanHexInteger(const char* text, std::int32_t& value) {
  const char* end = nullptr;
  return ScanInteger(text, 16, value, end);
}

bool ScanDecimalInteger(const char* text, std::int32_t& value) {
  const char* end = nullptr;
  return ScanInteger(text, 10, value, end);
}

bool ScanFloat(const char* text, float& value) {
  const char* end = nullptr;
  return ScanFloatAt(text, value, end);
}

OperatorValue ParseOperatorValue(RegisterKind format, const char* text, std::string_view units,
                                 const VoutMode& voutMode, const SensorFormat& sensor) {
  const RegisterKind f = FormatOf(format);
  OperatorValue value;
  const char* end = nullptr;
  bool converted = false;
  if (IsFloatFormat(f)) {
    converted = ScanFloatAt(text, value.real, end);
  } else if (IsDecimalFormat(f)) {
    converted = ScanInteger(text, 10, value.integer, end);
  } else if (IsHexFormat(f)) {
    converted = ScanInteger(text, 16, value.integer, end);
  }
  if (!converted) return {};
  const std::optional<int> power = TailPower(end, IsHexFormat(f), units);
  if (!power) return {};
  if (*power != 0 && IsFloatFormat(f)) {
    const std::optional<float> scaled = ScaledReal(text, *power);
    if (!scaled) return {};
    value.real = *scaled;
  } else if (*power != 0) {
    const std::optional<std::int32_t> scaled = ScaledInteger(value.integer, *power);
    if (!scaled) return {};
    value.integer = *scaled;
  }
  if (!InRange(f, value, voutMode, sensor)) return {};
  value.valid = true;
  return value;
}

EncodedValue EncodeRegisterValue(RegisterKind format, const OperatorValue& value, const VoutMode& voutMode,
                                 const SensorFormat& sensor) {
  const RegisterKind f = FormatOf(format);
  EncodedValue encoded;
  if (!value.valid || !InRange(f, value, voutMode, sensor)) return encoded;
  switch (f) {
    case KIND_VOUT_UNSIGNED:
    case KIND_VOUT_SIGNED: encoded.raw = *VoutWord(f, value, voutMode); break;
    // The scale is a power of two: the product is exact, the cast truncates.
    case KIND_EIGHTHS: encoded.raw = static_cast<std::int32_t>(value.real * EighthsScale); break;
    case KIND_LINEAR11:
      encoded.raw = sensor.kind == SensorFormat::Kind::Linear
                        ? EncodeLinear11(value.real)
                        : *EncodeSensorWord(sensor, static_cast<double>(value.real));
      break;
    default: encoded.raw = value.integer; break;
  }
  encoded.count = IsWord(f) ? 2 : 1;
  // Two's complement bytes; >> of a negative int is arithmetic.
  encoded.bytes[0] = static_cast<std::uint8_t>(encoded.raw & 0xFF);
  encoded.bytes[1] = encoded.count == 2 ? static_cast<std::uint8_t>((encoded.raw >> 8) & 0xFF) : 0;
  return encoded;
}

std::uint16_t EncodeLinear11(float x) {
  if (std::isnan(x)) x = 0.0f;
  if (std::fabs(x) >= Linear11Limit) {
    return x < 0.0f ? Linear11LargestNegative : Linear11LargestPositive;
  }
  int e = 0;
  const double m = std::frexp(static_cast<double>(x), &e);  // 0.5 <= |m| < 1, or 0
  int n = e - 10;
  int y = static_cast<int>(std::trunc(m * 1024.0));  // 512 <= |y| <= 1023, or 0
  if (n < -16) {
    // Hold the exponent at its least and floor the mantissa; |y| < 2^10, so
    // from ten places on only the sign is left (and a shift must stay below 32).
    const int k = -16 - n;
    y = k < 16 ? y >> k : (y < 0 ? -1 : 0);
    n = -16;
  }
  return static_cast<std::uint16_t>(((n & 0x1F) << 11) | (y & 0x7FF));
}

float DecodeLinear11(std::uint16_t word) {
  int n = (word >> 11) & 0x1F;
  if ((n & 0x10) != 0) n -= 32;
  int y = word & 0x7FF;
  if ((y & 0x400) != 0) y -= 2048;
  // Powers of two up to 2^16: the division and product are exact.
  if (n < 0) return static_cast<float>(y) / static_cast<float>(1 << -n);
  return static_cast<float>(y) * static_cast<float>(1 << n);
}
