// VOUT-class words in the VOUT_MODE a device declares: each mode decoded and
// encoded at its edges and round trip; the session reading VOUT_MODE once per
// device and page; the simulator's vout-mode option; and --dump showing the
// same volts for a supply in another mode as for the built-in one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "CommandOutput.h"
#include "SimulatorPort.h"
#include "access/Polling.h"
#include "formats/ReadingFormats.h"
#include "formats/ValueFields.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "registers/Values.h"
#include "registers/VoutFormat.h"
#include "serve/Exposition.h"
#include "session/AdapterStartup.h"
#include "session/ScriptSession.h"
#include "sim/InProcessAdapter.h"
#include "sim/SimOptions.h"

namespace {

// NaN fails every ordered comparison, so a range check that merely asks whether a value is too
// large or too small would let it through. The encoders are tested with it for that reason.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The top three bits of the byte choose the kind and the low five its parameter. For Linear those
// five bits are a two's complement exponent: 0x16 is 22, and 22 - 32 gives -10, while 0x0F stays
// 15. Kinds without an exponent must report 0, and those without a known VID table must report
// Unknown.
TEST(VoutModeByte, NamesTheModeAndItsParameter) {
  struct Case {
    std::uint8_t byte;
    VoutModeKind kind;
    int exponent;
    VidTable vid;
  };
  const Case cases[] = {
      {0x16, VoutModeKind::Linear, -10, VidTable::Unknown}, {0x14, VoutModeKind::Linear, -12, VidTable::Unknown},
      {0x10, VoutModeKind::Linear, -16, VidTable::Unknown}, {0x0F, VoutModeKind::Linear, 15, VidTable::Unknown},
      {0x00, VoutModeKind::Linear, 0, VidTable::Unknown},   {0x1F, VoutModeKind::Linear, -1, VidTable::Unknown},
      {0x21, VoutModeKind::Vid, 0, VidTable::Vr11},         {0x22, VoutModeKind::Vid, 0, VidTable::Vr12},
      {0x23, VoutModeKind::Vid, 0, VidTable::Vr13},         {0x24, VoutModeKind::Vid, 0, VidTable::Imvp9},
      {0x25, VoutModeKind::Vid, 0, VidTable::Amd625mV},     {0x20, VoutModeKind::Vid, 0, VidTable::Unknown},
      {0x3F, VoutModeKind::Vid, 0, VidTable::Unknown},      {0x40, VoutModeKind::Direct, 0, VidTable::Unknown},
      {0x60, VoutModeKind::Ieee, 0, VidTable::Unknown},     {0x80, VoutModeKind::Reserved, 0, VidTable::Unknown},
      {0xA0, VoutModeKind::Reserved, 0, VidTable::Unknown}, {0xFF, VoutModeKind::Reserved, 0, VidTable::Unknown},
  };
  for (const Case& c : cases) {
    const VoutMode mode = ParseVoutMode(c.byte);
    EXPECT_EQ(mode.kind, c.kind) << int{c.byte};
    EXPECT_EQ(mode.exponent, c.exponent) << int{c.byte};
    EXPECT_EQ(mode.vid, c.vid) << int{c.byte};
    // The declared byte is kept as it came, also for the reserved kinds, so a caller can still
    // tell which byte was read.
    EXPECT_EQ(mode.byte, c.byte);
  }
  // A default-constructed mode must equal the parsed default byte, because the session test with a
  // refused VOUT_MODE compares against VoutMode{}.
  EXPECT_EQ(ParseVoutMode(DefaultVoutModeByte), VoutMode{}) << "the default is the built-in supply's mode";
}

// Volts are the word times two to the exponent: 0xC000 is 49152, and 49152 / 4096 is 12. A 16-bit
// word scaled by a power of two is exact in a double, so the results are compared without a
// tolerance. The signed flag changes the reading of the top bit alone: 0x8000 at exponent -10 is
// 32 or -32.
TEST(VoutLinear, DecodesAtEveryExponent) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t word;
    bool signedValue;
    double volts;
  };
  const Case cases[] = {
      {0x16, 0x3000, false, 12.0},        {0x14, 0xC000, false, 12.0},       {0x14, 0xFFFF, false, 65535.0 / 4096},
      {0x10, 0x0001, false, 1.0 / 65536}, {0x0F, 0x0001, false, 32768.0},    {0x0F, 0xFFFF, false, 65535.0 * 32768},
      {0x00, 0x000C, false, 12.0},        {0x1F, 0x0019, false, 12.5},       {0x16, 0x8000, false, 32.0},
      {0x16, 0x8000, true, -32.0},        {0x16, 0xFFFF, true, -1.0 / 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeVout(ParseVoutMode(c.mode), c.word, c.signedValue), c.volts) << int{c.mode} << " " << c.word;
  }
}

