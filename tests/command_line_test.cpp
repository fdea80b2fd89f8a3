// The command line: options first, then the port as the rest of the line;
// anything else is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace {

// Feeds word lists to ParseCommandLine and checks either the CommandLine it fills in or the
// UsageError it gives. Parse builds an argv as main gets it, with the program name first and a
// closing null that the count leaves out; Valid unwraps a result that must be good. The tables
// then cover the port name, option forms, exact messages and refused combinations. The last flag
// tests put --pec or --query before the words of each mode that takes it and follow it into the
// settings made from the line. No mode is run here.
std::variant<CommandLine, UsageError> Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "pmbusmon");
  arguments.push_back(nullptr);  // as main's argv ends
  return ParseCommandLine(static_cast<int>(arguments.size() - 1), arguments.data());
}

// A line refused by mistake fails the test and yields a default CommandLine, so the caller's
// checks go on and report instead of ending in an exception.
CommandLine Valid(std::vector<const char*> arguments) {
  const auto parsed = Parse(arguments);
  // The message is only evaluated when the check fails, and then the variant does hold a
  // UsageError; on success this std::get is not reached.
  EXPECT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).message;
  return std::holds_alternative<CommandLine>(parsed) ? std::get<CommandLine>(parsed) : CommandLine{};
}

// The first word that is neither an option nor an option's value starts the port, and everything
// from there on belongs to it. In the row with --address and --log, each option takes one word,
// which leaves sim:frozen. Quotes inside a word are kept as part of the name.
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
  for (const Case& c : cases) EXPECT_EQ(Valid(c.arguments).target.port, c.port);
}

// Option values are optionals. The fallbacks -1 and 0 differ from the values expected, so a
// missing value fails the comparison and does not throw.
TEST(CommandLine, TakesEveryOptionWithItsValue) {
  const CommandLine dump = Valid({"--dump", "--format", "json", "--every", "0.5", "--count", "3", "--address", "b0"});
  EXPECT_EQ(dump.mode, CommandLine::Mode::Dump);
  EXPECT_EQ(dump.format, DumpFormat::Json);
  // Half a second shows that the interval is not limited to whole seconds.
  EXPECT_DOUBLE_EQ(dump.everySeconds.value_or(-1), 0.5);
  // The exporter's pace: 0 reads each port as fast as its wire allows.
  const CommandLine served = Valid({"--serve", "9924", "--every", "0", "sim"});
  EXPECT_EQ(served.mode, CommandLine::Mode::Serve);
  // Here 0 is a real setting that must stay distinct from no --every at all, hence the fallback
  // -1.
  EXPECT_DOUBLE_EQ(served.everySeconds.value_or(-1), 0.0);
  EXPECT_EQ(dump.count.value_or(0), 3u);
  EXPECT_EQ(dump.target.address.value_or(0), 0xB0);

  const CommandLine interactive = Valid({"--log", "burn-in.csv", "ttyUSB0"});
  EXPECT_EQ(interactive.mode, CommandLine::Mode::Interactive);
  EXPECT_EQ(interactive.logPath, "burn-in.csv");
  // Without --address the field stays empty; the parser fills in no default, so later code can
  // tell whether the user named a device.
  EXPECT_FALSE(interactive.target.address.has_value());

  EXPECT_EQ(Valid({"--help"}).mode, CommandLine::Mode::Help);
  EXPECT_EQ(Valid({"-h"}).mode, CommandLine::Mode::Help);
  EXPECT_EQ(Valid({"--version"}).mode, CommandLine::Mode::Version);
  EXPECT_EQ(Valid({"--list"}).mode, CommandLine::Mode::List);
}

