// `pmbusmon --dump`: readings for scripts, without a terminal. Opens the port
// and starts the adapter as the screen does, then prints one full polling
// cycle (or one every --every seconds) in the chosen format. Prompts are
// answered by giving the reply up: the register is marked failed with the
// reason, and the rest of its transaction is given up too.
//
// Exit status: 0 every register read; 3 some failed; 4 the device answered
// nothing; 5 the adapter does not answer; 1 the port cannot be opened, set up
// or read.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "formats/ReadingFormats.h"
#include "session/ExitStatus.h"
#include "session/Target.h"

struct DumpSettings {
  Target target;
  DumpFormat format = DumpFormat::Table;
  std::optional<double> everySeconds;  // a reading this often; one alone when none
  std::optional<std::uint64_t> count;  // with everySeconds: this many readings, then stop
};

int RunDump(const DumpSettings& settings, std::ostream& out, std::ostream& err);
