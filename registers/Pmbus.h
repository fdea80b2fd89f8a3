// PMBus command codes and status bits, named once for the register table, the
// writers, the simulator and the tests (after the Linux kernel's pmbus.h).
//
// 0xD0 to 0xD7 lie in the manufacturer-specific range; the names say what this
// supply keeps there.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pmbus {

// Holds the numbers and names used to talk to a PMBus supply: codes sent as commands, masks for
// the configuration and status registers, and tables that turn status bits into text.
// StatusBitNames joins these parts: given a command code, it returns the table whose index n names
// bit n of that register's value. Masks and tables state the same bit positions separately, so a
// change to one must be carried into the other. The enum is unscoped, so its codes convert
// implicitly to the byte parameters of StatusBitNames and Describe. Everything is constexpr, so
// the register descriptions can be built at compile time.
enum Command : std::uint8_t {
  PAGE = 0x00,
  OPERATION = 0x01,
  ON_OFF_CONFIG = 0x02,
  CLEAR_FAULTS = 0x03,
  STORE_DEFAULT_ALL = 0x11,
  RESTORE_DEFAULT_ALL = 0x12,
  STORE_USER_ALL = 0x15,
  RESTORE_USER_ALL = 0x16,
  CAPABILITY = 0x19,
  QUERY = 0x1A,
  SMBALERT_MASK = 0x1B,
  VOUT_MODE = 0x20,
  VOUT_COMMAND = 0x21,
  VOUT_TRIM = 0x22,
  VOUT_MAX = 0x24,
  VOUT_MARGIN_HIGH = 0x25,
  VOUT_MARGIN_LOW = 0x26,
  VOUT_TRANSITION_RATE = 0x27,
  COEFFICIENTS = 0x30,
  VOUT_OV_FAULT_LIMIT = 0x40,
  VOUT_OV_FAULT_RESPONSE = 0x41,
  VOUT_OV_WARN_LIMIT = 0x42,
  VOUT_UV_WARN_LIMIT = 0x43,
  VOUT_UV_FAULT_LIMIT = 0x44,
  VOUT_UV_FAULT_RESPONSE = 0x45,
  IOUT_OC_FAULT_LIMIT = 0x46,
  IOUT_OC_FAULT_RESPONSE = 0x47,
  IOUT_OC_WARN_LIMIT = 0x4A,
  OT_FAULT_LIMIT = 0x4F,
  OT_FAULT_RESPONSE = 0x50,
  OT_WARN_LIMIT = 0x51,
  UT_WARN_LIMIT = 0x52,
  UT_FAULT_LIMIT = 0x53,
  UT_FAULT_RESPONSE = 0x54,
  VIN_OV_FAULT_LIMIT = 0x55,
  VIN_OV_FAULT_RESPONSE = 0x56,
  VIN_OV_WARN_LIMIT = 0x57,
  VIN_UV_WARN_LIMIT = 0x58,
  VIN_UV_FAULT_LIMIT = 0x59,
  VIN_UV_FAULT_RESPONSE = 0x5A,
  POWER_GOOD_ON = 0x5E,
  POWER_GOOD_OFF = 0x5F,
  TON_DELAY = 0x60,
  TON_RISE = 0x61,
  TOFF_DELAY = 0x64,
  STATUS_BYTE = 0x78,
  STATUS_WORD = 0x79,
  STATUS_VOUT = 0x7A,
  STATUS_IOUT = 0x7B,
  STATUS_INPUT = 0x7C,
  STATUS_TEMPERATURE = 0x7D,
  STATUS_CML = 0x7E,
  STATUS_FANS_1_2 = 0x81,
  READ_VIN = 0x88,
  READ_IIN = 0x89,
  READ_VCAP = 0x8A,
  READ_VOUT = 0x8B,
  READ_IOUT = 0x8C,
  READ_TEMPERATURE_1 = 0x8D,
  READ_FAN_SPEED_1 = 0x90,
  READ_FAN_SPEED_2 = 0x91,
  READ_POUT = 0x96,
  READ_PIN = 0x97,
  PMBUS_REVISION = 0x98,
  MFR_ID = 0x99,
  MFR_MODEL = 0x9A,
  MFR_REVISION = 0x9B,
  MFR_LOCATION = 0x9C,
  MFR_DATE = 0x9D,
  MFR_SERIAL = 0x9E,
  IC_DEVICE_ID = 0xAD,
  // Manufacturer-specific.
  MFR_OVP_SETTING = 0xD0,
  MFR_READ_ISHARE = 0xD1,
  MFR_READ_VOUT_BUTTON_ADJ = 0xD2,
  MFR_MIN_FAN_SPEED = 0xD3,
  MFR_MISC_CONFIG = 0xD4,
  MFR_SOFTWARE_VERSION = 0xD5,
  MFR_MODEL_VOLTAGE = 0xD6,
  MFR_PART_NUMBER = 0xD7,
};

// The SMBus alert response address 0x0C as a read address byte.
inline constexpr std::uint8_t ALERT_RESPONSE_READ = 0x19;

