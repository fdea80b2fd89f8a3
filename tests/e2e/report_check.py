"""Checks a --report page as headless chromium drew it (report_browser.sh).

Arguments: LOG DOM SCREENSHOT NETLOG PAGE. The warning interval and the write
are found in the log itself (its status column and event rows); the page's
DOM must put them at the x of their times on every chart, with axes titled,
every line and shade in the legend and the write's text to hover, and the
screenshot must show them in the same proportions, with Read Iout and Read
IShare (equal in the simulator) both in sight.
"""
import csv
import datetime
import json
import sys

from report_page import hex_colour, ms, near, read_dom, read_png

log_path, dom_path, shot_path, net_path, page_path = sys.argv[1:]


# --- the record ---------------------------------------------------------------
rows = list(csv.reader(open(log_path, newline="")))
header = rows[0]
event_at = header.index("event")
status_at = header.index("Status Vout [Hex]")
events = [(ms(row[0]), row[event_at]) for row in rows[1:] if row[event_at]]
cycles = [(ms(row[0]), row[status_at]) for row in rows[1:] if not row[event_at]]
texts = [text for _, text in events]
# The status changes' rows: bits set and cleared. The registers are read in
# turn, so a write or Clear Faults between the reads of STATUS_WORD and
# STATUS_VOUT splits a change over two cycles' rows; the three registers that
# change when the warning is set leave at least two in one row.
for change in ("STATUS_WORD: NONE_OF_THE_ABOVE set, VOUT set", "STATUS_VOUT: VOUT_OV_WARNING set",
               "STATUS_WORD: NONE_OF_THE_ABOVE cleared, VOUT cleared", "STATUS_VOUT: VOUT_OV_WARNING cleared"):
    assert any(change in t for t in texts), (change, texts)
assert any(t.startswith("STATUS_") and "; STATUS_" in t and " set" in t for t in texts), texts


def warning(value):
    return value not in ("", "ADDR ERR") and int(value, 16) & 0x40


set_at = next(t for t, value in cycles if warning(value))
clear_at = next(t for t, value in cycles if t > set_at and value and not warning(value))
write_at = next(t for t, text in events if text.startswith("Vout Command = 12.5: ") and text.endswith(" written"))
assert set_at < write_at < clear_at, (set_at, write_at, clear_at)
t0, t1 = ms(rows[1][0]), ms(rows[-1][0])


def plot_x(t):
    return (t - t0) / (t1 - t0) * 1000


# --- the DOM chromium built ---------------------------------------------------
# Nothing in the page as written, nor as chromium built it, names a resource.
written = read_dom(page_path)
assert not written.loads, written.loads
page = read_dom(dom_path)
assert not page.loads, page.loads
assert page.zoom == "on", "the page's script did not run"
ids = [chart["id"] for chart in page.charts]
assert ids == ["vout", "vin", "vdc", "current", "temperature", "fan"], ids
charts = {chart["id"]: chart for chart in page.charts}
# Each chart one quantity in one unit: the bulk capacitor's DC voltage is not on the AC input's.
assert [s["data-name"] for s in charts["vin"]["series"]] == ["Read Vin"], charts["vin"]["series"]
assert [s["data-name"] for s in charts["vdc"]["series"]] == ["Read Vcap"], charts["vdc"]["series"]
Y_TITLES = {"vout": "Voltage [V]", "vin": "Voltage [Vac]", "vdc": "Voltage [V]", "current": "Current [A]",
            "temperature": "Temperature [\u00b0C]", "fan": "Speed [RPM]"}