// The fraction is dropped, not rounded: 12.1 * 1024 is 12390.4 and gives 12390, and 63.999 gives
// 65534 although 65534.976 is nearer to 65535. A signed -0.0005 becomes -0.512 and truncates
// toward zero. 64.0 at exponent -10 would need 65536, one more than the word holds, so it is
// refused instead of clamped or wrapped.
TEST(VoutLinear, EncodesTruncatingAndRefusesWhatTheWordCannotHold) {
  struct Case {
    std::uint8_t mode;
    double volts;
    bool signedValue;
    // A signed linear word comes back as a negative number, -32768 and not 0x8000, which is why
    // this is wider than the word. No value means the volts were refused.
    std::optional<std::int32_t> word;
  };
  const Case cases[] = {
      {0x16, 12.1, false, 12390},          {0x14, 12.1, false, 49561},
      {0x16, 63.999, false, 65534},        {0x16, 64.0, false, std::nullopt},
      {0x14, 15.9998, false, 65535},       {0x14, 16.0, false, std::nullopt},
      {0x16, -0.001, false, std::nullopt}, {0x16, -32.0, true, -32768},
      {0x16, 32.0, true, std::nullopt},    {0x16, -0.0005, true, 0},
      {0x0F, 1e9, false, 30517},           {0x10, 0.5, false, 32768},
      {0x10, 1.0, false, std::nullopt},    {0x16, NaN, false, std::nullopt},
      {0x16, Inf, false, std::nullopt},    {0x16, -Inf, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeVout(ParseVoutMode(c.mode), c.volts, c.signedValue), c.word) << int{c.mode} << " " << c.volts;
  }
}

TEST(VoutLinear, EveryExponentRoundTripsItsWords) {
  for (int exponent = -16; exponent <= 15; ++exponent) {
    // Masking with 0x1F folds a negative exponent into the five-bit field: -16 becomes 0x10, which
    // the parser must extend back to -16.
    const VoutMode mode = ParseVoutMode(static_cast<std::uint8_t>(exponent & 0x1F));
    ASSERT_EQ(mode.exponent, exponent);
    for (const std::uint16_t word : {0x0000, 0x0001, 0x3000, 0x7FFF, 0x8000, 0xC000, 0xFFFF}) {
      for (const bool signedValue : {false, true}) {
        const std::optional<double> volts = DecodeVout(mode, word, signedValue);
        ASSERT_TRUE(volts);
        // Truncation loses nothing here, since the volts came from a whole word and scaling by a
        // power of two is exact. A decode and encode that disagreed on the exponent or the sign
        // would show at once.
        const std::optional<std::int32_t> back = EncodeVout(mode, *volts, signedValue);
        ASSERT_TRUE(back) << exponent << " " << word;
        // The mask brings a signed result back to the word's bits: 0xFFFF decodes as -1 step,
        // encodes to -1, and -1 & 0xFFFF is 0xFFFF again.
        EXPECT_EQ(*back & 0xFFFF, word) << exponent << " " << signedValue;
      }
    }
  }
}