// OPERATION.
inline constexpr std::uint8_t OPERATION_ON = 0x80;
// Covers bits 5:2. Apply it first, then compare for equality: the low and high patterns share bit
// 3, so a plain AND with either one is non-zero for both.
inline constexpr std::uint8_t OPERATION_MARGIN_MASK = 0x3C;
// Combined with OPERATION_ON this gives 0x98, and 0x98 & 0x3C gives 0x18 back.
inline constexpr std::uint8_t OPERATION_MARGIN_LOW = 0x18;
inline constexpr std::uint8_t OPERATION_MARGIN_HIGH = 0x28;

// ON_OFF_CONFIG.
inline constexpr std::uint8_t ON_OFF_CONFIG_USE_PIN_OR_COMMAND = 0x10;
// In PMBus this bit counts only while 0x10 is set too; with that one clear, the unit starts
// whenever input power is present.
inline constexpr std::uint8_t ON_OFF_CONFIG_USE_COMMAND = 0x08;

// STATUS_BYTE (the low byte of STATUS_WORD) and the high byte of STATUS_WORD.
inline constexpr std::uint16_t STATUS_NONE_OF_ABOVE = 1u << 0;
// The _BIT suffix, here and on the temperature, input and output voltage masks, keeps the name
// apart from the command code: the unscoped enum puts STATUS_CML in this same namespace.
inline constexpr std::uint16_t STATUS_CML_BIT = 1u << 1;
inline constexpr std::uint16_t STATUS_TEMPERATURE_BIT = 1u << 2;
inline constexpr std::uint16_t STATUS_VIN_UV = 1u << 3;
inline constexpr std::uint16_t STATUS_IOUT_OC = 1u << 4;
inline constexpr std::uint16_t STATUS_VOUT_OV = 1u << 5;
inline constexpr std::uint16_t STATUS_OFF = 1u << 6;
inline constexpr std::uint16_t STATUS_BUSY = 1u << 7;
// From here on the masks need the whole word. A value read through STATUS_BYTE has no bits 8 to
// 15, so testing it against these always gives zero.
inline constexpr std::uint16_t STATUS_UNKNOWN = 1u << 8;
inline constexpr std::uint16_t STATUS_OTHER = 1u << 9;
inline constexpr std::uint16_t STATUS_FANS = 1u << 10;
// Inverted sense: set means power is not good. A word of 0x0840 has this bit and STATUS_OFF set.
inline constexpr std::uint16_t STATUS_POWER_GOOD_N = 1u << 11;
inline constexpr std::uint16_t STATUS_MFR = 1u << 12;
inline constexpr std::uint16_t STATUS_INPUT_BIT = 1u << 13;
inline constexpr std::uint16_t STATUS_IOUT_POUT = 1u << 14;
inline constexpr std::uint16_t STATUS_VOUT_BIT = 1u << 15;

// STATUS_VOUT.
inline constexpr std::uint8_t VOUT_OV_FAULT = 1u << 7;
inline constexpr std::uint8_t VOUT_OV_WARNING = 1u << 6;
// The two warnings sit between the two faults, so a larger value does not mean a worse state.
// STATUS_INPUT and STATUS_TEMPERATURE use the same order in bits 7 to 4.
inline constexpr std::uint8_t VOUT_UV_WARNING = 1u << 5;
inline constexpr std::uint8_t VOUT_UV_FAULT = 1u << 4;
inline constexpr std::uint8_t VOUT_MAX_WARNING = 1u << 3;

// STATUS_IOUT.
inline constexpr std::uint8_t IOUT_OC_FAULT = 1u << 7;
// Bit 5, not bit 6 as for the overvoltage warning in STATUS_VOUT; bit 6 here is IOUT_OC_LV_FAULT
// in StatusIoutBits.
inline constexpr std::uint8_t IOUT_OC_WARNING = 1u << 5;

// STATUS_INPUT.
inline constexpr std::uint8_t VIN_OV_FAULT = 1u << 7;
inline constexpr std::uint8_t VIN_OV_WARNING = 1u << 6;
inline constexpr std::uint8_t VIN_UV_WARNING = 1u << 5;
inline constexpr std::uint8_t VIN_UV_FAULT = 1u << 4;
inline constexpr std::uint8_t UNIT_OFF_LOW_INPUT = 1u << 3;

// STATUS_TEMPERATURE.
inline constexpr std::uint8_t OT_FAULT = 1u << 7;
inline constexpr std::uint8_t OT_WARNING = 1u << 6;
inline constexpr std::uint8_t UT_WARNING = 1u << 5;
inline constexpr std::uint8_t UT_FAULT = 1u << 4;

// STATUS_CML.
inline constexpr std::uint8_t CML_INVALID_COMMAND = 1u << 7;
inline constexpr std::uint8_t CML_INVALID_DATA = 1u << 6;
inline constexpr std::uint8_t CML_PEC_FAILED = 1u << 5;
inline constexpr std::uint8_t CML_MEMORY_FAULT = 1u << 4;
inline constexpr std::uint8_t CML_PROCESSOR_FAULT = 1u << 3;
// Bit 2 is skipped between this mask and the one before; StatusCmlBits keeps an empty entry at
// that index.
inline constexpr std::uint8_t CML_OTHER_COMMUNICATION_FAULT = 1u << 1;
inline constexpr std::uint8_t CML_OTHER_MEMORY_FAULT = 1u << 0;

