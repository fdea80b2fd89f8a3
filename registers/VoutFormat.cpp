/*
 * Converts between the raw words of VOUT registers and volts, in whichever format the VOUT_MODE
 * byte selects. ParseVoutMode splits that byte into a kind and a parameter, and DecodeVout and
 * EncodeVout switch on the kind and hand the work to one pair of helpers per format. A value that
 * has no counterpart comes back as an empty optional. The functions share only the constant VID
 * table, but ParseVoutMode leaves `direct` at its defaults, so coefficients have to be filled in
 * after parsing.
 */
#include "registers/VoutFormat.h"

#include <array>
#include <cmath>

namespace {

constexpr std::uint8_t ModeShift = 5;
constexpr std::uint8_t ParameterMask = 0x1F;

// A VR code table: `first` is the code of `firstVolts`, and each code after
// it is `step` volts lower (`descending`) or higher, up to `last`.
struct VidRange {
  VidTable table;
  std::uint16_t first;
  std::uint16_t last;
  double firstVolts;
  double step;
  bool descending;
};
// clang-format off
constexpr std::array<VidRange, 5> VidRanges{{
    {VidTable::Vr11, 0x02, 0xB2, 1.600, 0.00625, true},     // 0x00, 0x01 and above 0xB2: off
    {VidTable::Vr12, 0x01, 0xFF, 0.250, 0.005, false},      // 0x00: off
    {VidTable::Vr13, 0x01, 0xFF, 0.500, 0.010, false},      // 0x00: off
    {VidTable::Imvp9, 0x01, 0xFF, 0.200, 0.010, false},     // 0x00: off; a 10 mV DAC
    {VidTable::Amd625mV, 0x00, 0xD8, 1.550, 0.00625, true}, // down to 0.200 V
}};
// clang-format on

const VidRange* RangeOf(VidTable table) {
  // VidTable::Unknown has no row, so it ends in nullptr like any unlisted number; ParseVoutMode
  // uses this to recognise the tables it can decode.
  for (const VidRange& range : VidRanges) {
    if (range.table == table) return &range;
  }
  return nullptr;
}

double PowerOfTen(std::int32_t power) { return std::pow(10.0, static_cast<double>(power)); }

std::optional<std::int32_t> EncodeLinear(int exponent, double volts, bool signedValue) {
  const double x = std::ldexp(volts, -exponent);  // exact: a power of two
  const double low = signedValue ? -32768.0 : 0.0;
  const double high = signedValue ? 32768.0 : 65536.0;
  // The upper bound is exclusive and tested before truncation, so 65535.9 still fits as 65535.
  // With exponent -10, 3.3 V becomes 3379.2 and is stored as 3379.
  if (!(x >= low && x < high) || (!signedValue && !(volts >= 0.0))) return std::nullopt;  // NaN included
  return static_cast<std::int32_t>(std::trunc(x));
}

std::optional<std::int32_t> EncodeVid(VidTable table, double volts) {
  const VidRange* range = RangeOf(table);
  if (range == nullptr || !std::isfinite(volts)) return std::nullopt;
  // Steps count away from the first code in the table's own direction: 1.2 V in VR11 is (1.6 -
  // 1.2) / 0.00625 = 64 steps, hence code 0x42.
  const double steps = (range->descending ? range->firstVolts - volts : volts - range->firstVolts) / range->step;
  const double count = static_cast<double>(range->last - range->first);
  // Up to half a step outside the table lands on the end code: VR12 takes 0.248 V (-0.4 steps) as
  // code 1 but refuses 0.247 V (-0.6 steps).
  if (!(steps >= -0.5 && steps <= count + 0.5)) return std::nullopt;
  const double nearest = std::fmin(std::fmax(std::nearbyint(steps), 0.0), count);
  return range->first + static_cast<std::int32_t>(nearest);
}

}  // namespace

VoutMode ParseVoutMode(std::uint8_t byte) {
  VoutMode mode;
  mode.byte = byte;
  const int parameter = byte & ParameterMask;
  switch (byte >> ModeShift) {
    case 0:
      mode.kind = VoutModeKind::Linear;
      // The default byte 0x16 has parameter 22 with bit 4 set, giving 22 - 32 = -10.
      mode.exponent = (parameter & 0x10) != 0 ? parameter - 32 : parameter;  // five-bit two's complement
      break;
    case 1:
      mode.kind = VoutModeKind::Vid;
      // The cast is defined for any parameter because the enum has a fixed underlying type; the
      // lookup then decides whether the number is a known table.
      mode.vid =
          RangeOf(static_cast<VidTable>(parameter)) != nullptr ? static_cast<VidTable>(parameter) : VidTable::Unknown;
      break;
    case 2: mode.kind = VoutModeKind::Direct; break;
    case 3: mode.kind = VoutModeKind::Ieee; break;
    default: mode.kind = VoutModeKind::Reserved; break;
  }
  // VoutMode starts with exponent -10, which the other kinds would otherwise carry along and
  // compare by.
  if (mode.kind != VoutModeKind::Linear) mode.exponent = 0;
  return mode;
}

