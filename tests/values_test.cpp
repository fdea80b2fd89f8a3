#include "registers/Values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "formats/ValueFields.h"

namespace {

// A format code that no kind has.
constexpr RegisterKind UnusedFormat = 0x0B00;

// The reply value the poller hands over for a raw word: its four digits as
// they arrive, low byte first.
std::uint32_t ReplyOf(std::uint16_t word) { return static_cast<std::uint32_t>(((word & 0xFF) << 8) | (word >> 8)); }

// ---------------------------------------------------------------------------
// Decoding and field texts

struct DecodeCase {
  RegisterKind format;
  std::uint32_t reply;
  const char* text;
};

TEST(FormatRegisterValue, DecodesEveryFormatIntoItsField) {
  const DecodeCase cases[] = {
      // Words arrive low byte first: reply 0x0030 is the raw word 0x3000.
      {KIND_VOUT_UNSIGNED, 0x0030, "  12.000"},
      {KIND_VOUT_UNSIGNED, 0x330D, "   3.300"},
      {KIND_VOUT_UNSIGNED, 0xFFFF, "  63.999"},
      {KIND_VOUT_UNSIGNED, 0x0080, "  32.000"},  // unsigned: bit 15 is no sign
      {KIND_VOUT_UNSIGNED, 0x0000, "   0.000"},
      {KIND_VOUT_SIGNED, 0x00FA, "  -1.500"},
      {KIND_VOUT_SIGNED, 0x0080, " -32.000"},
      {KIND_VOUT_SIGNED, 0xFF7F, "  31.999"},
      {KIND_VOUT_SIGNED, 0xFFFF, "  -0.001"},  // -1/1024
      {KIND_WORD_DECIMAL, 0x0080, "   32768"},
      {KIND_WORD_DECIMAL, 0xFFFF, "   65535"},
      {KIND_WORD_DECIMAL, 0x3412, "    4660"},
      {KIND_SIGNED_WORD_DECIMAL, 0x0080, "  -32768"},
      {KIND_SIGNED_WORD_DECIMAL, 0xFFFF, "      -1"},
      {KIND_SIGNED_WORD_DECIMAL, 0xFF7F, "   32767"},
      {KIND_EIGHTHS, 0x2203, " 100.250"},
      {KIND_EIGHTHS, 0xC1E0, "-999.875"},
      {KIND_EIGHTHS, 0xFFFF, "  -0.125"},
      {KIND_EIGHTHS, 0xFF7F, "4095.875"},
      {KIND_EIGHTHS, 0x0080, "-4096.000"},  // minimum width: extends right
      {KIND_LINEAR11, 0xC0CA, "    5.500"},
      {KIND_LINEAR11, 0x00B0, "    0.000"},
      {KIND_LINEAR11, 0x0000, "    0.000"},
      {KIND_LINEAR11, 0xFF7B, "33521664.000"},   // 0x7BFF: wider than the field
      {KIND_LINEAR11, 0x017C, "-33521664.000"},  // 0x7C01: N = 15, Y = -1023
      {KIND_LINEAR11, 0x0184, "   -0.016"},      // 0x8401: N = -16, Y = -1023
      {KIND_BYTE_DECIMAL, 0x00, "       0"},
      {KIND_BYTE_DECIMAL, 0xFF, "     255"},
      {KIND_PROCESS_CALL, 0x0A, "      0A"},
      {KIND_BYTE_HEX, 0xFF, "      FF"},
      {KIND_BYTE_HEX, 0x00, "      00"},
      {KIND_WORD_HEX, 0x0080, "    8000"},
      {KIND_WORD_HEX, 0x3412, "    1234"},
      {KIND_WORD_HEX, 0xCDAB, "    ABCD"},
      {KIND_ALERT_RESPONSE, 0x0C, "      0C"},
      {KIND_DEVICE_ADDRESS, 0xAA, "AA"},
      {KIND_DEVICE_ADDRESS, 0x00, "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << " reply 0x" << c.reply);
    EXPECT_EQ(FormatRegisterValue(c.format, c.reply), c.text);
  }
}

TEST(FormatRegisterValue, TakesWholeKindsAndIgnoresKindsWithoutANumber) {
  // The writable flag and a process call's sub-command do not change the format.
  EXPECT_EQ(FormatRegisterValue(KIND_WRITABLE | KIND_SIGNED_WORD_DECIMAL, 0x0080), "  -32768");
  EXPECT_EQ(FormatRegisterValue(KIND_WRITABLE | KIND_PROCESS_CALL | 0x17, 0x5C), "      5C");
  EXPECT_EQ(FormatRegisterValue(KIND_BLOCK | 16, 0x4142), "");
  EXPECT_EQ(FormatRegisterValue(KIND_SEND_BYTE | KIND_WRITABLE, 0x03), "");
  EXPECT_EQ(FormatRegisterValue(KIND_ALERT_SIGNAL, 0x01), "");
  EXPECT_EQ(FormatRegisterValue(UnusedFormat, 0x01), "");
}

TEST(FormatRegisterValue, ByteSwapsTheReplyAsOneNumber) {
  // raw = ((A << 8) | (A >> 8)) & 0xFFFF for every four-digit reply.
  for (std::uint32_t reply = 0; reply <= 0xFFFF; reply += 0x0101 + 0x10) {
    const std::uint32_t raw = ((reply << 8) | (reply >> 8)) & 0xFFFF;
    char expected[16];
    std::snprintf(expected, sizeof expected, "%8u", raw);
    EXPECT_EQ(FormatRegisterValue(KIND_WORD_DECIMAL, reply), expected) << reply;
  }
}

// The PMBus linear format from its definition: a 5-bit exponent and an 11-bit
// mantissa, both two's complement, value Y * 2^N computed in double.
struct Linear11Fields {
  int n;
  int y;
};

Linear11Fields FieldsOf(std::uint16_t word) {
  const unsigned nField = word >> 11;
  const unsigned yField = word & 0x7FFu;
  return {nField >= 16 ? static_cast<int>(nField) - 32 : static_cast<int>(nField),
          yField >= 1024 ? static_cast<int>(yField) - 2048 : static_cast<int>(yField)};
}

double ReferenceLinear11(std::uint16_t word) {
  const Linear11Fields fields = FieldsOf(word);
  return std::ldexp(static_cast<double>(fields.y), fields.n);
}

TEST(Linear11, DecodesEveryWordAsItsDefinitionSays) {
  for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
    const double expected = ReferenceLinear11(static_cast<std::uint16_t>(word));
    ASSERT_EQ(static_cast<double>(DecodeLinear11(static_cast<std::uint16_t>(word))), expected) << std::hex << word;
  }
}

// ---------------------------------------------------------------------------
// Worked examples: text in, bytes out, field text when read back

struct Linear11Example {
  const char* text;
  int n;
  int y;
  std::uint16_t word;
  double readBack;
  const char* shown;
};

TEST(Linear11, WorkedExamples) {
  const Linear11Example examples[] = {
      {"5.5", -7, 704, 0xCAC0, 5.5, "    5.500"},
      {"-0.25", -11, -512, 0xAE00, -0.25, "   -0.250"},
      {"0", -10, 0, 0xB000, 0, "    0.000"},
      {"1", -9, 512, 0xBA00, 1, "    1.000"},
      {"12", -6, 768, 0xD300, 12, "   12.000"},
      {"1000", 0, 1000, 0x03E8, 1000, " 1000.000"},
      {"0.1", -13, 819, 0x9B33, 0.0999755859375, "    0.100"},
      {"0.001", -16, 65, 0x8041, 0.0009918212890625, "    0.001"},
      {"-0.001", -16, -66, 0x87BE, -0.001007080078125, "   -0.001"},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.text);
    const OperatorValue value = ParseOperatorValue(KIND_LINEAR11, e.text);
    ASSERT_TRUE(value.valid);
    EXPECT_EQ(EncodeLinear11(value.real), e.word);
    EXPECT_EQ(FieldsOf(e.word).n, e.n);
    EXPECT_EQ(FieldsOf(e.word).y, e.y);
    const EncodedValue encoded = EncodeRegisterValue(KIND_LINEAR11, value);
    EXPECT_EQ(encoded.raw, e.word);
    ASSERT_EQ(encoded.count, 2);
    EXPECT_EQ(encoded.bytes[0], e.word & 0xFF);
    EXPECT_EQ(encoded.bytes[1], e.word >> 8);
    EXPECT_EQ(static_cast<double>(DecodeLinear11(e.word)), e.readBack);
    EXPECT_EQ(FormatRegisterValue(KIND_LINEAR11, ReplyOf(e.word)), e.shown);
  }
}

