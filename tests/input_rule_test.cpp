// The operator's text must be one number, optionally followed by a unit: the
// value that reaches the device is the value typed or nothing.
#include <gtest/gtest.h>

#include <string>

#include "registers/Values.h"

namespace {

struct InputCase {
  RegisterKind format;
  const char* text;
  bool accepted;
};

// One table for every format with an input conversion: decimal and
// floating-point numbers may carry a unit, hexadecimal numbers only blanks.
const InputCase InputCases[] = {
    // Floating point.
    {KIND_VOUT_UNSIGNED, "12", true},
    {KIND_VOUT_UNSIGNED, "3.3V", true},
    {KIND_VOUT_UNSIGNED, "12.5 V", true},
    {KIND_VOUT_UNSIGNED, "  12.5  ", true},
    {KIND_VOUT_UNSIGNED, "1e1 V", true},
    {KIND_VOUT_UNSIGNED, "1.2.3", false},
    {KIND_VOUT_UNSIGNED, "12,5", false},
    {KIND_VOUT_UNSIGNED, "12 5", false},
    {KIND_VOUT_UNSIGNED, "12V5", false},
    {KIND_VOUT_UNSIGNED, "12-", false},
    {KIND_VOUT_UNSIGNED, "12+1", false},
    {KIND_VOUT_UNSIGNED, "12 V 0", false},
    {KIND_VOUT_UNSIGNED, "12#", false},
    {KIND_VOUT_UNSIGNED, "V12", false},
    {KIND_VOUT_SIGNED, "-0.5 V", true},
    {KIND_VOUT_SIGNED, "-0.5-", false},
    {KIND_EIGHTHS, "100.3 C", true},
    {KIND_EIGHTHS, "100.3.1", false},
    {KIND_LINEAR11, "5.5 ms", true},
    {KIND_LINEAR11, "1 V/ms", true},
    {KIND_LINEAR11, "50%", true},
    {KIND_LINEAR11, "3000 RPM", true},
    {KIND_LINEAR11, "5.5ms2", false},
    {KIND_LINEAR11, "5,5", false},
    {KIND_LINEAR11, "0x10", true},  // "%f" reads C's hexadecimal floating form: 16
    // Decimal integers.
    {KIND_WORD_DECIMAL, "1200", true},
    {KIND_WORD_DECIMAL, "12 rpm", true},
    {KIND_WORD_DECIMAL, "12.5", false},
    {KIND_WORD_DECIMAL, "12,000", false},
    {KIND_SIGNED_WORD_DECIMAL, "-7 mA", true},
    {KIND_SIGNED_WORD_DECIMAL, "-7-", false},
    {KIND_BYTE_DECIMAL, "200", true},
    {KIND_BYTE_DECIMAL, "2 00", false},
    // Hexadecimal integers.
    {KIND_BYTE_HEX, "80", true},
    {KIND_BYTE_HEX, " 8f ", true},
    {KIND_BYTE_HEX, "0x80", true},
    {KIND_BYTE_HEX, "8G", false},
    {KIND_BYTE_HEX, "80h", false},
    {KIND_BYTE_HEX, "8 0", false},
    {KIND_BYTE_HEX, "0x", false},
    {KIND_BYTE_HEX, "80.", false},
    {KIND_WORD_HEX, "1234", true},
    {KIND_WORD_HEX, "12 34", false},
    {Writable(KIND_PROCESS_CALL), "55", true},
    {Writable(KIND_PROCESS_CALL), "55x", false},
    {KIND_DEVICE_ADDRESS, "B0", true},
    {KIND_DEVICE_ADDRESS, "B0 ", true},
    {KIND_DEVICE_ADDRESS, "B0 B2", false},
    {KIND_DEVICE_ADDRESS, "B0,", false},
};

TEST(InputRule, AcceptsANumberWithAUnitAndRefusesAnythingElse) {
  for (const InputCase& c : InputCases) {
    EXPECT_EQ(ParseOperatorValue(c.format, c.text).valid, c.accepted)
        << "format " << std::hex << c.format << ": \"" << c.text << '"';
  }
}

TEST(InputRule, AnAcceptedTextWritesTheNumberTypedWhateverItsUnit) {
  EXPECT_FLOAT_EQ(ParseOperatorValue(KIND_VOUT_UNSIGNED, "12.5 V").real, 12.5f);
  EXPECT_FLOAT_EQ(ParseOperatorValue(KIND_LINEAR11, "5.5ms").real, 5.5f);
  EXPECT_EQ(ParseOperatorValue(KIND_WORD_DECIMAL, "12 rpm").integer, 12);
  EXPECT_EQ(ParseOperatorValue(KIND_BYTE_HEX, " 8f ").integer, 0x8F);
}

}  // namespace
