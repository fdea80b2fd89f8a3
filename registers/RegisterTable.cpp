#include "registers/RegisterTable.h"

#include <string_view>

// column, row, kind, command code, name, units
constexpr std::array<RegisterEntry, RegisterCount + 1> RegisterTable = {{
    { 1,  2, 0x4005, 0xD5, "Software Version", "Txt"},  // 0
    { 1,  3, 0x0700, 0xD6, "Model", "V"},  // 1
    { 1,  4, 0x0900, 0x20, "Vout Mode", "Hex"},  // 2
    { 1,  6, 0x0900, 0x98, "PMBus Revision", "Hex"},  // 3
    { 1,  7, 0x4010, 0x99, "MFR ID", "Txt"},  // 4
    { 1,  8, 0x4010, 0xD7, "Part Number", "Txt"},  // 5
    { 1,  9, 0x4014, 0x9A, "MFR Model", "Txt"},  // 6
    { 1, 10, 0x4006, 0x9B, "MFR Revision", "Txt"},  // 7
    { 1, 11, 0x4010, 0x9C, "MFR Location", "Txt"},  // 8
    { 1, 12, 0x4006, 0x9D, "MFR Date", "Txt"},  // 9
    { 1, 13, 0x400A, 0x9E, "MFR Serial", "Txt"},  // 10
    { 1, 18, 0x8900, 0x01, "Operation", "Hex"},  // 11
    { 1, 19, 0x8900, 0x02, "On Off Config", "Hex"},  // 12
    { 1, 21, 0x8600, 0x60, "Ton Delay", "ms"},  // 13
    { 1, 22, 0x8600, 0x61, "Ton Rise", "ms"},  // 14
    { 1, 23, 0x8600, 0x64, "Toff Delay", "ms"},  // 15
    { 1, 25, 0x8900, 0xD4, "Misc Config", "Hex"},  // 16
    { 1, 27, 0x8600, 0xD3, "Min Fan Speed RPM", "RPM"},  // 17
    { 1, 29, 0x8100, 0x5E, "Power Good On", "V"},  // 18
    { 1, 30, 0x8100, 0x5F, "Power Good Off", "V"},  // 19
    { 1, 32, 0x8100, 0xD0, "OVP Setting", "V"},  // 20
    {37,  2, 0x8100, 0x21, "Vout Command", "V"},  // 21
    {37,  3, 0x8200, 0x22, "Vout Trim", "V"},  // 22
    {37,  4, 0x8100, 0x24, "Vout Max", "V"},  // 23
    {37,  5, 0x8100, 0x25, "Vout Margin High", "V"},  // 24
    {37,  6, 0x8100, 0x26, "Vout Margin Low", "V"},  // 25
    {37,  7, 0x8600, 0x27, "Vout Transition Rate", "V/ms"},  // 26
    {37,  9, 0x8100, 0x42, "Vout OV Warn Limit", "V"},  // 27
    {37, 11, 0x8100, 0x44, "Vout UV Fault Limit", "V"},  // 28
    {37, 12, 0x8100, 0x43, "Vout UV Warn Limit", "V"},  // 29
    {37, 13, 0x8900, 0x45, "Vout UV Flt Response", "Hex"},  // 30
    {37, 15, 0x8600, 0x46, "Iout OC Fault Limit", "A"},  // 31
    {37, 16, 0x8600, 0x4A, "Iout OC Warn Limit", "A"},  // 32
    {37, 17, 0x8900, 0x47, "Iout OC Flt Response", "Hex"},  // 33
    {37, 19, 0x8600, 0x4F, "OT Fault Limit", "C"},  // 34
    {37, 20, 0x8600, 0x51, "OT Warn Limit", "C"},  // 35
    {37, 21, 0x8900, 0x50, "OT Fault Response", "Hex"},  // 36
    {37, 23, 0x8600, 0x53, "UT Fault Limit", "C"},  // 37
    {37, 24, 0x8600, 0x52, "UT Warn Limit", "C"},  // 38
    {37, 25, 0x8900, 0x54, "UT Fault Response", "Hex"},  // 39
    {37, 27, 0x8C00, 0x12, "Restore Default All", ""},  // 40
    {37, 28, 0x8C00, 0x15, "Store User All", ""},  // 41
    {37, 29, 0x8C00, 0x16, "Restore User All", ""},  // 42
    {73,  2, 0x0D00, 0x00, "SMBALERT signal", ""},  // 43
    {73,  3, 0x8E00, 0x00, "Alert Response Add.", "Hex"},  // 44
    {73,  4, 0x8C00, 0x03, "Clear Faults", ""},  // 45
    {73,  9, 0x0100, 0x8B, "Read Vout", "V"},  // 46
    {73, 10, 0x0200, 0xD2, "Read Vout Button Adj.", "V"},  // 47
    {73, 11, 0x0600, 0x8C, "Read Iout", "A"},  // 48
    {73, 12, 0x0600, 0xD1, "Read IShare", "A"},  // 49
    {73, 14, 0x0600, 0x88, "Read Vin", "Vac"},  // 50
    {73, 15, 0x0600, 0x8A, "Read Vcap", "V"},  // 51
    {73, 17, 0x0600, 0x8D, "Read Temperature", "C"},  // 52
    {73, 18, 0x0600, 0x90, "Read Fan Speed 1", "RPM"},  // 53
    {73, 19, 0x0600, 0x91, "Read Fan Speed 2", "RPM"},  // 54
    {73, 21, 0x0900, 0x78, "Status Byte", "Hex"},  // 55
    {73, 22, 0x0A00, 0x79, "Status Word", "Hex"},  // 56
    {73, 23, 0x0900, 0x7A, "Status Vout", "Hex"},  // 57
    {73, 24, 0x0900, 0x7B, "Status Iout", "Hex"},  // 58
    {73, 25, 0x0900, 0x7C, "Status Input", "Hex"},  // 59
    {73, 26, 0x0900, 0x7D, "Status Temperature", "Hex"},  // 60
    {73, 27, 0x0900, 0x7E, "Status CML", "Hex"},  // 61
    {73, 28, 0x0900, 0x81, "Status Fans 1 2", "Hex"},  // 62
    {73, 33, 0x8F00, 0x81, "Device Address", "Hex"},  // 63
    {0, 0, 0, 0x00, "", ""},  // terminator
}};

