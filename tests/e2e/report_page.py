"""What the --report checks share: a page's DOM as chromium built it (charts,
their lines, shades, event marks, axis titles and legend keys; the tables),
the record's times, and a screenshot's pixels."""
import datetime
import struct
import zlib
from html.parser import HTMLParser

# Attributes that name a resource to load.
LOADING = {"src", "href", "action", "srcset", "poster", "xlink:href", "data", "formaction", "background"}


def ms(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(moment.timestamp() * 1000)


def path_ys(d):
    """The y of every point of a path of M/L commands ("h0.8" after a lone point aside)."""
    ys = []
    for point in d.replace("M", " ").replace("L", " ").split():
        point = point.split("h")[0]
        if "," in point:
            ys.append(float(point.split(",")[1]))
    return ys


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.charts, self.tags, self.text, self.loads, self.in_style = [], {}, [], [], False
        self.zoom = None
        self.tables = {}  # class: rows of cells, the head's first
        self._table = self._row = self._cell = None
        self._capture = None  # where the text being read goes: (dict, key)
        self._event = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        self.in_style = tag == "style"
        self.loads += [(tag, name) for name in attrs if name in LOADING]
        self.loads += [(tag, "style") for value in attrs.values() if value and "url(" in value]
        cls = attrs.get("class")
        chart = self.charts[-1] if self.charts else None
        if tag == "body":
            self.zoom = attrs.get("data-zoom")
        elif tag == "figure" and cls == "chart":
            self.charts.append({"id": attrs["data-chart"], "t0": int(attrs["data-t0"]), "t1": int(attrs["data-t1"]),
                                "series": [], "limits": [], "warnings": [], "faults": [], "states": [],
                                "events": [], "keys": [], "ytitle": "", "xtitle": ""})
        elif chart is None:
            pass
        elif tag == "path" and cls in ("series", "limit"):
            chart["series" if cls == "series" else "limits"].append(attrs)
        elif tag == "rect" and cls in ("warning", "fault", "state"):
            chart[cls + "s"].append(attrs)
        elif tag == "g" and cls == "event":
            self._event = dict(attrs, lines=[], title="")
            chart["events"].append(self._event)
        elif tag == "line" and self._event is not None:
            self._event["lines"].append(attrs)
        elif tag == "title" and self._event is not None:
            self._capture = (self._event, "title")
        elif tag == "g" and cls == "key":
            chart["keys"].append(dict(attrs, text="", swatch=None))
        elif tag in ("line", "rect") and chart["keys"] and chart["keys"][-1]["swatch"] is None:
            chart["keys"][-1]["swatch"] = attrs
        elif tag == "text" and cls == "legend" and chart["keys"]:
            self._capture = (chart["keys"][-1], "text")
        elif tag == "text" and cls in ("axis-title ytitle", "axis-title xtitle"):
            self._capture = (chart, cls.split()[1])
        if tag == "table":
            self._table = self.tables.setdefault(cls or "", [])
        elif tag == "tr" and self._table is not None:
            self._row = []
            self._table.append(self._row)
        elif tag in ("td", "th") and self._row is not None:
            self._row.append("")
            self._cell = True

    def handle_data(self, data):
        self.text.append(data)
        if self.in_style and ("url(" in data or "@import" in data):
            self.loads.append(("style", data))
        if self._capture is not None:
            target, key = self._capture
            target[key] += data
        if self._cell:
            self._row[-1] += data

    def handle_endtag(self, tag):
        self.in_style = False
        if tag in ("title", "text"):
            self._capture = None
        elif tag == "g":
            self._event = None
        elif tag in ("td", "th"):
            self._cell = None
        elif tag == "table":
            self._table = self._row = None


def read_dom(path):
    page = Page()
    page.feed(open(path, encoding="utf-8").read())
    return page


def read_png(path):
    """Width, height, channels and the rows of pixels of an 8-bit RGB(A) PNG."""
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


def near(c, want, slack):
    return all(abs(a - b) <= slack for a, b in zip(c, want))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