days = sorted({datetime.datetime.fromtimestamp(t / 1000, datetime.timezone.utc).strftime("%Y-%m-%d") for t in (t0, t1)})
X_TITLE = "Time [UTC], " + " to ".join(days)
write_text = next(text for t, text in events if t == write_at)
write_title = datetime.datetime.fromtimestamp(write_at / 1000, datetime.timezone.utc).strftime(
    "%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z: " + write_text
for chart in page.charts:
    assert (chart["t0"], chart["t1"]) == (t0, t1), chart["id"]
    assert chart["ytitle"] == Y_TITLES[chart["id"]], (chart["id"], chart["ytitle"])
    assert chart["xtitle"] == X_TITLE, (chart["id"], chart["xtitle"], X_TITLE)
    for series in chart["series"]:
        assert series["d"].count("L") >= 20, (chart["id"], series["d"][:200])
    # A legend key for every line, drawn as the line is, and for the shade and the writes.
    keys = chart["keys"]
    lines = chart["series"] + chart["limits"]
    assert [k["data-name"] for k in keys if k["data-key"] in ("series", "limit")] == \
        [s["data-name"] for s in chart["limits"] + chart["series"]], (chart["id"], keys)
    for line in lines:
        key = next(k for k in keys if k.get("data-name") == line["data-name"])
        assert key["text"] == line["data-name"], (chart["id"], key)
        for attribute in ("stroke", "stroke-width", "stroke-dasharray"):
            assert key["swatch"].get(attribute) == line.get(attribute), (chart["id"], attribute, key, line)
    assert [(k["text"], k["swatch"]["class"]) for k in keys if k["data-key"] == "warning"] == \
        [("Warning bit set", "swatch warning")], (chart["id"], keys)
    assert any(k["data-key"] == "write" and k["text"] == "Write or command" for k in keys), (chart["id"], keys)
    shades = [w for w in chart["warnings"] if w["data-name"] == "VOUT_OV_WARNING"]
    assert len(shades) == 1, (chart["id"], chart["warnings"])
    x, width = float(shades[0]["x"]), float(shades[0]["width"])
    assert abs(x - plot_x(set_at)) < 0.01, (chart["id"], x, plot_x(set_at))
    assert abs(x + width - plot_x(clear_at)) < 0.01, (chart["id"], x + width, plot_x(clear_at))
    # The write's line and its wide hover target along it, titled with what was written.
    writes = [e for e in chart["events"] if e["data-kind"] == "write" and int(e["data-time"]) == write_at]
    assert len(writes) == 1, (chart["id"], chart["events"])
    classes = {line["class"]: line for line in writes[0]["lines"]}
    assert set(classes) == {"write", "hit"}, (chart["id"], writes[0])
    assert abs(float(classes["write"]["x1"]) - plot_x(write_at)) < 0.01, (chart["id"], classes)
    assert classes["hit"]["x1"] == classes["write"]["x1"], (chart["id"], classes)
    assert writes[0]["title"] == write_title, (chart["id"], writes[0]["title"], write_title)
# Limits of one chart told apart: a dash pattern each.
dashes = [s["stroke-dasharray"] for s in charts["vout"]["limits"]]
assert len(dashes) >= 3 and len(set(dashes)) == len(dashes), charts["vout"]["limits"]
# The hostile row is text in the events table; nothing of it became an element.
text = "".join(page.text)
assert '<img src="http://127.0.0.1:' in text, "the hostile event as text"
assert page.tags.get("script") == 1 and "img" not in page.tags and "link" not in page.tags, page.tags

# --- the screenshot -----------------------------------------------------------
width, height, channels, pixels = read_png(shot_path)


def colour(x, y):
    return tuple(pixels[y][x * channels:x * channels + 3])


# The warning's shading (#ff7f0e at 22 % over white) in the first chart: the
# columns where a tall run of it stands, and the rows it spans.
SHADE = (255, 227, 202)
shaded = {}
for x in range(width):
    ys = [y for y in range(height) if near(colour(x, y), SHADE, 8)]
    if len(ys) >= 60:
        shaded[x] = ys
assert shaded, "no warning shading on the screen"
# Every chart shades the same columns (grid and series lines cross it).
left, right = min(shaded), max(shaded) + 1
# Each chart's rows: the runs of shaded rows in the middle column, one a chart.
runs = []
for y in shaded[min(shaded, key=lambda x: abs(x - (left + right) // 2))]:
    if runs and y <= runs[-1][1] + 60:  # lines that cross the shading break a run; charts are further apart
        runs[-1][1] = y
    else:
        runs.append([y, y])
runs = [run for run in runs if run[1] - run[0] >= 60]
assert len(runs) >= 4, ("the screenshot shows the first four charts", runs)
top, bottom = runs[0]
# Where the write's black line must be, by the times' proportions.
expected = left + (write_at - set_at) / (clear_at - set_at) * (right - left)
lines = [x for x in range(width)
         if sum(1 for y in range(top, bottom + 1) if max(colour(x, y)) <= 110) >= (bottom - top) * 0.7]
assert any(abs(x - expected) <= 2 for x in lines), (expected, lines, left, right, top, bottom)
# The series are drawn: the first series' colour in the chart.
assert any(near(colour(x, y), (31, 119, 180), 30) for x in range(left, right) for y in range(top, bottom)), "no series"
# Read Iout and Read IShare are equal: both lines are in sight in the currents chart.
current_top, current_bottom = runs[ids.index("current")]
current = charts["current"]["series"]
assert [s["data-name"] for s in current] == ["Read Iout", "Read IShare"], current
for series in current:
    want = hex_colour(series["stroke"])
    seen = sum(1 for y in range(current_top, current_bottom) for x in range(width) if near(colour(x, y), want, 24))
    assert seen >= 40, (series["data-name"], series["stroke"], seen)

# --- no request left the page -------------------------------------------------
# Chromium's network log holds the browser's own background requests
# (initiator "not an origin": its update and account services, which the
# command line's switches do not all stop); a request of the page would have
# the page's origin (a file:// page's is "null") as its initiator.
net = json.load(open(net_path))
types = {number: name for name, number in net["constants"]["logEventTypes"].items()}
starts = [event["params"] for event in net["events"]
          if types.get(event["type"]) == "URL_REQUEST_START_JOB" and "url" in event.get("params", {})]
from_page = [params for params in starts if params.get("initiator") != "not an origin"]
assert not from_page, from_page
print(f"report in chromium: {len(page.charts)} charts; warning {left}-{right} px, write at {expected:.1f} px; "
      f"{len(starts)} request(s) in the network log, none from the page")
