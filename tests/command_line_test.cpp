// The command line: options first, then the port as the rest of the line;
// anything else is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

std::variant<CommandLine, UsageError> Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "pmbusmon");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

CommandLine Valid(std::vector<const char*> arguments) {
  const auto parsed = Parse(arguments);
  EXPECT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).message;
  return std::holds_alternative<CommandLine>(parsed) ? std::get<CommandLine>(parsed) : CommandLine{};
}

TEST(CommandLine, ThePortIsTheRestOfTheLineJoinedWithSingleBlanks) {
  struct Case {
    std::vector<const char*> arguments;
    const char* port;
  };
  const Case cases[] = {
      {{}, ""},
      {{"COM3"}, "COM3"},
      {{"my", "port", "\"x y\""}, "my port \"x y\""},
      {{"--address", "B0", "--log", "run.csv", "sim:frozen"}, "sim:frozen"},
      {{"--dump", "port", "--format", "csv"}, "port --format csv"},  // options only come first
  };
  for (const Case& c : cases) EXPECT_EQ(Valid(c.arguments).port, c.port);
}

TEST(CommandLine, TakesEveryOptionWithItsValue) {
  const CommandLine dump = Valid({"--dump", "--format", "json", "--every", "0.5", "--count", "3", "--address", "b0"});
  EXPECT_EQ(dump.mode, CommandLine::Mode::Dump);
  EXPECT_EQ(dump.format, DumpFormat::Json);
  EXPECT_DOUBLE_EQ(dump.everySeconds.value_or(-1), 0.5);
  EXPECT_EQ(dump.count.value_or(0), 3u);
  EXPECT_EQ(dump.address.value_or(0), 0xB0);

  const CommandLine interactive = Valid({"--log", "burn-in.csv", "ttyUSB0"});
  EXPECT_EQ(interactive.mode, CommandLine::Mode::Interactive);
  EXPECT_EQ(interactive.logPath, "burn-in.csv");
  EXPECT_FALSE(interactive.address.has_value());

  EXPECT_EQ(Valid({"--help"}).mode, CommandLine::Mode::Help);
  EXPECT_EQ(Valid({"-h"}).mode, CommandLine::Mode::Help);
  EXPECT_EQ(Valid({"--version"}).mode, CommandLine::Mode::Version);
  EXPECT_EQ(Valid({"--list"}).mode, CommandLine::Mode::List);
}

TEST(CommandLine, RefusesWhatItDoesNotKnowOrWhatDoesNotGoTogether) {
  const std::vector<std::vector<const char*>> refused = {
      {"--bogus"},
      {"-x", "COM1"},
      {"--help", "COM1"},
      {"--address"},
      {"--address", "AB"},   // odd
      {"--address", "1B0"},  // above FE
      {"--address", "B0 x"},
      {"--log"},
      {"--dump", "--log", "x.csv"},
      {"--format", "csv"},  // without --dump
      {"--dump", "--format", "xml"},
      {"--dump", "--every", "-1"},
      {"--dump", "--every", "soon"},
      {"--dump", "--count", "3"},  // without --every
      {"--dump", "--every", "1", "--count", "0"},
  };
  for (const auto& arguments : refused) {
    std::string line;
    for (const char* argument : arguments) line += std::string(argument) + " ";
    EXPECT_TRUE(std::holds_alternative<UsageError>(Parse(arguments))) << line;
  }
}

}  // namespace
