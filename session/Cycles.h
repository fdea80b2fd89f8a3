// Polling cycles for every mode that reads whole cycles: --dump, the other
// devices of a --log record, the configuration commands and the exporter.
// The screen polls the same table one register a pass between key presses.
//
// The modes that read the same device over and over (the exporter, the other
// places of a --log record, --dump --every) read its measurements every pass
// and the rest of the table (settings, limits, identity texts) only when a
// RefreshPlan says so: at the start, once a minute, and after a write or an
// adapter start-up. Every cycle they get still holds every entry: the ones
// not read are the last values read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "access/Pages.h"
#include "access/Polling.h"

// Whether `entry` is a measurement: a reading (READ_*), a status register
// (STATUS_*) or the SMBALERT line, which change by themselves and are read
// every pass. Everything else (settings, limits, identity texts, the
// adapter's own settings) changes only when written.
bool IsMeasurement(const RegisterEntry& entry);

// What a cycle reads.
enum class CycleScope : std::uint8_t {
  All,           // every polled entry
  Measurements,  // the measurements; the rest is taken from the last cycle
};

// What a cycle's reader asks as it goes.
struct CycleWatch {
  // Asked before each read: true ends the cycle unfinished.
  std::function<bool()> stop;
  // Every poll as it comes, with the poll index after it (a NoEntry outcome
  // when the pass read nothing). A measurements cycle tells only the entries
  // it reads and the terminator's pass.
  std::function<void(const PollOutcome& outcome, std::int32_t pollIndexAfter)> polled;
};

// What a cycle reads after the table, at the indexes beyond it
// (OffScreenIndexBase, OwnIndexBase): never a register the model lacks.
enum class CycleExtras : std::uint8_t {
  None,    // the table alone: the screen's registers
  Dumped,  // --dump: the registers with no screen cell (unless the model's
           // description shows the screen's alone), then the model's own
  Served,  // the exporter: the registers with no screen cell that it serves, then the model's own
};

// One polling cycle of `place`, from the first entry to the terminator, and
// then `extras`: the session is put on the place's device and page first.
// With CycleScope::Measurements only the measurements are read; every other
// entry is `last`'s reading of it, and one that `last` lacks is read.
// nullopt when the cycle was cut short: a stop, the port gone, or the link
// silenced.
std::optional<Cycle> ReadCycle(Monitor& monitor, const DevicePage& place, const CycleWatch& watch = {},
                               CycleScope scope = CycleScope::All, const Cycle& last = {},
                               CycleExtras extras = CycleExtras::None);

// The reading of the entry at `index` in `cycle`, or null.
const Reading* ReadingAt(const Cycle& cycle, int index);

// When one place's whole table is read again: at the first cycle, once
// `fullEvery` has passed since the last whole cycle began, after an adapter
// start-up or a write on the session since then, and after a cycle in which
// no measurement answered (the device may have been away and come back
// changed). Between those, the measurements alone. It keeps the last
// complete cycle, which the next measurements cycle completes.
class RefreshPlan {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds FullEvery{60};

  explicit RefreshPlan(std::function<Clock::time_point()> now = Clock::now, Clock::duration fullEvery = FullEvery)
      : now_(std::move(now)), fullEvery_(fullEvery) {}

  // What the next cycle of the session's place reads; a cycle begins.
  CycleScope Next(const Monitor& monitor);
  // The cycle begun with Next is complete: kept for the next ones. A cycle
  // cut short is never given, and the one after it reads what it would have.
  void Done(Cycle cycle);
  // The last complete cycle: every entry as last read.
  const Cycle& Last() const { return last_; }
  // Everything is read at the next cycle.
  void ReadAllNext() { lastFull_.reset(); }

 private:
  std::function<Clock::time_point()> now_;
  Clock::duration fullEvery_;
  std::optional<Clock::time_point> lastFull_;  // the last whole cycle began
  std::optional<Clock::time_point> begun_;     // the cycle in progress is a whole one, begun then
  std::uint64_t adapterStarts_ = 0;
  std::uint64_t writes_ = 0;
  Cycle last_;
};

// ReadCycle as `plan` says, the plan told when it is complete.
std::optional<Cycle> ReadPlannedCycle(Monitor& monitor, const DevicePage& place, RefreshPlan& plan,
                                      const CycleWatch& watch = {}, CycleExtras extras = CycleExtras::None);
