/*
 * Turns polls, operator writes and other events into CSV rows at the end of one file. Poll gathers
 * a cycle's readings in cycle_ and writes when the terminator's pass comes; Write and InputOf
 * compose a text and hand it to Event. Rows go out through Append, which keeps the first failure
 * in error_, so callers need not check each row.
 */
#include "record/RunLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "formats/StatusEvents.h"
#include "formats/WriteWords.h"

std::optional<RunLog> RunLog::Open(const std::string& path, std::string& error, std::optional<DevicePlace> place) {
  // Mode "a+" creates a missing file, allows the header to be read back and puts each write at the
  // end.
  std::FILE* file = std::fopen(path.c_str(), "a+b");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // From here `log` owns the file, so the early returns below also close it.
  RunLog log(file, path, place);
  const std::string header = CsvHeader(log.entries_, true, place.has_value());
  if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0) {
    log.Append(header);
  } else {
    // Appending: the record's columns must be these.
    std::string first(header.size(), '\0');
    std::rewind(file);
    // A file shorter than the header shrinks `first` to the bytes read, so it too counts as a
    // mismatch.
    first.resize(std::fread(first.data(), 1, first.size(), file));
    if (first != header) {
      error = path + ": holds a record with other columns; give another file";
      return std::nullopt;
    }
    std::fseek(file, 0, SEEK_END);  // from reading back to writing
  }
  if (!log.error_.empty()) {
    error = log.error_;
    return std::nullopt;
  }
  return log;
}

void RunLog::Append(const std::string& row) {
  if (!file_) return;
  if (std::fwrite(row.data(), 1, row.size(), file_.get()) != row.size() || std::fflush(file_.get()) != 0) {
    if (error_.empty()) error_ = path_ + ": " + std::strerror(errno);
  }
}

void RunLog::Poll(const PollOutcome& outcome, std::int32_t pollIndexAfter, std::chrono::system_clock::time_point now) {
  if (outcome.index != NoEntry) {
    // The first polled entry starts a fresh cycle. Readings that begin midway leave
    // cycleFromStart_ false, and their cycle gives no row.
    if (outcome.index == entries_.front()) {
      cycle_.clear();
      cycleFromStart_ = true;
    }
    cycle_.push_back({outcome.index, outcome.reading});
  }
  if (pollIndexAfter == 0) {  // the terminator's pass: the cycle is over
    // A clock set back starts the interval over rather than holding rows back.
    const bool due = !lastReadingRow_ || now - *lastReadingRow_ >= interval_ || now < *lastReadingRow_;
    // The first whole cycle is due at once. With an interval of 60 s, a cycle 59 s after the last
    // reading row is passed over and one at 60 s is written.
    if (cycleFromStart_ && due) {
      Append(CsvRow(now, entries_, cycle_, true, {}, Place()));
      lastReadingRow_ = now;
    }
    if (cycleFromStart_) {
      // A status change gets a row of its own after the cycle's, with the
      // same readings, whatever the reading interval.
      const std::string change = StatusChangeText(previousCycle_, cycle_);
      if (!change.empty()) Append(CsvRow(now, entries_, cycle_, true, change, Place()));
      // Kept even when no reading row was due, so that a change is measured against the cycle just
      // before it.
      previousCycle_ = cycle_;
    }
    cycle_.clear();
    cycleFromStart_ = false;
  }
}

void RunLog::Write(const RegisterEntry& entry, std::string_view typed, const WriteOutcome& outcome) {
  Event(WriteEventText(entry, typed, outcome));
}

void RunLog::Event(std::string_view text) {
  Append(CsvRow(std::chrono::system_clock::now(), entries_, {}, true, text, Place()));
}

void RunLog::InputOf(const DeviceDescription& description) {
  // Stays silent when the input kind is as last said, and on a first call for an AC model. A first
  // DC model, or a later switch either way, gets a row.
  if (acInput_ == description.acInput || (!acInput_ && description.acInput)) {
    acInput_ = description.acInput;
    return;
  }
  acInput_ = description.acInput;
  Event(description.acInput ? "AC input (" + description.model + "): Read Vin is in Vac"
                            : std::string(DcInputEvent) + description.model + "): Read Vin is in V");
}

std::string WriteEventText(const RegisterEntry& entry, std::string_view typed, const WriteOutcome& outcome) {
  std::string text = entry.name;
  if (!typed.empty()) text.append(" = ").append(typed);
  text += ":";
  if (!outcome.sent.empty()) text += " " + outcome.sent;
  switch (outcome.result) {
    case WriteResult::Written:
    case WriteResult::Stored:
    // With no word in outcome.sent there is nothing to call written, so the text says "set".
    case WriteResult::Set: text += outcome.sent.empty() ? " set" : " written"; break;
    case WriteResult::AlertAnswered: {
      char address[8];
      std::snprintf(address, sizeof address, "%02X", outcome.alertAddress);
      text += std::string(" answered ") + address;
      break;
    }
    case WriteResult::Nothing:
    case WriteResult::Sent:
    case WriteResult::LastByteRefused:
      // Neither taken nor refused as far as the write tells.
      if (!outcome.sent.empty()) text += " sent";
      break;
    default: text.append(" ").append(WriteWords(outcome)); break;
  }
  // Added after the result, not in its place: Written with a Timeout ends in "written (reply timed
  // out)".
  switch (outcome.trouble) {
    case LinkTrouble::Timeout: text += " (reply timed out)"; break;
    case LinkTrouble::Mismatch: text += " (wrong reply)"; break;
    case LinkTrouble::PortFailed: text += " (port failed)"; break;
    case LinkTrouble::None: break;
  }
  return text;
}
