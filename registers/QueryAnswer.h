// What a device says of itself through QUERY (0x1A) and COEFFICIENTS (0x30),
// both block write-block read process calls: QUERY's one byte of a command,
// and the five bytes of a command's direct coefficients.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "registers/VoutFormat.h"

struct QueryAnswer {
  // Bits 4:2 of the byte.
  enum class Format : std::uint8_t {
    Linear11 = 0,
    Signed16 = 1,
    Reserved = 2,
    Direct = 3,
    Unsigned8 = 4,
    Vid = 5,
    Manufacturer = 6,
    NotNumeric = 7,
  };
  bool supported = false;  // bit 7
  bool writable = false;   // bit 6
  bool readable = false;   // bit 5
  Format format = Format::NotNumeric;

  static QueryAnswer Of(std::uint8_t byte);
  std::uint8_t Byte() const;
  // Whether the tool can read the command at all: supported and readable.
  bool Readable() const { return supported && readable; }
  bool operator==(const QueryAnswer&) const = default;
};

// COEFFICIENTS' byte after the command code: the coefficients used to read
// the command's value, or to write it.
enum class CoefficientsFor : std::uint8_t { Writing = 0, Reading = 1 };

// The bytes of COEFFICIENTS' answer: m and b, 16-bit two's complement low
// byte first, then R, 8-bit two's complement.
inline constexpr std::size_t CoefficientBytes = 5;
// The coefficients of an answer; none for m = 0, which decodes nothing.
std::optional<DirectCoefficients> CoefficientsOf(std::span<const std::uint8_t, CoefficientBytes> bytes);
// The answer's bytes of `coefficients` (each in range: m and b 16-bit, R 8-bit).
std::array<std::uint8_t, CoefficientBytes> BytesOfCoefficients(const DirectCoefficients& coefficients);
