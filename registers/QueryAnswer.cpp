/*
 * Converts between the raw answer bytes of QUERY and COEFFICIENTS and their decoded structs, one
 * function for each direction; no bus access happens here.
 */
#include "registers/QueryAnswer.h"

namespace {

constexpr std::uint8_t SupportedBit = 0x80;
constexpr std::uint8_t WritableBit = 0x40;
constexpr std::uint8_t ReadableBit = 0x20;
constexpr int FormatShift = 2;
constexpr std::uint8_t FormatMask = 0x07;

}  // namespace

QueryAnswer QueryAnswer::Of(std::uint8_t byte) {
  QueryAnswer answer;
  answer.supported = (byte & SupportedBit) != 0;
  answer.writable = (byte & WritableBit) != 0;
  answer.readable = (byte & ReadableBit) != 0;
  // Three bits cover exactly the eight enumerators, so the cast always gives a named format. For
  // 0xEC, the shift gives 0x3B and the mask leaves 3, Direct.
  answer.format = static_cast<Format>((byte >> FormatShift) & FormatMask);
  return answer;
}

// Bits 1:0 are written as zero, so Of followed by Byte does not restore them.
std::uint8_t QueryAnswer::Byte() const {
  return static_cast<std::uint8_t>((supported ? SupportedBit : 0) | (writable ? WritableBit : 0) |
                                   (readable ? ReadableBit : 0) | static_cast<int>(format) << FormatShift);
}

std::optional<DirectCoefficients> CoefficientsOf(std::span<const std::uint8_t, CoefficientBytes> bytes) {
  const auto word = [&](std::size_t at) {
    // Bytes FE FF join to 0xFFFE, which the signed cast turns into -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8));
  };
  DirectCoefficients coefficients{word(0), word(2), static_cast<std::int8_t>(bytes[4])};
  // Decoding divides by m.
  if (coefficients.m == 0) return std::nullopt;
  return coefficients;
}

std::array<std::uint8_t, CoefficientBytes> BytesOfCoefficients(const DirectCoefficients& coefficients) {
  // Going unsigned first keeps the two's complement pattern for the byte split.
  const auto m = static_cast<std::uint16_t>(coefficients.m);
  const auto b = static_cast<std::uint16_t>(coefficients.b);
  return {static_cast<std::uint8_t>(m & 0xFF), static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(b & 0xFF),
          static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(coefficients.r)};
}