// A value may follow its option as the next word or after an equals sign, and hex digits may be in
// either case. A lone -- ends the options and is itself dropped from the port name.
TEST(CommandLine, TakesTheUsualFormsOfOptions) {
  struct Case {
    std::vector<const char*> arguments;
    CommandLine::Mode mode;
    // 0xAA here means that no address was given: the check uses the same number as its fallback
    // for an empty optional.
    std::uint8_t address;
    DumpFormat format;
    const char* port;
  };
  using Mode = CommandLine::Mode;
  const Case cases[] = {
      {{"--dump", "--format=json", "sim"}, Mode::Dump, 0xAA, DumpFormat::Json, "sim"},
      {{"--dump", "--format", "csv", "sim"}, Mode::Dump, 0xAA, DumpFormat::Csv, "sim"},
      {{"--address=B0", "COM3"}, Mode::Interactive, 0xB0, DumpFormat::Table, "COM3"},
      {{"--dump", "--address=b2", "--format=table", "--", "sim:frozen"},
       Mode::Dump,
       0xB2,
       DumpFormat::Table,
       "sim:frozen"},
      // after --, a word that starts with '-' is part of the port name
      {{"--", "-odd-name", "x"}, Mode::Interactive, 0xAA, DumpFormat::Table, "-odd-name x"},
      {{"-V"}, Mode::Version, 0xAA, DumpFormat::Table, ""},
      {{"-h"}, Mode::Help, 0xAA, DumpFormat::Table, ""},
      {{"--scan", "i2c:3"}, Mode::Scan, 0xAA, DumpFormat::Table, "i2c:3"},
  };
  for (const Case& c : cases) {
    const CommandLine line = Valid(c.arguments);
    // The rows have no names, so a failure is labelled with the row's first word.
    EXPECT_EQ(line.mode, c.mode) << c.arguments.front();
    EXPECT_EQ(line.target.address.value_or(0xAA), c.address) << c.arguments.front();
    EXPECT_EQ(line.format, c.format) << c.arguments.front();
    EXPECT_EQ(line.target.port, c.port) << c.arguments.front();
  }
  const CommandLine devices = Valid({"--dump", "--address=AA,b0,B2", "--page", "all", "sim"});
  // The list keeps the order typed, and its first entry also lands in address, for code that deals
  // with a single device.
  EXPECT_EQ(devices.target.addresses, (std::vector<std::uint8_t>{0xAA, 0xB0, 0xB2}));
  EXPECT_EQ(devices.target.address.value_or(0), 0xAA);
  // All pages is a flag of its own, while a numbered page goes into page.
  EXPECT_TRUE(devices.target.allPages);
  EXPECT_EQ(Valid({"--page=3", "sim"}).target.page.value_or(0), 3);
  const CommandLine report = Valid({"--report", "burn-in.csv", "-o", "page.html"});
  EXPECT_EQ(report.mode, CommandLine::Mode::Report);
  EXPECT_EQ(report.reportLog, "burn-in.csv");
  EXPECT_EQ(report.reportOutput, "page.html");
  EXPECT_EQ(Valid({"--report=burn-in.csv"}).reportOutput, "");
  const CommandLine logged = Valid({"--log=run.csv", "--log-every=60", "sim"});
  EXPECT_EQ(logged.logPath, "run.csv");
  EXPECT_DOUBLE_EQ(logged.logEverySeconds.value_or(-1), 60.0);
  // The screen shows the first device and page; its record holds them all.
  const CommandLine recorded = Valid({"--log", "rack.csv", "--address", "AA,B0", "--page", "all", "sim"});
  EXPECT_EQ(recorded.mode, CommandLine::Mode::Interactive);
  EXPECT_EQ(recorded.target.addresses.size(), 2u);
  EXPECT_TRUE(recorded.target.allPages);
}