// Each table is a straight line between its off codes. Vr11 falls 6.25 mV a code from 1.600 V at
// 0x02, so 0xB2 is 1.6 - 176 * 0.00625 = 0.5 V. Vr12 rises 5 mV a code from 0.250 V at 0x01, so
// 0xFF is 0.25 + 254 * 0.005 = 1.52 V. Word 0x0101 has no voltage: the high byte counts and must
// not be cut off to leave 0x01.
TEST(VoutVid, TablesHaveTheirVoltagesAndOffCodes) {
  struct Case {
    VidTable table;
    std::uint16_t code;
    std::optional<double> volts;
  };
  const Case cases[] = {
      {VidTable::Vr11, 0x00, std::nullopt},   {VidTable::Vr11, 0x01, std::nullopt},
      {VidTable::Vr11, 0x02, 1.600},          {VidTable::Vr11, 0x03, 1.59375},
      {VidTable::Vr11, 0xB2, 0.500},          {VidTable::Vr11, 0xB3, std::nullopt},
      {VidTable::Vr11, 0xFF, std::nullopt},   {VidTable::Vr12, 0x00, std::nullopt},
      {VidTable::Vr12, 0x01, 0.250},          {VidTable::Vr12, 0x02, 0.255},
      {VidTable::Vr12, 0xFF, 1.520},          {VidTable::Vr13, 0x00, std::nullopt},
      {VidTable::Vr13, 0x01, 0.500},          {VidTable::Vr13, 0xFF, 3.040},
      {VidTable::Imvp9, 0x00, std::nullopt},  {VidTable::Imvp9, 0x01, 0.200},
      {VidTable::Imvp9, 0x02, 0.210},         {VidTable::Imvp9, 0xFF, 2.740},
      {VidTable::Amd625mV, 0x00, 1.550},      {VidTable::Amd625mV, 0x01, 1.54375},
      {VidTable::Amd625mV, 0xD8, 0.200},      {VidTable::Amd625mV, 0xD9, std::nullopt},
      {VidTable::Vr12, 0x0101, std::nullopt}, {VidTable::Unknown, 0x01, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> volts = VidVolts(c.table, c.code);
    // Both sides must agree on having a value before either is dereferenced below, so this has to
    // stop the test on a mismatch.
    ASSERT_EQ(volts.has_value(), c.volts.has_value()) << int(c.table) << " " << c.code;
    if (volts) {
      // Steps such as 5 mV have no exact binary form, hence a small tolerance in place of
      // equality.
      EXPECT_NEAR(*volts, *c.volts, 1e-9) << int(c.table) << " " << c.code;
    }
  }
}

// Volts between two codes go to the nearer one, and volts beyond the ends of a table are taken if
// they lie within half a step. In Vr11 half a step is 3.125 mV, so 1.602 still gives 0x02 but
// 1.610 is refused. Zero volts does not turn into the off code 0x00; a caller gets no word for it.
TEST(VoutVid, EncodesToTheNearestCodeWithinHalfAStep) {
  struct Case {
    std::uint8_t mode;
    double volts;
    std::optional<std::int32_t> code;
  };
  const Case cases[] = {
      {0x21, 1.600, 0x02},         {0x21, 0.500, 0xB2},         {0x21, 1.000, 0x62}, {0x21, 1.602, 0x02},
      {0x21, 1.610, std::nullopt}, {0x21, 0.490, std::nullopt}, {0x22, 0.250, 0x01}, {0x22, 0.0, std::nullopt},
      {0x22, 1.520, 0xFF},         {0x23, 1.0, 0x33},           {0x24, 0.2, 0x01},   {0x24, 1.0, 0x51},
      {0x24, 2.740, 0xFF},         {0x24, 2.760, std::nullopt}, {0x25, 1.55, 0x00},  {0x25, 0.2, 0xD8},
      {0x26, 1.0, std::nullopt},   {0x22, NaN, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeVout(ParseVoutMode(c.mode), c.volts, false), c.code) << int{c.mode} << " " << c.volts;
  }
  for (std::uint8_t mode = 0x21; mode <= 0x25; ++mode) {
    // The counter is wider than a byte because a std::uint8_t is at most 0xFF and would never end
    // this loop.
    for (std::uint16_t code = 0; code <= 0xFF; ++code) {
      const std::optional<double> volts = DecodeVout(ParseVoutMode(mode), code, false);
      // Off codes decode to nothing and are passed over; each code that has a voltage must come
      // back unchanged, which also proves that no two codes of a table share one.
      if (volts) {
        EXPECT_EQ(EncodeVout(ParseVoutMode(mode), *volts, false), code) << int{mode} << " " << code;
      }
    }
  }
}

// With m = 1, b = 0 and R = 0 the word is whole volts. Encoding rounds to the nearest word, unlike
// the linear mode, so 12.6 gives 13.
TEST(VoutDirect, TheWordIsTheVoltsWithoutCoefficients) {
  const VoutMode direct = ParseVoutMode(0x40);
  EXPECT_EQ(direct.direct, (DirectCoefficients{1, 0, 0}));
  EXPECT_EQ(DecodeVout(direct, 12, false), 12.0);
  EXPECT_EQ(DecodeVout(direct, 0xFFFF, true), -1.0) << "direct words are two's complement";
  EXPECT_EQ(EncodeVout(direct, 12.4, false), 12);
  EXPECT_EQ(EncodeVout(direct, 12.6, false), 13);
  EXPECT_EQ(EncodeVout(direct, 32767.0, false), 32767);
  // 40000 would fit an unsigned 16-bit word, but a direct word is two's complement and ends at
  // 32767, even for an unsigned register.
  EXPECT_EQ(EncodeVout(direct, 40000.0, false), std::nullopt);
  EXPECT_EQ(EncodeVout(direct, -1.0, false), std::nullopt);
  EXPECT_EQ(EncodeVout(direct, -1.0, true), -1);

  // X = (Y * 10^-R - b) / m for a word Y; Y = round((m * X + b) * 10^R).
  struct Case {
    DirectCoefficients c;
    std::uint16_t word;
    double volts;
  };
  // Two rows traced: 1654 with R = -2 is 165400 / 4062 = 40.7189, and the word -40 with b = -10
  // and R = 1 is (-4 + 10) / 2 = 3. The negative words belong to positive volts, so an unsigned
  // register must accept them: the sign rule applies to the volts, not to the word.
  const Case cases[] = {
      {{1, 0, 3}, 800, 0.8},                                    // millivolts: a multiphase controller's VOUT
      {{1, 0, 2}, 1100, 11.0},                                  // tens of millivolts
      {{4062, 0, -2}, 1654, 40.7189},                           // a hot-swap controller's 100 V range
      {{2, -10, 1}, static_cast<std::uint16_t>(-40), 3.0},      // negative b
      {{-5, 100, 0}, static_cast<std::uint16_t>(-460), 112.0},  // negative m
  };
  for (const Case& c : cases) {
    VoutMode scaled = direct;
    scaled.direct = c.c;
    // The volts that one count of the word is worth, for example 100 / 4062 or about 0.025 V for
    // the hot-swap row. The decode gets this much room because the volts in the table are rounded;
    // the encoded word must match exactly.
    const double step = 1.0 / std::abs(c.c.m) * std::pow(10.0, -c.c.r);
    EXPECT_NEAR(*DecodeVout(scaled, c.word, false), c.volts, step) << c.c.m << " " << c.c.b << " " << c.c.r;
    const std::optional<std::int32_t> word = EncodeVout(scaled, c.volts, false);
    ASSERT_TRUE(word.has_value());
    // The cast turns a negative word into the same 16-bit pattern as the table's entry.
    EXPECT_EQ(static_cast<std::uint16_t>(*word), c.word) << c.c.m << " " << c.c.b << " " << c.c.r;
  }
  VoutMode none = direct;
  // With a zero slope the decode would divide by zero, and all volts would encode to the same
  // word, so both directions must answer with no value.
  none.direct.m = 0;
  EXPECT_EQ(EncodeVout(none, 12.0, false), std::nullopt) << "no word for m = 0";
  EXPECT_EQ(DecodeVout(none, 12, false), std::nullopt) << "no value for m = 0";
}

// An exponent field of 0 means a subnormal, counted in steps of 2^-24, and a field of 31 means
// infinity or NaN, which have no volts. 0x4A0D has exponent field 18 and fraction 525, so it is 8
// * (1 + 525 / 1024) = 12.1015625. 0x03FF and 0x0400 sit on either side of the change from
// subnormal to normal.
TEST(VoutIeeeHalf, DecodesNormalsAndSubnormalsAndRefusesInfinitiesAndNaN) {
  struct Case {
    std::uint16_t half;
    std::optional<double> value;
  };
  const Case cases[] = {
      {0x0000, 0.0},
      {0x3C00, 1.0},
      {0x4A00, 12.0},
      {0x4A0D, 12.1015625},
      {0x7BFF, 65504.0},
      {0x0001, std::ldexp(1.0, -24)},
      {0x03FF, std::ldexp(1023.0, -24)},
      {0x0400, std::ldexp(1.0, -14)},
      {0x8001, -std::ldexp(1.0, -24)},
      {0xC000, -2.0},
      {0x7C00, std::nullopt},
      {0xFC00, std::nullopt},
      {0x7C01, std::nullopt},
      {0x7E00, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHalf(c.half), c.value) << c.half;
}

// 65504 is the largest finite half, and the next step would be 65536. 65520 lies midway, and the
// tie goes to the even side, which overflows, so it is refused while 65519 still rounds down.
// 1023.5 steps of 2^-24 round up to 1024, carrying out of the subnormal fraction into the first
// normal value, 0x0400.
TEST(VoutIeeeHalf, EncodesToNearestEvenAndRefusesOverflow) {
  struct Case {
    double value;
    std::optional<std::uint16_t> half;
  };
  const Case cases[] = {
      {12.1, 0x4A0D},
      {65504.0, 0x7BFF},
      {65519.0, 0x7BFF},
      {65520.0, std::nullopt},
      {1e9, std::nullopt},
      {std::ldexp(1.0, -24), 0x0001},
      {std::ldexp(1.0, -25), 0x0000},  // a tie: to even
      {std::ldexp(3.0, -25), 0x0002},  // a tie: to even
      {std::ldexp(1023.5, -24), 0x0400},
      {1.0 + std::ldexp(1.0, -11), 0x3C00},
      {1.0 + std::ldexp(3.0, -11), 0x3C02},
      {-2.0, 0xC000},
      {NaN, std::nullopt},
      {Inf, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeHalf(c.value), c.half) << c.value;
  // All 65536 patterns are tried, with a 32-bit counter because a 16-bit one would wrap and never
  // finish. The loop includes 0x8000, negative zero: the decoder must keep its sign and the
  // encoder must read the sign bit, as a test for less than zero would return 0x0000.
  for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
    const auto half = static_cast<std::uint16_t>(word);
    const std::optional<double> value = DecodeHalf(half);
    if (value) {
      EXPECT_EQ(EncodeHalf(*value), half) << word;
    }
  }
  const VoutMode ieee = ParseVoutMode(0x60);
  EXPECT_EQ(EncodeVout(ieee, -2.0, false), std::nullopt) << "negative in an unsigned register";
  // An IEEE word comes back as its bit pattern, 0xC000, where the linear and direct modes return a
  // negative number. Callers that want the bits of the word in any mode should mask with 0xFFFF.
  EXPECT_EQ(EncodeVout(ieee, -2.0, true), 0xC000);
}

// Not even a zero word counts as 0 V here, since a reserved mode gives no rule for reading it.
TEST(VoutReserved, NothingDecodesOrEncodes) {
  for (const std::uint8_t byte : {0x80, 0x9F, 0xA0, 0xC0, 0xE0, 0xFF}) {
    const VoutMode mode = ParseVoutMode(byte);
    EXPECT_EQ(DecodeVout(mode, 0x3000, false), std::nullopt) << int{byte};
    EXPECT_EQ(DecodeVout(mode, 0x0000, true), std::nullopt) << int{byte};
    EXPECT_EQ(EncodeVout(mode, 12.0, false), std::nullopt) << int{byte};
  }
}

// The value encodings and the views with a device's mode.
TEST(VoutModeValues, EveryViewDecodesInTheModeAndShowsNoGarbage) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t word;
    std::string field;  // the screen's
    std::string plain;  // the dump's
  };
  const Case cases[] = {
      {0x16, 0x3000, "  12.000", "12"},  {0x14, 0xC000, "  12.000", "12"}, {0x60, 0x4A00, "  12.000", "12"},
      {0x60, 0x7C00, "       ?", "?"},   {0x60, 0x7E00, "       ?", "?"},  {0x21, 0x0001, "       ?", "?"},
      {0x21, 0x0002, "   1.600", "1.6"}, {0x80, 0x3000, "       ?", "?"},
  };
  const RegisterEntry& entry = EntryOfCommand(0x21);  // VOUT_COMMAND
  for (const Case& c : cases) {
    const VoutMode mode = ParseVoutMode(c.mode);
    // SMBus sends the low byte first, and the raw reply keeps that order with the first byte on
    // top: the word 0x3000 is the reply 0x0030. Passing the word unswapped would decode as other
    // volts.
    const std::uint32_t reply = static_cast<std::uint32_t>((c.word & 0xFF) << 8 | c.word >> 8);
    EXPECT_EQ(FormatRegisterValue(KIND_VOUT_UNSIGNED, reply, mode), c.field) << int{c.mode} << " " << c.word;
    Reading reading;
    reading.kind = Reading::Kind::Value;
    reading.format = KIND_VOUT_UNSIGNED;
    reading.raw = reply;
    // The mode travels inside the reading, so the views can format it later without asking the
    // session or the device.
    reading.voutMode = mode;
    EXPECT_EQ(PlainValue(entry, reading), c.plain) << int{c.mode} << " " << c.word;
    EXPECT_EQ(ValueField(entry, reading).text, c.field) << "the screen's field";
    const Cycle cycle{{EntryIndexOfCommand(0x21), reading}};
    const std::string json = JsonReading({}, 0xAA, cycle);
    // JSON has no question mark value; a word without volts must be null, so a consumer can't take
    // it for a number.
    EXPECT_NE(json.find(c.plain == "?" ? "\"value\":null" : "\"value\":" + c.plain), std::string::npos) << json;
  }
}

