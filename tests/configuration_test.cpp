// --save, --compare, --apply and --set on the in-process simulator: the
// refusals (each told, nothing written), and random configurations saved,
// edited, applied and compared.
#include "config/Configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "access/Writes.h"
#include "cli/CommandLine.h"
#include "config/GoldenFile.h"
#include "devices/DeviceFiles.h"
#include "platform/CommDevice.h"
#include "platform/HeadlessHost.h"
#include "registers/Values.h"
#include "session/ScriptSession.h"
#include "sim/InProcessAdapter.h"

namespace {

// Runs the configuration commands against a simulated supply, from command-line words down to exit
// status, printed text, saved files and bus traffic. A resolver answers Port with the fixture's
// adapter, so successive runs meet the same device and find what earlier ones wrote. Tests judge a
// run by its output, by the writes filtered from the transcript and by register words taken from
// the simulator itself. The transcript keeps growing, so it has to be cleared before a step whose
// traffic is checked. A test that needs another supply replaces the adapter before its first run.
constexpr const char* Port = "configuration-sim";

// Binary mode keeps line endings as they are, so texts compare byte for byte. A file that cannot
// be opened reads as an empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next run reads it. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The transactions in a transcript that are neither register reads nor the
// start-up's alert response read: the writes.
std::vector<std::string> Writes(const std::string& transcript) {
  std::vector<std::string> writes;
  // A transaction runs from a start S to the first stop P. The class allows S inside for a
  // repeated start but not P, so two transactions in a row do not merge.
  const std::regex transaction("S[0-9A-FS]+P");
  // A read names a command at AA, then restarts at AB for a number of bytes. Setting PAGE or
  // sending a bare command such as SAA03P does not fit this, so both count as writes.
  const std::regex read("SAA[0-9A-F]{2}SAB[0-9A-F]{2}P|S1901P");
  for (auto it = std::sregex_iterator(transcript.begin(), transcript.end(), transaction); it != std::sregex_iterator();
       ++it) {
    // The whole transaction must match: one that merely contained a read would still be listed.
    if (!std::regex_match(it->str(), read)) writes.push_back(it->str());
  }
  return writes;
}

// Out and err hold the text of the latest Run only, so they have to be checked before the next
// one.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda looks the adapter up through this each time a port is opened. That is why a test
    // can assign a new adapter in its body and have the following runs use it.
    RegisterPortResolver([this](std::string_view name) -> std::optional<PortTarget> {
      if (name != Port) return std::nullopt;
      PortTarget target;
      target.device = adapter;
      return target;
    });
    // The folder carries the test's name, so tests run side by side do not share files. It is
    // emptied first in case an earlier run ended before its clean-up.
    folder = std::filesystem::path(::testing::TempDir()) /
             ("configuration-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    // The resolver holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    ClearPortResolvers();
    std::filesystem::remove_all(folder);
  }

  // Whether the devices are read by the shipped descriptions, as the program reads them.
  bool describes = false;

  // Runs the command line's mode; its output in `out` and `err`.
  int Run(std::vector<std::string> words) {
    // Callers give the options alone. The port goes last because the parser takes the rest of the
    // line as its name.
    words.insert(words.begin(), "pmbusmon");
    words.push_back(Port);
    std::vector<const char*> argv;
    // The pointers refer to the strings in words, so words must not change after this loop.
    for (const std::string& word : words) argv.push_back(word.c_str());
    const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
      ADD_FAILURE() << usage->message;
      // A usage error means the test itself is wrong: the refusals tested here come from the
      // commands, after parsing. No command's expected status is -1.
      return -1;
    }
    const CommandLine& line = std::get<CommandLine>(parsed);
    ConfigurationSettings settings = ConfigurationSettingsOf(line);
    // The descriptions are added to the settings after parsing. Without them a device with its own
    // number formats or registers could not be read by its model.
    if (describes)
      settings.target.catalogue = std::make_shared<const std::vector<DeviceDescription>>(ShippedDescriptions());
    std::ostringstream output, errors;
    int status = -1;
    switch (line.mode) {
      case CommandLine::Mode::Save: status = RunSave(settings, output, errors); break;
      case CommandLine::Mode::Compare: status = RunCompare(settings, output, errors); break;
      case CommandLine::Mode::Apply: status = RunApply(settings, output, errors); break;
      case CommandLine::Mode::Set: status = RunSet(settings, output, errors); break;
      default: ADD_FAILURE() << "not a configuration mode";
    }
    out = output.str();
    err = errors.str();
    return status;
  }
  std::string PathOf(const std::string& name) const { return (folder / name).string(); }

  HeadlessHost host{{108, 41}, {108, 41}};
  std::shared_ptr<InProcessAdapter> adapter = std::make_shared<InProcessAdapter>();
  std::filesystem::path folder;
  std::string out, err;
};

