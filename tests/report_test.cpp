// --report: reading a record (the CSV of --log or of --dump --format csv),
// the per-column minimum and maximum of the charts, fault intervals, events,
// refusals, and the escaping of everything from the device.
#include "app/Report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using report::Millis;

constexpr Millis Start = 1797465600000;  // 2026-12-17T00:00:00.000Z

std::string Time(Millis offset) { return report::FormatIsoTime(Start + offset); }

std::optional<report::Record> Read(const std::string& csv, std::string& error) {
  std::istringstream in(csv);
  return report::ReadRecord(in, error);
}

std::string Html(const report::Record& record, std::string_view name = "log.csv") {
  std::ostringstream out;
  report::WriteHtml(record, name, "n0nce", out);
  return out.str();
}

// The attribute values of the elements of `tag` whose class is `cls`, in order.
std::vector<std::string> Attributes(const std::string& html, const std::string& tag, const std::string& cls,
                                    const std::string& attribute) {
  std::vector<std::string> values;
  const std::string start = "<" + tag + " class=\"" + cls + "\"";
  const std::string name = " " + attribute + "=\"";
  for (std::size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
    const std::string element = html.substr(at, html.find('>', at) - at);
    const std::size_t value = element.find(name);
    if (value == std::string::npos) continue;
    const std::size_t begin = value + name.size();
    values.push_back(element.substr(begin, element.find('"', begin) - begin));
  }
  return values;
}

// The points of an SVG path of M/L commands ("h" after a lone point is skipped).
std::vector<std::pair<double, double>> Points(const std::string& d) {
  std::vector<std::pair<double, double>> points;
  for (std::size_t at = d.find_first_of("ML"); at != std::string::npos; at = d.find_first_of("ML", at + 1)) {
    char* end = nullptr;
    const double x = std::strtod(d.c_str() + at + 1, &end);
    if (*end != ',') continue;
    points.emplace_back(x, std::strtod(end + 1, nullptr));
  }
  return points;
}

// Whether an element in the page has an attribute that loads something.
bool LoadsAnything(const std::string& html) {
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (at + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[at + 1]))) continue;
    const std::string element = html.substr(at, html.find('>', at) - at);
    if (element.find(" src=") != std::string::npos || element.find(" href=") != std::string::npos) return true;
  }
  return false;
}

