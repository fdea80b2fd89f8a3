"""Checks a --report page of two supplies of two pages each as headless
chromium drew it (report_browser.sh).

Arguments: LOG DOM SCREENSHOT. The devices and pages are found in the log's
address and page columns. Every chart must draw one line of each quantity
per device and page, named in the legend with its device and page; the
output voltages of 12 V and 5 V pages must not meet (a line joining the
rows of several pages zig-zags between them); the status bits' intervals
must be those of each device and page, the table naming them; and the
screenshot must show every output voltage line's colour.
"""
import csv
import sys

from report_page import hex_colour, near, path_ys, read_dom, read_png

log_path, dom_path, shot_path = sys.argv[1:]

# --- the record ---------------------------------------------------------------
rows = list(csv.reader(open(log_path, newline="")))
header = rows[0]
assert header[:3] == ["time", "address", "page"], header[:3]
places = []
for row in rows[1:]:
    if (row[1], row[2]) not in places:
        places.append((row[1], row[2]))
assert places == [("AA", "0"), ("AA", "1"), ("B0", "0"), ("B0", "1")], places
vout_at = header.index("Read Vout [V]")
vout = {place: [float(row[vout_at]) for row in rows[1:] if (row[1], row[2]) == place] for place in places}


def label(name, place):
    return f"{name}, {place[0]} page {place[1]}"


# --- the DOM chromium built ---------------------------------------------------
page = read_dom(dom_path)
assert not page.loads, page.loads
assert page.zoom == "on", "the page's script did not run"
charts = {chart["id"]: chart for chart in page.charts}
assert list(charts) == ["vout", "vin", "vdc", "current", "temperature", "fan"], list(charts)
for chart in page.charts:
    for kind in ("series", "limits"):
        names = sorted({line["data-name"] for line in chart[kind]})
        for name in names:
            # One line of each quantity per device and page, in the order of the record.
            got = [(line["data-address"], line["data-page"]) for line in chart[kind] if line["data-name"] == name]
            assert got == places, (chart["id"], name, got)
    # Every line in the legend, with its device and page, drawn as the line is.
    keys = [k for k in chart["keys"] if k["data-key"] in ("series", "limit")]
    lines = chart["limits"] + chart["series"]
    assert [k["text"] for k in keys] == [label(line["data-name"], (line["data-address"], line["data-page"]))
                                         for line in lines], (chart["id"], [k["text"] for k in keys])
    for key, line in zip(keys, lines):
        for attribute in ("stroke", "stroke-width", "stroke-dasharray"):
            assert key["swatch"].get(attribute) == line.get(attribute), (chart["id"], attribute, key, line)
    # A colour of its own for each measured line.
    strokes = [line["stroke"] for line in chart["series"]]
    assert len(set(strokes)) == len(strokes), (chart["id"], strokes)
assert len(charts["vout"]["series"]) == 4 and len(charts["current"]["series"]) == 8, charts["current"]["series"]

# The output voltage's lines: each within its own page's readings, so the
# 12 V pages' and the 5 V pages' never meet.
ranges = {}
for line in charts["vout"]["series"]:
    ys = path_ys(line["d"])
    assert ys, line
    ranges[(line["data-address"], line["data-page"])] = (min(ys), max(ys))
for a in places:
    for b in places:
        if abs(sum(vout[a]) / len(vout[a]) - sum(vout[b]) / len(vout[b])) > 1:
            assert ranges[a][1] < ranges[b][0] or ranges[b][1] < ranges[a][0], (a, b, ranges)

# The intervals of each device and page: from the first row of that device
# and page with the bit set to its first with the bit clear. Checked for the
# bits of STATUS_CML, which only it carries. A bit still set at the end is
# open until the record's last row.
CML_BITS = ["OTHER_MEMORY_OR_LOGIC_FAULT", "OTHER_COMMUNICATION_FAULT", "", "PROCESSOR_FAULT", "MEMORY_FAULT",
            "PEC_FAILED", "INVALID_DATA", "INVALID_COMMAND"]
cml_at = header.index("Status CML [Hex]")
last = max(row[0] for row in rows[1:])
expected = []
for place in places:
    since = {}
    for row in rows[1:]:
        if (row[1], row[2]) != place:
            continue
        if row[cml_at] in ("", "ADDR ERR"):
            continue
        value = int(row[cml_at], 16)
        for bit, name in enumerate(CML_BITS):
            if name and value >> bit & 1 and name not in since:
                since[name] = row[0]
            elif name and not value >> bit & 1 and name in since:
                expected.append((name, place[0], place[1], since.pop(name), row[0]))
    expected += [(name, place[0], place[1], start, last + " (end of record)") for name, start in since.items()]
table = page.tables["intervals"]
assert table[0] == ["Bit", "Registers", "Address", "Page", "From", "To", "Duration"], table[0]
got = [(r[0], r[2], r[3], r[4], r[5]) for r in table[1:] if r[1] == "STATUS_CML"]
assert expected, "the record sets no bit of STATUS_CML: nothing to check"
assert sorted(got) == sorted(expected), (got, expected)

# --- the screenshot -----------------------------------------------------------
width, height, channels, pixels = read_png(shot_path)
for line in charts["vout"]["series"]:
    want = hex_colour(line["stroke"])
    seen = sum(1 for row in pixels for x in range(width) if near(row[x * channels:x * channels + 3], want, 24))
    assert seen >= 200, (line["data-address"], line["data-page"], line["stroke"], seen)
print(f"rack report in chromium: {len(places)} devices and pages, {len(charts['vout']['series'])} output voltage "
      f"lines, {len(got)} STATUS_CML intervals")
