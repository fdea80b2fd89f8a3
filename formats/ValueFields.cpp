/*
 * Works out the text a reading shows in its screen field and the column where it starts.
 * ValueField chooses by the reading's kind: numbers go through FormatRegisterValue, block texts
 * and failed blocks through BlockValueField, and failure labels come from one table that is
 * searched in both directions. Text widths and start offsets are set in different places but
 * belong together, so a change to one needs a change to the other.
 */
#include "formats/ValueFields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "registers/Values.h"

namespace {

// Offsets count from the entry's own column. Eight cells from 22, nine from 21 for LINEAR11 and
// two from 28 for a device address all end just before FieldEnd, 30.
constexpr int FieldOffset = 22;
constexpr int WideFieldOffset = 21;  // LINEAR11 values and the alert response
constexpr int DeviceAddressOffset = 28;
constexpr int FieldEnd = 30;              // one past the field's last column
constexpr int NarrowBlockPadOffset = 27;  // blocks of width 7 or less: three blanks first
constexpr int NarrowBlockWidth = 7;
constexpr int LabelWidth = 8;

// The label of each failure, as wide as a value field.
constexpr std::array<std::pair<ReadFailure, std::string_view>, 5> FailureLabels{{
    {ReadFailure::Address, "ADDR ERR"},
    {ReadFailure::Command, "CMND ERR"},
    {ReadFailure::Count, "BLEN ERR"},
    {ReadFailure::ReadAddress, "RADD ERR"},
    {ReadFailure::Reply, "RPLY ERR"},
}};
// Labels are placed at FieldOffset without padding, so one of another length would not end at
// FieldEnd.
static_assert(std::all_of(FailureLabels.begin(), FailureLabels.end(),
                          [](const auto& failure) { return failure.second.size() == LabelWidth; }));

int Column(const RegisterEntry& entry) { return static_cast<int>(entry.column); }

// The cell a device's character is shown as: bytes that the console would
// act on (bell, backspace, tab, line feed, carriage return) become blanks so
// that a device cannot move the cursor out of the field; every other byte is
// shown as its glyph.
char FieldCell(char c) {
  switch (c) {
    case '\a':
    case '\b':
    case '\t':
    case '\n':
    case '\r': return ' ';
    default: return c;
  }
}

// `text` as "%*.*s" with width and precision `width` prints it: up to its
// first NUL, its first `width` characters, right-aligned in `width` cells.
std::string BlockField(const std::string& text, int width) {
  // Without a NUL, find gives npos, and the minimum is then the width. `shown` is thus never
  // longer than `width`, and the subtraction below cannot wrap: "AB", NUL, "C" in width 4 becomes
  // two blanks and "AB".
  const std::string shown = text.substr(0, std::min(text.find('\0'), static_cast<std::size_t>(width)));
  std::string field(static_cast<std::size_t>(width) - shown.size(), ' ');
  for (const char c : shown) field.push_back(FieldCell(c));
  return field;
}

// `format` must take two ints and a string, in that order, as "%*.*s" does: `width` pads on the
// left and `precision` cuts. The buffer limits the result to 63 characters.
std::string Printed(const char* format, int width, int precision, std::string_view text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, width, precision, std::string(text).c_str());
  return buffer;
}

FieldText BlockValueField(const RegisterEntry& entry, const Reading& reading) {
  const int width = entry.facts.blockWidth;
  const int column = Column(entry);
  if (reading.kind == Reading::Kind::Text) {
    if (width <= NarrowBlockWidth) {
      // The three blanks move the start left by as much: width 4 starts at offset 23 and fills
      // seven cells, ending just before 30 like the wider blocks.
      return {column + NarrowBlockPadOffset - width, "   " + BlockField(reading.text, width), true};
    }
    return {column + FieldEnd - width, BlockField(reading.text, width), true};
  }
  switch (reading.failure) {
    case ReadFailure::Address:
      // This label is shown whole even in a narrower block: width 4 starts at offset 22 with all
      // eight characters, width 12 at 18 with four blanks first.
      return {column + FieldEnd - std::max(width, LabelWidth),
              Printed("%*.*s", width, LabelWidth, FailureLabel(ReadFailure::Address))};
    case ReadFailure::ReadAddress:
      // Here the block's width also cuts the label: width 4 shows only "RADD", from offset 26.
      return {column + FieldEnd - width, Printed("%*.*s", width, width, FailureLabel(ReadFailure::ReadAddress))};
    default: return {column + FieldOffset, std::string(FailureLabel(reading.failure))};
  }
}

}  // namespace

