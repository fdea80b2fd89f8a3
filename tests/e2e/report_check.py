"""Checks a --report page as headless chromium drew it (report_browser.sh).

Arguments: LOG DOM SCREENSHOT NETLOG PAGE. The warning interval and the write
are found in the log itself (its status column and event rows); the page's
DOM must put them at the x of their times on every chart, and the screenshot
must show them in the same proportions.
"""
import csv
import datetime
import json
import struct
import sys
import zlib
from html.parser import HTMLParser

log_path, dom_path, shot_path, net_path, page_path = sys.argv[1:]


def ms(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(moment.timestamp() * 1000)


# --- the record ---------------------------------------------------------------
rows = list(csv.reader(open(log_path, newline="")))
header = rows[0]
event_at = header.index("event")
status_at = header.index("Status Vout [Hex]")
events = [(ms(row[0]), row[event_at]) for row in rows[1:] if row[event_at]]
cycles = [(ms(row[0]), row[status_at]) for row in rows[1:] if not row[event_at]]
texts = [text for _, text in events]
# The status changes' rows: bits set and cleared, several registers in one row.
assert any("STATUS_WORD: NONE_OF_THE_ABOVE set, VOUT set; STATUS_VOUT: VOUT_OV_WARNING set" in t for t in texts), texts
assert any("STATUS_WORD: NONE_OF_THE_ABOVE cleared, VOUT cleared; STATUS_VOUT: VOUT_OV_WARNING cleared" in t
           for t in texts), texts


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
class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.charts, self.tags, self.text, self.loads, self.in_style = [], {}, [], [], False
        self.zoom = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        self.in_style = tag == "style"
        # Anything that names a resource to load.
        self.loads += [(tag, name) for name in attrs if name in LOADING]
        self.loads += [(tag, "style") for value in attrs.values() if value and "url(" in value]
        if tag == "body":
            self.zoom = attrs.get("data-zoom")
        if tag == "figure" and attrs.get("class") == "chart":
            self.charts.append({"id": attrs["data-chart"], "t0": int(attrs["data-t0"]), "t1": int(attrs["data-t1"]),
                                "series": [], "warnings": [], "writes": []})
        elif self.charts and tag == "path" and attrs.get("class") == "series":
            self.charts[-1]["series"].append(attrs["d"])
        elif self.charts and tag == "rect" and attrs.get("class") == "warning":
            self.charts[-1]["warnings"].append(attrs)
        elif self.charts and tag == "line" and attrs.get("class") == "write":
            self.charts[-1]["writes"].append(attrs)

    def handle_data(self, data):
        self.text.append(data)
        if self.in_style and ("url(" in data or "@import" in data):
            self.loads.append(("style", data))

    def handle_endtag(self, tag):
        self.in_style = False


LOADING = {"src", "href", "action", "srcset", "poster", "xlink:href", "data", "formaction", "background"}
# Nothing in the page as written, nor as chromium built it, names a resource.
written = Page()
written.feed(open(page_path, encoding="utf-8").read())
assert not written.loads, written.loads
page = Page()
page.feed(open(dom_path, encoding="utf-8").read())
assert not page.loads, page.loads
assert page.zoom == "on", "the page's script did not run"
ids = [chart["id"] for chart in page.charts]
assert ids == ["vout", "vin", "vdc", "current", "temperature", "fan"], ids
for chart in page.charts:
    assert (chart["t0"], chart["t1"]) == (t0, t1), chart["id"]
    for d in chart["series"]:
        assert d.count("L") >= 20, (chart["id"], d[:200])
    shades = [w for w in chart["warnings"] if w["data-name"] == "VOUT_OV_WARNING"]
    assert len(shades) == 1, (chart["id"], chart["warnings"])
    x, width = float(shades[0]["x"]), float(shades[0]["width"])
    assert abs(x - plot_x(set_at)) < 0.01, (chart["id"], x, plot_x(set_at))
    assert abs(x + width - plot_x(clear_at)) < 0.01, (chart["id"], x + width, plot_x(clear_at))
    assert any(abs(float(w["x1"]) - plot_x(write_at)) < 0.01 for w in chart["writes"]), (chart["id"], chart["writes"])
# The hostile row is text in the events table; nothing of it became an element.
text = "".join(page.text)
assert '<img src="http://127.0.0.1:' in text, "the hostile event as text"
assert page.tags.get("script") == 1 and "img" not in page.tags and "link" not in page.tags, page.tags

# --- the screenshot -----------------------------------------------------------
def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, idat = 8, {}, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            chunks["size"] = (width, height, 3 if colour == 2 else 4)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, channels = chunks["size"]
    raw, stride = zlib.decompress(idat), width * channels
    pixels, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        pixels.append(line)
        previous = line
    return width, height, channels, pixels


width, height, channels, pixels = read_png(shot_path)


def colour(x, y):
    return tuple(pixels[y][x * channels:x * channels + 3])


def near(c, want, slack):
    return all(abs(a - b) <= slack for a, b in zip(c, want))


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
# The first chart's rows: the first run of shaded rows in the middle column.
ys = shaded[min(shaded, key=lambda x: abs(x - (left + right) // 2))]
top = bottom = ys[0]
for y in ys[1:]:
    if y > bottom + 12:  # past the lines that cross the shading: the next chart
        break
    bottom = y
# Where the write's black line must be, by the times' proportions.
expected = left + (write_at - set_at) / (clear_at - set_at) * (right - left)
lines = [x for x in range(width)
         if sum(1 for y in range(top, bottom + 1) if max(colour(x, y)) <= 110) >= (bottom - top) * 0.7]
assert any(abs(x - expected) <= 2 for x in lines), (expected, lines, left, right, top, bottom)
# The series are drawn: the first series' colour in the chart.
assert any(near(colour(x, y), (31, 119, 180), 30) for x in range(left, right) for y in range(top, bottom)), "no series"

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
