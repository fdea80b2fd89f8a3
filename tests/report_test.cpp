// --report: reading a record (the CSV of --log or of --dump --format csv),
// the per-column minimum and maximum of the charts, fault intervals, events,
// refusals, and the escaping of everything from the device.
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using report::Millis;

// Midnight, so an offset of n seconds shows as n seconds past 00:00:00 in the expected strings,
// and adding 86'400'000 ms lands on the next day, which the axis test uses.
constexpr Millis Start = 1797465600000;  // 2026-12-17T00:00:00.000Z

// Builds the CSV times with the formatter under test; the ParseIsoTime test checks that formatter
// and the parser against literal strings, so a shared mistake in both would still show there.
std::string Time(Millis offset) { return report::FormatIsoTime(Start + offset); }

// When nothing comes back, `error` holds the reason: the refusal test compares it word for word,
// and the others print it when their ASSERT_TRUE fails.
std::optional<report::Record> Read(const std::string& csv, std::string& error) {
  std::istringstream in(csv);
  return report::ReadRecord(in, error);
}

// The nonce is fixed so that the markup test can look for it literally in the script tag and in
// the page's content policy.
std::string Html(const report::Record& record, std::string_view name = "log.csv") {
  std::ostringstream out;
  report::WriteHtml(record, name, "n0nce", out);
  return out.str();
}

// The attribute values of the elements of `tag` whose class is `cls`, in order.
std::vector<std::string> Attributes(const std::string& html, const std::string& tag, const std::string& cls,
                                    const std::string& attribute) {
  std::vector<std::string> values;
  // The closing quote makes the class match whole, and the class has to be the element's first
  // attribute. A tag written with its attributes in another order is not found.
  const std::string start = "<" + tag + " class=\"" + cls + "\"";
  // The leading space keeps a short name from matching the tail of a longer one: "name" must not
  // be found inside "data-name", nor "x" inside a word ending in x.
  const std::string name = " " + attribute + "=\"";
  for (std::size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
    // The tag is cut at its first '>', so attributes of later elements can't be picked up. If
    // there is no '>', the count is still larger than what remains and substr stops at the end of
    // the page.
    const std::string element = html.substr(at, html.find('>', at) - at);
    const std::size_t value = element.find(name);
    // An element without the attribute adds nothing, so the result can be shorter than the number
    // of elements; the tests that rely on a count check the size as well.
    if (value == std::string::npos) continue;
    const std::size_t begin = value + name.size();
    values.push_back(element.substr(begin, element.find('"', begin) - begin));
  }
  return values;
}

// The figure of the chart `id` ("vout"), empty when the page has none.
std::string Chart(const std::string& html, const std::string& id) {
  // The quote after the id ends the match, so one chart's id can't match another that merely
  // begins with it.
  const std::size_t at = html.find("<figure class=\"chart\" id=\"chart-" + id + "\"");
  if (at == std::string::npos) return {};
  // Limits later searches to this one figure; without it the lines and shades of the other charts
  // would be counted too.
  return html.substr(at, html.find("</figure>", at) - at);
}

// The opening tags of the elements of `tag` whose class is `cls`, in order.
std::vector<std::string> Elements(const std::string& html, const std::string& tag, const std::string& cls) {
  std::vector<std::string> elements;
  const std::string start = "<" + tag + " class=\"" + cls + "\"";
  for (std::size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
    // Keeps the closing '>', unlike the cut in Attributes, because Attribute uses its position to
    // know where the tag ends.
    elements.push_back(html.substr(at, html.find('>', at) + 1 - at));
  }
  return elements;
}

// An attribute's value in an element's opening tag; nullopt when it has none.
std::optional<std::string> Attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = element.find(key);
  // Legend passes a whole group with its children, so a match after the first '>' belongs to a
  // child and counts as absent here.
  if (at == std::string::npos || at > element.find('>')) return std::nullopt;
  const std::size_t begin = at + key.size();
  return element.substr(begin, element.find('"', begin) - begin);
}

// The keys of a chart's legend: what each stands for, its text and its swatch's opening tag.
struct LegendKey {
  // "series" and "limit" are the kinds the tests tell apart; the shading test takes the remaining
  // keys to be those of the shades.
  std::string kind;
  std::string text;
  // Kept as markup so that its stroke, dashes and class can be compared with those of the line or
  // shade it stands for.
  std::string swatch;
};
std::vector<LegendKey> Legend(const std::string& chart) {
  std::vector<LegendKey> keys;
  const std::string start = "<g class=\"key\"";
  for (std::size_t at = chart.find(start); at != std::string::npos; at = chart.find(start, at + 1)) {
    const std::string key = chart.substr(at, chart.find("</g>", at) - at);
    // Starting at 1 skips the '<' of the group itself, so this finds its first child, which has to
    // be the swatch: the text must come after it.
    const std::size_t swatch = key.find('<', 1);
    // Finds the text element's tag, then the '>' that ends it; the label starts one past that and
    // runs to the closing tag.
    const std::size_t text = key.find('>', key.find("<text class=\"legend\"")) + 1;
    keys.push_back({Attribute(key, "data-key").value_or(""), key.substr(text, key.find("</text>", text) - text),
                    key.substr(swatch, key.find('>', swatch) + 1 - swatch)});
  }
  return keys;
}

// The spans across the plot of a chart's shading of class `cls`: x to x + width.
std::vector<std::pair<double, double>> Shades(const std::string& chart, const std::string& cls) {
  std::vector<std::pair<double, double>> spans;
  for (const std::string& rect : Elements(chart, "rect", cls)) {
    // A missing attribute becomes NaN instead of an empty string, on which std::stod would throw.
    // NaN equals nothing, so the comparison fails and the test goes on to report it.
    const double x = std::stod(Attribute(rect, "x").value_or("nan"));
    spans.emplace_back(x, x + std::stod(Attribute(rect, "width").value_or("nan")));
  }
  return spans;
}

// The points of an SVG path of M/L commands ("h" after a lone point is skipped).
std::vector<std::pair<double, double>> Points(const std::string& d) {
  std::vector<std::pair<double, double>> points;
  // For "M0.5,10L1.5,12" this stops at the M and then at the L and yields {0.5, 10} and {1.5, 12}.
  // Both commands are read as absolute coordinates.
  for (std::size_t at = d.find_first_of("ML"); at != std::string::npos; at = d.find_first_of("ML", at + 1)) {
    char* end = nullptr;
    const double x = std::strtod(d.c_str() + at + 1, &end);
    // `end` points just past the x that was read. Without a comma there, no pair was written in
    // the expected form, and the command is skipped.
    if (*end != ',') continue;
    points.emplace_back(x, std::strtod(end + 1, nullptr));
  }
  return points;
}

// Whether an element in the page has an attribute that loads something.
bool LoadsAnything(const std::string& html) {
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    // Only a '<' followed by a letter opens an element; closing tags and declarations are passed
    // over. The cast matters because isalpha is undefined for negative values, which bytes of
    // UTF-8 text can be where char is signed.
    if (at + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[at + 1]))) continue;
    const std::string element = html.substr(at, html.find('>', at) - at);
    // Looks inside tags only, so text that mentions src= after its '<' has been escaped does not
    // count.
    if (element.find(" src=") != std::string::npos || element.find(" href=") != std::string::npos) return true;
  }
  return false;
}

