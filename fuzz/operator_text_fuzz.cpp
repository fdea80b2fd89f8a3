// Feeds arbitrary edit-line texts to the input conversions of every format and
// traps when an accepted value breaks what its format promises: the range, the
// raw value and its wire bytes, and LINEAR11's truncation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/ValueFields.h"
#include "registers/Values.h"

namespace {

constexpr std::size_t MaxText = 20;  // the edit line's length

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsByteFormat(RegisterKind f) {
  return f == KIND_BYTE_DECIMAL || f == KIND_PROCESS_CALL || f == KIND_BYTE_HEX || f == KIND_DEVICE_ADDRESS;
}

void CheckLinear11(float x, const EncodedValue& encoded) {
  Check(std::isfinite(x) && std::fabs(x) < 33554432.0f);
  Check(encoded.raw >= 0 && encoded.raw <= 0xFFFF);
  const auto word = static_cast<std::uint16_t>(encoded.raw);
  Check(word == EncodeLinear11(x));
  Check((word & 0x7FF) != 0x400);  // the mantissa -1024 is never produced
  const double d = DecodeLinear11(word);
  if (x > 0) Check(d >= 0 && d <= x);
  if (x < 0) Check(d < 0);
  if (x == 0) Check(d == 0 && word == 0xB000);
  // Ten significant bits, plus one step of 2^-16 where the exponent is held.
  Check(std::fabs(d - static_cast<double>(x)) <= std::fabs(static_cast<double>(x)) * 0x1p-9 + 0x1p-16);
}

void CheckFormat(RegisterKind f, const char* text) {
  const OperatorValue value = ParseOperatorValue(f, text);
  const EncodedValue encoded = EncodeRegisterValue(f, value);
  if (!value.valid) {
    Check(encoded.count == 0);
    return;
  }
  const float x = value.real;
  const std::int32_t v = value.integer;
  std::int32_t expectedRaw = v;
  switch (f) {
    case KIND_VOUT_UNSIGNED:
      Check(x >= 0.0f && x < 64.0f);
      expectedRaw = static_cast<std::int32_t>(std::trunc(static_cast<double>(x) * 1024.0));
      Check(expectedRaw >= 0 && expectedRaw <= 65535);
      Check(encoded.bytes[1] == static_cast<int>(x * 4.0f));
      break;
    case KIND_VOUT_SIGNED:
      Check(x >= -32.0f && x < 32.0f);
      expectedRaw = static_cast<std::int32_t>(std::trunc(static_cast<double>(x) * 1024.0));
      Check(expectedRaw >= -32768 && expectedRaw <= 32767);
      break;
    case KIND_EIGHTHS:
      Check(x > -1000.0f && x < 4096.0f);
      expectedRaw = static_cast<std::int32_t>(std::trunc(static_cast<double>(x) * 8.0));
      Check(expectedRaw >= -7999 && expectedRaw <= 32767);
      break;
    case KIND_LINEAR11:
      CheckLinear11(x, encoded);
      expectedRaw = encoded.raw;
      break;
    case KIND_WORD_DECIMAL:
    case KIND_WORD_HEX: Check(v >= 0 && v <= 65535); break;
    case KIND_SIGNED_WORD_DECIMAL: Check(v >= -32768 && v <= 32767); break;
    case KIND_BYTE_DECIMAL:
    case KIND_PROCESS_CALL:
    case KIND_BYTE_HEX: Check(v >= 0 && v <= 255); break;
    case KIND_DEVICE_ADDRESS: Check(v >= 0 && v <= 255 && v % 2 == 0); break;
    default: Check(false);  // no other format takes input
  }
  Check(encoded.raw == expectedRaw);
  Check(encoded.count == (IsByteFormat(f) ? 1 : 2));
  Check(encoded.bytes[0] == (expectedRaw & 0xFF));
  if (encoded.count == 2) Check(encoded.bytes[1] == ((expectedRaw >> 8) & 0xFF));

  // What was written reads back as a field of the format.
  const std::uint32_t reply =
      encoded.count == 2 ? static_cast<std::uint32_t>((encoded.bytes[0] << 8) | encoded.bytes[1]) : encoded.bytes[0];
  const std::string shown = FormatRegisterValue(f, reply);
  Check(!shown.empty() && shown.size() <= 13);
}

void CheckText(const char* text) {
  for (RegisterKind code = 0; code <= 0x3F; ++code) CheckFormat(code << 8, text);

  // The conversions agree with themselves on repeated use.
  std::int32_t a = 0;
  std::int32_t b = 0;
  if (ScanHexInteger(text, a)) Check(ScanHexInteger(text, b) && a == b);
  if (ScanDecimalInteger(text, a)) Check(ScanDecimalInteger(text, b) && a == b);
  float r = 0;
  if (ScanFloat(text, r)) Check(std::isfinite(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = size < MaxText ? size : MaxText;

  // The bytes as given (a NUL ends the text early).
  char raw[MaxText + 1] = {};
  std::memcpy(raw, data, n);
  CheckText(raw);

  // Only the printable ones, as the edit line would hold them.
  char printable[MaxText + 1] = {};
  std::size_t length = 0;
  for (std::size_t i = 0; i < size && length < MaxText; ++i) {
    if (data[i] >= 0x20 && data[i] <= 0x7E) printable[length++] = static_cast<char>(data[i]);
  }
  CheckText(printable);

  // Any reply value formats into a bounded field for every format.
  std::uint32_t reply = 0;
  std::memcpy(&reply, data, size < sizeof reply ? size : sizeof reply);
  for (RegisterKind code = 0; code <= 0x3F; ++code) {
    Check(FormatRegisterValue(code << 8, reply).size() <= 13);
  }
  return 0;
}
