// pmbus-adapter-sim: the simulated adapter and power supply on a pseudo-
// terminal of their own. Prints the terminal's path on one line and serves it
// until killed; point the tool (or anything else) at that path.
#include <cstdio>
#include <string>
#include <string_view>

#include "sim/SimOptions.h"
#include "sim/SimProcess.h"

namespace {

void PrintUsage() {
  std::fputs(
      "Usage: pmbus-adapter-sim [--log FILE] [OPTION[,OPTION=VALUE...]]...\n"
      "Runs the simulated serial-to-I2C adapter with one PMBus power supply on a new\n"
      "pseudo-terminal, prints the terminal's path and serves it until killed.\n"
      "  --log FILE    append every byte received, escaped, to FILE (same as log=FILE)\n\n",
      stdout);
  std::fputs(std::string(SimHelpText()).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string optionText;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      PrintUsage();
      return 0;
    }
    if (argument == "--log") {
      if (i + 1 == argc) {
        std::fputs("pmbus-adapter-sim: --log needs a file name\n", stderr);
        return 2;
      }
      optionText += ",log=";
      optionText += argv[++i];
      continue;
    }
    optionText += ',';
    optionText += argument;
  }

  std::string error;
  const std::optional<SimOptions> options = ParseSimOptions(optionText, error);
  if (!options) {
    std::fprintf(stderr, "pmbus-adapter-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (!options->logPath.empty()) {
    std::FILE* log = std::fopen(options->logPath.c_str(), "a");
    if (log == nullptr) {
      std::perror(("pmbus-adapter-sim: " + options->logPath).c_str());
      return 1;
    }
    std::fclose(log);
  }
  std::optional<PseudoTerminal> terminal = OpenPseudoTerminal();
  if (!terminal) {
    std::perror("pmbus-adapter-sim: cannot create a pseudo-terminal");
    return 1;
  }
  std::printf("%s\n", terminal->slavePath.c_str());
  std::fflush(stdout);
  return RunSimulator(terminal->master.Get(), *options, RunSettings{});
}