struct ScaledExample {
  RegisterKind format;
  const char* text;
  bool accepted;
  std::int32_t raw;
  std::uint8_t low, high;
  const char* shown;
};

TEST(ScaledFormats, WorkedExamples) {
  const ScaledExample examples[] = {
      {KIND_VOUT_UNSIGNED, "12", true, 12288, 0x00, 0x30, "  12.000"},
      {KIND_VOUT_UNSIGNED, "3.3", true, 3379, 0x33, 0x0D, "   3.300"},
      {KIND_VOUT_UNSIGNED, "63.999999", false, 0, 0, 0, ""},
      {KIND_VOUT_SIGNED, "-1.5", true, -1536, 0x00, 0xFA, "  -1.500"},
      {KIND_VOUT_SIGNED, "-0.0001", true, 0, 0x00, 0x00, "   0.000"},
      {KIND_VOUT_SIGNED, "-32", true, -32768, 0x00, 0x80, " -32.000"},
      {KIND_EIGHTHS, "100.3", true, 802, 0x22, 0x03, " 100.250"},
      {KIND_EIGHTHS, "-999.9", true, -7999, 0xC1, 0xE0, "-999.875"},
      {KIND_EIGHTHS, "-0.125", true, -1, 0xFF, 0xFF, "  -0.125"},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.text);
    const OperatorValue value = ParseOperatorValue(e.format, e.text);
    ASSERT_EQ(value.valid, e.accepted);
    if (!e.accepted) continue;
    const EncodedValue encoded = EncodeRegisterValue(e.format, value);
    EXPECT_EQ(encoded.raw, e.raw);
    ASSERT_EQ(encoded.count, 2);
    EXPECT_EQ(encoded.bytes[0], e.low);
    EXPECT_EQ(encoded.bytes[1], e.high);
    // Read back: the reply carries the bytes in the order they were sent.
    EXPECT_EQ(FormatRegisterValue(e.format, (e.low << 8) | e.high), e.shown);
  }
}

