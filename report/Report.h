// `--report LOG.csv`: a record written by --log (or by --dump --format csv)
// read as a stream and turned into one HTML file that a browser opens with
// no network: the device's identity and the time span, a chart per quantity
// group with the limits as lines, fault intervals shaded and writes marked,
// a table of the events and the minimum, mean and maximum of each quantity.
//
// The charts are SVG written here. Each series is kept per pixel column as
// the minimum and maximum of its samples (bins over time that widen as the
// record grows), so a single-sample spike in a million rows stays on the
// chart and the memory does not grow with the record's length.
//
// A record of several devices and pages (its `address` and `page` columns)
// has a series of each quantity per device and page, and its status bits
// are followed per device and page.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registers/RegisterEntry.h"

namespace report {

// The plot area of a chart, in SVG units: a pixel column each.
inline constexpr int PlotColumns = 1000;
inline constexpr int PlotHeight = 200;
// Bins per series over the record's time; between half and all of them are
// in use, so a bin is always narrower than a plot column.
inline constexpr int BinCount = 2048;
// At most this many fault intervals and events are kept (the rest counted).
inline constexpr std::size_t MaxKept = 10000;
// At most this many devices and pages are followed; the rows of any others
// are left out and counted. With the bins of every series this bounds the
// memory, whatever the record holds.
inline constexpr std::size_t MaxPlaces = 16;

// Milliseconds since 1970-01-01T00:00:00Z.
using Millis = std::int64_t;

// "2026-12-17T05:30:01.112Z" (milliseconds optional); nullopt for anything else.
std::optional<Millis> ParseIsoTime(std::string_view text);
std::string FormatIsoTime(Millis time);

// The samples of several series binned over time from `start`: each bin
// keeps the minimum and maximum of its samples. When a sample falls past
// the last bin, neighbouring bins are merged in pairs and the bins' width
// doubles.
class Binning {
 public:
  struct Range {
    double min = 0;
    double max = 0;
    bool has = false;
  };

  Binning(std::size_t series, Millis start);
  // One more series, empty so far; its index is the count before.
  void AddSeries();
  std::size_t SeriesCount() const { return series_; }
  void Add(std::size_t series, Millis time, double value);
  // The series per plot column over [start, end]: column c covers the
  // times from start + c * (end - start) / columns. A bin goes to the column
  // of its middle.
  std::vector<Range> Columns(std::size_t series, Millis end, int columns) const;
  Millis BinWidth() const { return width_; }

 private:
  void Widen();

  std::size_t series_;
  Millis start_;
  Millis width_ = 1;
  std::vector<Range> bins_;  // series_ x BinCount
};

// The plot column of a time in [start, end]: 0 to columns - 1.
int ColumnOf(Millis time, Millis start, Millis end, int columns);

struct Stats {
  double min = 0;
  double max = 0;
  double sum = 0;
  std::uint64_t count = 0;
  std::uint64_t failed = 0;  // readings that failed (ADDR ERR, ...)
};

// A device and page of the record, as its `address` and `page` columns name
// them ("AA", "1"; the page empty for a device without pages); both empty in
// a record without those columns.
struct Place {
  std::string address;
  std::string page;
  std::vector<std::string> identity;  // the text registers' last values here, in Record::identity's order
};

// "AA page 1", "B0", or empty for a record without address and page.
std::string PlaceLabel(const Place& place);

// A quantity or a limit of one device and page of the record, drawn on one chart.
struct Series {
  std::string name;   // "Read Vout"
  std::string units;  // "V"
  std::size_t column = 0;
  std::size_t place = 0;  // index into Record::places
  int chart = 0;          // index into Charts(); -1: in the figures only
  bool limit = false;
  LimitLevel level = LimitLevel::None;  // a limit's: what crossing it is
  Stats stats;
};

// A chart holds one quantity in one unit: the unit as its y axis gives it.
struct ChartKind {
  std::string_view id;
  std::string_view title;     // "Input voltage"
  std::string_view quantity;  // "Voltage"
  std::string_view units;     // "Vac"
};
// Output voltage, AC input voltage, other DC voltages, currents, power,
// temperatures, fan speeds.
const std::vector<ChartKind>& Charts();
// The chart of a measured quantity ("Read Vcap", "V") or of a limit ("OT
// Warn Limit", "C"), a record's column: the chart its register's description
// names, when the column's units are that chart's; -1 for none (its figures
// are still given).
int ChartOf(std::string_view name, std::string_view units, bool limit);

// When a status bit was set: from the first reading with it set to the
// first with it clear (or the end of the record, `open`).
struct Interval {
  std::string name;       // the bit's PMBus name: "VOUT_OV_FAULT", or "NO RESPONSE"
  std::string registers;  // the status registers that carry it: "STATUS_VOUT, STATUS_WORD"
  std::size_t place = 0;  // index into Record::places
  Millis start = 0;
  Millis end = 0;
  bool open = false;
  bool summary = false;  // a STATUS_WORD bit that sums up a register of its own: listed, not shaded
};

struct Event {
  enum class Kind { Write, Status, Link };
  Kind kind = Kind::Write;
  Millis time = 0;
  std::string text;
  std::string address;  // the row's device and page, when the record names them
  std::string page;
};

struct Record {
  std::vector<std::string> columns;
  std::vector<std::pair<std::string, std::string>> identity;  // text registers: name, last value
  std::vector<std::string> addresses;                         // the address column's values, if any
  std::vector<std::string> pages;                             // the page column's values, if any
  bool placeColumns = false;                                  // the record has address and page columns
  std::vector<Place> places;                                  // in the order of their first readings
  Millis first = 0;
  Millis last = 0;
  std::uint64_t readings = 0;  // rows of readings
  std::uint64_t eventRows = 0;
  std::vector<Series> series;
  std::optional<Binning> bins;
  std::vector<Interval> intervals;
  std::vector<Event> events;
  std::uint64_t intervalsDropped = 0;
  std::uint64_t eventsDropped = 0;
  std::vector<std::string> warnings;
};

// Reads a record; nullopt and the reason when it is not one (wrong header,
// empty, no readings). A last row cut off mid-way is ignored with a warning.
std::optional<Record> ReadRecord(std::istream& in, std::string& error);

// The HTML page. `nonce` allows the page's own style and script and no other.
void WriteHtml(const Record& record, std::string_view logName, std::string_view nonce, std::ostream& out);

// Text made safe for HTML text and attribute values.
std::string EscapeHtml(std::string_view text);

// `pmbusmon --report LOG.csv [-o FILE.html]`: the page goes to `output`, or
// beside the log with its name ending in .html when `output` is empty.
// 0 when written; 1 when the log cannot be read or is not a log, or the
// page cannot be written.
int RunReport(const std::string& log, std::string output, std::ostream& err);

}  // namespace report
