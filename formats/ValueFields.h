// Where and how a reading shows in its entry's value field, which ends at
// column + 29 of the entry's row: 8-character values and labels from
// column + 22, LINEAR11 values and the alert response from column + 21, the
// device address as two digits at column + 28, block texts right-aligned in
// their width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/Outcomes.h"
#include "registers/RegisterTable.h"

struct FieldText {
  int column = 0;
  std::string text;     // nothing to print when empty
  bool glyphs = false;  // device bytes: shown as glyphs, never interpreted
};

FieldText ValueField(const RegisterEntry& entry, const Reading& reading);

// A value's field text, from the reply's digits read as one number: "%8.3f"
// for the scaled formats ("%9.3f" LINEAR11, which starts a column earlier),
// "%8d" for the integers, six blanks and two hexadecimal digits for a byte,
// four and four for a word, the device address's two digits alone; empty
// for a format without a number; "?" in the eight characters for a VOUT word
// that `voutMode`, the device's VOUT_MODE when it was read, does not decode
// (and for a LINEAR11-kind word that its class's `sensor` format does not).
std::string FormatRegisterValue(RegisterKind format, std::uint32_t replyValue, const VoutMode& voutMode = {},
                                const SensorFormat& sensor = {});

// The 8-character label of a failed read.
std::string_view FailureLabel(ReadFailure failure);
// The failure a value text is the label of ("ADDR ERR": ReadFailure::Address),
// as the screen, the record and --dump give it; nullopt for any other text.
std::optional<ReadFailure> FailureOfLabel(std::string_view text);
