// `--log FILE`: a CSV record of an interactive run, for burn-in. One row per
// completed polling cycle, one per write or command the operator makes (its
// `event` column says what was written and how it went), and one per event
// of the link. A cycle in which a status register's bits changed, or the
// device stopped or started answering, is followed by an event row with the
// same readings that names the change. Appends, never truncates; the header goes only into a new or
// empty file. Each row is flushed as it is written, so a crash or a kill loses
// at most the row in progress. A write error does not stop the run: it is kept
// and reported when the program ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/Outcomes.h"
#include "formats/ReadingFormats.h"

class RunLog {
 public:
  // Opens `path` for appending; nullopt and the reason when it cannot be.
  // With `place`, every row names the device and page after its time (the
  // columns `address` and `page`). A file that already holds a record with
  // other columns is refused rather than mixed.
  static std::optional<RunLog> Open(const std::string& path, std::string& error,
                                    std::optional<DevicePlace> place = std::nullopt);

  // The device and page its rows name from now on (found after it was opened).
  void SetPlace(const DevicePlace& place) {
    if (place_) place_ = place;
  }

  // At most one reading row every `interval` (--log-every); event rows are
  // never held back.
  void SetReadingInterval(std::chrono::duration<double> interval) { interval_ = interval; }

  // Every poll of the main loop; a row when a cycle from the first entry to
  // the terminator is complete (and the reading interval, if any, has passed).
  void Poll(const PollOutcome& outcome, std::int32_t pollIndexAfter,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // A write or command the operator made with Enter.
  void Write(const RegisterEntry& entry, std::string_view typed, const WriteOutcome& outcome);
  // Any other event worth a row.
  void Event(std::string_view text);
  // The recorded device's model is known: a DC input says once, in an
  // event row, that its input voltage is in V (the header, the built-in
  // supply's, says Vac).
  void InputOf(const DeviceDescription& description);

  // The first write error, empty when there was none.
  const std::string& Error() const { return error_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  RunLog(std::FILE* file, std::string path, std::optional<DevicePlace> place)
      : file_(file), path_(std::move(path)), entries_(PolledEntries()), place_(place) {}
  const DevicePlace* Place() const { return place_ ? &*place_ : nullptr; }
  void Append(const std::string& row);

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  std::vector<int> entries_;
  std::optional<DevicePlace> place_;
  Cycle cycle_;
  Cycle previousCycle_;  // the last complete cycle, for the status changes
  bool cycleFromStart_ = false;
  std::chrono::duration<double> interval_{0};
  std::optional<std::chrono::system_clock::time_point> lastReadingRow_;
  std::optional<bool> acInput_;  // as last said
  std::string error_;
};

// What the event column says of a write: "Vout Command = 12.5: SAA210032P written".
std::string WriteEventText(const RegisterEntry& entry, std::string_view typed, const WriteOutcome& outcome);