TEST(ParseIsoTime, ReadsTheLogsTimesAndRefusesOthers) {
  EXPECT_EQ(report::ParseIsoTime("2026-12-17T00:00:00.000Z"), Start);
  EXPECT_EQ(report::ParseIsoTime("2026-12-17T05:30:01.112Z"), Start + ((5 * 60 + 30) * 60 + 1) * 1000 + 112);
  EXPECT_EQ(report::ParseIsoTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(report::ParseIsoTime("2000-03-01T00:00:00.000Z"), 951868800000);  // after a leap day
  for (const char* bad : {"", "time", "2026-12-17 05:30:01.112Z", "2026-12-17T05:30:01.112", "2026-13-17T05:30:01Z",
                          "2026-12-17T05:30:01.1x2Z"}) {
    EXPECT_EQ(report::ParseIsoTime(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(report::FormatIsoTime(Start + 3723004), "2026-12-17T01:02:03.004Z");
  EXPECT_EQ(report::FormatIsoTime(951868799999), "2000-02-29T23:59:59.999Z");
}

// A million rows of one quantity with a single high and a single low sample:
// both reach the plotted path, in their own pixel column.
TEST(ReportCharts, ASingleSampleSpikeInAMillionRowsSurvives) {
  constexpr int Rows = 1'000'000;
  constexpr int High = 654'321;
  constexpr int Low = 123'457;
  std::string csv = "time,Read Vout [V]\r\n";
  csv.reserve(Rows * 34);
  for (int i = 0; i < Rows; ++i) {
    const char* value = i == High ? "20" : i == Low ? "1" : (i % 2 != 0 ? "12.01" : "11.99");
    csv += Time(Millis{i} * 100) + "," + value + "\r\n";
  }
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->readings, static_cast<std::uint64_t>(Rows));
  EXPECT_EQ(record->series[0].stats.max, 20);
  EXPECT_EQ(record->series[0].stats.min, 1);

  const std::string html = Html(*record);
  const std::vector<std::string> paths = Attributes(html, "path", "series", "d");
  ASSERT_EQ(paths.size(), 1u);
  const auto points = Points(paths[0]);
  ASSERT_FALSE(points.empty());
  // Pixel columns: where each extreme lies along the record.
  const double highColumn = std::floor(double{High} / (Rows - 1) * report::PlotColumns) + 0.5;
  const double lowColumn = std::floor(double{Low} / (Rows - 1) * report::PlotColumns) + 0.5;
  auto top = points.front();
  auto bottom = points.front();
  std::size_t columns = 0;
  double lastX = -1;
  for (const auto& point : points) {
    if (point.second < top.second) top = point;
    if (point.second > bottom.second) bottom = point;
    if (point.first != lastX) ++columns;
    lastX = point.first;
  }
  EXPECT_NEAR(top.first, highColumn, 1.0);
  EXPECT_NEAR(bottom.first, lowColumn, 1.0);
  EXPECT_EQ(columns, static_cast<std::size_t>(report::PlotColumns)) << "every column drawn";
  // Everywhere else the line stays within the 11.99 to 12.01 band: far from both extremes.
  for (const auto& point : points) {
    if (std::fabs(point.first - highColumn) > 1 && std::fabs(point.first - lowColumn) > 1) {
      EXPECT_GT(point.second, top.second + 50);
      EXPECT_LT(point.second, bottom.second - 50);
    }
  }
  EXPECT_LT(html.size(), 200'000u);
}

TEST(ReportCharts, BinsWidenAsTheRecordGrowsAndKeepEveryExtreme) {
  report::Binning bins(2, Start);
  for (int i = 0; i < 100'000; ++i) {
    bins.Add(0, Start + i * 10, i == 99'999 ? -5.0 : 1.0);
    if (i % 1000 == 0) bins.Add(1, Start + i * 10 + 5000, i / 1000.0);  // the middle of each column
  }
  EXPECT_GE(bins.BinWidth() * report::BinCount, 999'990);
  EXPECT_LT(bins.BinWidth() * report::BinCount / 2, 999'990);
  const auto columns = bins.Columns(0, Start + 1'000'000, 100);
  EXPECT_EQ(columns.back().min, -5.0);
  for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
    EXPECT_TRUE(columns[c].has);
    EXPECT_EQ(columns[c].min, 1.0);
  }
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
  const std::string header =
      "time,MFR ID [Txt],Vout OV Warn Limit [V],Read Vout [V],Read Temperature [C],"
      "Status Word [Hex],Status Vout [Hex]";
  std::string csv = header + (eventColumn ? ",event" : "") + "\r\n";
  for (int s = 0; s <= 10; ++s) {
    const bool fault = s >= 3 && s < 7;
    std::string statusVout = fault ? "80" : "00";
    if (s == 5) statusVout = "ADDR ERR";
    csv += Time(s * 1000) + ",Quorvane,13.2," + (fault ? "14.5" : "12") + ",40," + (fault ? "8020" : "0000") + "," +
           statusVout + (eventColumn ? "," : "") + "\r\n";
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
    EXPECT_EQ(record->readings, 11u);
    EXPECT_EQ(record->first, Start);
    EXPECT_EQ(record->last, Start + 10000);

    std::vector<std::string> names;
    for (const report::Interval& interval : record->intervals) names.push_back(interval.name);
    ASSERT_EQ(names, (std::vector<std::string>{"VOUT_OV_FAULT", "VOUT"}));
    const report::Interval& fault = record->intervals[0];
    EXPECT_EQ(fault.start, Start + 3000);
    EXPECT_EQ(fault.end, Start + 7000) << "the first reading with the bit clear";
    EXPECT_EQ(fault.registers, "STATUS_WORD, STATUS_VOUT");
    EXPECT_FALSE(fault.summary);
    EXPECT_TRUE(record->intervals[1].summary);

    const std::string html = Html(*record);
    // On every chart (output voltage, temperatures): the interval's shading
    // from 30 % to 70 % of the plot's width, the write's line at 55 %.
    const auto x = Attributes(html, "rect", "fault", "x");
    const auto width = Attributes(html, "rect", "fault", "width");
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
      ASSERT_EQ(offline.size(), 2u);
      EXPECT_DOUBLE_EQ(std::stod(offline[0]), 0.82 * report::PlotColumns);
      EXPECT_NE(html.find("<td>2026-12-17T00:00:05.500Z</td><td>write</td><td>Vout Command = 12.5: SAA210032P "
                          "written</td>"),
                std::string::npos);
    } else {
      EXPECT_TRUE(writes.empty());
    }
    EXPECT_EQ(Attributes(html, "path", "limit", "data-name"), (std::vector<std::string>{"Vout OV Warn Limit"}));
    EXPECT_NE(html.find("<td>Read Vout</td><td>V</td><td class=\"n\">12</td><td class=\"n\">12.9091</td>"
                        "<td class=\"n\">14.5</td><td class=\"n\">11</td>"),
              std::string::npos)
        << "minimum, mean and maximum";
    EXPECT_NE(html.find("<td>MFR ID</td><td>Quorvane</td>"), std::string::npos);
  }
}

TEST(ReportRecord, ABitStillSetAtTheEndAndADeviceThatStopsAnswering) {
  std::string csv = "time,Read Vout [V],Status Temperature [Hex]\r\n";
  csv += Time(0) + ",12,00\r\n";
  csv += Time(1000) + ",ADDR ERR,ADDR ERR\r\n";
  csv += Time(2000) + ",ADDR ERR,ADDR ERR\r\n";
  csv += Time(3000) + ",12,40\r\n";
  csv += Time(4000) + ",12,40\r\n";
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  ASSERT_EQ(record->intervals.size(), 2u);
  EXPECT_EQ(record->intervals[0].name, "NO RESPONSE");
  EXPECT_EQ(record->intervals[0].start, Start + 1000);
  EXPECT_EQ(record->intervals[0].end, Start + 3000);
  EXPECT_EQ(record->intervals[1].name, "OT_WARNING");
  EXPECT_EQ(record->intervals[1].start, Start + 3000);
  EXPECT_EQ(record->intervals[1].end, Start + 4000);
  EXPECT_TRUE(record->intervals[1].open);
  EXPECT_EQ(record->series[0].stats.failed, 2u);
  EXPECT_EQ(record->series[0].stats.count, 3u);
}

struct RefusalCase {
  const char* what;
  std::string csv;
  const char* error;
};

TEST(ReportRecord, RefusesWhatIsNotALog) {
  const std::string header = "time,Read Vout [V],event\r\n";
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
  csv += Time(2000) + ",1";  // the tool killed mid-row
  std::string error;
  const std::optional<report::Record> record = Read(csv, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->readings, 2u);
  EXPECT_EQ(record->last, Start + 1000);
  EXPECT_EQ(record->series[0].stats.min, 12);
  EXPECT_EQ(record->warnings, (std::vector<std::string>{"the last row is cut off: it was left out"}));
  EXPECT_NE(Html(*record).find("<li>the last row is cut off: it was left out</li>"), std::string::npos);
}

// Addresses and pages (several supplies on a bus): shown, not needed.
TEST(ReportRecord, ReadsAddressAndPageColumnsWhenTheLogHasThem) {
  std::string csv = "time,address,page,Read Vout [V],Status Vout [Hex],event\r\n";
  csv += Time(0) + ",AA,0,12,00,\r\n";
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

TEST(ReportHtml, TextsFromTheDeviceAndTheLogAreTextNeverMarkup) {
  const std::string hostile = "<script>alert(1)</script>";
  std::string csv = "time,MFR ID [Txt],MFR Model [Txt],Read Vout [V],event\r\n";
  csv += Time(0) + ",\"" + hostile + "\",\"a \"\"quoted\"\", comma'd\r\n<b>line</b>\",12,\r\n";
  csv += Time(500) + ",,,,\"<img src=x onerror=alert(2)>\x1b[31m\"\r\n";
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
  EXPECT_NE(html.find("a &quot;quoted&quot;, comma&#39;d&#xFFFD;\n&lt;b&gt;line&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(2)&gt;&#xFFFD;[31m"), std::string::npos);
  EXPECT_NE(html.find("&lt;i&gt;log&lt;/i&gt;.csv"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  // One script, the page's own, and nothing that loads from anywhere.
  EXPECT_EQ(html.find("<script"), html.rfind("<script"));
  EXPECT_NE(html.find("<script nonce=\"n0nce\">"), std::string::npos);
  EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'nonce-n0nce'; script-src 'nonce-n0nce'\""),
            std::string::npos);
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
  EXPECT_FALSE(LoadsAnything(html));
}

}  // namespace

namespace {

// The page beside the log by default, or where -o says; a log that cannot be
// read or is not one, or a page that cannot be written: 1, with the reason.
TEST(RunReport, WritesThePageBesideTheLogOrWhereToldAndRefusesWithAReason) {
  const auto folder = std::filesystem::temp_directory_path() / "pmbusmon_run_report_test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string log = (folder / "burn-in.csv").string();
  const std::string other = (folder / "other.csv").string();
  std::ofstream(log, std::ios::binary) << "time,Read Vout [V]\r\n" << Time(0) << ",12\r\n" << Time(1000) << ",12.5\r\n";
  std::ofstream(other, std::ios::binary) << "name,value\r\nx,1\r\n";
  struct Case {
    std::string log, output;
    int status;
    std::string err;
  };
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
    EXPECT_EQ(err.str(), c.err);
  }
  for (const char* page : {"burn-in.html", "page.html"}) {
    std::ifstream in(folder / page);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<title>pmbusmon report: burn-in.csv</title>"), std::string::npos) << page;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