std::optional<double> VidVolts(VidTable table, std::uint16_t code) {
  const VidRange* range = RangeOf(table);
  if (range == nullptr || code < range->first || code > range->last) return std::nullopt;
  const double offset = static_cast<double>(code - range->first) * range->step;
  return range->descending ? range->firstVolts - offset : range->firstVolts + offset;
}

std::optional<double> DecodeDirect(const DirectCoefficients& c, std::uint16_t word) {
  if (c.m == 0) return std::nullopt;
  // Undoes EncodeDirect in reverse order. With m = 10, b = 5, R = 1, the value 3 is stored as (30
  // + 5) * 10 = 350, and 350 * 0.1 - 5 = 30, divided by 10, is 3 again.
  const double x = (static_cast<double>(static_cast<std::int16_t>(word)) * PowerOfTen(-c.r) - c.b) / c.m;
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<std::int32_t> EncodeDirect(const DirectCoefficients& c, double x) {
  if (c.m == 0 || !std::isfinite(x)) return std::nullopt;
  const double word = std::nearbyint((static_cast<double>(c.m) * x + c.b) * PowerOfTen(c.r));
  // Checked after rounding, so 32767.4 fits as 32767. The negated form also refuses a NaN product.
  if (!(word >= -32768.0 && word <= 32767.0)) return std::nullopt;
  return static_cast<std::int32_t>(word);
}

std::optional<double> DecodeHalf(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int fraction = half & 0x3FF;
  if (exponent == 0x1F) return std::nullopt;  // infinity or NaN: no value
  // A zero exponent field means no implicit leading bit. Otherwise 0x400 restores it: 0x4200 has
  // exponent 16 and fraction 512, so 1536 * 2^-9 = 3.
  const double magnitude = exponent == 0 ? std::ldexp(static_cast<double>(fraction), -24)
                                         : std::ldexp(static_cast<double>(fraction + 0x400), exponent - 25);
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

std::optional<std::uint16_t> EncodeHalf(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const std::uint16_t sign = std::signbit(x) ? 0x8000 : 0;
  const double a = std::fabs(x);
  // Zero has to leave here: frexp reports exponent 0 for it, and the normal path would then
  // subtract 0x400 from an empty significand.
  if (a == 0.0) return sign;
  int e = 0;
  std::frexp(a, &e);  // a = f * 2^e, 0.5 <= f < 1
  int exponent = e - 1;
  if (exponent < -14) {
    // Subnormal: units of 2^-24; rounding up to 0x400 gives the least normal, which is its bits.
    const double units = std::nearbyint(std::ldexp(a, 24));
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(units));
  }
  // Scales to an 11-bit integer: 3.3 has exponent 1, so 3.3 * 2^9 = 1689.6 rounds to 1690 and the
  // word is 0x429A.
  double significand = std::nearbyint(std::ldexp(a, 10 - exponent));  // 1024..2048
  // Rounding can carry into the next power of two. This must precede the range check: 65520 gives
  // 2047.5, rounds to 2048, moves to exponent 16 and is refused.
  if (significand >= 2048.0) {
    significand = 1024.0;
    ++exponent;
  }
  if (exponent > 15) return std::nullopt;  // beyond 65504
  return static_cast<std::uint16_t>(sign | ((exponent + 15) << 10) | (static_cast<int>(significand) - 0x400));
}

std::optional<double> DecodeVout(const VoutMode& mode, std::uint16_t word, bool signedValue) {
  switch (mode.kind) {
    case VoutModeKind::Linear: {
      // Only linear mode consults `signedValue`: at exponent -10 the word 0xFC00 is -1 V signed
      // and 63 V unsigned.
      const double x = signedValue ? static_cast<double>(static_cast<std::int16_t>(word)) : static_cast<double>(word);
      return std::ldexp(x, mode.exponent);
    }
    case VoutModeKind::Vid: return VidVolts(mode.vid, word);
    case VoutModeKind::Direct: return DecodeDirect(mode.direct, word);
    case VoutModeKind::Ieee: return DecodeHalf(word);
    case VoutModeKind::Reserved: break;
  }
  return std::nullopt;
}

std::optional<std::int32_t> EncodeVout(const VoutMode& mode, double volts, bool signedValue) {
  // Applies to every mode, so a negative voltage for an unsigned register is refused even where
  // direct or half precision could hold it.
  if (!std::isfinite(volts) || (!signedValue && volts < 0.0)) return std::nullopt;
  switch (mode.kind) {
    case VoutModeKind::Linear: return EncodeLinear(mode.exponent, volts, signedValue);
    case VoutModeKind::Vid: return EncodeVid(mode.vid, volts);
    case VoutModeKind::Direct: return EncodeDirect(mode.direct, volts);
    case VoutModeKind::Ieee: {
      const std::optional<std::uint16_t> half = EncodeHalf(volts);
      if (!half) return std::nullopt;
      return *half;
    }
    case VoutModeKind::Reserved: break;
  }
  return std::nullopt;
}