// A file of one register of the simulated supply, and its identity.
std::string OneRegister(const std::string& reg, const std::string& model = "QPS600-12 600W") {
  return "{\"version\": 1,\n \"devices\": [{\"address\": \"AA\", \"page\": null,\n"
         "  \"identity\": {\"MFR Model\": \"" +
         model + "\"},\n  \"registers\": [\n   " + reg + "\n]}]}\n";
}

// Status 2 is a refusal and 3 a dry run that found something to change. Both must leave the device
// unwritten, but only some may touch the bus at all: a fault in the file or in a value is found
// before the device is asked, while another model or a dry run needs reads.
TEST_F(Configuration, RefusalsAreToldWithTheirLineAndNothingIsWritten) {
  const std::string existing = PathOf("existing.json");
  WriteFile(existing, "kept");
  struct Case {
    const char* what;
    std::string file;  // written to case.json when not empty
    std::vector<std::string> words;
    int status;
    const char* message;
    bool reads;  // whether the device is read before the refusal
  };
  const std::string file = PathOf("case.json");
  // The syntax error is placed at column 30, where the unexpected word "registers" ends. The
  // supply codes 12 V as 3000 hex, 1024 steps a volt, so 64 V would take 65536, one more than a
  // word holds. In the --set row with two values the first is good and the second is not, which
  // shows that all are checked before the first is sent.
  const std::vector<Case> cases = {
      {"bad JSON",
       "{\"version\": 1,\n \"devices\": [\n  {\"address\": \"AA\" \"registers\": []}]}",
       {"--apply", file, "--yes"},
       2,
       "line 3, column 30: syntax error",
       false},
      {"unknown register",
       OneRegister("{\"name\": \"Vout Comand\", \"value\": 12}"),
       {"--apply", file, "--yes"},
       2,
       "line 5: unknown register \"Vout Comand\"",
       false},
      {"read-only register",
       OneRegister("{\"name\": \"Read Vout\", \"value\": 12}"),
       {"--apply", file, "--yes"},
       2,
       "line 5: \"Read Vout\" is read-only",
       false},
      {"a command is no register",
       OneRegister("{\"name\": \"Clear Faults\", \"value\": 0}"),
       {"--apply", file, "--yes"},
       2,
       "\"Clear Faults\" is read-only",
       false},
      {"out of range",
       OneRegister("{\"name\": \"Vout Command\", \"value\": 64}"),
       {"--apply", file, "--yes"},
       2,
       "line 5: \"Vout Command\": 64 V is out of the register's range",
       false},
      {"out of range for compare too",
       OneRegister("{\"name\": \"Vout Max\", \"value\": -1}"),
       {"--compare", file},
       2,
       "\"Vout Max\": -1 V is out of the register's range",
       false},
      {"a Hex value as a number",
       OneRegister("{\"name\": \"Operation\", \"value\": 128}"),
       {"--apply", file, "--yes"},
       2,
       "a Hex value is a string of hex digits",
       false},
      {"another model",
       OneRegister("{\"name\": \"Vout Command\", \"value\": 11}", "QPS1200-48 1200W"),
       {"--apply", file, "--yes"},
       2,
       "the file is for MFR Model \"QPS1200-48 1200W\", the device is \"QPS600-12 600W\"",
       true},
      {"an existing file without --force", "", {"--save", existing}, 2, "exists (--force replaces it)", false},
      {"--set out of range",
       "",
       {"--set", "Vout Command=11", "--set", "Vout Max=70", "--yes"},
       2,
       "\"70\" is no value Vout Max takes",
       false},
      {"--set of a read-only register", "", {"--set", "Read Vout=12", "--yes"}, 2, "Read Vout is read-only", false},
      {"--set unknown", "", {"--set", "VOUT_COMANDO=12", "--yes"}, 2, "unknown register \"VOUT_COMANDO\"", false},
      {"--set a command with a value", "", {"--set", "Clear Faults=1", "--yes"}, 2, "takes no value", false},
      {"--set without --yes is a dry run", "", {"--set", "vout_command=11"}, 3, "", true},
      {"--apply without --yes is a dry run",
       OneRegister("{\"name\": \"VOUT_COMMAND\", \"value\": 11}"),
       {"--apply", file},
       3,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) WriteFile(file, c.file);
    // Earlier cases may have left reads in the transcript, and the last check needs to see this
    // case's traffic alone.
    adapter->ClearTranscript();
    EXPECT_EQ(Run(c.words), c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Writes(adapter->Transcript()), std::vector<std::string>{}) << adapter->Transcript();
    // The transcript must be empty exactly when the case is refused without reading the device.
    EXPECT_EQ(adapter->Transcript().empty(), !c.reads) << adapter->Transcript();
  }
  // The refused --save must leave the old content as it was.
  EXPECT_EQ(ReadFile(existing), "kept");
  EXPECT_EQ(Run({"--compare", PathOf("none.json")}), 2);
}