// STATUS_FANS_1_2.
inline constexpr std::uint8_t FAN1_FAULT = 1u << 7;
// In each pair of fan bits, fan 1 has the higher one: faults in 7 and 6, warnings in 5 and 4,
// overrides in 3 and 2.
inline constexpr std::uint8_t FAN2_FAULT = 1u << 6;
inline constexpr std::uint8_t FAN1_WARNING = 1u << 5;
inline constexpr std::uint8_t FAN2_WARNING = 1u << 4;
inline constexpr std::uint8_t FAN1_SPEED_OVERRIDDEN = 1u << 3;
inline constexpr std::uint8_t FAN2_SPEED_OVERRIDDEN = 1u << 2;
inline constexpr std::uint8_t AIRFLOW_FAULT = 1u << 1;
inline constexpr std::uint8_t AIRFLOW_WARNING = 1u << 0;

// The bits of each status register by their PMBus names, bit 0 first; an
// empty name is a reserved bit.
using BitNames = std::array<std::string_view, 16>;

// clang-format off
inline constexpr BitNames StatusWordBits{
    "NONE_OF_THE_ABOVE", "CML",  "TEMPERATURE", "VIN_UV_FAULT",  "IOUT_OC_FAULT", "VOUT_OV_FAULT",
    "OFF",               "BUSY", "UNKNOWN",     "OTHER",         "FANS",          "POWER_GOOD#",
    "MFR_SPECIFIC",      "INPUT", "IOUT/POUT",  "VOUT"};
// A byte register lists eight names; the other eight elements are default-constructed empty views,
// so bits 8 to 15 count as reserved. The tables below rely on this too.
inline constexpr BitNames StatusVoutBits{"VOUT_TRACKING_ERROR", "TOFF_MAX_WARNING", "TON_MAX_FAULT",
                                         "VOUT_MAX_MIN_WARNING", "VOUT_UV_FAULT", "VOUT_UV_WARNING",
                                         "VOUT_OV_WARNING", "VOUT_OV_FAULT"};
inline constexpr BitNames StatusIoutBits{"POUT_OP_WARNING", "POUT_OP_FAULT", "IN_POWER_LIMITING_MODE",
                                         "CURRENT_SHARE_FAULT", "IOUT_UC_FAULT", "IOUT_OC_WARNING",
                                         "IOUT_OC_LV_FAULT", "IOUT_OC_FAULT"};
inline constexpr BitNames StatusInputBits{"PIN_OP_WARNING", "IIN_OC_WARNING", "IIN_OC_FAULT",
                                          "UNIT_OFF_LOW_INPUT", "VIN_UV_FAULT", "VIN_UV_WARNING",
                                          "VIN_OV_WARNING", "VIN_OV_FAULT"};
// The four leading empty names are placeholders that keep UT_FAULT at index 4. Without them each
// name would move down: 0x40 is bit 6 and must find OT_WARNING.
inline constexpr BitNames StatusTemperatureBits{"", "", "", "", "UT_FAULT", "UT_WARNING", "OT_WARNING",
                                                "OT_FAULT"};
inline constexpr BitNames StatusCmlBits{"OTHER_MEMORY_OR_LOGIC_FAULT", "OTHER_COMMUNICATION_FAULT", "",
                                        "PROCESSOR_FAULT", "MEMORY_FAULT", "PEC_FAILED", "INVALID_DATA",
                                        "INVALID_COMMAND"};
inline constexpr BitNames StatusFansBits{"AIRFLOW_WARNING", "AIRFLOW_FAULT", "FAN2_SPEED_OVERRIDDEN",
                                         "FAN1_SPEED_OVERRIDDEN", "FAN2_WARNING", "FAN1_WARNING",
                                         "FAN2_FAULT", "FAN1_FAULT"};
// clang-format on

// The bit names of a status register, or null for any other command.
// STATUS_BYTE is the low byte of STATUS_WORD.
constexpr const BitNames* StatusBitNames(std::uint8_t command) {
  // DataClassOf also uses a null result to tell plain hexadecimal registers from named status
  // bits, so adding a case here changes how that register is classed. VOUT_MODE (0x20), for one,
  // gets null and stays Hex. The returned pointers refer to namespace-scope constants and stay
  // valid for the whole program.
  switch (command) {
    case STATUS_BYTE:
    // Sharing the table works because both registers number their low eight bits alike; the upper
    // eight names simply find no bit in a byte value.
    case STATUS_WORD: return &StatusWordBits;
    case STATUS_VOUT: return &StatusVoutBits;
    case STATUS_IOUT: return &StatusIoutBits;
    case STATUS_INPUT: return &StatusInputBits;
    case STATUS_TEMPERATURE: return &StatusTemperatureBits;
    case STATUS_CML: return &StatusCmlBits;
    case STATUS_FANS_1_2: return &StatusFansBits;
    default: return nullptr;
  }
}

}  // namespace pmbus