// ---------------------------------------------------------------------------
// Range checks and encoding, per format

struct InputCase {
  RegisterKind format;
  const char* text;
  bool valid;
  std::int32_t raw = 0;
};

TEST(ParseAndEncode, RangeChecksAndRawValues) {
  const InputCase cases[] = {
      {KIND_VOUT_UNSIGNED, "-0", true, 0},
      {KIND_VOUT_UNSIGNED, "0", true, 0},
      {KIND_VOUT_UNSIGNED, "-0.0001", false},
      {KIND_VOUT_UNSIGNED, "63.999", true, 0xFFFE},
      {KIND_VOUT_UNSIGNED, "63.9995", true, 0xFFFF},
      {KIND_VOUT_UNSIGNED, "64", false},
      {KIND_VOUT_UNSIGNED, "0x1.fffffep5", true, 0xFFFF},  // largest float below 64
      {KIND_VOUT_UNSIGNED, "3.3", true, 3379},             // with a unit: tests/input_rule_test.cpp
      {KIND_VOUT_UNSIGNED, "1e-30", true, 0},
      {KIND_VOUT_SIGNED, "-32", true, -32768},
      {KIND_VOUT_SIGNED, "-32.0001", false},
      {KIND_VOUT_SIGNED, "32", false},
      {KIND_VOUT_SIGNED, "31.9999", true, 32767},
      {KIND_VOUT_SIGNED, "-0.0009", true, 0},
      {KIND_VOUT_SIGNED, "-0.001", true, -1},
      {KIND_EIGHTHS, "4095.9", true, 0x7FFF},
      {KIND_EIGHTHS, "4096", false},
      {KIND_EIGHTHS, "-1000", false},
      {KIND_EIGHTHS, "-999.99", true, -7999},
      {KIND_EIGHTHS, "-8000", false},
      {KIND_EIGHTHS, "0.124", true, 0},
      {KIND_WORD_DECIMAL, "0", true, 0},
      {KIND_WORD_DECIMAL, "65535", true, 65535},
      {KIND_WORD_DECIMAL, "65536", false},
      {KIND_WORD_DECIMAL, "-1", false},
      {KIND_WORD_DECIMAL, "12 ", true, 12},
      {KIND_WORD_DECIMAL, "12.9", false},  // more than one number and a unit
      {KIND_WORD_DECIMAL, "0x10", false},  // "%d" stops at the x, and 10 follows
      {KIND_SIGNED_WORD_DECIMAL, "-32768", true, -32768},
      {KIND_SIGNED_WORD_DECIMAL, "-32769", false},
      {KIND_SIGNED_WORD_DECIMAL, "32767", true, 32767},
      {KIND_SIGNED_WORD_DECIMAL, "32768", false},
      {KIND_BYTE_DECIMAL, "255", true, 255},
      {KIND_BYTE_DECIMAL, "256", false},
      {KIND_BYTE_DECIMAL, "-1", false},
      {KIND_BYTE_DECIMAL, "00000000000000000255", true, 255},
      {KIND_BYTE_HEX, "ff", true, 255},
      {KIND_BYTE_HEX, "FF", true, 255},
      {KIND_BYTE_HEX, "0xff", true, 255},
      {KIND_BYTE_HEX, "100", false},
      {KIND_BYTE_HEX, "-1", false},
      {KIND_BYTE_HEX, "-0", true, 0},
      {KIND_BYTE_HEX, "FFFFFFFF", false},
      {KIND_PROCESS_CALL, "1A", true, 0x1A},
      {KIND_PROCESS_CALL, "100", false},
      {KIND_PROCESS_CALL, "-1", false},
      {KIND_WORD_HEX, "FFFF", true, 0xFFFF},
      {KIND_WORD_HEX, "10000", false},
      {KIND_WORD_HEX, "8000", true, 0x8000},
      {KIND_DEVICE_ADDRESS, "B0", true, 0xB0},
      {KIND_DEVICE_ADDRESS, "B1", false},
      {KIND_DEVICE_ADDRESS, "1B0", false},
      {KIND_DEVICE_ADDRESS, "0", true, 0},
      {KIND_DEVICE_ADDRESS, "FE", true, 0xFE},
      {KIND_DEVICE_ADDRESS, "-2", false},
      {KIND_LINEAR11, "0", true, 0xB000},
      {KIND_LINEAR11, "-0", true, 0xB000},
      {KIND_LINEAR11, "-1e-9", true, 0x87FF},
      {KIND_LINEAR11, "1e-12", true, 0x8000},
      {KIND_LINEAR11, "0.0078125", true, 0x8200},  // 2^-7: the last unclamped exponent
      {KIND_LINEAR11, "33554430", true, 0x7BFF},
      {KIND_LINEAR11, "-33554430", true, 0x7C01},
      {KIND_LINEAR11, "33554431", false},  // rounds to 2^25 in single precision
      {KIND_LINEAR11, "33554432", false},
      {KIND_LINEAR11, "-33554432", false},
      {KIND_LINEAR11, "1e39", false},
      {KIND_LINEAR11, "inf", false},
      {KIND_LINEAR11, "-infinity", false},
      {KIND_LINEAR11, "nan", false},
      {KIND_LINEAR11, "1e-50", true, 0xB000},  // underflows to zero: a number still
      {KIND_VOUT_UNSIGNED, "nan", false},
      {KIND_EIGHTHS, "-inf", false},
      {KIND_ALERT_RESPONSE, "0", false},
      {KIND_ALERT_RESPONSE, "", false},
      {KIND_SEND_BYTE, "0", false},
      {KIND_ALERT_SIGNAL, "1", false},
      {KIND_BLOCK | 16, "12", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format << " text \"" << c.text << "\"");
    const OperatorValue value = ParseOperatorValue(c.format, c.text);
    ASSERT_EQ(value.valid, c.valid);
    const EncodedValue encoded = EncodeRegisterValue(c.format, value);
    if (!c.valid) {
      EXPECT_EQ(encoded.count, 0);
      continue;
    }
    EXPECT_EQ(encoded.raw, c.raw);
    const bool byteFormat = c.format == KIND_BYTE_DECIMAL || c.format == KIND_BYTE_HEX ||
                            c.format == KIND_PROCESS_CALL || c.format == KIND_DEVICE_ADDRESS;
    ASSERT_EQ(encoded.count, byteFormat ? 1 : 2);
    EXPECT_EQ(encoded.bytes[0], c.raw & 0xFF);
    if (!byteFormat) {
      EXPECT_EQ(encoded.bytes[1], (c.raw >> 8) & 0xFF);
    }
  }
}

