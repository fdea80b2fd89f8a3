// The adapter's own commands, outside bus transactions, each described once:
// the text that asks for it and the reply it brings.
#pragma once

#include <string_view>

enum class AdapterCommand {
  EndLine,     // a line feed alone: ends whatever command a program before us left half sent; no answer
  Greeting,    // "X5A" and a line feed: answered "HI I2C v", the version's three characters, a line feed
  AlertLine,   // "Q": the SMBALERT line, answered with two digits (FF released, EF asserted) and a line feed
  LineSetupG,  // the line set-up "G" with one digit; no answer
  LineSetupJ,  // the line set-up "J" with two digits, the last before polling; no answer
};

// The adapter's text for the command.
std::string_view CommandText(AdapterCommand command);
// Its reply as the link's pattern to expect ('-' for any character: the
// version, the line's state); empty when the adapter does not answer it.
std::string_view ReplyPattern(AdapterCommand command);
