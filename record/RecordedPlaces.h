// `--log` with several devices or pages (`--address AA,B0 --page all`): the
// screen shows the first device and page, and the record holds them all. The
// others are read in the gaps of the screen's polling: after each of the
// screen's cycles, one whole cycle of the next of them, in turn, each
// recorded with its own rows (its address and page) and status changes: its
// measurements every time, its settings, limits and texts once a minute and
// after a write or an adapter start-up (RefreshPlan), each row holding them
// all.
// Their values are never drawn; the operator's writes go to the screen's
// device only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/Pages.h"
#include "record/RunLog.h"
#include "session/Cycles.h"

class RecordedPlaces {
 public:
  // The places, and the record they go to (`logPath`, with --log-every's interval).
  RecordedPlaces(std::vector<std::uint8_t> addresses, std::optional<std::uint8_t> page, bool allPages,
                 std::string logPath, std::optional<double> readingInterval)
      : addresses_(std::move(addresses)),
        page_(page),
        allPages_(allPages),
        logPath_(std::move(logPath)),
        readingInterval_(readingInterval) {}

  // Once the adapter has started: finds the places (each address on its page,
  // or on each page it keeps), puts the session on the first, points the
  // screen's record (`screenLog`) at it and opens a record of each other.
  // False, with the reason in `error`, when one cannot be opened.
  bool Start(Monitor& monitor, RunLog& screenLog, std::string& error);

  // Between two of the screen's cycles: one cycle of the next other place,
  // recorded; the session is back on the screen's place afterwards.
  void ReadNext(Monitor& monitor);

  // The screen's place, once started.
  const DevicePage* Shown() const { return places_.empty() ? nullptr : &places_.front(); }

 private:
  struct Other {
    DevicePage place;
    RunLog log;
    RefreshPlan plan;  // measurements every cycle, the rest once a minute
  };
  std::vector<std::uint8_t> addresses_;
  std::optional<std::uint8_t> page_;
  bool allPages_ = false;
  std::string logPath_;
  std::optional<double> readingInterval_;
  std::vector<DevicePage> places_;
  std::vector<Other> others_;
  std::size_t next_ = 0;
};