// Each round edits every register of the saved file to a random value, applies it, compares, and
// saves again for the next round. So a round starts from the random state the one before left, not
// from the factory values.
TEST_F(Configuration, RandomInRangeValuesSavedEditedAppliedAndComparedMatch) {
  const std::string golden = PathOf("golden.json");
  const std::string edited = PathOf("edited.json");
  // The seed is new on each run and shown with a failure, so that a failing sequence can be
  // repeated by setting it here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Saved before anything is changed, to bring the device back at the end.
  const std::string factory = PathOf("factory.json");
  ASSERT_EQ(Run({"--save", factory}), 0) << err;
  ASSERT_EQ(Run({"--save", golden}), 0) << err;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string error;
    std::optional<GoldenFile> file = ParseGoldenFile(ReadFile(golden), error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->devices.size(), 1u);
    std::vector<std::string> names;
    std::vector<std::uint32_t> expected;
    for (GoldenRegister& reg : file->devices[0].registers) {
      const RegisterEntry& entry = RegisterTable[EntryByName(reg.name)];
      names.push_back(reg.name);
      // A random register value that the operator's input can give.
      std::optional<std::uint32_t> value;
      std::string text;
      while (!value) {
        // Draws as many bits as the register has. Many patterns are not usable values, which the
        // loop settles by drawing again.
        const std::uint32_t raw = random() & (IsWordFormat(entry.kind) ? 0xFFFFu : 0xFFu);
        // The raw draw cannot be expected back as it is: LINEAR11 has several words for one
        // number, for instance 0002 and 0801 for 2. Decoding and encoding once settles on the word
        // that typed text gives, and the text is then taken from that word.
        if (const auto encoded = EncodeTyped(entry, DecodedText(entry, raw))) {
          text = DecodedText(entry, *encoded);
          value = EncodeTyped(entry, text);
        }
      }
      expected.push_back(*value);
      // Hex registers are stored in the file as strings of digits, all others as numbers.
      if (IsHexRegister(entry)) {
        reg.value = text;
      } else {
        reg.value = std::stod(text);
      }
      // As a hand edit leaves it: the old raw value, or none.
      if (random() % 2 == 0) reg.raw.reset();
    }
    WriteFile(edited, GoldenFileText(*file));
    EXPECT_EQ(Run({"--apply", edited, "--yes"}), 0) << err;
    // Compared before and after the save, so that a save that disturbed the device would show.
    EXPECT_EQ(Run({"--compare", edited}), 0) << out << err;
    // The golden unit's file names every writable register and only those.
    EXPECT_EQ(names.size(), 29u);
    ASSERT_EQ(Run({"--save", golden, "--force"}), 0) << err;
    EXPECT_EQ(Run({"--compare", edited}), 0) << out << err;
    // What the device holds now is what the edited values encode to.
    const std::optional<GoldenFile> saved = ParseGoldenFile(ReadFile(golden), error);
    ASSERT_TRUE(saved) << error;
    std::vector<std::uint32_t> held;
    // A missing raw word becomes 0x10000, more than any 16-bit register holds, so it cannot pass
    // for an expected value.
    for (const GoldenRegister& reg : saved->devices[0].registers) held.push_back(reg.raw.value_or(0x10000));
    // This is where an old raw word left beside a new value would show: the value must have
    // decided what was written.
    EXPECT_EQ(held, expected);
  }
  // Back to the factory's file, whose raw words (LINEAR11's zero as 0000)
  // are not always the ones the values encode to.
  EXPECT_EQ(Run({"--apply", factory, "--yes"}), 0) << err;
  EXPECT_EQ(Run({"--compare", factory}), 0) << out << err;
}