TEST(ParseIsoTime, ReadsTheLogsTimesAndRefusesOthers) {
  EXPECT_EQ(report::ParseIsoTime("2026-12-17T00:00:00.000Z"), Start);
  // 5 h 30 min is 330 minutes, or 19,800 s; one more second and 112 ms give an offset of
  // 19,801,112 ms.
  EXPECT_EQ(report::ParseIsoTime("2026-12-17T05:30:01.112Z"), Start + ((5 * 60 + 30) * 60 + 1) * 1000 + 112);
  // The milliseconds may be absent altogether, but the last of the refused strings shows that a
  // fraction with a letter in it is not accepted.
  EXPECT_EQ(report::ParseIsoTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(report::ParseIsoTime("2000-03-01T00:00:00.000Z"), 951868800000);  // after a leap day
  // In turn: nothing, a word, a space in place of the T, no Z at the end, month 13, and a letter
  // among the milliseconds.
  for (const char* bad : {"", "time", "2026-12-17 05:30:01.112Z", "2026-12-17T05:30:01.112", "2026-13-17T05:30:01Z",
                          "2026-12-17T05:30:01.1x2Z"}) {
    EXPECT_EQ(report::ParseIsoTime(bad), std::nullopt) << bad;
  }
  // 3,723,004 ms is 1 h (3,600,000), 2 min (120,000), 3 s (3,000) and 4 ms, so each field has a
  // different value and a swap of two would show.
  EXPECT_EQ(report::FormatIsoTime(Start + 3723004), "2026-12-17T01:02:03.004Z");
  // One millisecond before the March time above. The year 2000 is divisible by 400 and so has a 29
  // February, which a rule that skips every century year would lose.
  EXPECT_EQ(report::FormatIsoTime(951868799999), "2000-02-29T23:59:59.999Z");
}

// A million rows of one quantity with a single high and a single low sample:
// both reach the plotted path, in their own pixel column.
TEST(ReportCharts, ASingleSampleSpikeInAMillionRowsSurvives) {
  constexpr int Rows = 1'000'000;
  constexpr int High = 654'321;
  constexpr int Low = 123'457;
  std::string csv = "time,Read Vout [V]\r\n";
  // A row takes at most 32 bytes: 24 for the time, a comma, up to 5 for the value and 2 for the
  // line end. Reserving once avoids repeated copies of a string of over 30 MB.
  csv.reserve(Rows * 34);
  for (int i = 0; i < Rows; ++i) {
    // The ordinary samples alternate between 11.99 and 12.01, so each column has a small spread of
    // its own and the two extremes stand far outside it.
    const char* value = i == High ? "20" : i == Low ? "1" : (i % 2 != 0 ? "12.01" : "11.99");
    csv += Time(Millis{i} * 100) + "," + value + "\r\n";
  }
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  // Every row was read, and the exact extremes below come from the statistics, which are kept
  // apart from the binned data the chart is drawn from.
  EXPECT_EQ(record->readings, static_cast<std::uint64_t>(Rows));
  EXPECT_EQ(record->series[0].stats.max, 20);
  EXPECT_EQ(record->series[0].stats.min, 1);

  const std::string html = Html(*record);
  const std::vector<std::string> paths = Attributes(html, "path", "series", "d");
  // One quantity from one device makes one path; the checks on the points below would mean nothing
  // if they looked at one of several.
  ASSERT_EQ(paths.size(), 1u);
  const auto points = Points(paths[0]);
  ASSERT_FALSE(points.empty());
  // Pixel columns: where each extreme lies along the record.
  const double highColumn = std::floor(double{High} / (Rows - 1) * report::PlotColumns) + 0.5;
  // The 0.5 is the middle of a pixel column. The shading test shows a plot 1000 wide, so the high
  // sample at 654,321 of 999,999 falls in column 654, drawn at 654.5, and the low one in column
  // 123, drawn at 123.5.
  const double lowColumn = std::floor(double{Low} / (Rows - 1) * report::PlotColumns) + 0.5;
  auto top = points.front();
  auto bottom = points.front();
  std::size_t columns = 0;
  double lastX = -1;
  for (const auto& point : points) {
    // In SVG y grows downwards, so the smallest y is the highest voltage and the largest y the
    // lowest.
    if (point.second < top.second) top = point;
    if (point.second > bottom.second) bottom = point;
    // A column can contribute several points with the same x, so only a change of x counts as a
    // new column. This relies on the path running from left to right.
    if (point.first != lastX) ++columns;
    lastX = point.first;
  }
  // One column of tolerance, since an extreme is placed by the bin that holds it, and the edge of
  // a bin need not fall on the edge of a pixel column.
  EXPECT_NEAR(top.first, highColumn, 1.0);
  EXPECT_NEAR(bottom.first, lowColumn, 1.0);
  EXPECT_EQ(columns, static_cast<std::size_t>(report::PlotColumns)) << "every column drawn";
  // Everywhere else the line stays within the 11.99 to 12.01 band: far from both extremes.
  for (const auto& point : points) {
    // The columns right beside an extreme are left out, because the tolerance above lets the
    // extreme be drawn in one of them.
    if (std::fabs(point.first - highColumn) > 1 && std::fabs(point.first - lowColumn) > 1) {
      EXPECT_GT(point.second, top.second + 50);
      EXPECT_LT(point.second, bottom.second - 50);
    }
  }
  // The size of the page depends on the columns drawn and not on the rows read: over 30 MB of CSV
  // has to end up in less than 200 kB.
  EXPECT_LT(html.size(), 200'000u);
}

TEST(ReportCharts, BinsWidenAsTheRecordGrowsAndKeepEveryExtreme) {
  // Two series share one set of bins, starting at Start. The first gets a sample every 10 ms, the
  // second one every 10 s.
  report::Binning bins(2, Start);
  for (int i = 0; i < 100'000; ++i) {
    // The very last sample is the only low one, so it has to survive all the widening that came
    // before it and land in the last column.
    bins.Add(0, Start + i * 10, i == 99'999 ? -5.0 : 1.0);
    // The sample of the second series lies 5 s ahead of the first series' time, so the next call
    // for the first series goes back in time: Add has to take that across series. The values run
    // from 0 to 99.
    if (i % 1000 == 0) bins.Add(1, Start + i * 10 + 5000, i / 1000.0);  // the middle of each column
  }
  // The last sample is 99,999 * 10 = 999,990 ms after Start, and the bins have to reach it. The
  // next check says that half the width would not have done, so they did not widen further than
  // needed.
  EXPECT_GE(bins.BinWidth() * report::BinCount, 999'990);
  EXPECT_LT(bins.BinWidth() * report::BinCount / 2, 999'990);
  // 1,000,000 ms over 100 columns makes 10,000 ms a column.
  const auto columns = bins.Columns(0, Start + 1'000'000, 100);
  EXPECT_EQ(columns.back().min, -5.0);
  // The last column is left out here because it holds the -5.0 checked above.
  for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
    EXPECT_TRUE(columns[c].has);
    EXPECT_EQ(columns[c].min, 1.0);
  }
  // Sample c lies at c * 10,000 + 5,000 ms, in the middle of column c, where a bin that straddles
  // a column edge can't move it next door. The maximum of column c is therefore c itself.
  const auto sparse = bins.Columns(1, Start + 1'000'000, 100);
  for (std::size_t c = 0; c < sparse.size(); ++c) {
    EXPECT_EQ(sparse[c].has, true) << c;
    EXPECT_EQ(sparse[c].max, static_cast<double>(c)) << c;
  }
}

// A --log record: readings every second, VOUT_OV_FAULT from 3 s to 7 s (a
// failed read of the register in between), a write at 5.5 s, the adapter
// offline at 8.2 s.
std::string FaultRecord(bool eventColumn) {
  // Seven columns, or eight with the event. An event row below has a time, seven commas and its
  // text, which puts the text in the eighth.
  const std::string header =
      "time,MFR ID [Txt],Vout OV Warn Limit [V],Read Vout [V],Read Temperature [C],"
      "Status Word [Hex],Status Vout [Hex]";
  std::string csv = header + (eventColumn ? ",event" : "") + "\r\n";
  for (int s = 0; s <= 10; ++s) {
    // Set in the readings at 3, 4, 5 and 6 s; the one at 7 s is the first with it clear, and that
    // is where the interval has to end.
    const bool fault = s >= 3 && s < 7;
    std::string statusVout = fault ? "80" : "00";
    // STATUS_VOUT can't be read at 5 s while STATUS_WORD still shows 8020. The interval must run
    // through this, neither ending at 5 s nor splitting in two.
    if (s == 5) statusVout = "ADDR ERR";
    csv += Time(s * 1000) + ",Quorvane,13.2," + (fault ? "14.5" : "12") + ",40," + (fault ? "8020" : "0000") + "," +
           statusVout + (eventColumn ? "," : "") + "\r\n";
    // Events are written between the readings and at times of their own, so the tests can tell an
    // event's time from that of the nearest reading.
    if (eventColumn && s == 5) csv += Time(5500) + ",,,,,,,Vout Command = 12.5: SAA210032P written\r\n";
    if (eventColumn && s == 8) csv += Time(8200) + ",,,,,,,adapter offline: sim\r\n";
  }
  return csv;
}

TEST(ReportRecord, FaultIntervalsAndWritesLandAtTheirTimes) {
  for (const bool eventColumn : {true, false}) {
    SCOPED_TRACE(eventColumn ? "a --log record" : "a --dump --format csv record");
    std::string error;
    const std::optional<report::Record> record = Read(FaultRecord(eventColumn), error);
    ASSERT_TRUE(record) << error;
    // The readings from 0 to 10 s. The two event rows of the --log variant are not counted, so
    // both variants give 11.
    EXPECT_EQ(record->readings, 11u);
    EXPECT_EQ(record->first, Start);
    EXPECT_EQ(record->last, Start + 10000);

    std::vector<std::string> names;
    for (const report::Interval& interval : record->intervals) names.push_back(interval.name);
    // Both bits are set in the same readings, and the fault itself comes before the VOUT bit that
    // only sums it up; the indexes below rely on that order.
    ASSERT_EQ(names, (std::vector<std::string>{"VOUT_OV_FAULT", "VOUT"}));
    const report::Interval& fault = record->intervals[0];
    EXPECT_EQ(fault.start, Start + 3000);
    EXPECT_EQ(fault.end, Start + 7000) << "the first reading with the bit clear";
    // The fault is reported by two registers at once and still makes a single interval that names
    // both.
    EXPECT_EQ(fault.registers, "STATUS_WORD, STATUS_VOUT");
    EXPECT_FALSE(fault.summary);
    EXPECT_TRUE(record->intervals[1].summary);

    const std::string html = Html(*record);
    // On every chart (output voltage, temperatures): the interval's shading
    // from 30 % to 70 % of the plot's width, the write's line at 55 %.
    const auto x = Attributes(html, "rect", "fault", "x");
    const auto width = Attributes(html, "rect", "fault", "width");
    // One shade on each of the two charts. The VOUT interval covers the same time but, being a
    // summary, adds no fault shade of its own.
    ASSERT_EQ(x.size(), 2u);
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_DOUBLE_EQ(std::stod(x[i]), 0.3 * report::PlotColumns);
      EXPECT_DOUBLE_EQ(std::stod(width[i]), 0.4 * report::PlotColumns);
    }
    EXPECT_EQ(Attributes(html, "rect", "fault", "data-name"),
              (std::vector<std::string>{"VOUT_OV_FAULT", "VOUT_OV_FAULT"}));
    const auto writes = Attributes(html, "line", "write", "x1");
    const auto offline = Attributes(html, "line", "link", "x1");
    if (eventColumn) {
      ASSERT_EQ(writes.size(), 2u);
      for (const std::string& w : writes) EXPECT_DOUBLE_EQ(std::stod(w), 0.55 * report::PlotColumns);
      // The line of the offline event appears on each chart as well; at 8.2 s of 10 s it belongs
      // at 82 % of the width.
      ASSERT_EQ(offline.size(), 2u);
      EXPECT_DOUBLE_EQ(std::stod(offline[0]), 0.82 * report::PlotColumns);
      EXPECT_NE(html.find("<td>2026-12-17T00:00:05.500Z</td><td>write</td><td>Vout Command = 12.5: SAA210032P "
                          "written</td>"),
                std::string::npos);
    } else {
      // A dump has no event column, so there is nothing to draw a write from.
      EXPECT_TRUE(writes.empty());
    }
    // The limit is on the output voltage's chart alone, hence one entry and not two.
    EXPECT_EQ(Attributes(html, "path", "limit", "data-name"), (std::vector<std::string>{"Vout OV Warn Limit"}));
    // Four readings of 14.5 and seven of 12 add up to 142; over 11 readings the mean is
    // 12.909090..., shown to six significant digits. The last cell is the number of readings.
    EXPECT_NE(html.find("<td>Read Vout</td><td>V</td><td class=\"n\">12</td><td class=\"n\">12.9091</td>"
                        "<td class=\"n\">14.5</td><td class=\"n\">11</td>"),
              std::string::npos)
        << "minimum, mean and maximum";
    EXPECT_NE(html.find("<td>MFR ID</td><td>Quorvane</td>"), std::string::npos);
  }
}

TEST(ReportRecord, ABitStillSetAtTheEndAndADeviceThatStopsAnswering) {
  std::string csv = "time,Read Vout [V],Status Temperature [Hex]\r\n";
  // The device answers here, so the silence that follows has a definite start.
  csv += Time(0) + ",12,00\r\n";
  csv += Time(1000) + ",ADDR ERR,ADDR ERR\r\n";
  csv += Time(2000) + ",ADDR ERR,ADDR ERR\r\n";
  csv += Time(3000) + ",12,40\r\n";
  csv += Time(4000) + ",12,40\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  ASSERT_EQ(record->intervals.size(), 2u);
  // With every register failing at 1 s and 2 s, an interval of its own runs from the first such
  // row to the first row that answers again, at 3 s.
  EXPECT_EQ(record->intervals[0].name, "NO RESPONSE");
  EXPECT_EQ(record->intervals[0].start, Start + 1000);
  EXPECT_EQ(record->intervals[0].end, Start + 3000);
  EXPECT_EQ(record->intervals[1].name, "OT_WARNING");
  EXPECT_EQ(record->intervals[1].start, Start + 3000);
  // The bit is never seen clear, so the interval stops at the last reading and `open` marks it as
  // not finished.
  EXPECT_EQ(record->intervals[1].end, Start + 4000);
  EXPECT_TRUE(record->intervals[1].open);
  // Failed reads are counted apart from the readings: two failed, three with a value, and the
  // statistics use the three.
  EXPECT_EQ(record->series[0].stats.failed, 2u);
  EXPECT_EQ(record->series[0].stats.count, 3u);
}

struct RefusalCase {
  const char* what;
  // A std::string and not a pointer, because some cases are put together with Time().
  std::string csv;
  const char* error;
};

TEST(ReportRecord, RefusesWhatIsNotALog) {
  const std::string header = "time,Read Vout [V],event\r\n";
  // The order of the checks shows in the messages: a wrong first column is named before anything
  // else, and rows are looked at only once the header names a register. A row whose time can't be
  // parsed is not a reading.
  const RefusalCase cases[] = {
      {"empty", "", "the log is empty"},
      {"another CSV", "name,value\r\nx,1\r\n", "not a log of pmbusmon: the first column is not 'time'"},
      {"no register", "time,voltage\r\n" + Time(0) + ",12\r\n", "not a log of pmbusmon: the header names no register"},
      {"a header alone", header, "the log holds no readings"},
      {"a header cut off", "time,Read Vout [V", "not a log of pmbusmon: the header has no line end"},
      {"rows without times", header + "yesterday,12,\r\n", "the log holds no readings"},
  };
  for (const RefusalCase& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.csv, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(ReportRecord, ALastRowCutOffIsLeftOutWithAWarning) {
  std::string csv = "time,Read Vout [V],Status Vout [Hex],event\r\n";
  csv += Time(0) + ",12,00,\r\n";
  csv += Time(1000) + ",12.5,00,\r\n";
  // What is left of the row would parse as a reading of 1 V. The minimum of 12 and the last time
  // of 1 s below show that neither its value nor its time was used.
  csv += Time(2000) + ",1";  // the tool killed mid-row
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->readings, 2u);
  EXPECT_EQ(record->last, Start + 1000);
  EXPECT_EQ(record->series[0].stats.min, 12);
  // The record is still accepted; the warning is the only trace of the missing row, and it has to
  // reach the page as well.
  EXPECT_EQ(record->warnings, (std::vector<std::string>{"the last row is cut off: it was left out"}));
  EXPECT_NE(Html(*record).find("<li>the last row is cut off: it was left out</li>"), std::string::npos);
}

// Addresses and pages (several supplies on a bus): shown, not needed.
TEST(ReportRecord, ReadsAddressAndPageColumnsWhenTheLogHasThem) {
  std::string csv = "time,address,page,Read Vout [V],Status Vout [Hex],event\r\n";
  csv += Time(0) + ",AA,0,12,00,\r\n";
  // Another supply's row between two of AA's. AA and page 0 come up twice but must be listed once.
  csv += Time(100) + ",B0,1,5,80,\r\n";
  csv += Time(200) + ",AA,0,12,00,\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->addresses, (std::vector<std::string>{"AA", "B0"}));
  EXPECT_EQ(record->pages, (std::vector<std::string>{"0", "1"}));
  const std::string html = Html(*record);
  EXPECT_NE(html.find("<td>Address</td><td>AA, B0</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>Page</td><td>0, 1</td>"), std::string::npos);
}

// A dump of several models heads the input voltage in V and says which
// device's input is AC: that one's goes on the AC input's chart in Vac, a DC
// input's on the DC voltages' chart.
TEST(ReportRecord, ADumpsInputColumnPutsEachDevicesInputVoltageOnItsChart) {
  // The header gives Vin in V for every device; only the `input` column tells the two kinds apart.
  // The page is left empty, as for devices read without one.
  std::string csv = "time,address,page,model,Read Vin [V],input,Read Pin [W],Vin UV Fault Limit [V],mfr_registers\r\n";
  csv += Time(0) + ",AA,,qps600,230,ac,,,\r\n";
  csv += Time(0) + ",C0,,qhs48,48,dc,520,40,MFR_PEAK_VOUT=48 V\r\n";
  csv += Time(100) + ",AA,,qps600,231,ac,,,\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  // Finds a series by its register and by the address of its place, and returns the chart's id
  // with the units. "no chart" means the series exists but is not drawn, "none" that there is no
  // such series.
  const auto chartOf = [&](const std::string& address, const std::string& name) {
    for (const report::Series& series : record->series) {
      if (series.name == name && record->places[series.place].address == address) {
        if (series.chart < 0) return std::string("no chart");
        return std::string(report::Charts()[static_cast<std::size_t>(series.chart)].id) + " " + series.units;
      }
    }
    return std::string("none");
  };
  // The header said V, so both the chart and the units of this device's series follow from the
  // `input` column.
  EXPECT_EQ(chartOf("AA", "Read Vin"), "vin Vac");
  EXPECT_EQ(chartOf("C0", "Read Vin"), "vdc V");
  // The limit moves with the reading it belongs to; left on the AC input's chart it would have no
  // line to be compared with.
  EXPECT_EQ(chartOf("C0", "Vin UV Fault Limit"), "vdc V");
  EXPECT_EQ(chartOf("C0", "Read Pin"), "power W");
}

// A run log heads the input voltage in Vac, the built-in supply's, and says
// in an event row that a device's input is DC: its readings then go with the
// DC voltages in V, another device's stay on the AC input's chart.
TEST(ReportRecord, ARunLogsDcInputEventPutsThatDevicesInputVoltageWithTheDcVoltages) {
  std::string csv = "time,address,page,Read Vin [Vac],event\r\n";
  csv += Time(0) + ",C0,,48,\r\n";
  // The event comes after the device's first reading, so it also has to change a series that
  // already has a value, and not just the readings that follow.
  csv += Time(0) + ",C0,,,DC input (qhs48): Read Vin is in V\r\n";
  csv += Time(0) + ",AA,,230,\r\n";
  csv += Time(100) + ",C0,,48.5,\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  // One entry for an address is enough, since Read Vin is the only register in this log.
  std::map<std::string, std::string> charts;
  for (const report::Series& series : record->series) {
    ASSERT_GE(series.chart, 0) << series.name;
    charts[record->places[series.place].address] =
        std::string(report::Charts()[static_cast<std::size_t>(series.chart)].id) + " " + series.units;
  }
  EXPECT_EQ(charts["C0"], "vdc V");
  EXPECT_EQ(charts["AA"], "vin Vac");
  const std::string html = Html(*record);
  EXPECT_NE(html.find("DC voltages [V]"), std::string::npos);
  EXPECT_NE(html.find("Input voltage [Vac]"), std::string::npos);
}

TEST(ReportRecord, TheDeviceDescriptionOfADumpIsShownWithTheTexts) {
  std::string csv = "time,model,MFR ID [Txt],Read Vout [V]\r\n";
  csv += Time(0) + ",qhs48,Quorvane,48\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  // The description from the model column comes first, ahead of the texts read from the device.
  ASSERT_EQ(record->identity.size(), 2u);
  EXPECT_EQ(record->identity[0], (std::pair<std::string, std::string>{"Device description", "qhs48"}));
  EXPECT_EQ(record->identity[1].second, "Quorvane");
}

TEST(ReportHtml, TextsFromTheDeviceAndTheLogAreTextNeverMarkup) {
  const std::string hostile = "<script>alert(1)</script>";
  std::string csv = "time,MFR ID [Txt],MFR Model [Txt],Read Vout [V],event\r\n";
  // Quoted fields as CSV writes them: "" stands for one quote, and the comma, the line break and
  // the markup inside the quotes belong to the value. The reader must not end the row at that line
  // break.
  csv += Time(0) + ",\"" + hostile + "\",\"a \"\"quoted\"\", comma'd\r\n<b>line</b>\",12,\r\n";
  // The event text carries an element with a handler and an ESC character, which could act on a
  // terminal or a page if it were copied as it is.
  csv += Time(500) + ",,,,\"<img src=x onerror=alert(2)>\x1b[31m\"\r\n";
  // Later texts replace earlier ones in the identity, so the record itself no longer holds the
  // markup. That is why the copy below puts it back before writing the page.
  csv += Time(1000) + ",x,y,12,\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->identity[0].second, "x") << "the last value";

  // The first row's identity, shown as it was read.
  report::Record first = *record;
  first.identity = {{"MFR ID", hostile}, {"MFR Model", "a \"quoted\", comma'd\r\n<b>line</b>"}};
  const std::string html = Html(first, "<i>log</i>.csv");
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // Quotes and apostrophes are escaped too, so a text also holds inside an attribute. The carriage
  // return becomes the replacement character while the newline stays.
  EXPECT_NE(html.find("a &quot;quoted&quot;, comma&#39;d&#xFFFD;\n&lt;b&gt;line&lt;/b&gt;"), std::string::npos);
  // The ESC is replaced and the rest of the sequence left as plain text, so the reader can still
  // see what was in the log.
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(2)&gt;&#xFFFD;[31m"), std::string::npos);
  EXPECT_NE(html.find("&lt;i&gt;log&lt;/i&gt;.csv"), std::string::npos);
  // The escaped forms were found above; these checks make sure that no raw copy was written
  // somewhere else, for example in a title or an attribute.
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  // One script, the page's own, and nothing that loads from anywhere.
  EXPECT_EQ(html.find("<script"), html.rfind("<script"));
  // The script has to carry the same nonce as the policy checked next, otherwise the browser would
  // refuse to run it.
  EXPECT_NE(html.find("<script nonce=\"n0nce\">"), std::string::npos);
  // With default-src 'none' the browser loads nothing but the inline style and script that carry
  // the nonce, so markup that did slip through could neither run a script nor fetch an image.
  EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'nonce-n0nce'; script-src 'nonce-n0nce'\""),
            std::string::npos);
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_FALSE(LoadsAnything(html));
}

// Two supplies of two pages each, read in turn every second for 10 s (each
// 10 ms after the one before), as `--log` or `--dump --format csv --address
// AA,B0 --page all` writes them: VOUT_OV_WARNING at AA page 1 from 3 s to
// 6 s, VOUT_OV_FAULT at B0 page 0 from 5 s to 8 s, a write to AA page 0 at
// 4.5 s. Read Iout and Read IShare are equal.
struct RackPlace {
  const char* address;
  const char* page;
  const char* vout;
};
// The index is also the place's position in a cycle and in the expected lists. AA page 0 and B0
// page 0 share 12 V on purpose, so their lines must lie at the same height.
constexpr RackPlace RackPlaces[] = {{"AA", "0", "12"}, {"AA", "1", "5"}, {"B0", "0", "12"}, {"B0", "1", "3.3"}};

std::string RackRecord() {
  std::string csv =
      "time,address,page,MFR Serial [Txt],Vout OV Warn Limit [V],Read Vout [V],Read Iout [A],Read IShare [A],"
      "Status Word [Hex],Status Vout [Hex],event\r\n";
  for (int s = 0; s <= 10; ++s) {
    for (int p = 0; p < 4; ++p) {
      const RackPlace& place = RackPlaces[p];
      const bool warning = p == 1 && s >= 3 && s < 6;
      const bool fault = p == 2 && s >= 5 && s < 8;
      // 10 to 13 A by place, written to both current columns, which makes two equal lines on the
      // current chart for every place.
      const std::string current = std::to_string(10 + p);
      // A warning sets only the summary bit in STATUS_WORD (8000), a fault the summary and its own
      // bit (8020). The details are in STATUS_VOUT: 40 for the warning, 80 for the fault.
      csv += Time(s * 1000 + p * 10) + "," + place.address + "," + place.page + ",SN-" + place.address + place.page +
             ",13.2," + place.vout + "," + current + "," + current + "," +
             (fault     ? "8020"
              : warning ? "8000"
                        : "0000") +
             "," +
             (fault     ? "80"
              : warning ? "40"
                        : "00") +
             ",\r\n";
    }
    // The row names its device and page and leaves the eight columns between the page and the
    // event empty.
    if (s == 4) csv += Time(4500) + ",AA,0,,,,,,,,Vout Command = 12.5: SAA210032P written\r\n";
  }
  return csv;
}

// Each device and page is a line of its own, named in the legend: no line
// zig-zags between the rails of different supplies.
TEST(ReportRack, EachDeviceAndPageIsALineOfItsOwnNamedInTheLegend) {
  std::string error;
  const std::optional<report::Record> record = Read(RackRecord(), error);
  ASSERT_TRUE(record) << error;
  // Eleven cycles of four rows; the write's row is not a reading.
  EXPECT_EQ(record->readings, 44u);
  const std::string html = Html(*record);
  const std::string vout = Chart(html, "vout");
  const std::vector<std::string> paths = Elements(vout, "path", "series");
  ASSERT_EQ(paths.size(), 4u);
  std::vector<double> levels;
  // The paths come in the order in which the places first appear in the record, which is that of
  // RackPlaces.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i].substr(0, 120));
    EXPECT_EQ(Attribute(paths[i], "data-address"), RackPlaces[i].address);
    EXPECT_EQ(Attribute(paths[i], "data-page"), RackPlaces[i].page);
    const auto points = Points(Attribute(paths[i], "d").value_or(""));
    ASSERT_FALSE(points.empty());
    double low = points[0].second;
    double high = points[0].second;
    for (const auto& point : points) {
      low = std::min(low, point.second);
      high = std::max(high, point.second);
    }
    // If rows of different places were joined into one line, it would jump between the rails and
    // the spread would be far more than half a unit.
    EXPECT_LT(high - low, 0.5) << "a flat line at its own rail";
    // The last place starts 30 ms into a record of 10,030 ms, about 3 units from the left edge,
    // and the first one ends as far from the right. The margin of 5 allows for that.
    EXPECT_LT(points.front().first, 5.0);
    EXPECT_GT(points.back().first, report::PlotColumns - 5.0) << "over the whole record";
    levels.push_back(low);
  }
  EXPECT_DOUBLE_EQ(levels[0], levels[2]) << "12 V at AA page 0 and at B0 page 0";
  // Lower voltages have the larger y, so 5 V lies below 12 V when its number is greater.
  EXPECT_LT(levels[0] + 50, levels[1]) << "5 V below 12 V";
  EXPECT_LT(levels[1] + 10, levels[3]) << "3.3 V below 5 V";

  std::vector<std::string> series;
  std::vector<std::string> limits;
  // Everything that is not a series goes to `limits`, the shades' keys included, so below only its
  // first entry is compared.
  for (const LegendKey& key : Legend(vout)) (key.kind == "series" ? series : limits).push_back(key.text);
  EXPECT_EQ(series, (std::vector<std::string>{"Read Vout, AA page 0", "Read Vout, AA page 1", "Read Vout, B0 page 0",
                                              "Read Vout, B0 page 1"}));
  EXPECT_EQ(limits[0], "Vout OV Warn Limit, AA page 0");
  EXPECT_EQ(Elements(Chart(html, "current"), "path", "series").size(), 8u) << "Read Iout and Read IShare of each";

  // The identity and the figures of each.
  EXPECT_NE(
      html.find("<tr><th>Register</th><th>AA page 0</th><th>AA page 1</th><th>B0 page 0</th><th>B0 page "
                "1</th></tr>\n<tr><td>MFR Serial</td><td>SN-AA0</td><td>SN-AA1</td><td>SN-B00</td><td>SN-B01</td>"),
      std::string::npos);
  // Minimum, mean and maximum are all 5, from the 11 readings of this page alone; readings of the
  // 12 V page mixed in would move them.
  EXPECT_NE(html.find("<tr><td>Read Vout</td><td>AA</td><td>1</td><td>V</td><td class=\"n\">5</td><td "
                      "class=\"n\">5</td><td class=\"n\">5</td><td class=\"n\">11</td>"),
            std::string::npos);
}

// A bit set on one page is not cleared by the next row, another page's: the
// intervals are those of each device and page, and the table names them.
TEST(ReportRack, StatusBitsAreFollowedForEachDeviceAndPage) {
  std::string error;
  const std::optional<report::Record> record = Read(RackRecord(), error);
  ASSERT_TRUE(record) << error;
  std::vector<std::tuple<std::string, Millis, Millis>> intervals;
  for (const report::Interval& interval : record->intervals) {
    // As offsets from Start, so the expected values can be compared with the times RackRecord
    // writes.
    intervals.emplace_back(interval.name, interval.start - Start, interval.end - Start);
  }
  // Sorted by name and then start, so that the test does not depend on the order of intervals that
  // overlap.
  std::sort(intervals.begin(), intervals.end());
  using I = std::tuple<std::string, Millis, Millis>;
  // AA page 1 is read 10 ms into each second, so its warning runs from 3,010 to 6,010 ms; B0 page
  // 0 is read at 20 ms, which gives 5,020 to 8,020. The VOUT bit makes an interval for each of the
  // two.
  EXPECT_EQ(intervals, (std::vector<I>{I{"VOUT", 3010, 6010}, I{"VOUT", 5020, 8020}, I{"VOUT_OV_FAULT", 5020, 8020},
                                       I{"VOUT_OV_WARNING", 3010, 6010}}));

  const std::string html = Html(*record);
  EXPECT_NE(html.find("<tr><th>Bit</th><th>Registers</th><th>Address</th><th>Page</th><th>From</th>"),
            std::string::npos);
  // Only STATUS_VOUT is named, because the word in these rows has just the summary bit. The last
  // cell is the duration.
  EXPECT_NE(html.find("<tr><td>VOUT_OV_WARNING</td><td>STATUS_VOUT</td><td>AA</td><td>1</td>"
                      "<td>2026-12-17T00:00:03.010Z</td><td>2026-12-17T00:00:06.010Z</td><td>00:00:03.000</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>VOUT_OV_FAULT</td><td>STATUS_WORD, STATUS_VOUT</td><td>B0</td><td>0</td>"
                      "<td>2026-12-17T00:00:05.020Z</td><td>2026-12-17T00:00:08.020Z</td><td>00:00:03.000</td></tr>"),
            std::string::npos);
  // On the chart's shade the place is named too; the same bit could be set on several supplies at
  // once.
  EXPECT_NE(html.find("<title>VOUT_OV_FAULT at B0 page 0 (STATUS_WORD, STATUS_VOUT): "), std::string::npos);
  EXPECT_NE(html.find("<tr><td>2026-12-17T00:00:04.500Z</td><td>AA</td><td>0</td><td>write</td>"), std::string::npos);
}

// The memory stays bounded whatever the record names: rows of devices and
// pages past MaxPlaces are left out, and said to be.
TEST(ReportRack, DevicesAndPagesPastTheLimitAreLeftOutWithAWarning) {
  std::string csv = "time,address,page,Read Vout [V],Read Iout [A]\r\n";
  // Four more than are kept. The page is empty, so each address is one place.
  constexpr int Devices = static_cast<int>(report::MaxPlaces) + 4;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int device = 0; device < Devices; ++device) {
      char address[8];
      std::snprintf(address, sizeof address, "%02X", 2 * device);
      // Each cycle reads all the devices, so in the second one the dropped addresses turn up again
      // and must be dropped again.
      csv += Time(cycle * 1000 + device) + "," + address + ",,12,3\r\n";
    }
  }
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->places.size(), report::MaxPlaces);
  // Two registers for each place kept. The bins are held to the same number, and it is the bins
  // whose memory grows with the series.
  EXPECT_EQ(record->series.size(), 2 * report::MaxPlaces);
  EXPECT_EQ(record->bins->SeriesCount(), 2 * report::MaxPlaces);
  EXPECT_EQ(record->readings, 2 * report::MaxPlaces);
  // Four devices in each of two cycles make 8 rows. The warning counts rows, not devices.
  EXPECT_EQ(record->warnings,
            (std::vector<std::string>{"8 rows of devices and pages past the first 16 were left out"}));
}

