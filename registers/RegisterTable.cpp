#include "registers/RegisterTable.h"

#include <cstring>

#include "registers/Pmbus.h"

namespace {

using namespace pmbus;

// The alert entries' command code is never sent.
constexpr std::uint8_t NotSent = 0x00;
// The Device Address entry carries STATUS_FANS_1_2's code, never sent: setting
// the address is no bus transaction.
constexpr std::uint8_t DeviceAddressCode = 0x81;

}  // namespace

// column, row, kind, command code, name, units
// clang-format off
constexpr std::array<RegisterEntry, RegisterCount + 1> RegisterTable = {{
    { 1,  2, Block(5),                      MFR_SOFTWARE_VERSION,     "Software Version",      "Txt"},
    { 1,  3, KIND_BYTE_DECIMAL,             MFR_MODEL_VOLTAGE,        "Model",                 "V"},
    { 1,  4, KIND_BYTE_HEX,                 VOUT_MODE,                "Vout Mode",             "Hex"},
    { 1,  6, KIND_BYTE_HEX,                 PMBUS_REVISION,           "PMBus Revision",        "Hex"},
    { 1,  7, Block(16),                     MFR_ID,                   "MFR ID",                "Txt"},
    { 1,  8, Block(16),                     MFR_PART_NUMBER,          "Part Number",           "Txt"},
    { 1,  9, Block(20),                     MFR_MODEL,                "MFR Model",             "Txt"},
    { 1, 10, Block(6),                      MFR_REVISION,             "MFR Revision",          "Txt"},
    { 1, 11, Block(16),                     MFR_LOCATION,             "MFR Location",          "Txt"},
    { 1, 12, Block(6),                      MFR_DATE,                 "MFR Date",              "Txt"},
    { 1, 13, Block(10),                     MFR_SERIAL,               "MFR Serial",            "Txt"},
    { 1, 18, Writable(KIND_BYTE_HEX),       OPERATION,                "Operation",             "Hex"},
    { 1, 19, Writable(KIND_BYTE_HEX),       ON_OFF_CONFIG,            "On Off Config",         "Hex"},
    { 1, 21, Writable(KIND_LINEAR11),       TON_DELAY,                "Ton Delay",             "ms"},
    { 1, 22, Writable(KIND_LINEAR11),       TON_RISE,                 "Ton Rise",              "ms"},
    { 1, 23, Writable(KIND_LINEAR11),       TOFF_DELAY,               "Toff Delay",            "ms"},
    { 1, 25, Writable(KIND_BYTE_HEX),       MFR_MISC_CONFIG,          "Misc Config",           "Hex"},
    { 1, 27, Writable(KIND_LINEAR11),       MFR_MIN_FAN_SPEED,        "Min Fan Speed RPM",     "RPM"},
    { 1, 29, Writable(KIND_VOUT_UNSIGNED),  POWER_GOOD_ON,            "Power Good On",         "V"},
    { 1, 30, Writable(KIND_VOUT_UNSIGNED),  POWER_GOOD_OFF,           "Power Good Off",        "V"},
    { 1, 32, Writable(KIND_VOUT_UNSIGNED),  MFR_OVP_SETTING,          "OVP Setting",           "V"},
    {37,  2, Writable(KIND_VOUT_UNSIGNED),  VOUT_COMMAND,             "Vout Command",          "V"},
    {37,  3, Writable(KIND_VOUT_SIGNED),    VOUT_TRIM,                "Vout Trim",             "V"},
    {37,  4, Writable(KIND_VOUT_UNSIGNED),  VOUT_MAX,                 "Vout Max",              "V"},
    {37,  5, Writable(KIND_VOUT_UNSIGNED),  VOUT_MARGIN_HIGH,         "Vout Margin High",      "V"},
    {37,  6, Writable(KIND_VOUT_UNSIGNED),  VOUT_MARGIN_LOW,          "Vout Margin Low",       "V"},
    {37,  7, Writable(KIND_LINEAR11),       VOUT_TRANSITION_RATE,     "Vout Transition Rate",  "V/ms"},
    {37,  9, Writable(KIND_VOUT_UNSIGNED),  VOUT_OV_WARN_LIMIT,       "Vout OV Warn Limit",    "V"},
    {37, 11, Writable(KIND_VOUT_UNSIGNED),  VOUT_UV_FAULT_LIMIT,      "Vout UV Fault Limit",   "V"},
    {37, 12, Writable(KIND_VOUT_UNSIGNED),  VOUT_UV_WARN_LIMIT,       "Vout UV Warn Limit",    "V"},
    {37, 13, Writable(KIND_BYTE_HEX),       VOUT_UV_FAULT_RESPONSE,   "Vout UV Flt Response",  "Hex"},
    {37, 15, Writable(KIND_LINEAR11),       IOUT_OC_FAULT_LIMIT,      "Iout OC Fault Limit",   "A"},
    {37, 16, Writable(KIND_LINEAR11),       IOUT_OC_WARN_LIMIT,       "Iout OC Warn Limit",    "A"},
    {37, 17, Writable(KIND_BYTE_HEX),       IOUT_OC_FAULT_RESPONSE,   "Iout OC Flt Response",  "Hex"},
    {37, 19, Writable(KIND_LINEAR11),       OT_FAULT_LIMIT,           "OT Fault Limit",        "C"},
    {37, 20, Writable(KIND_LINEAR11),       OT_WARN_LIMIT,            "OT Warn Limit",         "C"},
    {37, 21, Writable(KIND_BYTE_HEX),       OT_FAULT_RESPONSE,        "OT Fault Response",     "Hex"},
    {37, 23, Writable(KIND_LINEAR11),       UT_FAULT_LIMIT,           "UT Fault Limit",        "C"},
    {37, 24, Writable(KIND_LINEAR11),       UT_WARN_LIMIT,            "UT Warn Limit",         "C"},
    {37, 25, Writable(KIND_BYTE_HEX),       UT_FAULT_RESPONSE,        "UT Fault Response",     "Hex"},
    {37, 27, Writable(KIND_SEND_BYTE),      RESTORE_DEFAULT_ALL,      "Restore Default All",   ""},
    {37, 28, Writable(KIND_SEND_BYTE),      STORE_USER_ALL,           "Store User All",        ""},
    {37, 29, Writable(KIND_SEND_BYTE),      RESTORE_USER_ALL,         "Restore User All",      ""},
    {73,  2, KIND_ALERT_SIGNAL,             NotSent,                  "SMBALERT signal",       ""},
    {73,  3, Writable(KIND_ALERT_RESPONSE), NotSent,                  "Alert Response Add.",   "Hex"},
    {73,  4, Writable(KIND_SEND_BYTE),      CLEAR_FAULTS,             "Clear Faults",          ""},
    {73,  9, KIND_VOUT_UNSIGNED,            READ_VOUT,                "Read Vout",             "V"},
    {73, 10, KIND_VOUT_SIGNED,              MFR_READ_VOUT_BUTTON_ADJ, "Read Vout Button Adj.", "V"},
    {73, 11, KIND_LINEAR11,                 READ_IOUT,                "Read Iout",             "A"},
    {73, 12, KIND_LINEAR11,                 MFR_READ_ISHARE,          "Read IShare",           "A"},
    {73, 14, KIND_LINEAR11,                 READ_VIN,                 "Read Vin",              "Vac"},
    {73, 15, KIND_LINEAR11,                 READ_VCAP,                "Read Vcap",             "V"},
    {73, 17, KIND_LINEAR11,                 READ_TEMPERATURE_1,       "Read Temperature",      "C"},
    {73, 18, KIND_LINEAR11,                 READ_FAN_SPEED_1,         "Read Fan Speed 1",      "RPM"},
    {73, 19, KIND_LINEAR11,                 READ_FAN_SPEED_2,         "Read Fan Speed 2",      "RPM"},
    {73, 21, KIND_BYTE_HEX,                 STATUS_BYTE,              "Status Byte",           "Hex"},
    {73, 22, KIND_WORD_HEX,                 STATUS_WORD,              "Status Word",           "Hex"},
    {73, 23, KIND_BYTE_HEX,                 STATUS_VOUT,              "Status Vout",           "Hex"},
    {73, 24, KIND_BYTE_HEX,                 STATUS_IOUT,              "Status Iout",           "Hex"},
    {73, 25, KIND_BYTE_HEX,                 STATUS_INPUT,             "Status Input",          "Hex"},
    {73, 26, KIND_BYTE_HEX,                 STATUS_TEMPERATURE,       "Status Temperature",    "Hex"},
    {73, 27, KIND_BYTE_HEX,                 STATUS_CML,               "Status CML",            "Hex"},
    {73, 28, KIND_BYTE_HEX,                 STATUS_FANS_1_2,          "Status Fans 1 2",       "Hex"},
    {73, 33, Writable(KIND_DEVICE_ADDRESS), DeviceAddressCode,        "Device Address",        "Hex"},
    { 0,  0, 0,                             0,                        "",                      ""},  // terminator
}};
// clang-format on