TEST(ParseAndEncode, HoldsTheNumberInTheFieldOfItsConversion) {
  const OperatorValue real = ParseOperatorValue(KIND_VOUT_SIGNED, "-1.5");
  EXPECT_EQ(real.real, -1.5f);
  const OperatorValue integer = ParseOperatorValue(KIND_SIGNED_WORD_DECIMAL, "-1234");
  EXPECT_EQ(integer.integer, -1234);
  EXPECT_FALSE(ParseOperatorValue(KIND_BYTE_HEX, nullptr).valid);
  // Whole kinds work as formats.
  EXPECT_EQ(ParseOperatorValue(KIND_WRITABLE | KIND_PROCESS_CALL | 0x17, "5c").integer, 0x5C);
  EXPECT_TRUE(ParseOperatorValue(KIND_WRITABLE | KIND_LINEAR11, "5.5").valid);
}

TEST(ParseAndEncode, EncoderRefusesValuesTheParserWouldReject) {
  // A hand-made value out of range must not reach the float-to-int cast.
  OperatorValue huge;
  huge.valid = true;
  huge.real = 1e30f;
  huge.integer = 70000;
  for (RegisterKind f : {KIND_VOUT_UNSIGNED, KIND_VOUT_SIGNED, KIND_EIGHTHS, KIND_LINEAR11, KIND_WORD_DECIMAL,
                         KIND_BYTE_HEX, KIND_WORD_HEX}) {
    EXPECT_EQ(EncodeRegisterValue(f, huge).count, 0) << std::hex << f;
  }
  OperatorValue odd;
  odd.valid = true;
  odd.integer = 0xB1;
  EXPECT_EQ(EncodeRegisterValue(KIND_DEVICE_ADDRESS, odd).count, 0);
  OperatorValue unchecked;  // valid is false
  unchecked.integer = 5;
  EXPECT_EQ(EncodeRegisterValue(KIND_BYTE_HEX, unchecked).count, 0);
  OperatorValue any;
  any.valid = true;
  EXPECT_EQ(EncodeRegisterValue(KIND_ALERT_RESPONSE, any).count, 0);
}