// The exporter's gauge is the volts in the mode, and no sample at all for a
// word of no value.
TEST(VoutModeValues, TheExporterShowsTheVoltsOfTheMode) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t word;
    const char* sample;  // nullptr: none
  };
  const Case cases[] = {
      {0x16, 0x3000, "12"},    {0x14, 0xC000, "12"},    {0x60, 0x4A00, "12"},
      {0x60, 0x7C00, nullptr}, {0x80, 0x3000, nullptr},
  };
  for (const Case& c : cases) {
    Reading reading;
    reading.kind = Reading::Kind::Value;
    reading.format = EntryOfCommand(0x21).facts.format;
    reading.raw = static_cast<std::uint32_t>((c.word & 0xFF) << 8 | c.word >> 8);
    reading.voutMode = ParseVoutMode(c.mode);
    DeviceSnapshot device;
    device.key.port = "sim";
    device.up = true;
    device.cycle = {{EntryIndexOfCommand(0x21), reading}};
    device.ageSeconds = 0;
    device.cycles = 1;
    const std::string text = RenderMetrics(std::span(&device, 1), {}, ExpositionFormat::Text);
    // The leading newline ties the match to the start of a line, so that the HELP and TYPE lines,
    // which also carry the metric's name, are not taken for a sample. The braces skip whatever
    // labels are there.
    const std::regex sample("\npmbus_vout_command_volts\\{[^}]*\\} ([^\n]+)\n");
    std::smatch found;
    const bool has = std::regex_search(text, found, sample);
    ASSERT_EQ(has, c.sample != nullptr) << int{c.mode} << "\n" << text;
    if (has) {
      EXPECT_EQ(found[1], c.sample) << int{c.mode};
    }
  }
}