namespace {

constexpr bool TableHoldsItsInvariants() {
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& e = RegisterTable[i];
    if (e.kind == 0 || (e.kind & 0xFFFF0000u) != 0) return false;
    // Every entry means something: a block or a known format, never inert.
    if (!e.facts.block && e.facts.format == 0) return false;
    if (e.row < 2 || e.row > 33) return false;
    if (e.column != 1 && e.column != 37 && e.column != 73) return false;
    const std::size_t name = std::string_view(e.name).size();
    if (std::string_view(e.units).size() > 4 || name > 25) return false;
    if (e.facts.block) {
      if (name + static_cast<std::size_t>(e.facts.blockWidth) > 29) return false;
    } else if (e.facts.format == KIND_LINEAR11 ? name > 20 : name > 21) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (RegisterTable[j].column == e.column && RegisterTable[j].row == e.row) return false;
    }
  }
  const RegisterEntry& end = RegisterTable[RegisterCount];
  if (end.facts.command || end.facts.block || end.facts.format != 0) return false;
  return end.kind == 0 && end.column == 0 && end.row == 0 && end.commandCode == 0 && end.name[0] == 0;
}

static_assert(TableHoldsItsInvariants(), "register table: positions, kinds, label widths or terminator");

// The facts of the entries that send no register's code, and of a few that do.
constexpr const RegisterEntry& Named(std::string_view name) {
  for (const RegisterEntry& e : RegisterTable) {
    if (std::string_view(e.name) == name) return e;
  }
  return RegisterTable[RegisterCount];
}
static_assert(!Named("SMBALERT signal").facts.command && !Named("SMBALERT signal").facts.writable);
static_assert(!Named("Alert Response Add.").facts.command && Named("Alert Response Add.").facts.writable);
static_assert(!Named("Device Address").facts.command && Named("Device Address").facts.format == KIND_DEVICE_ADDRESS);
static_assert(Named("Read Vout").facts.command == READ_VOUT && !Named("Read Vout").facts.writable);
static_assert(Named("Vout Command").facts.format == KIND_VOUT_UNSIGNED && Named("Vout Command").facts.writable);
static_assert(Named("MFR Model").facts.block && Named("MFR Model").facts.blockWidth == 20 &&
              Named("MFR Model").facts.command == MFR_MODEL);