TEST_F(Configuration, CompareUsesTheRawWordOrTheToleranceAndNamesWhatDiffers) {
  const std::string file = PathOf("limits.json");
  struct Case {
    std::string reg;
    int status;
    const char* shown;  // in the output (differences) or the notes
  };
  // The simulated supply's Vout Command is 12.000 V (raw 3000).
  const std::vector<Case> cases = {
      {"{\"name\": \"Vout Command\", \"value\": 12}", 0, "the device matches"},
      {"{\"name\": \"vout command\", \"raw\": \"3000\"}", 0, "the device matches"},
      {"{\"name\": \"Vout Command\", \"value\": 12.05, \"raw\": \"3000\"}", 3,
       "Vout Command           12.049805      12             V"},
      {"{\"name\": \"Vout Command\", \"value\": 12.05, \"tolerance\": 0.1}", 0, "the device matches"},
      {"{\"name\": \"Vout Command\", \"value\": 12.5, \"tolerance\": 0.1}", 3, "Vout Command"},
      {"{\"name\": \"Vout Command\", \"value\": 12.3}", 3,
       "cannot hold 12.3 exactly: it is written and compared as 12.299805"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    WriteFile(file, OneRegister(c.reg));
    EXPECT_EQ(Run({"--compare", file}), c.status) << err;
    // Differences go to the output and notes to the error text, so both are searched.
    EXPECT_NE((out + err).find(c.shown), std::string::npos) << out << err;
  }
  WriteFile(file, OneRegister("{\"name\": \"Vout Command\", \"value\": 12.5}"));
  EXPECT_EQ(Run({"--compare", file, "--format", "json"}), 3);
  // The raw words are printed high byte first, as register values and not in bus order: 12.5 V is
  // 12800 steps, or 3200 hex. Command 33 is 21 hex written in decimal.
  EXPECT_EQ(out,
            "{\"matches\":false,\"differences\":[{\"name\":\"Vout Command\",\"command\":33,\"units\":\"V\","
            "\"file\":12.5,\"device\":12.0,\"file_raw\":\"3200\",\"device_raw\":\"3000\"}]}\n");
}

// Names may be typed with underscores or blanks, in either case, and with blanks around the equals
// sign. A command without a value keeps its place between the writes.
TEST_F(Configuration, SetWritesInOrderReadsBackAndSendsCommands) {
  adapter->ClearTranscript();
  EXPECT_EQ(Run({"--set", "VOUT_OV_WARN_LIMIT=13.5", "--set", "clear faults", "--set", "Vout Command = 12.5", "--yes"}),
            0)
      << err;
  // Words travel low byte first: 13.5 V is 13824 steps, 3600 hex, and so appears as 0036 after
  // command 42. Clear Faults is command 03 with no data.
  EXPECT_EQ(Writes(adapter->Transcript()), (std::vector<std::string>{"SAA420036P", "SAA03P", "SAA210032P"}));
  // The read of command 42 follows its write directly, ahead of Clear Faults, so a value that did
  // not take would be noticed before the next step.
  EXPECT_NE(adapter->Transcript().find("SAA420036PSAA42SAB02P"), std::string::npos) << "read back at once";
  EXPECT_EQ(out, "wrote Vout OV Warn Limit = 13.5 V\nsent Clear Faults\nwrote Vout Command = 12.5 V\n");
}

// The value of a command on a rail of the simulated supply at AA, as a word.
std::uint32_t RailWord(InProcessAdapter& adapter, int page, std::uint8_t command) {
  // This looks at the simulator's own state and sends nothing over the port, so the result does
  // not depend on the code under test. A supply must exist at AA.
  const std::vector<std::uint8_t> bytes = adapter.Engine().Bus().DeviceAt(0xAA)->Rail(page).Peek(command);
  // The low byte is stored first. Fewer than two bytes give 0, so a test expecting a non-zero word
  // fails and does not read past the end.
  return bytes.size() < 2 ? 0 : bytes[0] | bytes[1] << 8;
}

SimOptions Options(const char* text) {
  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(text, error);
  // Bad options fail the test without stopping it; the simulator then runs with default ones.
  EXPECT_TRUE(options) << error;
  return options.value_or(SimOptions{});
}

// Every command that takes a device takes --page, a file records its page, and
// a file of one rail is not applied to another without --force.
TEST_F(Configuration, EveryCommandActsOnThePageNamedAndAFileKeepsItsPage) {
  // This supply has two rails, one for each page: 12 V on page 0 and 5 V on page 1. Writing to one
  // and looking at both shows whether the page was really selected.
  adapter = std::make_shared<InProcessAdapter>(Options("frozen,supply=AA:2"));
  constexpr std::uint8_t VoutCommand = 0x21;
  ASSERT_EQ(Run({"--set", "Vout Command=4.8", "--page", "1", "--yes"}), 0) << err;
  // 4.8 V is 4915.2 steps, kept as 4915 or 1333 hex, which is why the saved file shows 4.7998047.
  EXPECT_EQ(RailWord(*adapter, 1, VoutCommand), 0x1333u) << "4.8 V on the 5 V rail";
  EXPECT_EQ(RailWord(*adapter, 0, VoutCommand), 0x3000u) << "the 12 V rail untouched";

  const std::string page0 = PathOf("page0.json"), page1 = PathOf("page1.json");
  ASSERT_EQ(Run({"--save", page0, "--page", "0"}), 0) << err;
  ASSERT_EQ(Run({"--save", page1, "--page", "1"}), 0) << err;
  EXPECT_NE(ReadFile(page0).find("\"page\": 0,"), std::string::npos);
  EXPECT_NE(ReadFile(page1).find("\"page\": 1,"), std::string::npos);
  EXPECT_NE(ReadFile(page1).find(
                "{\"name\":\"Vout Command\",\"command\":33,\"units\":\"V\",\"value\":4.7998047,\"raw\":\"1333\"}"),
            std::string::npos)
      << ReadFile(page1);

  EXPECT_EQ(Run({"--compare", page1}), 0) << "the file's own page: " << err << out;
  // A page named on the command line overrides the one in the file. For a comparison that only
  // earns a note, as nothing can be damaged by it.
  EXPECT_EQ(Run({"--compare", page1, "--page", "0"}), 3) << out;
  EXPECT_NE(err.find("note: the file is of device AA page 1, compared with device AA page 0"), std::string::npos)
      << err;

  adapter->ClearTranscript();
  // Applying is stricter than comparing: a page or address other than the file's is refused unless
  // --force is given, since it would put one rail's voltages on another.
  EXPECT_EQ(Run({"--apply", page0, "--page", "1", "--yes"}), 2);
  EXPECT_NE(err.find("the file is of device AA page 0, the target is device AA page 1; nothing written (--force"),
            std::string::npos)
      << err;
  EXPECT_EQ(adapter->Transcript(), "") << "refused before the port is opened";
  EXPECT_EQ(Run({"--apply", page0, "--address", "B0", "--yes"}), 2);
  EXPECT_NE(err.find("the target is device B0 page 0"), std::string::npos) << err;
  // Without --page the file's own page 0 is the target, and page 1 must keep its 1333.
  EXPECT_EQ(Run({"--apply", page0, "--yes"}), 0) << err;
  EXPECT_EQ(RailWord(*adapter, 1, VoutCommand), 0x1333u) << "applied to its own page, which matches";
  EXPECT_EQ(Run({"--apply", page0, "--page", "1", "--force", "--yes"}), 0) << err;
  EXPECT_EQ(RailWord(*adapter, 1, VoutCommand), 0x3000u) << "--force applies it to the page named";

  // The page can be known to be missing only by asking the device, so one write does go out: PAGE,
  // command 00, with 03. After its refusal no command may go on, or it would act on whichever page
  // is still selected.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--save", PathOf("page3.json"), "--page", "3"},
                                             {"--compare", page0, "--page", "3"},
                                             {"--set", "Vout Command=5", "--page", "3", "--yes"}}) {
    SCOPED_TRACE(words[0]);
    adapter->ClearTranscript();
    EXPECT_EQ(Run(words), 2);
    EXPECT_EQ(err, "pmbusmon: device AA has no page 3: PAGE refused\n");
    EXPECT_EQ(Writes(adapter->Transcript()), std::vector<std::string>{"SAA0003P"}) << "PAGE alone";
  }
  // The refused save must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(PathOf("page3.json")));
}