// Whether a text is valid depends on the mode: 16 V is 16384 at exponent -10, but needs 65536 at
// exponent -12 and is refused. Units are converted first, so 12100 mV is 12.1 V and gives 49561.
TEST(VoutModeValues, TypedValuesAreCheckedAndEncodedInTheMode) {
  struct Case {
    std::uint8_t mode;
    const char* text;
    std::optional<std::int32_t> raw;
  };
  const Case cases[] = {
      {0x16, "16", 16384},       {0x14, "16", std::nullopt}, {0x14, "15.5", 63488},
      {0x14, "12100 mV", 49561}, {0x60, "12.1", 0x4A0D},     {0x60, "70000", std::nullopt},
      {0x21, "1.2", 0x42},       {0x21, "2", std::nullopt},  {0x80, "1", std::nullopt},
      {0x40, "12", 12},
  };
  for (const Case& c : cases) {
    const VoutMode mode = ParseVoutMode(c.mode);
    const OperatorValue value = ParseOperatorValue(Writable(KIND_VOUT_UNSIGNED), c.text, "V", mode);
    EXPECT_EQ(value.valid, c.raw.has_value()) << int{c.mode} << " " << c.text;
    const EncodedValue encoded = EncodeRegisterValue(Writable(KIND_VOUT_UNSIGNED), value, mode);
    if (!c.raw) {
      // A refused value must yield no bytes at all, so there is nothing a write could send.
      EXPECT_EQ(encoded.count, 0);
      continue;
    }
    EXPECT_EQ(encoded.raw, *c.raw) << int{c.mode} << " " << c.text;
    ASSERT_EQ(encoded.count, 2);
    // The bytes are in wire order, low byte first, so they are put together again with the second
    // one on top.
    EXPECT_EQ(encoded.bytes[0] | encoded.bytes[1] << 8, *c.raw & 0xFFFF);
  }
}