// Messages are compared whole, so these rows also fix which complaint wins when a line could draw
// more than one. An address list with --set is refused even though --log is present, since the log
// lifts that limit for the screen alone.
TEST(CommandLine, NamesWhatIsWrong) {
  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  // A word after an option that needs a value is taken as that value even if it starts with a
  // dash: -0.5 is reported as a bad interval, not as an unknown option. Addresses are compared as
  // numbers, so AA and aa count as the same device, but the message quotes the word as typed. An
  // empty item between two commas is a bad address and is not skipped. The largest interval is
  // 31536000, so 31536001 is refused.
  const Case cases[] = {
      {{"--frobnicate", "sim"}, "unknown option '--frobnicate'"},
      {{"--frobnicate=1"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--dump=yes"}, "option '--dump' takes no value"},
      {{"--address"}, "--address needs an address"},
      {{"--dump", "--format"}, "--format needs table, csv or json"},
      {{"--dump", "--every=2y"}, "bad interval '2y' for --every: seconds, 0 to 31536000"},
      {{"--log", "x.csv", "--log-every", "31536001"},
       "bad interval '31536001' for --log-every: seconds, 0 to 31536000"},
      {{"--log-every", "5", "sim"}, "--log-every goes with --log"},
      {{"--every", "5", "sim"},
       "--format, --every and --count go with --dump (--format also with --compare, --every with --serve)"},
      {{"--serve", "9924", "--every", "1", "--count", "3", "sim"},
       "--format, --every and --count go with --dump (--format also with --compare, --every with --serve)"},
      {{"--serve", "9924", "--every", "-0.5", "sim"}, "bad interval '-0.5' for --every: seconds, 0 to 31536000"},
      {{"--report"}, "--report needs a log"},
      {{"--report", "a.csv", "-o"}, "--output needs a file"},
      {{"--report", "a.csv", "b.csv"}, "--report takes the log and -o FILE only"},
      {{"--report", "a.csv", "--dump"},
       "one of --dump, --scan, --save, --compare, --apply, --set, --report, --serve, --models, --list, --help and "
       "--version at most"},
      {{"-o", "x.html", "sim"}, "-o goes with --report"},
      {{"--dump", "--address", "AA,AB"}, "bad address 'AB': an even hexadecimal byte, 00 to FE"},
      {{"--dump", "--address", "AA,,B0"}, "bad address '': an even hexadecimal byte, 00 to FE"},
      {{"--dump", "--address", "AA,aa"}, "address 'aa' named twice"},
      {{"--address", "AA,B0", "sim"},
       "an address list goes with --dump, --serve and the screen's --log; the screen shows one device"},
      {{"--page", "all", "sim"},
       "--page all goes with --dump, --serve and the screen's --log; the screen shows one page"},
      {{"--set", "Vout Command=12", "--log", "x.csv", "--address", "AA,B0", "sim"},
       "an address list goes with --dump, --serve and the screen's --log; the screen shows one device"},
      {{"--dump", "--page", "255"}, "bad page '255': 0 to 254, or all"},
      {{"--dump", "--page", "x"}, "bad page 'x': 0 to 254, or all"},
      {{"--save"}, "--save needs a file"},
      {{"--save", "g.json", "--compare", "g.json", "sim"},
       "one of --dump, --scan, --save, --compare, --apply, --set, --report, --serve, --models, --list, --help and "
       "--version at most"},
      {{"--dump", "--set", "Clear Faults"},
       "one of --dump, --scan, --save, --compare, --apply, --set, --report, --serve, --models, --list, --help and "
       "--version at most"},
      {{"--compare", "g.json", "--format", "csv"}, "--compare prints table or json"},
      {{"--dump", "--model", "Big Supply", "sim"},
       "bad model 'Big Supply': a model's name (pmbusmon --models lists them)"},
      {{"--models", "sim"}, "--models takes --device-file only"},
      {{"--models", "--address", "B0"}, "--models takes --device-file only"},
      {{"--report", "a.csv", "--model", "qps600"}, "--model and --device-file go with the modes that read devices"},
      {{"--list", "--device-file", "x.json"}, "--help, --version and --list go alone"},
      {{"--scan", "--model", "qhs48", "sim"}, "--scan tells each device's model: no --model"},
      {{"--dump", "--device-file", "", "sim"}, "--device-file needs a file"},
      {{"--yes", "sim"}, "--yes goes with --apply and --set"},
      {{"--apply", "g.json", "--store", "sim"}, "--store goes with --apply --yes"},
      {{"--compare", "g.json", "--force", "sim"}, "--force goes with --save and --apply"},
      {{"--save", "g.json", "--log", "x.csv"}, "--log goes with the interactive tool, --apply and --set"},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.arguments);
    // An assertion, because the std::get below would throw on a line that was accepted.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.message;
    EXPECT_EQ(std::get<UsageError>(parsed).message, c.message);
  }
}

// Each row is parsed twice, without the flag and with it, so that both the default and the effect
// are checked on the same words.
TEST(CommandLine, PecGoesWithEveryModeThatTalksToDevices) {
  using Mode = CommandLine::Mode;
  struct Case {
    std::vector<const char*> arguments;  // --pec is put first
    Mode mode;
  };
  const Case cases[] = {
      {{"sim"}, Mode::Interactive},
      {{"--log", "run.csv", "--address", "AA,B0", "sim"}, Mode::Interactive},
      {{"--dump", "--format", "json", "sim"}, Mode::Dump},
      {{"--scan", "sim"}, Mode::Scan},
      {{"--save", "g.json", "sim"}, Mode::Save},
      {{"--compare", "g.json", "sim"}, Mode::Compare},
      {{"--apply", "g.json", "--yes", "sim"}, Mode::Apply},
      {{"--set", "Vout Command=12", "sim"}, Mode::Set},
      {{"--serve", "9924", "sim"}, Mode::Serve},
  };
  for (const Case& c : cases) {
    std::vector<const char*> arguments = c.arguments;
    SCOPED_TRACE(arguments.front());
    EXPECT_FALSE(Valid(arguments).target.pec) << "off unless asked for";
    // Put first, the flag stands directly before the port or another option. If it took a value,
    // it would swallow that word and the mode or port would come out wrong.
    arguments.insert(arguments.begin(), "--pec");
    const CommandLine line = Valid(arguments);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_TRUE(line.target.pec);
    EXPECT_EQ(line.target.port, "sim") << "--pec takes no value";
    // Both conversions are tried for every row, whatever its mode, so neither can drop the flag on
    // the way from the line to the settings.
    EXPECT_TRUE(DumpSettingsOf(line).target.pec);
    EXPECT_TRUE(ConfigurationSettingsOf(line).target.pec);
  }
  struct Refused {
    std::vector<const char*> arguments;
    const char* message;
  };
  // In the last row --pec is not the trouble: --scan accepts it, as the table above shows, and the
  // address is what gets the line refused. For --list and --version the general rule that they go
  // alone is reported, not a message about --pec.
  const Refused refused[] = {
      {{"--pec", "--report", "a.csv"}, "--pec goes with the modes that talk to devices, not --report"},
      {{"--pec", "--list"}, "--help, --version and --list go alone"},
      {{"--pec", "--version"}, "--help, --version and --list go alone"},
      {{"--pec=1", "sim"}, "option '--pec' takes no value"},
      {{"--scan", "--pec", "--address", "B0", "sim"},
       "--scan takes the port (and --pec, --device-file) and nothing else"},
  };
  for (const Refused& r : refused) {
    const auto parsed = Parse(r.arguments);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << r.message;
    EXPECT_EQ(std::get<UsageError>(parsed).message, r.message);
  }
}

// This follows the --pec test with one difference: --scan is missing from the accepted modes and
// stands among the refusals.
TEST(CommandLine, QueryGoesWithEveryModeThatReadsDevicesByTheirDescriptions) {
  using Mode = CommandLine::Mode;
  struct Case {
    std::vector<const char*> arguments;  // --query is put first
    Mode mode;
  };
  const Case cases[] = {
      {{"sim"}, Mode::Interactive},
      {{"--dump", "--format", "json", "sim"}, Mode::Dump},
      {{"--save", "g.json", "sim"}, Mode::Save},
      {{"--compare", "g.json", "sim"}, Mode::Compare},
      {{"--apply", "g.json", "--yes", "sim"}, Mode::Apply},
      {{"--set", "Vout Command=12", "sim"}, Mode::Set},
      {{"--serve", "9924", "sim"}, Mode::Serve},
  };
  for (const Case& c : cases) {
    std::vector<const char*> arguments = c.arguments;
    SCOPED_TRACE(arguments.front());
    EXPECT_FALSE(Valid(arguments).target.query) << "off unless asked for";
    arguments.insert(arguments.begin(), "--query");
    const CommandLine line = Valid(arguments);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.target.port, "sim") << "--query takes no value";
    // The flag must reach the target in both kinds of settings, since the modes in the table do
    // not all work from the same one.
    EXPECT_TRUE(DumpSettingsOf(line).target.query);
    EXPECT_TRUE(ConfigurationSettingsOf(line).target.query);
  }
  struct Refused {
    std::vector<const char*> arguments;
    const char* message;
  };
  // --scan and --models answer with their own rule about what they take, while --report gets the
  // message that names --query. With an equals sign the flag is refused before its mode matters.
  const Refused refused[] = {
      {{"--query", "--report", "a.csv"},
       "--query goes with the modes that read devices by their descriptions, not --scan or --report"},
      {{"--scan", "--query", "sim"}, "--scan takes the port (and --pec, --device-file) and nothing else"},
      {{"--query", "--models"}, "--models takes --device-file only"},
      {{"--query=1", "sim"}, "option '--query' takes no value"},
  };
  for (const Refused& r : refused) {
    const auto parsed = Parse(r.arguments);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << r.message;
    EXPECT_EQ(std::get<UsageError>(parsed).message, r.message);
  }
}

// Only the refusal is checked here, not its wording, so messages can be reworded without touching
// these rows. They include values at or past a limit (a count of 0, address 1B0) and options that
// need a partner, such as --count without --every.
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
      {"-V", "sim"},
      {"--list", "--dump"},
      {"--scan", "--address", "B0", "sim"},
      {"--dump", "--scan", "sim"},
  };
  for (const auto& arguments : refused) {
    // The words are joined only to name the row when it fails.
    std::string line;
    for (const char* argument : arguments) line += std::string(argument) + " ";
    EXPECT_TRUE(std::holds_alternative<UsageError>(Parse(arguments))) << line;
  }
}

}  // namespace