// A unit after the number is the register's or a multiple of it, scaled, in
// --set and in a file alike; anything else is refused before anything is sent.
TEST_F(Configuration, AUnitIsScaledOrRefusedAndAFileMustBeAConfigurationFile) {
  constexpr std::uint8_t VoutCommand = 0x21, TonDelay = 0x60;
  // Values are scaled to the register's unit before they are encoded: 12500 mV become 12.5 V, and
  // 0.02 s become 20 for a register kept in milliseconds.
  ASSERT_EQ(Run({"--set", "Vout Command=12500mV", "--set", "Ton Delay=0.02s", "--yes"}), 0) << err;
  EXPECT_EQ(RailWord(*adapter, 0, VoutCommand), 0x3200u) << "12.5 V";
  EXPECT_EQ(RailWord(*adapter, 0, TonDelay), EncodeLinear11(20.0f)) << "20 ms";

  const std::string file = PathOf("units.json");
  // In a file the unit is a field of its own and scales the value in the same way: 11500 mV is
  // 11.5 V, 11776 steps or 2E00 hex.
  WriteFile(file, OneRegister("{\"name\": \"Vout Command\", \"units\": \"mV\", \"value\": 11500, \"tolerance\": 10}"));
  ASSERT_EQ(Run({"--apply", file, "--yes"}), 0) << err;
  EXPECT_EQ(RailWord(*adapter, 0, VoutCommand), 0x2E00u) << "11.5 V";

  struct Refused {
    std::vector<std::string> words;
    std::string file;
    const char* message;
  };
  // The last row shows that "format" is checked when present, though the files made by OneRegister
  // leave it out and are accepted. A unit of the wrong quantity is refused even where the number
  // alone would fit, as with 10 V for a delay.
  for (const Refused& c : std::vector<Refused>{
           {{"--set", "Vout Command=12.5 banana", "--yes"}, "", "\"12.5 banana\" is no value Vout Command takes"},
           {{"--set", "Vout Trim=8G", "--yes"}, "", "\"8G\" is no value Vout Trim takes"},
           {{"--set", "Ton Delay=10 V", "--yes"}, "", "\"10 V\" is no value Ton Delay takes"},
           {{"--apply", file, "--yes"},
            OneRegister("{\"name\": \"Vout Command\", \"units\": \"A\", \"value\": 12}"),
            "\"Vout Command\": \"units\": \"A\" is not the register's unit (V)"},
           {{"--apply", file, "--yes"},
            "{\"format\": \"something else\", \"version\": 1, \"devices\": [{\"address\": \"AA\", \"registers\": "
            "[{\"name\": \"Vout Command\", \"value\": 12}]}]}",
            "\"format\" must be \"pmbusmon configuration\""}}) {
    SCOPED_TRACE(c.message);
    if (!c.file.empty()) WriteFile(file, c.file);
    adapter->ClearTranscript();
    EXPECT_EQ(Run(c.words), 2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(adapter->Transcript(), "") << "nothing sent";
  }
}

// The word a typed text gives is the same on the edit line (what the device
// receives) and in the files and --set (EncodeTyped, which the dry runs and
// comparisons use): random texts in every writable register's format and
// units.
TEST_F(Configuration, ATypedTextGivesTheSameWordOnTheEditLineAndInAFile) {
  // The monitor opens the same simulated port as the commands, so the edit line's bytes can be
  // read from the same transcript.
  ScriptView view;
  Monitor monitor{view};
  ASSERT_EQ(monitor.Port.Open(Port), 0);
  ASSERT_EQ(monitor.Port.SetReadMode(CSerial::ReadNonBlocking), 0);
  // A fixed seed, so each run tries the same texts.
  std::mt19937 random(7);
  // The endings mix right units, wrong ones, scaled ones, bare prefixes and other letter case, so
  // both paths also have to agree on what to refuse.
  const std::vector<std::string> units = {"", " ", "m", "k", "s", "V", "A", "ms", "RPM", "C", "V/ms", "mV", "rpm"};
  int compared = 0;
  for (int i = 0; i < RegisterCount; ++i) {
    const RegisterEntry& entry = RegisterTable[i];
    if (!IsConfigurationRegister(entry)) continue;
    for (int n = 0; n < 200; ++n) {
      std::string typed;
      if (IsHexRegister(entry)) {
        char text[8];
        // Up to four digits are drawn for byte registers too, so some texts are too large for
        // them.
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(random() % 0x10000));
        typed = text;
      } else {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(random() % 5),
                      std::uniform_real_distribution<double>(-100, 100)(random));
        typed = text + units[random() % units.size()];
      }
      const std::optional<std::uint32_t> encoded = EncodeTyped(entry, typed);
      adapter->ClearTranscript();
      const WriteOutcome outcome = CommitEdit(monitor, entry, typed);
      const std::vector<std::string> writes = Writes(adapter->Transcript());
      // A text that cannot be encoded for a file must not reach the device from the edit line
      // either.
      if (!encoded) {
        EXPECT_TRUE(writes.empty()) << entry.name << " '" << typed << "': " << adapter->Transcript();
        continue;
      }
      ASSERT_EQ(writes.size(), 1u) << entry.name << " '" << typed << "'";
      char expected[16];
      // A word is expected low byte first, as it is sent. For a byte register the format has one
      // conversion only and printf ignores the second argument.
      std::snprintf(expected, sizeof expected, IsWordFormat(entry.facts.format) ? "%02X%02X" : "%02X", *encoded & 0xFF,
                    (*encoded >> 8) & 0xFF);
      // The data lies between the first five characters, S, the address and the command, and the
      // final P. Of SAA210032P that leaves 0032.
      EXPECT_EQ(writes[0].substr(5, writes[0].size() - 6), expected) << entry.name << " '" << typed << "'";
      EXPECT_TRUE(outcome.handled);
      ++compared;
    }
  }
  // Guards the test itself: if nearly all texts were refused, the loop would pass without having
  // compared much.
  EXPECT_GT(compared, 500) << "most texts are values the register takes";
}

}  // namespace