static_assert(Named("Clear Faults").facts.format == KIND_SEND_BYTE &&
              Named("Clear Faults").facts.command == CLEAR_FAULTS);
// Kinds the table does not hold come apart the same way.
static_assert(FactsOf(ProcessCall(0x12), 0xE0).subCommand == 0x12 && FactsOf(ProcessCall(0x12), 0xE0).command == 0xE0);
static_assert(FactsOf(KIND_PROCESS_CALL, 0xE0).format == 0, "a process call is writable or inert");
static_assert(FactsOf(KIND_BYTE_HEX | 0x01, 0x40).format == 0 && !FactsOf(KIND_BYTE_HEX | 0x01, 0x40).command);
static_assert(FactsOf(0x0B00, 0x40).format == 0, "an unknown format code is inert");
static_assert(RegisterCount < NoEntry, "an index must never read as 'no entry'");

}  // namespace

int EntryIndex(std::string_view name) {
  for (int i = 0; i < RegisterCount; ++i) {
    const char* entryName = RegisterTable[i].name;
    if (std::string_view(entryName, strnlen(entryName, sizeof RegisterTable[i].name)) == name) return i;
  }
  return NoEntry;
}

const RegisterEntry& EntryNamed(std::string_view name) {
  const int index = EntryIndex(name);
  return RegisterTable[index == NoEntry ? RegisterCount : index];
}

int EntryIndexOfCommand(std::uint8_t code) {
  for (int i = 0; i < RegisterCount; ++i) {
    if (RegisterTable[i].facts.command == code) return i;
  }
  return NoEntry;
}
