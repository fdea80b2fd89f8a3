// PMBus value encodings: raw register bytes and words to field texts, and
// operator text to the bytes to write.
//
// `format` is the kind of a numeric format (KIND_VOUT_UNSIGNED ...
// KIND_DEVICE_ADDRESS). Only bits 8-13 are looked at, so an entry's whole kind
// (with KIND_WRITABLE, or a process call's sub-command in the low byte) may be
// passed as it is. A format without a number (block, send byte, alert signal,
// unknown codes) formats as an empty text and never parses as valid.
//
// Operator text goes through the formatted-input conversions "%X", "%d" and
// "%f" (single precision) as they treat valid text: leading white space is
// skipped and a sign is allowed. Where those conversions have undefined or
// surprising results this module decides: an integer that does not fit a
// signed 32-bit int (hexadecimal 80000000 and up included) is no number; "0x"
// with no hexadecimal digit after it is the number 0 followed by the letter x,
// as glibc's scanf reads it; NaN and the infinities are no number; the float
// conversion is strtof's, in the C locale, which the program never changes.
//
// The conversions alone ignore what follows the number. An operator's value
// must be one number and nothing else, so that what reaches the device is what
// was typed: after a decimal or floating-point number only blanks and a unit
// (letters, '/', '%': "3.3V", "12 rpm") may follow, after a hexadecimal number
// only blanks. "1.2.3", "12,5", "12 5" and "8G" are no values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registers/DeviceDescription.h"
#include "registers/RegisterTable.h"
#include "registers/VoutFormat.h"

// What a value of a format means, decoded here for every view (the screen's
// field, the table, CSV and JSON, the exporter): a scaled number, an integer,
// or a byte or word shown in hexadecimal. Widths and padding are the views'.
struct RegisterNumber {
  // Unknown: a word its format has no number for (a VOUT word the device's
  // VOUT_MODE does not decode: a reserved mode, a VID code of no voltage, an
  // IEEE infinity or NaN); views show "?".
  enum class Form : std::uint8_t { None, Real, Integer, Hex, Unknown };
  Form form = Form::None;    // None: a format without a number
  float real = 0;            // Real: VOUT (in the device's VOUT_MODE), eighths, LINEAR11
  std::int32_t integer = 0;  // Integer (signed formats signed), and Hex: the byte or word
  int hexDigits = 0;         // Hex: 2 for a byte, 4 for a word
};

// `value` is the byte, or the word with its low byte in bits 0-7. The VOUT
// formats decode in `voutMode`, the VOUT_MODE in force when the word was read;
// KIND_LINEAR11 words in `sensor`, the format the device's description gives
// the register's class of sensor (LINEAR11 itself unless it says otherwise).
RegisterNumber DecodeRegisterValue(RegisterKind format, std::uint32_t value, const VoutMode& voutMode = {},
                                   const SensorFormat& sensor = {});

// The byte or word of a reply's digits read as one number: a word arrives
// low byte first.
std::uint32_t ValueOfReply(RegisterKind format, std::uint32_t replyValue);

// Whether the format's values are typed and shown in hexadecimal.
bool IsHexFormat(RegisterKind format);

// Whether values of `format` are words (two bytes, low byte first on the wire).
bool IsWordFormat(RegisterKind format);

struct OperatorValue {
  bool valid = false;
  std::int32_t integer = 0;  // formats converted with "%X" or "%d"
  float real = 0;            // formats converted with "%f"
};

// Converts the edit line's text with the format's input conversion and applies
// its range check; invalid when no number, more than the number and a unit,
// or out of range. The unit, when one is typed, is the register's `units` or
// a multiple of it that is scaled to it (mV for V, s for ms, mA for A, kW for
// W, kRPM for RPM, mV/ms for V/ms); any other is invalid, and so is any unit
// after a hexadecimal number or for a register without units. KIND_LINEAR11
// has no range check but rejects magnitudes of 2^25 and more, which its 5-bit
// exponent cannot hold. The VOUT formats accept what `voutMode`, the device's
// VOUT_MODE, can encode (exponent -10: 0 to below 64 V, or -32 to below 32 V
// signed). KIND_LINEAR11 in another `sensor` format accepts what that format
// can encode. A null text is invalid.
OperatorValue ParseOperatorValue(RegisterKind format, const char* text, std::string_view units = {},
                                 const VoutMode& voutMode = {}, const SensorFormat& sensor = {});

// The power of ten a unit stands for in a register of `registerUnits`: 0 for
// the register's own unit, -3 for mV in a register of V, 3 for s in one of
// ms...; nullopt for a unit that is neither it nor a multiple the tool scales.
std::optional<int> UnitPower(std::string_view registerUnits, std::string_view typed);

struct EncodedValue {
  std::int32_t raw = 0;        // the value written (may be negative)
  int count = 0;               // 1 for byte formats, 2 for word formats
  std::uint8_t bytes[2] = {};  // wire order: low byte, then high byte
};

// The raw value and its bytes for a value that ParseOperatorValue accepted.
// Anything else (invalid, out of range, a format without input) gives count 0.
// The VOUT formats encode in `voutMode`, KIND_LINEAR11 in `sensor`, as
// ParseOperatorValue checked them.
EncodedValue EncodeRegisterValue(RegisterKind format, const OperatorValue& value, const VoutMode& voutMode = {},
                                 const SensorFormat& sensor = {});

// The PMBus linear format: 5-bit exponent N, 11-bit mantissa Y, value Y * 2^N.
// The encoder truncates toward zero to 10 significant bits; below 2^-7 the
// exponent is held at -16 and the mantissa floored. Magnitudes of 2^25 and more
// (infinities included) saturate to 1023 * 2^15 with the sign of x; NaN
// encodes as zero (0xB000).
std::uint16_t EncodeLinear11(float x);
float DecodeLinear11(std::uint16_t word);

// The three input conversions on their own: true and the number when the text
// begins (after white space) with one, false otherwise; the rest is ignored.
bool ScanHexInteger(const char* text, std::int32_t& value);      // "%X"
bool ScanDecimalInteger(const char* text, std::int32_t& value);  // "%d"
bool ScanFloat(const char* text, float& value);                  // "%f"