std::uint8_t DeviceAddress = DefaultDeviceAddress;
int SelectedEntry = NoEntry;

namespace {

constexpr bool IsBlock(RegisterKind kind) { return (kind & KIND_BLOCK) != 0; }

constexpr bool TableHoldsItsInvariants() {
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& e = RegisterTable[i];
    if (e.kind == 0 || (e.kind & 0xFFFF0000u) != 0) return false;
    if (e.row < 2 || e.row > 33) return false;
    if (e.column != 1 && e.column != 37 && e.column != 73) return false;
    const std::size_t name = std::string_view(e.name).size();
    if (std::string_view(e.units).size() > 4 || name > 25) return false;
    if (IsBlock(e.kind)) {
      if (name + (e.kind & KIND_BLOCK_WIDTH_MASK) > 29) return false;
    } else if ((e.kind & 0x7FFF) == KIND_LINEAR11 ? name > 20 : name > 21) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (RegisterTable[j].column == e.column && RegisterTable[j].row == e.row) return false;
    }
  }
  const RegisterEntry& end = RegisterTable[RegisterCount];
  return end.kind == 0 && end.column == 0 && end.row == 0 && end.commandCode == 0 && end.name[0] == 0;
}

static_assert(TableHoldsItsInvariants(), "register table: positions, kinds, label widths or terminator");
static_assert(RegisterCount < NoEntry, "an index must never read as 'no entry'");

}  // namespace