// A session on the in-process simulator, reading VOUT_MODE as a session does.
class VoutModeSession : public ::testing::Test {
 protected:
  void Start(const char* options) {
    adapter = OpenSimulatorPort(monitor.Port, "vout-sim", options);
    ASSERT_TRUE(adapter);
    monitor.FollowsVoutMode = true;
  }
  // Runs after each test of the fixture, including a failed one, so no port resolver is carried
  // over into the next test.
  void TearDown() override { ClearPortResolvers(); }

  Reading Read(std::uint8_t command) { return PollEntry(monitor, EntryOfCommand(command)); }
  // How many times VOUT_MODE was read since the last call.
  int ModeReads() {
    // Reading the transcript also empties it, so each call counts from the one before. A test that
    // calls this twice in a row gets 0 the second time.
    const std::string sent = adapter->Transcript();
    adapter->ClearTranscript();
    int reads = 0;
    // One whole transaction on the bus: a write of command 0x20 to address 0xAA, then a repeated
    // start and a one-byte read at 0xAB, the same address with the read bit set. Reads from other
    // devices are therefore not counted.
    const std::string read = "SAA20SAB01P";
    for (std::size_t at = sent.find(read); at != std::string::npos; at = sent.find(read, at + 1)) ++reads;
    return reads;
  }

