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
  const char* units = "";  // the register's units
};

// One table for every format with an input conversion: decimal and
// floating-point numbers may carry a unit, hexadecimal numbers only blanks.
const InputCase InputCases[] = {
    // Floating point.
    {KIND_VOUT_UNSIGNED, "12", true},
    {KIND_VOUT_UNSIGNED, "3.3V", true, "V"},
    {KIND_VOUT_UNSIGNED, "12.5 V", true, "V"},
    {KIND_VOUT_UNSIGNED, "  12.5  ", true},
    {KIND_VOUT_UNSIGNED, "1e1 V", true, "V"},
    {KIND_VOUT_UNSIGNED, "1.2.3", false},
    {KIND_VOUT_UNSIGNED, "12,5", false},
    {KIND_VOUT_UNSIGNED, "12 5", false},
    {KIND_VOUT_UNSIGNED, "12V5", false, "V"},
    {KIND_VOUT_UNSIGNED, "12-", false},
    {KIND_VOUT_UNSIGNED, "12+1", false},
    {KIND_VOUT_UNSIGNED, "12 V 0", false, "V"},
    {KIND_VOUT_UNSIGNED, "12#", false},
    {KIND_VOUT_UNSIGNED, "V12", false, "V"},
    {KIND_VOUT_SIGNED, "-0.5 V", true, "V"},
    {KIND_VOUT_SIGNED, "-0.5-", false},
    {KIND_EIGHTHS, "100.3 C", true, "C"},
    {KIND_EIGHTHS, "100.3.1", false},
    {KIND_LINEAR11, "5.5 ms", true, "ms"},
    {KIND_LINEAR11, "1 V/ms", true, "V/ms"},
    {KIND_LINEAR11, "50%", true, "%"},
    {KIND_LINEAR11, "3000 RPM", true, "RPM"},
    {KIND_LINEAR11, "5.5ms2", false, "ms"},
    {KIND_LINEAR11, "5,5", false},
    {KIND_LINEAR11, "0x10", true},  // "%f" reads C's hexadecimal floating form: 16
    // Decimal integers.
    {KIND_WORD_DECIMAL, "1200", true},
    {KIND_WORD_DECIMAL, "12 rpm", true, "RPM"},
    {KIND_WORD_DECIMAL, "12.5", false},
    {KIND_WORD_DECIMAL, "12,000", false},
    {KIND_SIGNED_WORD_DECIMAL, "-7 mA", true, "mA"},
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
    // A unit is the register's or a multiple of it; any other is refused.
    {KIND_VOUT_UNSIGNED, "12.5 banana", false, "V"},
    {KIND_VOUT_UNSIGNED, "8G", false, "V"},
    {KIND_VOUT_UNSIGNED, "12.5A", false, "V"},
    {KIND_VOUT_UNSIGNED, "12.5 MV", false, "V"},
    {KIND_VOUT_UNSIGNED, "12.5 kV", false, "V"},
    {KIND_VOUT_UNSIGNED, "12.5 v", true, "V"},
    {KIND_VOUT_UNSIGNED, "12500mV", true, "V"},
    {KIND_VOUT_UNSIGNED, "65000 mV", false, "V"},  // 65 V: out of range once scaled
    {KIND_LINEAR11, "10s", true, "ms"},
    {KIND_LINEAR11, "10 sec", false, "ms"},
    {KIND_LINEAR11, "3krpm", true, "RPM"},
    {KIND_LINEAR11, "3Krpm", false, "RPM"},
    {KIND_LINEAR11, "500 mV/ms", true, "V/ms"},
    {KIND_LINEAR11, "5 V", false, "A"},
    {KIND_LINEAR11, "1500 mA", true, "A"},
    {KIND_LINEAR11, "85 F", false, "C"},
    {KIND_LINEAR11, "85", true, "C"},
    {KIND_WORD_DECIMAL, "3 krpm", true, "RPM"},
    {KIND_WORD_DECIMAL, "1500 mV", false, "V"},    // 1.5: no integer
    {KIND_WORD_DECIMAL, "70 kRPM", false, "RPM"},  // 70000: out of range
    {KIND_WORD_DECIMAL, "12", true, ""},
    {KIND_WORD_DECIMAL, "12 V", false, ""},  // a register without units takes none
};

TEST(InputRule, AcceptsANumberWithAUnitAndRefusesAnythingElse) {
  for (const InputCase& c : InputCases) {
    EXPECT_EQ(ParseOperatorValue(c.format, c.text, c.units).valid, c.accepted)
        << "format " << std::hex << c.format << ": \"" << c.text << "\" in " << c.units;
  }
}

TEST(InputRule, AUnitIsScaledToTheRegistersOwnUnitAndGivesTheSameWordAsTypedInIt) {
  struct Scaled {
    RegisterKind format;
    const char* units;
    const char* typed;
    const char* same;  // the same value typed in the register's unit
  };
  for (const Scaled& c :
       {Scaled{KIND_VOUT_UNSIGNED, "V", "12500mV", "12.5"}, Scaled{KIND_VOUT_UNSIGNED, "V", "13200 mV", "13.2"},
        Scaled{KIND_VOUT_SIGNED, "V", "-250mV", "-0.25"}, Scaled{KIND_LINEAR11, "ms", "1.5 s", "1500"},
        Scaled{KIND_LINEAR11, "RPM", "3krpm", "3000"}, Scaled{KIND_LINEAR11, "A", "500mA", "0.5"},
        Scaled{KIND_LINEAR11, "V/ms", "250 mV/ms", "0.25"}, Scaled{KIND_LINEAR11, "W", "1.2kW", "1200"},
        Scaled{KIND_WORD_DECIMAL, "RPM", "2 kRPM", "2000"}, Scaled{KIND_LINEAR11, "C", "85 c", "85"}}) {
    SCOPED_TRACE(c.typed);
    const OperatorValue typed = ParseOperatorValue(c.format, c.typed, c.units);
    const OperatorValue same = ParseOperatorValue(c.format, c.same, c.units);
    ASSERT_TRUE(typed.valid && same.valid);
    EXPECT_EQ(typed.real, same.real);
    EXPECT_EQ(typed.integer, same.integer);
    EXPECT_EQ(EncodeRegisterValue(c.format, typed).raw, EncodeRegisterValue(c.format, same).raw);
  }
  EXPECT_EQ(ParseOperatorValue(KIND_BYTE_HEX, " 8f ", "Hex").integer, 0x8F);
}

}  // namespace
