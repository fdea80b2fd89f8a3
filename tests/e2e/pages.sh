#!/usr/bin/env bash
# Several devices and pages with --dump on a bus of a two-rail supply (AA) and
# a one-rail supply without PAGE (B0): --page all gives three readings with
# the right pages and values, valid against the schema, and writes nothing
# but PAGE; an absent address in the list exits 4 and still prints the
# others; the screen with --page shows the page in its title and writes PAGE
# (and reads it back) before it reads; the screen's --log of several devices and pages shows the
# first and records them all.
# Usage: pages.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
SCHEMA=$(realpath "$(dirname "$0")/../../docs/reading.schema.json")

start_sim fast frozen supply=AA:2 supply=B0
status=0
"$PMBUSMON" --dump --format json --address AA,B0 --page all "$SIM_PORT" < /dev/null > "$WORK/out.json" \
  2> "$WORK/err" || status=$?
[[ $status == 0 ]] || fail "--page all: exit status $status: $(cat "$WORK/err")"
python3 - "$WORK/out.json" "$SCHEMA" "$SIM_LOG" <<'PY' || fail "--page all readings"
import json, re, sys
import jsonschema
schema = json.load(open(sys.argv[2]))
readings = [json.loads(line) for line in open(sys.argv[1])]
for r in readings:
    jsonschema.validate(r, schema)
def value(r, name):
    return next(x["value"] for x in r["registers"] if x["name"] == name)
got = [(r["address"], r["page"], value(r, "Vout Command"), value(r, "Model")) for r in readings]
assert got == [("AA", 0, 12, 12), ("AA", 1, 5, 5), ("B0", 0, 12, 12)], got
assert 9 < value(readings[1], "Read Iout") < 11, value(readings[1], "Read Iout")
# Nothing but PAGE was written: every transaction without a repeated start
# writes command 00.
received = open(sys.argv[3]).read().replace("\n", "").split("J0A", 1)[1]
for t in re.findall(r"S[0-9A-F]{2}[0-9A-F]*(?:S[0-9A-F]{4})?P", received):
    assert "S" in t[1:] or t[3:5] == "00", t
PY

# An absent address: status 4, and the others still read.
status=0
"$PMBUSMON" --dump --format csv --address AA,B4,B0 --page 1 "$SIM_PORT" < /dev/null > "$WORK/out.csv" \
  2> "$WORK/err" || status=$?
[[ $status == 4 ]] || fail "absent address: exit status $status, not 4"
python3 - "$WORK/out.csv" <<'PY' || fail "absent address readings"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
got = [(r["address"], r["page"], r["Vout Command [V]"]) for r in rows]
assert got == [("AA", "1", "5"), ("B4", "1", "ADDR ERR"), ("B0", "1", "CMND ERR")], got
PY

# The screen on page 1: the title says so, and PAGE goes before the reads.
start_terminal 108 41
run_pmbusmon --page 1 "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
wait_until "the title" bash -c "[[ \"\$(tmux -L '$SOCKET' display -p -t e2e '#{pane_title}')\" == '$TITLE - page 1' ]]"
wait_until "Vout Command of page 1" value_is "Vout Command" 5.000
t send-keys -t e2e Escape
expect_status 0
sim_received | grep -qF "J0ASAA0001PSAA00SAB01PSAA99SAB00P" ||
  fail "no PAGE write and read-back before the first read: $(sim_received | tail -c 200)"

# The screen's record of every device and page: the screen shows AA page 0
# (12 V); the record has rows of AA page 0 and 1 and of B0, each with its own
# output voltage.
run_pmbusmon --log "$WORK/rack.csv" --address AA,B0 --page all "$SIM_PORT"
wait_until "the title of page 0" bash -c "[[ \"\$(tmux -L '$SOCKET' display -p -t e2e '#{pane_title}')\" == '$TITLE - page 0' ]]"
wait_until "Vout Command of AA page 0" value_is "Vout Command" 12.000
records_all() {
  python3 - "$WORK/rack.csv" <<'PY'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1], newline="")) if not r["event"]]
seen = {(r["address"], r["page"], r["Vout Command [V]"]) for r in rows}
sys.exit(0 if seen == {("AA", "0", "12"), ("AA", "1", "5"), ("B0", "0", "12")} else 1)
PY
}
wait_until "a record of each device and page" records_all
value_is "Vout Command" 12.000 || fail "the screen left AA page 0: $(value_of "Vout Command")"
t send-keys -t e2e Escape
expect_status 0
echo "pages e2e: ok"