TEST(ScaledFormats, TruncateTowardZeroOnEveryEighthAndTenBitStep) {
  // For every accepted raw value r of the scaled formats, r / scale and a
  // value just inside the step toward zero's far side both encode as r.
  for (std::int32_t raw = -7999; raw <= 32767; ++raw) {
    const float exact = static_cast<float>(raw) / 8.0f;
    OperatorValue value = ParseOperatorValue(KIND_EIGHTHS, std::to_string(exact).c_str());
    ASSERT_TRUE(value.valid) << raw;
    ASSERT_EQ(EncodeRegisterValue(KIND_EIGHTHS, value).raw, raw);
    value.real = std::nextafter(exact + (raw >= 0 ? 0.125f : -0.125f), exact);
    if (value.real > -1000.0f && value.real < 4096.0f) {
      ASSERT_EQ(EncodeRegisterValue(KIND_EIGHTHS, value).raw, raw) << raw;
    }
  }
  for (std::int32_t raw = 0; raw <= 0xFFFF; ++raw) {
    OperatorValue value;
    value.valid = true;
    value.real = std::nextafter(static_cast<float>(raw + 1) / 1024.0f, 0.0f);
    if (value.real >= 64.0f) continue;
    ASSERT_EQ(EncodeRegisterValue(KIND_VOUT_UNSIGNED, value).raw, raw) << raw;
    // The high byte equals trunc(x * 4).
    ASSERT_EQ(EncodeRegisterValue(KIND_VOUT_UNSIGNED, value).bytes[1], static_cast<int>(value.real * 4.0f));
  }
}

