/*
 * Holds each command's text and reply pattern side by side in one switch, from which both lookups
 * take their half.
 */
#include "link/AdapterCommand.h"

namespace {

struct CommandShape {
  std::string_view text;
  std::string_view reply;
};

constexpr CommandShape ShapeOf(AdapterCommand command) {
  switch (command) {
    case AdapterCommand::EndLine: return {"\n", ""};
    case AdapterCommand::Greeting: return {"X5A\n", "HI I2C v---\n"};
    // LinkExpect folds the two '-' characters into its value as hexadecimal digits: "EF" gives 14
    // * 16 + 15 = 239.
    case AdapterCommand::AlertLine: return {"Q", "--\n"};
    case AdapterCommand::LineSetupG: return {"G2", ""};
    case AdapterCommand::LineSetupJ: return {"J0A", ""};
  }
  // Only a value outside the enumeration gets here; both its texts are empty.
  return {};
}

}  // namespace

std::string_view CommandText(AdapterCommand command) { return ShapeOf(command).text; }

std::string_view ReplyPattern(AdapterCommand command) { return ShapeOf(command).reply; }