// A fault is drawn over a warning, a warning over a state: where shades
// overlap, only the one that matters most is drawn, and faults come last.
// Each shade the charts have is in the legend.
TEST(ReportShading, AFaultStaysRedWhereAWarningOrAStateOverlapsIt) {
  using Span = std::pair<double, double>;
  struct Case {
    const char* what;
    int fault[2], warning[2], state[2];  // seconds, from to (0 0: none)
    // In the plot's units: 10 s across 1000 units, so a second is 100 wide and {400, 600} stands
    // for 4 s to 6 s.
    std::vector<Span> faults, warnings, states;
  };
  // In the first case the warning lasts from 2 s to 8 s but is drawn only up to 400 and again from
  // 600, since the fault takes 400 to 600. In the third the fault covers the warning completely
  // and no warning shade is left.
  const Case cases[] = {
      {"a fault inside a warning", {4, 6}, {2, 8}, {0, 0}, {{400, 600}}, {{200, 400}, {600, 800}}, {}},
      {"a warning after a fault", {2, 6}, {4, 9}, {0, 0}, {{200, 600}}, {{600, 900}}, {}},
      {"a warning inside a fault", {2, 7}, {3, 5}, {0, 0}, {{200, 700}}, {}, {}},
      {"a state under both", {4, 6}, {2, 8}, {1, 9}, {{400, 600}}, {{200, 400}, {600, 800}}, {{100, 200}, {800, 900}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Half open, like the intervals: set at the first second, clear at the last. {0, 0} is false
    // for every second and so means none.
    auto in = [](const int(&span)[2], int s) { return s >= span[0] && s < span[1]; };
    std::string csv = "time,Read Vout [V],Status Word [Hex],Status Vout [Hex]\r\n";
    for (int s = 0; s <= 10; ++s) {
      const bool fault = in(c.fault, s);
      const bool warning = in(c.warning, s);
      // The bits overlap as the intervals do: the warning stays set under the fault.
      char status[16];
      // The fault has its own bit in both registers, the warning only in STATUS_VOUT. 0x40 in the
      // word is the state, and 0x8000 sums up a fault or a warning.
      std::snprintf(status, sizeof status, "%04X,%02X",
                    (fault ? 0x20 : 0) | (in(c.state, s) ? 0x40 : 0) | (fault || warning ? 0x8000 : 0),
                    (fault ? 0x80 : 0) | (warning ? 0x40 : 0));
      csv += Time(s * 1000) + ",12," + status + "\r\n";
    }
    std::string error;
    const std::optional<report::Record> record = Read(csv, error);
    ASSERT_TRUE(record) << error;
    const std::string vout = Chart(Html(*record), "vout");
    EXPECT_EQ(Shades(vout, "fault"), c.faults);
    EXPECT_EQ(Shades(vout, "warning"), c.warnings);
    EXPECT_EQ(Shades(vout, "state"), c.states);
    // Drawn in that order: states, then warnings, then faults on top.
    const std::size_t lastWarning = vout.rfind("<rect class=\"warning\"");
    const std::size_t lastState = vout.rfind("<rect class=\"state\"");
    const std::size_t firstFault = vout.find("<rect class=\"fault\"");
    // A case without warnings has no such shade to place. Every case has a fault, so firstFault is
    // always a real position.
    if (lastWarning != std::string::npos) {
      EXPECT_LT(lastWarning, firstFault);
    }
    if (lastState != std::string::npos) {
      // A kind that is absent gives npos, the largest value, so the minimum is still the first
      // shade drawn after the states.
      EXPECT_LT(lastState, std::min(firstFault, vout.find("<rect class=\"warning\"")));
    }

    std::vector<std::pair<std::string, std::string>> shadeKeys;
    for (const LegendKey& key : Legend(vout)) {
      if (key.kind == "series" || key.kind == "limit") continue;
      shadeKeys.emplace_back(key.text, Attribute(key.swatch, "class").value_or(""));
    }
    // The fault's key is expected every time because each case has one. The others follow the
    // shades drawn, not the bits set: the warning hidden under the fault gets no key.
    std::vector<std::pair<std::string, std::string>> expected{{"Fault bit set", "swatch fault"}};
    if (!c.warnings.empty()) expected.emplace_back("Warning bit set", "swatch warning");
    if (!c.states.empty()) expected.emplace_back("Other status bit set", "swatch state");
    EXPECT_EQ(shadeKeys, expected);
  }
}

TEST(ReportCharts, ChartOfAQuantityOrLimitGoesByItsUnits) {
  struct Case {
    const char* name;
    const char* units;
    bool limit;
    const char* chart;  // empty: none
  };
  // Units decide as much as names: Vin goes to the AC chart in Vac and to the DC chart in V or
  // Vdc, while a current in mA gets none, as it would be misread on an axis in A. The degree sign
  // is split from the C because a hexadecimal escape would take the C as another digit.
  const Case cases[] = {
      {"Read Vout", "V", false, "vout"},
      {"Read Vin", "Vac", false, "vin"},
      {"Read Vcap", "V", false, "vdc"},
      {"Read Vin", "V", false, "vdc"},
      {"Read Vin", "Vdc", false, "vdc"},
      {"Read Vout Button Adj.", "V", false, ""},
      {"Read Iout", "A", false, "current"},
      {"Read Iout", "mA", false, ""},
      {"Read Pout", "W", false, "power"},
      {"Read Temperature", "C", false, "temperature"},
      {"Read Temperature",
       "\xC2\xB0"
       "C",
       false, "temperature"},
      {"Read Fan Speed 1", "RPM", false, "fan"},
      {"Vout OV Warn Limit", "V", true, "vout"},
      {"OVP Setting", "V", true, "vout"},
      {"Vin UV Fault Limit", "Vac", true, "vin"},
      {"Vin UV Fault Limit", "V", true, "vdc"},
      {"Iout OC Fault Limit", "A", true, "current"},
      {"Iout OC Fault Limit", "mA", true, ""},
      {"OT Warn Limit", "C", true, "temperature"},
      {"UT Warn Limit", "C", true, ""},
      {"Vout Command", "V", true, ""},
  };
  for (const Case& c : cases) {
    const int chart = report::ChartOf(c.name, c.units, c.limit);
    // A negative result means no chart and is compared as an empty id.
    EXPECT_EQ(chart < 0 ? std::string_view() : report::Charts()[static_cast<std::size_t>(chart)].id, c.chart)
        << c.name << " [" << c.units << "]";
  }
}

// A record of the simulator's columns: each chart holds one quantity in one
// unit, so the bulk capacitor's DC voltage is not on the AC input's chart.
TEST(ReportCharts, EachChartHoldsOneQuantityInOneUnit) {
  std::string csv =
      "time,OVP Setting [V],Vout OV Warn Limit [V],Iout OC Warn Limit [A],OT Warn Limit [C],UT Warn Limit [C],"
      "Read Vout [V],Read Vout Button Adj. [V],Read Iout [A],Read IShare [A],Read Vin [Vac],Read Vcap [V],"
      "Read Temperature [C],Read Fan Speed 1 [RPM],Read Fan Speed 2 [RPM]\r\n";
  // Three equal rows are enough: this test is about which chart a line is on, not about its shape.
  for (int s = 0; s < 3; ++s) csv += Time(s * 1000) + ",15,13.2,55,85,-20,12,0.01,29,29,230,389,43,6400,6200\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  const std::string html = Html(*record);
  using Names = std::vector<std::string>;
  struct Case {
    const char* chart;
    const char* caption;
    Names series, limits;
  };
  // Each list is compared whole, so a stray line fails the test. Read Vout Button Adj. and UT Warn
  // Limit are in the record but in no list: they must not be drawn.
  const Case cases[] = {
      {"vout", "Output voltage [V]", {"Read Vout"}, {"OVP Setting", "Vout OV Warn Limit"}},
      {"vin", "Input voltage [Vac]", {"Read Vin"}, {}},
      {"vdc", "DC voltages [V]", {"Read Vcap"}, {}},
      {"current", "Currents [A]", {"Read Iout", "Read IShare"}, {"Iout OC Warn Limit"}},
      {"power", "", {}, {}},
      {"temperature",
       "Temperatures [\xC2\xB0"
       "C]",
       {"Read Temperature"},
       {"OT Warn Limit"}},
      {"fan", "Fan speeds [RPM]", {"Read Fan Speed 1", "Read Fan Speed 2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    const std::string chart = Chart(html, c.chart);
    EXPECT_EQ(Attributes(chart, "path", "series", "data-name"), c.series);
    EXPECT_EQ(Attributes(chart, "path", "limit", "data-name"), c.limits);
    // An empty caption marks a chart that has to be missing from the page; the record has no power
    // reading.
    if (*c.caption == '\0') {
      EXPECT_TRUE(chart.empty()) << "no chart without readings";
    } else {
      EXPECT_NE(chart.find(std::string("<figcaption>") + c.caption + "</figcaption>"), std::string::npos);
    }
  }
}

// The value axis names its quantity and unit; the time axis says UTC and the
// day, or the days of a record that passes midnight.
TEST(ReportCharts, AxesNameTheirQuantityUnitAndDays) {
  const std::string header =
      "time,Read Vout [V],Read Vin [Vac],Read Iout [A],Read Temperature [C],Read Fan Speed 1 [RPM]\r\n";
  struct Case {
    Millis from, to;
    const char* days;
  };
  // The second span runs from 5 s before the next midnight to 5 s after it, so it is as short as
  // the first and still needs two dates.
  const Case spans[] = {
      {0, 10'000, "Time [UTC], 2026-12-17"},
      {86'400'000 - 5'000, 86'400'000 + 5'000, "Time [UTC], 2026-12-17 to 2026-12-18"},
  };
  const std::pair<const char*, const char*> axes[] = {{"vout", "Voltage [V]"},
                                                      {"vin", "Voltage [Vac]"},
                                                      {"current", "Current [A]"},
                                                      {"temperature",
                                                       "Temperature [\xC2\xB0"
                                                       "C]"},
                                                      {"fan", "Speed [RPM]"}};
  for (const Case& span : spans) {
    SCOPED_TRACE(span.days);
    const std::string csv =
        header + Time(span.from) + ",12,230,29,43,6400\r\n" + Time(span.to) + ",12,230,29,43,6400\r\n";
    std::string error;
    const std::optional<report::Record> record = Read(csv, error);
    ASSERT_TRUE(record) << error;
    const std::string html = Html(*record);
    for (const auto& [id, title] : axes) {
      const std::string chart = Chart(html, id);
      ASSERT_FALSE(chart.empty()) << id;
      // The rotation is part of the search, which ties the text to the vertical axis; the same
      // words elsewhere in the chart would not do.
      EXPECT_NE(chart.find(std::string("rotate(-90)\" text-anchor=\"middle\">") + title + "</text>"), std::string::npos)
          << id;
      EXPECT_NE(chart.find(std::string(" text-anchor=\"middle\">") + span.days + "</text>"), std::string::npos) << id;
    }
  }
}

// Each measured line of a chart drawn over earlier ones is thinner and
// dashed, so that equal readings (Read Iout and Read IShare, two supplies on
// one rail) leave every line in sight; each has a colour of its own, and its
// legend key is drawn as it is.
TEST(ReportCharts, EqualReadingsLeaveEveryLineInSight) {
  // RackRecord gives lines that coincide on both charts: two places at 12 V, and two equal
  // currents for every place.
  std::string error;
  const std::optional<report::Record> record = Read(RackRecord(), error);
  ASSERT_TRUE(record) << error;
  const std::string html = Html(*record);
  for (const char* id : {"vout", "current"}) {
    SCOPED_TRACE(id);
    const std::string chart = Chart(html, id);
    const std::vector<std::string> paths = Elements(chart, "path", "series");
    std::vector<std::string> swatches;
    for (const LegendKey& key : Legend(chart)) {
      if (key.kind == "series") swatches.push_back(key.swatch);
    }
    // Swatches and paths are compared by index, so the legend has to list the lines in the order
    // they are drawn.
    ASSERT_EQ(swatches.size(), paths.size());
    ASSERT_GE(paths.size(), 4u);
    for (std::size_t j = 0; j < paths.size(); ++j) {
      for (const char* attribute : {"stroke", "stroke-width", "stroke-dasharray"}) {
        // Optionals are compared, so an attribute that both lack counts as equal. That matters for
        // the first line, which need not have a dash pattern.
        EXPECT_EQ(Attribute(swatches[j], attribute), Attribute(paths[j], attribute)) << j << " " << attribute;
      }
      const double width = std::stod(Attribute(paths[j], "stroke-width").value_or("nan"));
      if (j == 0) continue;
      EXPECT_FALSE(Attribute(paths[j], "stroke-dasharray").value_or("").empty()) << j;
      for (std::size_t i = 0; i < j; ++i) {
        EXPECT_NE(Attribute(paths[i], "stroke"), Attribute(paths[j], "stroke")) << i << " " << j;
        // A later line may be as thin as an earlier one but never thicker, or it would hide what
        // lies under it.
        EXPECT_LE(width, std::stod(Attribute(paths[i], "stroke-width").value_or("nan"))) << i << " " << j;
      }
    }
    // The rule above would be met by lines of equal width, so at least the second has to be really
    // thinner than the first.
    EXPECT_LT(std::stod(Attribute(paths[1], "stroke-width").value_or("nan")),
              std::stod(Attribute(paths[0], "stroke-width").value_or("nan")));
  }
}

// The output voltage's limits: each drawn in a dash pattern of its own,
// coloured by what it is, named in the legend (with the same stroke) and on
// hover.
TEST(ReportCharts, LimitsAreToldApartAndNamed) {
  std::string csv =
      "time,OVP Setting [V],Vout OV Warn Limit [V],Vout UV Fault Limit [V],Vout UV Warn Limit [V],Read Vout [V]\r\n";
  for (int s = 0; s < 3; ++s) csv += Time(s * 1000) + ",15,13.2,10.2,10.8,12\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  const std::string vout = Chart(Html(*record), "vout");
  const std::vector<std::string> limits = Elements(vout, "path", "limit");
  std::vector<LegendKey> keys;
  for (const LegendKey& key : Legend(vout)) {
    if (key.kind == "limit") keys.push_back(key);
  }
  // Colour goes by severity: the overvoltage protection and the fault limit are red, the warning
  // limits orange. Two limits therefore share each colour, and only the dash pattern tells them
  // apart.
  const std::vector<std::pair<std::string, std::string>> expected{{"OVP Setting", "#d62728"},
                                                                  {"Vout OV Warn Limit", "#ff7f0e"},
                                                                  {"Vout UV Fault Limit", "#d62728"},
                                                                  {"Vout UV Warn Limit", "#ff7f0e"}};
  ASSERT_EQ(limits.size(), expected.size());
  ASSERT_EQ(keys.size(), expected.size());
  std::vector<std::string> dashes;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(Attribute(limits[i], "data-name"), expected[i].first);
    EXPECT_EQ(Attribute(limits[i], "stroke"), expected[i].second);
    const std::string dash = Attribute(limits[i], "stroke-dasharray").value_or("");
    EXPECT_FALSE(dash.empty());
    // Compared with all the patterns seen so far in the loop.
    EXPECT_EQ(std::find(dashes.begin(), dashes.end(), dash), dashes.end()) << "a pattern of its own";
    dashes.push_back(dash);
    EXPECT_EQ(keys[i].text, expected[i].first);
    EXPECT_EQ(Attribute(keys[i].swatch, "stroke-dasharray"), dash);
    EXPECT_EQ(Attribute(keys[i].swatch, "stroke"), expected[i].second);
    // The first title after the limit's own tag; 7 is the length of "<title>". One character more
    // than the name is compared, to take in the colon that follows it.
    const std::size_t title = vout.find("<title>", vout.find(limits[i]));
    EXPECT_EQ(vout.substr(title + 7, expected[i].first.size() + 1), expected[i].first + ":");
  }
}

// A write's line has a wide hover target whose title says what was written
// (the event row's text, escaped), where and when.
TEST(ReportHtml, WritesAreLabelledOnHoverWithWhatWasWritten) {
  struct Case {
    std::string csv;
    std::string title;
  };
  // Markup and doubled quotes in the text of a write, at 400 ms of a record of one second.
  std::string hostile = "time,Read Vout [V],event\r\n" + Time(0) + ",12,\r\n" + Time(400) +
                        ",,\"Vout Command = <b>1</b>: \"\"x\"\" written\"\r\n" + Time(1000) + ",12,\r\n";
  // The second title also names the place, since several are in that record; the others have no
  // address to give.
  const Case cases[] = {
      {FaultRecord(true), "2026-12-17T00:00:05.500Z: Vout Command = 12.5: SAA210032P written"},
      {RackRecord(), "2026-12-17T00:00:04.500Z AA page 0: Vout Command = 12.5: SAA210032P written"},
      {hostile, "2026-12-17T00:00:00.400Z: Vout Command = &lt;b&gt;1&lt;/b&gt;: &quot;x&quot; written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string error;
    const std::optional<report::Record> record = Read(c.csv, error);
    ASSERT_TRUE(record) << error;
    const std::string html = Html(*record);
    const std::string vout = Chart(html, "vout");
    const std::size_t group = vout.find("<g class=\"event\" data-kind=\"write\"");
    ASSERT_NE(group, std::string::npos);
    // Cut down to the group, so the line, its hover target and the title are known to belong to
    // the same event.
    const std::string write = vout.substr(group, vout.find("</g>", group) - group);
    const std::vector<std::string> line = Elements(write, "line", "write");
    const std::vector<std::string> hit = Elements(write, "line", "hit");
    ASSERT_EQ(line.size(), 1u);
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(Attribute(hit[0], "x1"), Attribute(line[0], "x1")) << "along the line";
    // The target's stroke is transparent, and this setting makes it react to the pointer all the
    // same. The style rule checked next gives it its width of 10.
    EXPECT_EQ(Attribute(hit[0], "pointer-events"), "stroke");
    EXPECT_NE(html.find("line.hit { stroke: transparent; stroke-width: 10; }"), std::string::npos);
    EXPECT_NE(write.find("<title>" + c.title + "</title>"), std::string::npos) << write;
  }
}

}  // namespace

namespace {

// The page beside the log by default, or where -o says; a log that cannot be
// read or is not one, or a page that cannot be written: 1, with the reason.
TEST(RunReport, WritesThePageBesideTheLogOrWhereToldAndRefusesWithAReason) {
  const auto folder = std::filesystem::temp_directory_path() / "pmbusmon_run_report_test";
  // Clears what a run that stopped early may have left, so that a page found below was written by
  // this run.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string log = (folder / "burn-in.csv").string();
  const std::string other = (folder / "other.csv").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // RunReport opens it. Binary mode keeps the line ends as written on every platform.
  std::ofstream(log, std::ios::binary) << "time,Read Vout [V]\r\n" << Time(0) << ",12\r\n" << Time(1000) << ",12.5\r\n";
  std::ofstream(other, std::ios::binary) << "name,value\r\nx,1\r\n";
  struct Case {
    std::string log, output;
    int status;
    std::string err;
  };
  // An empty output means beside the log: burn-in.csv becomes burn-in.html. The folder "no" is
  // never created, which makes the last page impossible to write.
  const Case cases[] = {
      {log, "", 0, ""},
      {log, (folder / "page.html").string(), 0, ""},
      {(folder / "missing.csv").string(), "", 1, "pmbusmon: cannot read " + (folder / "missing.csv").string() + "\n"},
      {other, "", 1, "pmbusmon: " + other + ": not a log of pmbusmon: the first column is not 'time'\n"},
      {log, (folder / "no" / "page.html").string(), 1,
       "pmbusmon: cannot write " + (folder / "no" / "page.html").string() + "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(report::RunReport(c.log, c.output, err), c.status) << err.str();
    // Compared even on success, when nothing at all may be written to `err`.
    EXPECT_EQ(err.str(), c.err);
  }
  for (const char* page : {"burn-in.html", "page.html"}) {
    std::ifstream in(folder / page);
    // The extra parentheses keep the compiler from taking this line for the declaration of a
    // function.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The title has the log's file name without its folder, and is the same wherever the page was
    // written.
    EXPECT_NE(html.find("<title>pmbusmon report: burn-in.csv</title>"), std::string::npos) << page;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