  HeadlessHost host{{108, 41}, {108, 41}};
  ScriptView view;
  // Built from the view, which must stay declared above it, because members are initialized in the
  // order of their declaration.
  Monitor monitor{view};
  std::shared_ptr<InProcessAdapter> adapter;
};

// The cache is keyed by device and page, and a start-up drops it. Page 0 gives 0xC000, which is 12
// V at exponent -12; the 0 counted next covers both reads in between, one of which is VOUT-class
// and must use the kept mode.
TEST_F(VoutModeSession, ReadsTheModeOncePerDeviceAndPageUntilTheNextStartUp) {
  Start("frozen,supply=AA:2,vout-mode=AA:14");
  monitor.Page = 0;
  const Reading first = Read(0x21);
  EXPECT_EQ(first.voutMode.byte, 0x14);
  EXPECT_EQ(PlainValue(EntryOfCommand(0x21), first), "12");
  EXPECT_EQ(first.Value(), 0xC000u);
  EXPECT_EQ(ModeReads(), 1);
  EXPECT_EQ(PlainValue(EntryOfCommand(0x8B), Read(0x8B)), "12") << "READ_VOUT";
  Read(0x01);  // OPERATION: not VOUT-class
  EXPECT_EQ(ModeReads(), 0) << "kept for the device and page";
  monitor.Page = 1;
  EXPECT_EQ(PlainValue(EntryOfCommand(0x21), Read(0x21)), "5");
  EXPECT_EQ(ModeReads(), 1) << "another page";
  StartAdapter(monitor);
  // Empties the transcript of the start-up's own traffic, so that the count below belongs to the
  // read alone.
  adapter->ClearTranscript();
  Read(0x21);
  EXPECT_EQ(ModeReads(), 1) << "read again after a start-up";
}

// The simulator refuses command 0x20, so the session falls back to the default mode. The attempt
// itself is on the bus and counts as one read; asking again before each VOUT-class register would
// double the traffic to a device that will not answer.
TEST_F(VoutModeSession, ADeviceThatRefusesTheModeKeepsExponentMinusTen) {
  Start("frozen,nack-cmd=20");
  const Reading reading = Read(0x21);
  EXPECT_EQ(reading.voutMode, VoutMode{});
  EXPECT_EQ(PlainValue(EntryOfCommand(0x21), reading), "12");
  EXPECT_EQ(ModeReads(), 1);
  Read(0x21);
  EXPECT_EQ(ModeReads(), 0) << "the refusal is kept";
}

