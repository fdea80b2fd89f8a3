// The report's HTML: one self-contained page. Every text from the record is
// escaped; the page's own style and script carry a nonce that the page's
// Content-Security-Policy allows, and nothing else may load or run.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "report/Report.h"

namespace report {

namespace {

constexpr int PlotLeft = 80;
constexpr int PlotTop = 10;
constexpr int ChartWidth = PlotLeft + PlotColumns + 30;
constexpr int TickCount = 6;
constexpr int TickLabelY = PlotTop + PlotHeight + 16;
constexpr int TimeTitleY = PlotTop + PlotHeight + 34;
constexpr int ValueTitleX = 16;
// The legend under the time axis: rows of four keys.
constexpr int LegendY = PlotTop + PlotHeight + 58;
constexpr int LegendRow = 18;
constexpr int LegendColumns = 4;
constexpr int LegendWidth = 250;

// Measured series: no red, orange or grey (faults, warnings, limits, states).
constexpr std::string_view SeriesColours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#17becf",
                                              "#bcbd22", "#e377c2", "#393b79", "#637939", "#7b4173"};
// The measured series after the first of a chart: each dashed, so that one
// drawn over an earlier one with equal readings leaves it showing between
// the dashes.
constexpr std::string_view SeriesDashes[] = {"8 4", "3 3", "12 3 3 3", "6 2 2 2", "2 5", "14 4", "4 4 1 4", "10 2"};
// A limit's dashes: one pattern per limit of a chart.
constexpr std::string_view LimitDashes[] = {"6 4", "2 3", "10 3 2 3", "14 4", "4 2 1 2", "1 4"};

constexpr std::string_view Style = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; max-width: 1160px; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0; }
td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
figure.chart { margin: 1em 0; }
figcaption { font-weight: 600; }
svg.frame { width: 100%; height: auto; max-width: 1100px; background: #fff; }
svg.plot { cursor: crosshair; }
.grid { stroke: #e4e4e4; stroke-width: 1; }
.axis { stroke: #888; fill: none; }
.tick, .ylabel { font-size: 11px; fill: #444; }
.axis-title { font-size: 12px; fill: #222; }
.legend { font-size: 12px; fill: #222; }
path.series { fill: none; stroke-linejoin: round; stroke-linecap: butt; }
path.limit { fill: none; }
rect.fault { fill: #d62728; fill-opacity: 0.22; }
rect.warning { fill: #ff7f0e; fill-opacity: 0.22; }
rect.state { fill: #7f7f7f; fill-opacity: 0.18; }
line.write { stroke: #000; stroke-width: 1.5; }
line.link { stroke: #7f7f7f; stroke-width: 1; stroke-dasharray: 2 3; }
line.hit { stroke: transparent; stroke-width: 10; }
g.event:hover line.write, g.event:hover line.link { stroke-width: 3; }
rect.selection { fill: #1f77b4; fill-opacity: 0.15; }
ul.warnings { color: #a00; }
p.hint { color: #666; font-size: 12px; }
)";

// Drag across a chart to zoom all charts to that time; double-click to see all.
constexpr std::string_view Script = R"(
(function () {
  var plots = document.querySelectorAll('svg.plot'), figures = document.querySelectorAll('figure.chart');
  function label(ms, span) {
    var s = new Date(ms).toISOString();
    return span > 864e5 ? s.slice(5, 16).replace('T', ' ') : span < 1e4 ? s.slice(11, 23) : s.slice(11, 19);
  }
  function days(from, to) {
    var a = new Date(from).toISOString().slice(0, 10), b = new Date(to).toISOString().slice(0, 10);
    return a === b ? a : a + ' to ' + b;
  }
  function view(a, b) {
    plots.forEach(function (p) { p.setAttribute('viewBox', a + ' 0 ' + (b - a) + ' 200'); });
    figures.forEach(function (f) {
      var t0 = +f.dataset.t0, t1 = +f.dataset.t1;
      f.querySelectorAll('text.tick').forEach(function (t) {
        var x = a + (+t.dataset.f) * (b - a);
        t.textContent = label(t0 + x / 1000 * (t1 - t0), (b - a) / 1000 * (t1 - t0));
      });
      f.querySelector('text.xtitle').textContent =
        'Time [UTC], ' + days(t0 + a / 1000 * (t1 - t0), t0 + b / 1000 * (t1 - t0));
    });
  }
  var start = null, selection = null;
  plots.forEach(function (p) {
    function at(e) {
      var r = p.getBoundingClientRect(), v = p.viewBox.baseVal;
      return v.x + (e.clientX - r.left) / r.width * v.width;
    }
    p.addEventListener('mousedown', function (e) { start = at(e); selection = p.querySelector('rect.selection'); e.preventDefault(); });
    p.addEventListener('mousemove', function (e) {
      if (start === null) return;
      var x = at(e);
      selection.setAttribute('x', Math.min(start, x));
      selection.setAttribute('width', Math.abs(x - start));
    });
    p.addEventListener('mouseup', function (e) {
      if (start === null) return;
      var x = at(e), a = Math.min(start, x), b = Math.max(start, x);
      start = null;
      selection.setAttribute('width', 0);
      if (b - a > 0.5) view(a, b);
    });
    p.addEventListener('dblclick', function () { view(0, 1000); });
  });
  document.body.setAttribute('data-zoom', 'on');
})();
)";

std::string Number(double value, int digits = 6) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Duration(Millis ms) {
  const Millis days = ms / 86400000;
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000 % 24),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return days > 0 ? std::to_string(days) + " d " + text : text;
}

// The day or days of a span, as the time axis's title gives them.
std::string Days(Millis from, Millis to) {
  const std::string a = FormatIsoTime(from).substr(0, 10);
  const std::string b = FormatIsoTime(to).substr(0, 10);
  return a == b ? a : a + " to " + b;
}

// A time on a chart's axis, as precise as the span needs.
std::string AxisTime(Millis time, Millis span) {
  const std::string iso = FormatIsoTime(time);
  if (span > 86400000) return iso.substr(5, 11).replace(5, 1, " ");
  if (span < 10000) return iso.substr(11, 12);
  return iso.substr(11, 8);
}

// Where a time lies across the plot, 0 to PlotColumns.
double PlotX(Millis time, Millis start, Millis end) {
  if (end <= start) return 0;
  return std::clamp(static_cast<double>(time - start) * PlotColumns / static_cast<double>(end - start), 0.0,
                    static_cast<double>(PlotColumns));
}

std::string_view EventKind(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::Write: return "write";
    case Event::Kind::Status: return "status";
    case Event::Kind::Link: return "link";
  }
  return "write";
}

// The shading of the status bits, by precedence: a fault is drawn over
// everything, a warning where no fault is, a state where neither is. So
// each shade is drawn only where no shade of a higher precedence is, and a
// fault stays red where a warning overlaps it.
enum Shade { StateShade, WarningShade, FaultShade, ShadeCount };

Shade ShadeOf(const Interval& interval) {
  if (interval.name.find("FAULT") != std::string::npos || interval.name == "NO RESPONSE") return FaultShade;
  if (interval.name.find("WARN") != std::string::npos) return WarningShade;
  return StateShade;
}

constexpr std::string_view ShadeClass[ShadeCount] = {"state", "warning", "fault"};
constexpr std::string_view ShadeKey[ShadeCount] = {"Other status bit set", "Warning bit set", "Fault bit set"};

// A piece of an interval's time left to its shade.
struct ShadePiece {
  const Interval* interval;
  Millis from;
  Millis to;
  bool whole;  // the interval's whole time: drawn at least a column wide
};

using Spans = std::vector<std::pair<Millis, Millis>>;

// Sorted, with overlapping and touching spans merged.
void Merge(Spans& spans) {
  std::sort(spans.begin(), spans.end());
  Spans merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  spans = std::move(merged);
}

// The parts of the interval outside `covered` (sorted and merged).
void Uncovered(const Interval& interval, const Spans& covered, std::vector<ShadePiece>& pieces) {
  const Millis from = interval.start;
  const Millis to = interval.end;
  // The first covered span that ends after `from`.
  auto span = std::upper_bound(covered.begin(), covered.end(), from,
                               [](Millis time, const std::pair<Millis, Millis>& s) { return time < s.second; });
  if (to <= from) {  // a moment: shaded unless it lies in a covered span
    if (span == covered.end() || span->first > from) pieces.push_back({&interval, from, to, true});
    return;
  }
  const std::size_t before = pieces.size();
  Millis at = from;
  for (; span != covered.end() && span->first < to && at < to; ++span) {
    if (span->first > at) pieces.push_back({&interval, at, span->first, false});
    at = std::max(at, span->second);
  }
  if (at < to) pieces.push_back({&interval, at, to, false});
  if (pieces.size() == before + 1 && pieces.back().from == from && pieces.back().to == to) pieces.back().whole = true;
}

// The pieces of each shade (summary bits are not shaded).
std::array<std::vector<ShadePiece>, ShadeCount> Shading(const std::vector<Interval>& intervals) {
  std::array<std::vector<ShadePiece>, ShadeCount> pieces;
  Spans covered;
  for (const Shade shade : {FaultShade, WarningShade, StateShade}) {
    Spans own;
    for (const Interval& interval : intervals) {
      if (interval.summary || ShadeOf(interval) != shade) continue;
      Uncovered(interval, covered, pieces[shade]);
      own.emplace_back(interval.start, interval.end);
    }
    covered.insert(covered.end(), own.begin(), own.end());
    Merge(covered);
  }
  return pieces;
}

struct Scale {
  double min = 0;
  double max = 1;
  double Y(double value) const { return PlotHeight - (value - min) / (max - min) * PlotHeight; }
};

// Round steps (1, 2, 5 times a power of ten) over the range, padded a little.
Scale NiceScale(double min, double max) {
  if (max <= min) {
    const double pad = std::max(1.0, std::fabs(min) * 0.05);
    return {min - pad, max + pad};
  }
  const double pad = (max - min) * 0.06;
  return {min - pad, max + pad};
}

std::vector<double> Ticks(const Scale& scale) {
  const double rough = (scale.max - scale.min) / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * power;
    if (step >= rough) break;
  }
  std::vector<double> ticks;
  for (double tick = std::ceil(scale.min / step) * step; tick <= scale.max && ticks.size() < 12; tick += step) {
    ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
  }
  return ticks;
}

std::string SeriesPath(const std::vector<Binning::Range>& columns, const Scale& scale) {
  std::size_t filled = 0;
  for (const Binning::Range& column : columns) filled += column.has ? 1 : 0;
  if (filled == 0) return {};
  // A gap of more than a few columns is a gap in the record (failed reads, the
  // tool not running): the line breaks there.
  const int gapLimit = std::max<int>(2, static_cast<int>(4 * columns.size() / filled));
  std::string d;
  int previous = -1;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const Binning::Range& column = columns[static_cast<std::size_t>(c)];
    if (!column.has) continue;
    const std::string x = Fixed(c + 0.5, 1);
    const std::string top = Fixed(scale.Y(column.max), 1);
    const std::string bottom = Fixed(scale.Y(column.min), 1);
    const bool jump = previous < 0 || c - previous > gapLimit;
    d += (jump ? "M" : "L") + x + "," + top;
    if (bottom != top) {
      d += "L" + x + "," + bottom;
    } else if (jump) {
      d += "h0.8";  // a lone point still shows
    }
    previous = c;
  }
  return d;
}

std::string_view LimitColour(LimitLevel level) {
  switch (level) {
    case LimitLevel::Fault: return "#d62728";
    case LimitLevel::Warning: return "#ff7f0e";
    case LimitLevel::None: break;
  }
  return "#7f7f7f";
}

// How a line is drawn.
struct LineStyle {
  std::string_view colour;
  std::string_view dash;  // empty: solid
  double width = 1.5;
};

// A series on a chart, with its style and its name in the legend.
struct Member {
  std::size_t series;
  LineStyle style;
  std::string label;
};

// The series of a chart in drawing order: the limits first, beneath the
// readings; each limit dashed in a pattern of its own and coloured by what
// it is (faults red, warnings orange). Then the measured series, each in a
// colour of its own, each later one dashed and thinner than those before,
// so that equal readings (Read Iout and Read IShare, two supplies on one
// rail) still show every line: from 4 px for the first to 1.5 px for the
// last (a line alone is 1.5 px).
std::vector<Member> ChartMembers(const Record& record, int chart) {
  std::vector<Member> members;
  std::vector<std::string_view> limitNames;
  const auto drawn = [chart](const Series& series) { return series.chart == chart && series.stats.count > 0; };
  const auto lines =
      static_cast<std::size_t>(std::count_if(record.series.begin(), record.series.end(),
                                             [&](const Series& series) { return drawn(series) && !series.limit; }));
  if (lines == 0) return members;
  std::size_t measured = 0;
  for (const bool limits : {true, false}) {
    for (std::size_t i = 0; i < record.series.size(); ++i) {
      const Series& series = record.series[i];
      if (!drawn(series) || series.limit != limits) continue;
      LineStyle style;
      if (series.limit) {
        auto name = std::find(limitNames.begin(), limitNames.end(), series.name);
        if (name == limitNames.end()) name = limitNames.insert(name, series.name);
        const auto index = static_cast<std::size_t>(name - limitNames.begin());
        style = {LimitColour(series.level), LimitDashes[index % std::size(LimitDashes)], 1.2};
      } else {
        const std::size_t k = measured++;
        const double above = lines == 1 ? 0.0 : static_cast<double>(lines - 1 - k) / static_cast<double>(lines - 1);
        style = {SeriesColours[k % std::size(SeriesColours)],
                 k == 0 ? std::string_view() : SeriesDashes[(k - 1) % std::size(SeriesDashes)], 1.5 + 2.5 * above};
      }
      std::string label = series.name;
      if (record.places.size() > 1) label += ", " + PlaceLabel(record.places[series.place]);
      members.push_back({i, style, std::move(label)});
    }
  }
  return members;
}

// The stroke attributes of a style.
std::string Stroke(const LineStyle& style) {
  std::string text = " stroke=\"" + std::string(style.colour) + "\" stroke-width=\"" + Number(style.width, 3) + "\"";
  if (!style.dash.empty()) text += " stroke-dasharray=\"" + std::string(style.dash) + "\"";
  return text;
}

// The device and page of a record's row as data attributes, when it names them.
std::string PlaceData(const Record& record, std::string_view address, std::string_view page) {
  if (!record.placeColumns) return {};
  return " data-address=\"" + EscapeHtml(address) + "\" data-page=\"" + EscapeHtml(page) + "\"";
}

// " at AA page 1" in a hover text, when the record has several devices or pages.
std::string AtPlace(const Record& record, std::size_t place) {
  if (record.places.size() <= 1 || place >= record.places.size()) return {};
  return " at " + EscapeHtml(PlaceLabel(record.places[place]));
}

// A key of the legend, the `n`th: its swatch (SVG drawn at 0,0 to 24,10) and its text.
void Key(std::ostream& out, std::size_t n, std::string_view kind, const std::string& data, const std::string& swatch,
         const std::string& text) {
  const int x = PlotLeft + static_cast<int>(n % LegendColumns) * LegendWidth;
  const int y = LegendY + static_cast<int>(n / LegendColumns) * LegendRow;
  out << "<g class=\"key\" data-key=\"" << kind << "\"" << data << " transform=\"translate(" << x << ' ' << y - 9
      << ")\">" << swatch << "<text class=\"legend\" x=\"30\" y=\"9\">" << text << "</text></g>\n";
}

void WriteChart(const Record& record, std::size_t chart, const std::array<std::vector<ShadePiece>, ShadeCount>& shading,
                std::ostream& out) {
  const std::vector<Member> members = ChartMembers(record, static_cast<int>(chart));
  if (members.empty()) return;

  const Millis start = record.first;
  const Millis end = std::max(record.last, record.first + 1);
  double low = 0;
  double high = 0;
  for (std::size_t n = 0; n < members.size(); ++n) {
    const Stats& stats = record.series[members[n].series].stats;
    low = n == 0 ? stats.min : std::min(low, stats.min);
    high = n == 0 ? stats.max : std::max(high, stats.max);
  }
  const Scale scale = NiceScale(low, high);
  const ChartKind& kind = Charts()[chart];
  bool events[2] = {false, false};  // writes, link events
  for (const Event& event : record.events) {
    if (event.kind != Event::Kind::Status) events[event.kind == Event::Kind::Link ? 1 : 0] = true;
  }
  std::size_t keys = members.size();
  for (const auto& pieces : shading) keys += pieces.empty() ? 0 : 1;
  for (const bool any : events) keys += any ? 1 : 0;
  const int height = LegendY + static_cast<int>((keys + LegendColumns - 1) / LegendColumns) * LegendRow;

  out << "<figure class=\"chart\" id=\"chart-" << kind.id << "\" data-chart=\"" << kind.id << "\" data-t0=\"" << start
      << "\" data-t1=\"" << end << "\" data-plot-left=\"" << PlotLeft << "\" data-plot-width=\"" << PlotColumns
      << "\">\n<figcaption>" << EscapeHtml(kind.title) << " [" << EscapeHtml(kind.units) << "]</figcaption>\n";
  out << "<svg class=\"frame\" viewBox=\"0 0 " << ChartWidth << ' ' << height << "\">\n";
  // The value axis: grid lines, labels and the quantity with its unit.
  for (const double tick : Ticks(scale)) {
    const std::string y = Fixed(PlotTop + scale.Y(tick), 1);
    out << "<line class=\"grid\" x1=\"" << PlotLeft << "\" x2=\"" << PlotLeft + PlotColumns << "\" y1=\"" << y
        << "\" y2=\"" << y << "\"/><text class=\"ylabel\" x=\"" << PlotLeft - 6 << "\" y=\"" << y
        << "\" text-anchor=\"end\" dominant-baseline=\"middle\">" << Number(tick) << "</text>\n";
  }
  out << "<text class=\"axis-title ytitle\" transform=\"translate(" << ValueTitleX << ' ' << PlotTop + PlotHeight / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << EscapeHtml(kind.quantity) << " [" << EscapeHtml(kind.units)
      << "]</text>\n";
  // The time axis, and its title: the days it spans, in UTC.
  for (int i = 0; i < TickCount; ++i) {
    const double fraction = static_cast<double>(i) / (TickCount - 1);
    const double x = PlotLeft + fraction * PlotColumns;
    const Millis time = start + static_cast<Millis>(std::llround(fraction * static_cast<double>(end - start)));
    const std::string_view anchor = i == 0 ? "start" : i == TickCount - 1 ? "end" : "middle";
    out << "<line class=\"grid\" x1=\"" << Fixed(x, 1) << "\" x2=\"" << Fixed(x, 1) << "\" y1=\"" << PlotTop
        << "\" y2=\"" << PlotTop + PlotHeight << "\"/><text class=\"tick\" data-f=\"" << Fixed(fraction, 3) << "\" x=\""
        << Fixed(x, 1) << "\" y=\"" << TickLabelY << "\" text-anchor=\"" << anchor << "\">"
        << EscapeHtml(AxisTime(time, end - start)) << "</text>\n";
  }
  out << "<text class=\"axis-title xtitle\" x=\"" << PlotLeft + PlotColumns / 2 << "\" y=\"" << TimeTitleY
      << "\" text-anchor=\"middle\">Time [UTC], " << Days(start, end) << "</text>\n";
  out << "<rect class=\"axis\" x=\"" << PlotLeft << "\" y=\"" << PlotTop << "\" width=\"" << PlotColumns
      << "\" height=\"" << PlotHeight << "\"/>\n";

  // The plot: its own coordinates, one unit a column, so that zooming is a
  // change of its viewBox.
  out << "<svg class=\"plot\" x=\"" << PlotLeft << "\" y=\"" << PlotTop << "\" width=\"" << PlotColumns
      << "\" height=\"" << PlotHeight << "\" viewBox=\"0 0 " << PlotColumns << ' ' << PlotHeight
      << "\" preserveAspectRatio=\"none\">\n";
  out << "<rect class=\"background\" x=\"0\" y=\"0\" width=\"" << PlotColumns << "\" height=\"" << PlotHeight
      << "\" fill=\"transparent\"/>\n";
  for (const Shade shade : {StateShade, WarningShade, FaultShade}) {
    for (const ShadePiece& piece : shading[shade]) {
      const Interval& interval = *piece.interval;
      const double x0 = PlotX(piece.from, start, end);
      const double width = PlotX(piece.to, start, end) - x0;
      if (!piece.whole && width <= 0) continue;
      out << "<rect class=\"" << ShadeClass[shade] << "\" data-name=\"" << EscapeHtml(interval.name)
          << "\" data-start=\"" << interval.start << "\" data-end=\"" << interval.end << "\" x=\"" << Fixed(x0, 2)
          << "\" y=\"0\" width=\"" << Fixed(piece.whole ? std::max(1.0, width) : width, 2) << "\" height=\""
          << PlotHeight << "\"><title>" << EscapeHtml(interval.name) << AtPlace(record, interval.place)
          << (interval.registers.empty() ? "" : " (" + EscapeHtml(interval.registers) + ")") << ": "
          << FormatIsoTime(interval.start) << " to " << FormatIsoTime(interval.end)
          << (interval.open ? " (still set at the end)" : "") << "</title></rect>\n";
    }
  }
  for (const Member& member : members) {
    const Series& series = record.series[member.series];
    const Place& place = record.places[series.place];
    const std::string d = SeriesPath(record.bins->Columns(member.series, end, PlotColumns), scale);
    const Stats& stats = series.stats;
    out << "<path class=\"" << (series.limit ? "limit" : "series") << "\" data-name=\"" << EscapeHtml(series.name)
        << "\"" << PlaceData(record, place.address, place.page) << Stroke(member.style)
        << " vector-effect=\"non-scaling-stroke\" d=\"" << d << "\"><title>" << EscapeHtml(member.label) << ": min "
        << Number(stats.min) << ", mean " << Number(stats.sum / static_cast<double>(stats.count)) << ", max "
        << Number(stats.max) << ' ' << EscapeHtml(series.units) << "</title></path>\n";
  }
  // Writes and link events: a line each, with a wider invisible line along
  // it to hover: what was written, where and when.
  for (const Event& event : record.events) {
    if (event.kind == Event::Kind::Status) continue;
    const std::string x = Fixed(PlotX(event.time, start, end), 2);
    const std::string line = " x1=\"" + x + "\" x2=\"" + x + "\" y1=\"0\" y2=\"" + std::to_string(PlotHeight) +
                             "\" vector-effect=\"non-scaling-stroke\"/>";
    std::string place = PlaceLabel(Place{event.address, event.page, {}});
    out << "<g class=\"event\" data-kind=\"" << EventKind(event.kind) << "\" data-time=\"" << event.time << "\""
        << PlaceData(record, event.address, event.page) << "><line class=\"" << EventKind(event.kind) << "\"" << line
        << "<line class=\"hit\" pointer-events=\"stroke\"" << line << "<title>" << FormatIsoTime(event.time)
        << (place.empty() ? "" : " " + EscapeHtml(place)) << ": " << EscapeHtml(event.text) << "</title></g>\n";
  }
  out << "<rect class=\"selection\" x=\"0\" y=\"0\" width=\"0\" height=\"" << PlotHeight << "\"/>\n</svg>\n";

  // The legend: every line, then the shades and event marks the charts have.
  std::size_t n = 0;
  for (const Member& member : members) {
    const Series& series = record.series[member.series];
    const Place& place = record.places[series.place];
    Key(out, n++, series.limit ? "limit" : "series",
        " data-name=\"" + EscapeHtml(series.name) + "\"" + PlaceData(record, place.address, place.page),
        "<line x1=\"0\" x2=\"24\" y1=\"5\" y2=\"5\"" + Stroke(member.style) + "/>", EscapeHtml(member.label));
  }
  for (const Shade shade : {FaultShade, WarningShade, StateShade}) {
    if (shading[shade].empty()) continue;
    Key(out, n++, ShadeClass[shade], "",
        "<rect class=\"swatch " + std::string(ShadeClass[shade]) + "\" x=\"0\" y=\"0\" width=\"24\" height=\"10\"/>",
        std::string(ShadeKey[shade]));
  }
  if (events[0])
    Key(out, n++, "write", "", "<line class=\"swatch write\" x1=\"12\" x2=\"12\" y1=\"0\" y2=\"10\"/>",
        "Write or command");
  if (events[1]) {
    Key(out, n++, "link", "", "<line class=\"swatch link\" x1=\"12\" x2=\"12\" y1=\"0\" y2=\"10\"/>",
        "Adapter offline or back");
  }
  out << "</svg>\n</figure>\n";
}

// A row of cells; from the `numeric`th on (when not 0) they are figures.
void Row(std::ostream& out, const std::vector<std::string>& cells, std::size_t numeric = 0) {
  out << "<tr>";
  std::size_t i = 0;
  for (const std::string& cell : cells)
    out << (i++ >= numeric && numeric > 0 ? "<td class=\"n\">" : "<td>") << cell << "</td>";
  out << "</tr>\n";
}

// The cells before and after which a table puts the address and page, when the record has them.
std::vector<std::string> WithPlace(const Record& record, std::vector<std::string> before, std::string_view address,
                                   std::string_view page, const std::vector<std::string>& after) {
  if (record.placeColumns) {
    before.push_back(EscapeHtml(address));
    before.push_back(EscapeHtml(page));
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

std::string PlaceHeads(const Record& record) { return record.placeColumns ? "<th>Address</th><th>Page</th>" : ""; }

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
          out += "&#xFFFD;";
        } else {
          out += c;
        }
    }
  }
  return out;
}

void WriteHtml(const Record& record, std::string_view logName, std::string_view nonce, std::ostream& out) {
  const std::string safeNonce = EscapeHtml(nonce);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'nonce-" << safeNonce
      << "'; script-src 'nonce-" << safeNonce << "'\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>pmbusmon report: " << EscapeHtml(logName) << "</title>\n"
      << "<style nonce=\"" << safeNonce << "\">" << Style << "</style>\n</head>\n<body>\n";
  out << "<h1>pmbusmon report: " << EscapeHtml(logName) << "</h1>\n";

  // The device and the span.
  // The identity: the text registers' last values, of each device and page
  // when there are several.
  out << "<section id=\"device\"><h2>Device and record</h2>\n<table class=\"identity\">\n";
  if (record.places.size() > 1 && !record.identity.empty()) {
    out << "<tr><th>Register</th>";
    for (const Place& place : record.places) out << "<th>" << EscapeHtml(PlaceLabel(place)) << "</th>";
    out << "</tr>\n";
    for (std::size_t i = 0; i < record.identity.size(); ++i) {
      std::vector<std::string> cells{EscapeHtml(record.identity[i].first)};
      for (const Place& place : record.places) cells.push_back(EscapeHtml(place.identity[i]));
      Row(out, cells);
    }
  } else {
    for (const auto& [name, value] : record.identity) Row(out, {EscapeHtml(name), EscapeHtml(value)});
  }
  auto list = [](const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + EscapeHtml(value);
    return text;
  };
  out << "</table>\n<table class=\"span\" id=\"span\" data-first=\"" << record.first << "\" data-last=\"" << record.last
      << "\">\n";
  if (!record.addresses.empty()) Row(out, {"Address", list(record.addresses)});
  if (!record.pages.empty()) Row(out, {"Page", list(record.pages)});
  Row(out, {"From", FormatIsoTime(record.first)});
  Row(out, {"To", FormatIsoTime(record.last)});
  Row(out, {"Span", Duration(record.last - record.first)});
  Row(out, {"Readings", std::to_string(record.readings)});
  Row(out, {"Event rows", std::to_string(record.eventRows)});
  out << "</table>\n";
  if (!record.warnings.empty()) {
    out << "<ul class=\"warnings\">\n";
    for (const std::string& warning : record.warnings) out << "<li>" << EscapeHtml(warning) << "</li>\n";
    out << "</ul>\n";
  }
  out << "</section>\n";

  out << "<section id=\"charts\"><h2>Charts</h2>\n<p class=\"hint\">Each line is the minimum and maximum of the "
         "readings in each pixel column"
      << (record.places.size() > 1 ? ", a line for each device and page" : "")
      << ". Shaded: status bits set (red faults over orange warnings over grey states); black lines: writes and "
         "commands; dotted: the adapter offline or back. Drag across a chart to zoom in, double-click to see all; "
         "hover for names, figures, times and what was written.</p>\n";
  const auto shading = Shading(record.intervals);
  for (std::size_t chart = 0; chart < Charts().size(); ++chart) WriteChart(record, chart, shading, out);
  out << "</section>\n";

  out << "<section id=\"faults\"><h2>Status bits set</h2>\n";
  if (record.intervals.empty()) {
    out << "<p>No status bit was set.</p>\n";
  } else {
    out << "<table class=\"intervals\">\n<tr><th>Bit</th><th>Registers</th>" << PlaceHeads(record)
        << "<th>From</th><th>To</th><th>Duration</th></tr>\n";
    std::vector<const Interval*> sorted;
    for (const Interval& interval : record.intervals) sorted.push_back(&interval);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Interval* a, const Interval* b) { return a->start < b->start; });
    for (const Interval* interval : sorted) {
      const Place* place = interval->place < record.places.size() ? &record.places[interval->place] : nullptr;
      Row(out, WithPlace(record, {EscapeHtml(interval->name), EscapeHtml(interval->registers)},
                         place != nullptr ? place->address : "", place != nullptr ? place->page : "",
                         {FormatIsoTime(interval->start),
                          FormatIsoTime(interval->end) + (interval->open ? " (end of record)" : ""),
                          Duration(interval->end - interval->start)}));
    }
    out << "</table>\n";
  }
  if (record.intervalsDropped > 0) out << "<p>" << record.intervalsDropped << " more intervals not listed.</p>\n";
  out << "</section>\n";

  out << "<section id=\"events\"><h2>Events</h2>\n";
  if (record.events.empty()) {
    out << "<p>No events in the record.</p>\n";
  } else {
    out << "<table class=\"events\">\n<tr><th>Time</th>" << PlaceHeads(record) << "<th>Kind</th><th>Event</th></tr>\n";
    for (const Event& event : record.events) {
      Row(out, WithPlace(record, {FormatIsoTime(event.time)}, event.address, event.page,
                         {std::string(EventKind(event.kind)), EscapeHtml(event.text)}));
    }
    out << "</table>\n";
  }
  if (record.eventsDropped > 0) out << "<p>" << record.eventsDropped << " more events not listed.</p>\n";
  out << "</section>\n";

  out << "<section id=\"stats\"><h2>Minimum, mean and maximum</h2>\n<table class=\"stats\">\n"
         "<tr><th>Quantity</th>"
      << PlaceHeads(record)
      << "<th>Units</th><th>Minimum</th><th>Mean</th><th>Maximum</th><th>Readings</th><th>Failed</th></tr>\n";
  for (const bool limits : {false, true}) {
    for (const Series& series : record.series) {
      if (series.limit != limits) continue;
      const Stats& stats = series.stats;
      const bool any = stats.count > 0;
      const Place& place = record.places[series.place];
      Row(out,
          WithPlace(record, {EscapeHtml(series.name)}, place.address, place.page,
                    {EscapeHtml(series.units), any ? Number(stats.min) : "",
                     any ? Number(stats.sum / static_cast<double>(stats.count)) : "", any ? Number(stats.max) : "",
                     std::to_string(stats.count), std::to_string(stats.failed)}),
          record.placeColumns ? 4 : 2);
    }
  }
  out << "</table>\n</section>\n";
  out << "<script nonce=\"" << safeNonce << "\">" << Script << "</script>\n</body>\n</html>\n";
}

}  // namespace report
