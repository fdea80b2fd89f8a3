// The report's HTML: one self-contained page. Every text from the record is
// escaped; the page's own style and script carry a nonce that the page's
// Content-Security-Policy allows, and nothing else may load or run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "app/Report.h"

namespace report {

namespace {

constexpr int PlotLeft = 70;
constexpr int PlotTop = 10;
constexpr int ChartWidth = PlotLeft + PlotColumns + 30;
constexpr int ChartHeight = PlotTop + PlotHeight + 30;
constexpr int TickCount = 6;

constexpr std::string_view SeriesColours[] = {"#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#17becf", "#bcbd22"};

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
.legend { font-size: 12px; fill: #222; }
path.series { fill: none; stroke-width: 1.5; stroke-linejoin: round; stroke-linecap: round; }
path.limit { fill: none; stroke-width: 1.2; stroke-dasharray: 6 4; }
rect.fault { fill: #d62728; fill-opacity: 0.22; }
rect.warning { fill: #ff7f0e; fill-opacity: 0.22; }
rect.state { fill: #7f7f7f; fill-opacity: 0.18; }
line.write { stroke: #000; stroke-width: 1.5; }
line.link { stroke: #7f7f7f; stroke-width: 1; stroke-dasharray: 2 3; }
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
  function view(a, b) {
    plots.forEach(function (p) { p.setAttribute('viewBox', a + ' 0 ' + (b - a) + ' 200'); });
    figures.forEach(function (f) {
      var t0 = +f.dataset.t0, t1 = +f.dataset.t1;
      f.querySelectorAll('text.tick').forEach(function (t) {
        var x = a + (+t.dataset.f) * (b - a);
        t.textContent = label(t0 + x / 1000 * (t1 - t0), (b - a) / 1000 * (t1 - t0));
      });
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

std::string_view IntervalClass(const Interval& interval) {
  if (interval.name.find("FAULT") != std::string::npos || interval.name == "NO RESPONSE") return "fault";
  if (interval.name.find("WARN") != std::string::npos) return "warning";
  return "state";
}

std::string_view EventKind(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::Write: return "write";
    case Event::Kind::Status: return "status";
    case Event::Kind::Link: return "link";
  }
  return "write";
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

std::string_view LimitColour(std::string_view name) {
  if (name.find("Fault") != std::string_view::npos || name == "OVP Setting") return "#d62728";
  if (name.find("Warn") != std::string_view::npos) return "#ff7f0e";
  return "#7f7f7f";
}

void WriteChart(const Record& record, std::size_t chart, std::ostream& out) {
  std::vector<std::size_t> members;
  bool anyMeasured = false;
  for (std::size_t i = 0; i < record.series.size(); ++i) {
    const Series& series = record.series[i];
    if (series.chart != static_cast<int>(chart) || series.stats.count == 0) continue;
    members.push_back(i);
    anyMeasured = anyMeasured || !series.limit;
  }
  if (!anyMeasured) return;

  const Millis start = record.first;
  const Millis end = std::max(record.last, record.first + 1);
  double low = 0;
  double high = 0;
  std::string units;
  for (std::size_t n = 0; n < members.size(); ++n) {
    const Series& series = record.series[members[n]];
    low = n == 0 ? series.stats.min : std::min(low, series.stats.min);
    high = n == 0 ? series.stats.max : std::max(high, series.stats.max);
    if (!series.units.empty() && units.find(series.units) == std::string::npos) {
      units += (units.empty() ? "" : ", ") + series.units;
    }
  }
  const Scale scale = NiceScale(low, high);
  const ChartKind& kind = Charts()[chart];

  out << "<figure class=\"chart\" id=\"chart-" << kind.id << "\" data-chart=\"" << kind.id << "\" data-t0=\"" << start
      << "\" data-t1=\"" << end << "\" data-plot-left=\"" << PlotLeft << "\" data-plot-width=\"" << PlotColumns
      << "\">\n<figcaption>" << EscapeHtml(kind.title) << (units.empty() ? "" : " [" + EscapeHtml(units) + "]")
      << "</figcaption>\n";
  out << "<svg class=\"frame\" viewBox=\"0 0 " << ChartWidth << ' '
      << ChartHeight + 18 * static_cast<int>((members.size() + 3) / 4) << "\">\n";
  // The value axis: grid lines and labels.
  for (const double tick : Ticks(scale)) {
    const std::string y = Fixed(PlotTop + scale.Y(tick), 1);
    out << "<line class=\"grid\" x1=\"" << PlotLeft << "\" x2=\"" << PlotLeft + PlotColumns << "\" y1=\"" << y
        << "\" y2=\"" << y << "\"/><text class=\"ylabel\" x=\"" << PlotLeft - 6 << "\" y=\"" << y
        << "\" text-anchor=\"end\" dominant-baseline=\"middle\">" << Number(tick) << "</text>\n";
  }
  // The time axis.
  for (int i = 0; i < TickCount; ++i) {
    const double fraction = static_cast<double>(i) / (TickCount - 1);
    const double x = PlotLeft + fraction * PlotColumns;
    const Millis time = start + static_cast<Millis>(std::llround(fraction * static_cast<double>(end - start)));
    const std::string_view anchor = i == 0 ? "start" : i == TickCount - 1 ? "end" : "middle";
    out << "<line class=\"grid\" x1=\"" << Fixed(x, 1) << "\" x2=\"" << Fixed(x, 1) << "\" y1=\"" << PlotTop
        << "\" y2=\"" << PlotTop + PlotHeight << "\"/><text class=\"tick\" data-f=\"" << Fixed(fraction, 3) << "\" x=\""
        << Fixed(x, 1) << "\" y=\"" << PlotTop + PlotHeight + 16 << "\" text-anchor=\"" << anchor << "\">"
        << EscapeHtml(AxisTime(time, end - start)) << "</text>\n";
  }
  out << "<rect class=\"axis\" x=\"" << PlotLeft << "\" y=\"" << PlotTop << "\" width=\"" << PlotColumns
      << "\" height=\"" << PlotHeight << "\"/>\n";

  // The plot: its own coordinates, one unit a column, so that zooming is a
  // change of its viewBox.
  out << "<svg class=\"plot\" x=\"" << PlotLeft << "\" y=\"" << PlotTop << "\" width=\"" << PlotColumns
      << "\" height=\"" << PlotHeight << "\" viewBox=\"0 0 " << PlotColumns << ' ' << PlotHeight
      << "\" preserveAspectRatio=\"none\">\n";
  out << "<rect class=\"background\" x=\"0\" y=\"0\" width=\"" << PlotColumns << "\" height=\"" << PlotHeight
      << "\" fill=\"transparent\"/>\n";
  for (const Interval& interval : record.intervals) {
    if (interval.summary) continue;
    const double x0 = PlotX(interval.start, start, end);
    const double x1 = PlotX(interval.end, start, end);
    out << "<rect class=\"" << IntervalClass(interval) << "\" data-name=\"" << EscapeHtml(interval.name)
        << "\" data-start=\"" << interval.start << "\" data-end=\"" << interval.end << "\" x=\"" << Fixed(x0, 2)
        << "\" y=\"0\" width=\"" << Fixed(std::max(1.0, x1 - x0), 2) << "\" height=\"" << PlotHeight << "\"><title>"
        << EscapeHtml(interval.name) << (interval.registers.empty() ? "" : " (" + EscapeHtml(interval.registers) + ")")
        << ": " << FormatIsoTime(interval.start) << " to " << FormatIsoTime(interval.end)
        << (interval.open ? " (still set at the end)" : "") << "</title></rect>\n";
  }
  std::size_t colour = 0;
  for (const std::size_t index : members) {
    const Series& series = record.series[index];
    const std::string d = SeriesPath(record.bins->Columns(index, end, PlotColumns), scale);
    const std::string_view stroke =
        series.limit ? LimitColour(series.name) : SeriesColours[colour++ % std::size(SeriesColours)];
    const Stats& stats = series.stats;
    out << "<path class=\"" << (series.limit ? "limit" : "series") << "\" data-name=\"" << EscapeHtml(series.name)
        << "\" stroke=\"" << stroke << "\" vector-effect=\"non-scaling-stroke\" d=\"" << d << "\"><title>"
        << EscapeHtml(series.name) << ": min " << Number(stats.min) << ", mean "
        << Number(stats.sum / static_cast<double>(stats.count)) << ", max " << Number(stats.max) << ' '
        << EscapeHtml(series.units) << "</title></path>\n";
  }
  for (const Event& event : record.events) {
    if (event.kind == Event::Kind::Status) continue;
    const std::string x = Fixed(PlotX(event.time, start, end), 2);
    out << "<line class=\"" << EventKind(event.kind) << "\" data-time=\"" << event.time << "\" x1=\"" << x << "\" x2=\""
        << x << "\" y1=\"0\" y2=\"" << PlotHeight << "\" vector-effect=\"non-scaling-stroke\"><title>"
        << FormatIsoTime(event.time) << ' ' << EscapeHtml(event.text) << "</title></line>\n";
  }
  out << "<rect class=\"selection\" x=\"0\" y=\"0\" width=\"0\" height=\"" << PlotHeight << "\"/>\n</svg>\n";

  // The legend.
  colour = 0;
  for (std::size_t n = 0; n < members.size(); ++n) {
    const Series& series = record.series[members[n]];
    const std::string_view stroke =
        series.limit ? LimitColour(series.name) : SeriesColours[colour++ % std::size(SeriesColours)];
    const int x = PlotLeft + static_cast<int>(n % 4) * 250;
    const int y = PlotTop + PlotHeight + 36 + static_cast<int>(n / 4) * 18;
    out << "<line x1=\"" << x << "\" x2=\"" << x + 24 << "\" y1=\"" << y - 4 << "\" y2=\"" << y - 4 << "\" stroke=\""
        << stroke << "\" stroke-width=\"2\"" << (series.limit ? " stroke-dasharray=\"6 4\"" : "")
        << "/><text class=\"legend\" x=\"" << x + 30 << "\" y=\"" << y << "\">" << EscapeHtml(series.name)
        << "</text>\n";
  }
  out << "</svg>\n</figure>\n";
}

void Row(std::ostream& out, std::initializer_list<std::string> cells, std::size_t numeric = 0) {
  out << "<tr>";
  std::size_t i = 0;
  for (const std::string& cell : cells)
    out << (i++ >= numeric && numeric > 0 ? "<td class=\"n\">" : "<td>") << cell << "</td>";
  out << "</tr>\n";
}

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
  out << "<section id=\"device\"><h2>Device and record</h2>\n<table class=\"identity\">\n";
  for (const auto& [name, value] : record.identity) Row(out, {EscapeHtml(name), EscapeHtml(value)});
  auto list = [](const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + EscapeHtml(value);
    return text;
  };
  if (!record.addresses.empty()) Row(out, {"Address", list(record.addresses)});
  if (!record.pages.empty()) Row(out, {"Page", list(record.pages)});
  out << "</table>\n<table class=\"span\" id=\"span\" data-first=\"" << record.first << "\" data-last=\"" << record.last
      << "\">\n";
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
         "readings in each pixel column. Shaded: status bits set (red faults, orange warnings, grey states); "
         "black lines: writes and commands; dotted: the adapter offline or back. Drag across a chart to zoom "
         "in, double-click to see all; hover for names and times.</p>\n";
  for (std::size_t chart = 0; chart < Charts().size(); ++chart) WriteChart(record, chart, out);
  out << "</section>\n";

  out << "<section id=\"faults\"><h2>Status bits set</h2>\n";
  if (record.intervals.empty()) {
    out << "<p>No status bit was set.</p>\n";
  } else {
    out << "<table class=\"intervals\">\n<tr><th>Bit</th><th>Registers</th><th>From</th><th>To</th>"
           "<th>Duration</th></tr>\n";
    std::vector<const Interval*> sorted;
    for (const Interval& interval : record.intervals) sorted.push_back(&interval);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Interval* a, const Interval* b) { return a->start < b->start; });
    for (const Interval* interval : sorted) {
      Row(out, {EscapeHtml(interval->name), EscapeHtml(interval->registers), FormatIsoTime(interval->start),
                FormatIsoTime(interval->end) + (interval->open ? " (end of record)" : ""),
                Duration(interval->end - interval->start)});
    }
    out << "</table>\n";
  }
  if (record.intervalsDropped > 0) out << "<p>" << record.intervalsDropped << " more intervals not listed.</p>\n";
  out << "</section>\n";

  out << "<section id=\"events\"><h2>Events</h2>\n";
  if (record.events.empty()) {
    out << "<p>No events in the record.</p>\n";
  } else {
    out << "<table class=\"events\">\n<tr><th>Time</th><th>Kind</th><th>Event</th></tr>\n";
    for (const Event& event : record.events) {
      Row(out, {FormatIsoTime(event.time), std::string(EventKind(event.kind)), EscapeHtml(event.text)});
    }
    out << "</table>\n";
  }
  if (record.eventsDropped > 0) out << "<p>" << record.eventsDropped << " more events not listed.</p>\n";
  out << "</section>\n";

  out << "<section id=\"stats\"><h2>Minimum, mean and maximum</h2>\n<table class=\"stats\">\n"
         "<tr><th>Quantity</th><th>Units</th><th>Minimum</th><th>Mean</th><th>Maximum</th><th>Readings</th>"
         "<th>Failed</th></tr>\n";
  for (const bool limits : {false, true}) {
    for (const Series& series : record.series) {
      if (series.limit != limits) continue;
      const Stats& stats = series.stats;
      const bool any = stats.count > 0;
      Row(out,
          {EscapeHtml(series.name), EscapeHtml(series.units), any ? Number(stats.min) : "",
           any ? Number(stats.sum / static_cast<double>(stats.count)) : "", any ? Number(stats.max) : "",
           std::to_string(stats.count), std::to_string(stats.failed)},
          2);
    }
  }
  out << "</table>\n</section>\n";
  out << "<script nonce=\"" << safeNonce << "\">" << Script << "</script>\n</body>\n</html>\n";
}

}  // namespace report
