// The VOUT-class registers (READ_VOUT, VOUT_COMMAND, VOUT_MAX, the margins,
// the VOUT limits, POWER_GOOD_ON/OFF...) hold volts in the data format their
// device declares in VOUT_MODE (0x20): bits 7-5 the mode, bits 4-0 its
// parameter. Both directions are here side by side: a raw word to volts, and
// volts to the raw word, so that what is written reads back as typed.
//
// Anything from the device is untrusted: a word a mode has no value for (a
// reserved mode, a VID code of no voltage, an IEEE infinity or NaN) decodes
// to nothing, never to a made-up number.
#pragma once

#include <cstdint>
#include <optional>

enum class VoutModeKind : std::uint8_t { Linear, Vid, Direct, Ieee, Reserved };

// The VR code tables a VID-mode device may name in bits 4-0 of VOUT_MODE.
// The numbering is this program's: 1 VR11, 2 VR12, 3 VR13, 4 IMVP9,
// 5 AMD 6.25 mV; any other names a table we do not know, whose words do not
// decode.
enum class VidTable : std::uint8_t { Unknown = 0, Vr11 = 1, Vr12 = 2, Vr13 = 3, Imvp9 = 4, Amd625mV = 5 };

// Direct mode: a value X is held as the word Y = (m * X + b) * 10^R, and a
// word Y (two's complement) is the value X = (Y * 10^-R - b) / m.
struct DirectCoefficients {
  std::int32_t m = 1;
  std::int32_t b = 0;
  std::int32_t r = 0;
  bool operator==(const DirectCoefficients&) const = default;
};

// The mode byte the built-in simulated supply declares, and the one in force
// for a device that does not answer VOUT_MODE: linear, exponent -10.
inline constexpr std::uint8_t DefaultVoutModeByte = 0x16;

struct VoutMode {
  VoutModeKind kind = VoutModeKind::Linear;
  int exponent = -10;  // Linear: -16..15, the word times 2^exponent
  VidTable vid = VidTable::Unknown;
  // Direct: the device's description's coefficients for output voltages; a
  // device whose description gives none is taken as m = 1, b = 0, R = 0: the
  // word is the volts.
  DirectCoefficients direct;
  std::uint8_t byte = DefaultVoutModeByte;  // the VOUT_MODE byte this was parsed from

  bool operator==(const VoutMode&) const = default;
};

VoutMode ParseVoutMode(std::uint8_t byte);

// The volts of a VOUT-class word. `signedValue`: the register's word is two's
// complement (KIND_VOUT_SIGNED) in linear mode; VOUT registers are otherwise
// unsigned there. Direct words are two's complement, IEEE halves carry their
// own sign. Nothing for a word the mode has no value for.
std::optional<double> DecodeVout(const VoutMode& mode, std::uint16_t word, bool signedValue);

// The word (in 0..0xFFFF, or for a signed linear register the signed value in
// -32768..32767) that holds `volts` in the mode; nothing when the mode cannot
// hold it: out of range, negative for an unsigned register, NaN or infinite,
// a VID voltage more than half a step outside the table, a reserved mode.
// Linear truncates toward zero (the word never exceeds the volts typed); VID,
// direct and IEEE half round to the nearest word (ties to even).
std::optional<std::int32_t> EncodeVout(const VoutMode& mode, double volts, bool signedValue);

// Direct words on their own: nothing for m = 0; encoding rounds to the
// nearest word and refuses what does not fit 16 bits signed.
std::optional<double> DecodeDirect(const DirectCoefficients& coefficients, std::uint16_t word);
std::optional<std::int32_t> EncodeDirect(const DirectCoefficients& coefficients, double x);

// IEEE 754 half precision, on its own: subnormals decoded, infinities and NaN
// no value; encoding rounds to nearest (ties to even) and refuses what
// overflows the format.
std::optional<double> DecodeHalf(std::uint16_t half);
std::optional<std::uint16_t> EncodeHalf(double x);

// A VID code's volts in a table; nothing for codes of no voltage (off) or out
// of the table.
std::optional<double> VidVolts(VidTable table, std::uint16_t code);