// ---------------------------------------------------------------------------
// LINEAR11 encoding: truncation to 10 significant bits, clamp below 2^-7

// x truncated toward zero to 10 significant bits; when that needs an exponent
// below -16, floored to a multiple of 2^-16.
double ExpectedLinear11(float xf) {
  const double x = xf;
  if (x == 0) return 0;
  const int quantumExponent = std::ilogb(x) - 9;
  const double quantum = std::ldexp(1.0, quantumExponent);
  double t = std::trunc(x / quantum) * quantum;
  if (quantumExponent < -16) t = std::ldexp(std::floor(std::ldexp(t, 16)), -16);
  return t;
}

void CheckLinear11RoundTrip(float x) {
  const std::uint16_t word = EncodeLinear11(x);
  ASSERT_EQ(static_cast<double>(DecodeLinear11(word)), ExpectedLinear11(x))
      << std::hexfloat << x << " word 0x" << std::hex << word;
  ASSERT_NE(word & 0x7FF, 0x400) << std::hexfloat << x;  // mantissa -1024 never appears
}

TEST(Linear11, EncodingTruncatesToTenSignificantBits) {
  // Structured: every power of two in range, and neighbours of it.
  for (int exponent = -149; exponent < 25; ++exponent) {
    for (float mantissa : {1.0f, 1.5f, 1.0009765625f, 1.99951171875f, 1.999f, 1.3333333f}) {
      const float x = std::ldexp(mantissa, exponent);
      for (float v : {x, -x, std::nextafter(x, 0.0f), -std::nextafter(x, 0.0f), std::nextafter(x, 1e30f),
                      -std::nextafter(x, 1e30f)}) {
        if (std::fabs(v) < 33554432.0f) CheckLinear11RoundTrip(v);
      }
    }
  }
  // A sweep through the float bit patterns, both signs, subnormals included.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 9973) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(x) || std::fabs(x) >= 33554432.0f) continue;
    CheckLinear11RoundTrip(x);
  }
}

TEST(Linear11, ClampHoldsForAnyShiftAndLargeInputSaturates) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(EncodeLinear11(tiny), 0x8000);
  EXPECT_EQ(EncodeLinear11(-tiny), 0x87FF);
  EXPECT_EQ(EncodeLinear11(-std::numeric_limits<float>::min()), 0x87FF);
  EXPECT_EQ(EncodeLinear11(std::ldexp(1.0f, -16)), 0x8001);   // still one step
  EXPECT_EQ(EncodeLinear11(std::ldexp(1.0f, -17)), 0x8000);   // below the step: 0
  EXPECT_EQ(EncodeLinear11(-std::ldexp(1.0f, -17)), 0x87FF);  // floors to -2^-16
  EXPECT_EQ(EncodeLinear11(-0.0f), 0xB000);
  EXPECT_EQ(EncodeLinear11(33554432.0f), 0x7BFF);
  EXPECT_EQ(EncodeLinear11(-33554432.0f), 0x7C01);
  EXPECT_EQ(EncodeLinear11(std::numeric_limits<float>::infinity()), 0x7BFF);
  EXPECT_EQ(EncodeLinear11(-std::numeric_limits<float>::infinity()), 0x7C01);
  EXPECT_EQ(EncodeLinear11(std::numeric_limits<float>::quiet_NaN()), 0xB000);
}