// A supply that declares another VOUT_MODE: --set writes the word its mode
// encodes and reads it back, and a file saved of it compares and applies in
// that mode, its volts the same as the built-in supply's.
TEST_F(Configuration, ASupplyInAnotherVoutModeIsWrittenAndComparedInIt) {
  struct Case {
    const char* options;
    std::uint8_t mode;
  };
  // The low five bits of 14 and 16 hex are exponents of two, -12 and -10, so a volt is 4096 steps
  // in the first and 1024 in the last; 60 hex selects half-precision floating point. The same 12.1
  // V is therefore a different word in each case.
  for (const Case& c : {Case{"frozen,supply=AA,vout-mode=AA:14", 0x14}, Case{"frozen,supply=AA,vout-mode=AA:60", 0x60},
                        Case{"frozen", 0x16}}) {
    SCOPED_TRACE(c.options);
    adapter = std::make_shared<InProcessAdapter>(Options(c.options));
    const VoutMode mode = ParseVoutMode(c.mode);
    const std::optional<std::int32_t> word = EncodeVout(mode, static_cast<double>(12.1f), false);
    ASSERT_TRUE(word);
    ASSERT_EQ(Run({"--set", "VOUT_COMMAND=12.1", "--yes"}), 0) << err;
    EXPECT_EQ(RailWord(*adapter, 0, 0x21), static_cast<std::uint32_t>(*word));
    Reading inMode;
    inMode.kind = Reading::Kind::Value;
    inMode.format = KIND_VOUT_UNSIGNED;
    // A reading keeps its raw word in the order the bytes arrive, low byte first, so the two bytes
    // are swapped: 3066 hex becomes 6630.
    inMode.raw = static_cast<std::uint32_t>((*word & 0xFF) << 8 | *word >> 8);
    inMode.voutMode = mode;
    // The expected text is made from the word, not written as 12.1, because what a word can hold
    // nearest to 12.1 depends on the mode.
    EXPECT_EQ(out, "wrote Vout Command = " + PlainValue(EntryOfCommand(0x21), inMode) + " V\n");

    const std::string saved = PathOf("saved.json");
    // The cases share one file name, so from the second on there is a file to replace.
    ASSERT_EQ(Run({"--save", saved, "--force"}), 0) << err;
    EXPECT_EQ(Run({"--compare", saved}), 0) << out << err;
    // Moves one register away from the saved file, so that the apply after it has something to
    // restore and the last comparison is not true by default.
    ASSERT_EQ(Run({"--set", "Vout Margin High=12.5", "--yes"}), 0) << err;
    EXPECT_EQ(Run({"--compare", saved}), ConfigurationDiffers) << out << err;
    EXPECT_NE(out.find("Vout Margin High"), std::string::npos) << out;
    EXPECT_EQ(Run({"--apply", saved, "--yes"}), 0) << err;
    EXPECT_EQ(Run({"--compare", saved}), 0) << out << err;
  }
}

