// Polling cycles for every mode that reads whole cycles: --dump, the other
// devices of a --log record, the configuration commands and the exporter.
// The screen polls the same table one register a pass between key presses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "access/Pages.h"
#include "access/Polling.h"

// What a cycle's reader asks as it goes.
struct CycleWatch {
  // Asked before each read: true ends the cycle unfinished.
  std::function<bool()> stop;
  // Every poll as it comes, with the poll index after it (a NoEntry outcome
  // when the pass read nothing).
  std::function<void(const PollOutcome& outcome, std::int32_t pollIndexAfter)> polled;
};

// One polling cycle of `place`, from the first entry to the terminator: the
// session is put on the place's device and page first. nullopt when the
// cycle was cut short: a stop, the port gone, or the link silenced.
std::optional<Cycle> ReadCycle(Monitor& monitor, const DevicePage& place, const CycleWatch& watch = {});