// ---------------------------------------------------------------------------
// The input conversions

struct ScanCase {
  const char* text;
  bool ok;
  std::int32_t value = 0;
};

TEST(ScanHexInteger, ConvertsLikePercentX) {
  const ScanCase cases[] = {
      {"ff", true, 255},
      {"FF", true, 255},
      {"  1a", true, 0x1A},
      {"\t\n\v\f\r 7", true, 7},
      {"+ff", true, 255},
      {"-1", true, -1},
      {"-0x10", true, -16},
      {"0x1F", true, 0x1F},
      {"0X1f", true, 0x1F},
      {"0x", true, 0},  // glibc reads the 0 and leaves "x"
      {"0xg", true, 0},
      {"0x-1", true, 0},
      {"12G", true, 0x12},
      {"7FFFFFFF", true, 0x7FFFFFFF},
      {"-80000000", true, INT32_MIN},
      {"80000000", false},  // not an int32
      {"FFFFFFFF", false},
      {"100000000", false},
      {"-80000001", false},
      {"00000000000000000001", true, 1},
      {"ffffffffffffffffffff", false},
      {"", false},
      {"   ", false},
      {"-", false},
      {"+", false},
      {"+-1", false},
      {"- 1", false},
      {"x1", false},
      {"g", false},
      {".5", false},
  };
  for (const auto& c : cases) {
    std::int32_t value = 12345;
    ASSERT_EQ(ScanHexInteger(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(ScanDecimalInteger, ConvertsLikePercentD) {
  const ScanCase cases[] = {
      {"12", true, 12},
      {"  -32768", true, -32768},
      {"+7", true, 7},
      {"12 rpm", true, 12},
      {"3.9", true, 3},
      {"1e3", true, 1},
      {"0x10", true, 0},
      {"007", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false},
      {"-2147483649", false},
      {"99999999999999999999", false},
      {"", false},
      {"-", false},
      {"ab", false},
      {"- 5", false},
      {"++5", false},
  };
  for (const auto& c : cases) {
    std::int32_t value = 12345;
    ASSERT_EQ(ScanDecimalInteger(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

struct FloatScanCase {
  const char* text;
  bool ok;
  float value = 0;
};

TEST(ScanFloat, ConvertsLikePercentFInSinglePrecision) {
  const FloatScanCase cases[] = {
      {"3.3", true, 3.3f},
      {"3.3V", true, 3.3f},
      {"  -1.5", true, -1.5f},
      {"+.5", true, 0.5f},
      {"5.", true, 5.0f},
      {"1e3", true, 1000.0f},
      {"1E-3x", true, 0.001f},
      {"1e", true, 1.0f},
      {"0x1.8p1", true, 3.0f},
      {"0x", true, 0.0f},
      {"63.999999", true, 64.0f},  // rounds in single precision, not via double
      {"1e-50", true, 0.0f},
      {"3.4028235e38", true, 3.4028235e38f},
      {"1e39", false},
      {"-1e39", false},
      {"inf", false},
      {"INFINITY", false},
      {"nan", false},
      {"-nan(1)", false},
      {"", false},
      {" ", false},
      {"-", false},
      {".", false},
      {"e5", false},
      {"V3", false},
  };
  for (const auto& c : cases) {
    float value = 12345.0f;
    ASSERT_EQ(ScanFloat(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
  float unused = 0;
  EXPECT_FALSE(ScanFloat(nullptr, unused));
}

}  // namespace