// A device whose description codes its limits in direct format: --set writes
// the word its coefficients give and reads it back as written, and a file
// saved of it compares and applies in them.
TEST_F(Configuration, ADirectFormatDeviceIsWrittenAndComparedInItsCoefficients) {
  adapter = std::make_shared<InProcessAdapter>(Options("frozen,supply=AA:qhs48"));
  // The coefficients come from the device's description, so this must be set before the first run.
  describes = true;
  constexpr std::uint8_t IoutOcWarnLimit = 0x4A;
  ASSERT_EQ(Run({"--set", "Iout OC Warn Limit=12", "--yes"}), 0) << out << err;
  // The result is 3639.2 and is sent as 3639. Turned back, (3639 * 10 - 20480) / 1326 gives 11.998
  // A, which is why the text below starts with 11.99 and not 12.
  EXPECT_EQ(RailWord(*adapter, 0, IoutOcWarnLimit), 3639u) << "(1326 * 12 A + 20480) / 10";
  // Searching backwards from position 0 can match only at the start, so this tests how the output
  // begins.
  EXPECT_EQ(out.rfind("wrote Iout OC Warn Limit = 11.99", 0), 0u) << out;

  const std::string saved = PathOf("saved.json");
  ASSERT_EQ(Run({"--save", saved, "--force"}), 0) << err;
  EXPECT_NE(std::ifstream(saved).good(), false);
  EXPECT_EQ(Run({"--compare", saved}), 0) << out << err;
  ASSERT_EQ(Run({"--set", "OT Warn Limit=70", "--yes"}), 0) << err;
  EXPECT_EQ(Run({"--compare", saved}), ConfigurationDiffers) << out << err;
  EXPECT_NE(out.find("OT Warn Limit"), std::string::npos) << out;
  EXPECT_EQ(Run({"--apply", saved, "--yes"}), 0) << err;
  EXPECT_EQ(Run({"--compare", saved}), 0) << out << err;
}