std::string FormatRegisterValue(RegisterKind format, std::uint32_t replyValue, const VoutMode& voutMode,
                                const SensorFormat& sensor) {
  using Form = RegisterNumber::Form;
  const RegisterKind f = FormatBits(format);
  const RegisterNumber number = DecodeRegisterValue(f, ValueOfReply(f, replyValue), voutMode, sensor);
  char text[48];
  switch (number.form) {
    case Form::None: return {};
    case Form::Unknown: return "       ?";
    case Form::Real:
      // LINEAR11 has nine cells, which is why ValueField starts it one column further left: 12.5
      // becomes three blanks and "12.500".
      std::snprintf(text, sizeof text, f == KIND_LINEAR11 ? "%9.3f" : "%8.3f", static_cast<double>(number.real));
      break;
    case Form::Integer: std::snprintf(text, sizeof text, "%8d", static_cast<int>(number.integer)); break;
    case Form::Hex: {
      const auto value = static_cast<unsigned>(number.integer);
      // A device address is two bare digits because its offset already skips the blanks; the other
      // two forms carry blanks to fill eight cells.
      if (f == KIND_DEVICE_ADDRESS) {
        std::snprintf(text, sizeof text, "%.2X", value);
      } else if (number.hexDigits == 4) {
        std::snprintf(text, sizeof text, "    %.4X", value);
      } else {
        std::snprintf(text, sizeof text, "      %.2X", value);
      }
      break;
    }
  }
  return text;
}

std::string_view FailureLabel(ReadFailure failure) {
  for (const auto& [labelled, label] : FailureLabels) {
    if (labelled == failure) return label;
  }
  return FailureLabels[0].second;
}

// The whole text must match, so a label cut to a narrow block, such as "RADD", is not recognised,
// nor is one with blanks around it.
std::optional<ReadFailure> FailureOfLabel(std::string_view text) {
  for (const auto& [failure, label] : FailureLabels) {
    if (label == text) return failure;
  }
  return std::nullopt;
}

FieldText ValueField(const RegisterEntry& entry, const Reading& reading) {
  const int column = Column(entry);
  const bool block = entry.facts.block;
  switch (reading.kind) {
    case Reading::Kind::Value: {
      const RegisterKind format = reading.format;
      // The offset follows the format the reading was taken in, the same one that sets the text's
      // width in FormatRegisterValue.
      const int offset = format == KIND_LINEAR11 || format == KIND_ALERT_RESPONSE ? WideFieldOffset
                         : format == KIND_DEVICE_ADDRESS                          ? DeviceAddressOffset
                                                                                  : FieldOffset;
      return {column + offset, FormatRegisterValue(reading.format, reading.raw, reading.voutMode, reading.sensor)};
    }
    case Reading::Kind::Text: return BlockValueField(entry, reading);
    case Reading::Kind::Failed:
      // A failed block is placed by its block width, any other failed register at the fixed
      // offset.
      if (block) return BlockValueField(entry, reading);
      return {column + FieldOffset, std::string(FailureLabel(reading.failure))};
    case Reading::Kind::Alert:
      // All three texts are eight cells wide, so each state covers the same cells.
      return {column + FieldOffset, reading.alert == AlertState::Released ? "        "
                                    : reading.alert == AlertState::Active ? "  ACTIVE"
                                                                          : "   ERROR"};
    case Reading::Kind::Blank:
      // A blank alert response still gets eight blanks at its own offset; other blank readings
      // give an empty field.
      if (entry.facts.format == KIND_ALERT_RESPONSE) return {column + WideFieldOffset, "        "};
      return {};
  }
  return {};
}
