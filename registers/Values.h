// PMBus value encodings: raw register bytes and words to field texts, and
// operator text to the bytes to write.
//
// `format` is the read-only kind of a numeric format (KIND_VOUT_UNSIGNED ...
// KIND_DEVICE_ADDRESS, without KIND_WRITABLE or a low byte).
#pragma once

#include <cstdint>
#include <string>

#include "registers/RegisterTable.h"

// The field text of a raw value: a byte, or for word formats the reply's four
// digits read as one number (low byte first on the wire; swapped here).
std::string FormatRegisterValue(RegisterKind format, std::uint32_t replyValue);

struct OperatorValue {
  bool valid = false;
  std::int32_t integer = 0;  // formats converted with "%X" or "%d"
  float real = 0;            // formats converted with "%f"
};

// Converts the edit line's text with the format's input conversion and applies
// its range check; invalid when no number or out of range.
OperatorValue ParseOperatorValue(RegisterKind format, const char* text);

struct EncodedValue {
  std::int32_t raw = 0;       // the value written (may be negative)
  int count = 0;              // 1 for byte formats, 2 for word formats
  std::uint8_t bytes[2] = {};  // wire order: low byte, then high byte
};

// The raw value and its bytes for a value that ParseOperatorValue accepted.
EncodedValue EncodeRegisterValue(RegisterKind format, const OperatorValue& value);

// The PMBus linear format: 5-bit exponent N, 11-bit mantissa Y, value Y * 2^N.
std::uint16_t EncodeLinear11(float x);
float DecodeLinear11(std::uint16_t word);