namespace {

// A model's own registers: saved in the device's read-only list, compared
// by value (a number within its tolerance, a text), never written by
// --apply, whatever the file says; a model without them has no such list.
TEST_F(Configuration, AModelsOwnRegistersAreSavedReadOnlyComparedAndNeverApplied) {
  // This model adds six registers of its own, with commands in the range DA to DF.
  adapter = std::make_shared<InProcessAdapter>(Options("frozen,supply=AA:qhs48"));
  describes = true;
  const std::string saved = PathOf("saved.json");
  ASSERT_EQ(Run({"--save", saved}), 0) << err;
  EXPECT_NE(out.find("and 6 read-only ones"), std::string::npos) << out;
  std::string error;
  std::optional<GoldenFile> file = ParseGoldenFile(ReadFile(saved), error);
  ASSERT_TRUE(file) << error;
  GoldenDevice& device = file->devices.front();
  // An assertion, because the checks below index into the list and rely on its order.
  ASSERT_EQ(device.readOnly.size(), 6u);
  EXPECT_EQ(device.readOnly[2].name, "MFR_PEAK_VOUT");
  EXPECT_EQ(device.readOnly[2].command, 0xDC);
  EXPECT_EQ(device.readOnly[2].units, "V");
  ASSERT_TRUE(std::holds_alternative<double>(device.readOnly[2].value));
  // The peak is a measured value, so it is checked only to within half a volt.
  EXPECT_NEAR(std::get<double>(device.readOnly[2].value), 48.0, 0.5);
  EXPECT_EQ(device.readOnly[4].value, (std::variant<std::monostate, double, std::string>{"3F35"}));
  EXPECT_EQ(device.readOnly[5].value, (std::variant<std::monostate, double, std::string>{"QHS-FW 2.4.1"}));
  EXPECT_FALSE(device.readOnly[5].raw) << "a text has no raw word";
  // Reading a file and writing it again must give the same bytes, or an edit of one register would
  // change others.
  EXPECT_EQ(GoldenFileText(*file), ReadFile(saved)) << "written as read";
  EXPECT_EQ(Run({"--compare", saved}), 0) << out << err;
  EXPECT_NE(out.find("(13 registers)"), std::string::npos) << out;

  // The peak voltage 2 V off without its raw word (within a tolerance of 3 V
  // it matches), another firmware, a register the model does not have.
  device.readOnly[2].raw.reset();
  device.readOnly[2].value = std::get<double>(device.readOnly[2].value) + 2;
  device.readOnly[5].value = std::string("QHS-FW 9.9.9");
  // A copy of a real entry under a name the model lacks, so only the name can be the reason it is
  // reported.
  GoldenRegister alien = device.readOnly[4];
  alien.name = "MFR_ALIEN";
  device.readOnly.push_back(alien);
  const std::string edited = PathOf("edited.json");
  WriteFile(edited, GoldenFileText(*file));
  EXPECT_EQ(Run({"--compare", edited}), ConfigurationDiffers) << out << err;
  // The line break at each end ties the match to one whole line, and the column widths are left
  // open.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nMFR_PEAK_VOUT +50\\.[0-9]+ +48\\.[0-9]+ +V \\(read-only\\)\n")))
      << out;
  EXPECT_NE(out.find("QHS-FW 9.9.9   QHS-FW 2.4.1   Txt (read-only)"), std::string::npos) << out;
  EXPECT_NE(out.find("(not of model qhs48)"), std::string::npos) << out;
  EXPECT_EQ(Run({"--compare", edited, "--format", "json"}), ConfigurationDiffers) << err;
  EXPECT_NE(out.find(R"({"name":"MFR_FIRMWARE","command":223,"units":"Txt","file":"QHS-FW 9.9.9",)"
                     R"("device":"QHS-FW 2.4.1","read_only":true})"),
            std::string::npos)
      << out;
  // The peak is 2 V off, so a tolerance of 3 covers it. The unknown register was added last and is
  // what the next line removes. The changed firmware text stays, so the status must still report a
  // difference.
  device.readOnly[2].tolerance = 3;
  device.readOnly.pop_back();
  WriteFile(edited, GoldenFileText(*file));
  EXPECT_EQ(Run({"--compare", edited}), ConfigurationDiffers) << out << err;
  EXPECT_EQ(out.find("MFR_PEAK_VOUT"), std::string::npos) << "within its tolerance: " << out;

  adapter->ClearTranscript();
  // The file still differs from the device in its firmware text, yet applying succeeds with
  // nothing to write, because only writable registers are considered.
  EXPECT_EQ(Run({"--apply", edited, "--yes"}), 0) << out << err;
  EXPECT_NE(out.find("nothing to write"), std::string::npos) << out;
  for (const std::string& write : Writes(adapter->Transcript())) {
    EXPECT_FALSE(std::regex_match(write, std::regex("SAAD[A-F].*"))) << "written: " << write;
  }
  // Stronger than the loop above: no transaction of any kind may name the model's own commands, so
  // the apply spends no bus time on them.
  EXPECT_FALSE(std::regex_search(adapter->Transcript(), std::regex("SAAD[A-F]"))) << "not even read";
}

// Descriptions are in use here too, so the list is missing because the model has no such registers
// and not because nobody looked. The key is left out of the file altogether and is not written as
// an empty list.
TEST_F(Configuration, AModelWithoutRegistersOfItsOwnHasNoReadOnlyList) {
  adapter = std::make_shared<InProcessAdapter>(Options("frozen"));
  describes = true;
  const std::string saved = PathOf("saved.json");
  ASSERT_EQ(Run({"--save", saved}), 0) << err;
  EXPECT_EQ(ReadFile(saved).find("read_only"), std::string::npos);
  EXPECT_EQ(out.find("read-only"), std::string::npos) << out;
}

}  // namespace