// The supply still encodes at exponent -12 while the session decodes at -10, so the volts come out
// 2^2 = 4 times too high, 48 for 12. That wrong figure proves the declared mode was not used.
TEST_F(VoutModeSession, WithoutFollowingTheModeNothingMoreIsRead) {
  Start("frozen,supply=AA,vout-mode=AA:14");
  monitor.FollowsVoutMode = false;
  const Reading reading = Read(0x21);
  EXPECT_EQ(ModeReads(), 0);
  EXPECT_EQ(PlainValue(EntryOfCommand(0x21), reading), "48") << "0xC000 at exponent -10";
}

// The supply has to be named earlier in the text with the same address, or the mode has nothing to
// apply to. The mode is read as hexadecimal, so 1G fails, and a supply without the option starts
// in 0x16.
TEST(SimVoutMode, TheOptionNamesASupplyGivenBeforeAndAModeThatIsNotReserved) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> mode;
  };
  const Case cases[] = {
      {"supply=AA,vout-mode=AA:14", 0x14},
      {"supply=AA,vout-mode=AA:60", 0x60},
      {"supply=AA", 0x16},
      {"vout-mode=AA:14", std::nullopt},
      {"supply=AA,vout-mode=B0:14", std::nullopt},
      {"supply=AA,vout-mode=AA:80", std::nullopt},
      {"supply=AA,vout-mode=AA", std::nullopt},
      {"supply=AA,vout-mode=AA:1G", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<SimOptions> options = ParseSimOptions(c.text, error);
    ASSERT_EQ(options.has_value(), c.mode.has_value()) << c.text << ": " << error;
    if (options) {
      EXPECT_EQ(options->supplies.at(0).voutMode, *c.mode) << c.text;
    }
  }
}

// The volts registers of a --dump --format json: name to value and raw word.
std::map<std::string, std::pair<double, std::string>> DumpedVolts(const std::string& simOptions) {
  const std::string json =
      CommandOutput(std::string(PMBUSMON_BINARY) + " --dump --format json 'sim:" + simOptions + "'");
  // Takes the registers in volts whose raw value is exactly four hex digits, which leaves out
  // byte-sized ones. The pattern depends on the order of the JSON keys, so a change to that order
  // in the dump makes it match nothing.
  const std::regex item(
      "\"name\":\"([^\"]+)\",\"command\":[0-9]+,\"units\":\"V\",\"value\":([^,]+),\"raw\":\"([0-9A-F]{4})\"");
  std::map<std::string, std::pair<double, std::string>> volts;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), item); it != std::sregex_iterator(); ++it) {
    // A null value is stored as 0, because strtod finds no number in it; compared with real volts
    // it then fails the tolerance.
    volts[(*it)[1]] = {std::strtod((*it)[2].str().c_str(), nullptr), (*it)[3]};
  }
  return volts;
}

TEST(VoutModeDump, ASupplyInAnotherModeShowsTheSameVolts) {
  const auto builtIn = DumpedVolts("frozen");
  // Without this floor, a pattern that matched nothing would leave an empty map, and the loop
  // below would pass without comparing anything.
  ASSERT_GE(builtIn.size(), 10u);
  struct Case {
    const char* mode;
    double tolerance;  // half a step of each word near 12 V: 2^-11 for exponent -10, and the mode's
  };
  // Near 12 V a half-precision step is 2^-7, so half of it is 1/256; at exponent -12 half a step
  // is 1/8192. Each is added to the built-in supply's own half step of 1/2048, since both sides
  // are rounded.
  for (const Case& c : {Case{"14", 1.0 / 2048 + 1.0 / 8192}, Case{"60", 1.0 / 2048 + 1.0 / 256}}) {
    const auto other = DumpedVolts(std::string("frozen,supply=AA,vout-mode=AA:") + c.mode);
    // With equal sizes, finding each built-in name in the other map is enough to show that the two
    // sets of names are the same.
    ASSERT_EQ(other.size(), builtIn.size()) << c.mode;
    for (const auto& [name, value] : builtIn) {
      ASSERT_TRUE(other.count(name)) << name;
      EXPECT_NEAR(other.at(name).first, value.first, c.tolerance) << c.mode << " " << name;
    }
    EXPECT_EQ(other.at("Vout Command").first, 12.0) << c.mode;
    // Equal volts alone would also pass if the option were ignored; a different raw word shows
    // that the supply really encoded in the other mode.
    EXPECT_NE(other.at("Vout Command").second, builtIn.at("Vout Command").second) << "another word: " << c.mode;
  }
}

}  // namespace
