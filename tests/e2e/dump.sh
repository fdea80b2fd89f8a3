#!/usr/bin/env bash
# --dump without a terminal, against the simulator on a pseudo-terminal: each
# format with exact values of a frozen supply (CSV read back with Python's csv
# module, JSON checked against docs/reading.schema.json), periodic readings,
# and the exit status of every kind of trouble.
# Usage: dump.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
SCHEMA=$(realpath "$(dirname "$0")/../../docs/reading.schema.json")

need_jsonschema

dump() { "$PMBUSMON" --dump "$@" < /dev/null 2> "$WORK/err"; }
line_of() { grep -E "^$1 " "$WORK/out"; }

# The table: one register a line, the screen's value text, units, raw hex.
start_sim frozen
status=0
dump "$SIM_PORT" > "$WORK/out" || status=$?
[[ $status == 0 ]] || fail "table: exit status $status: $(cat "$WORK/err")"
[[ "$(grep -c . "$WORK/out")" == 60 ]] ||
  fail "table: $(grep -c . "$WORK/out") lines, not a time, the description and 58 registers"
grep -qx "Description            qps600 (MFR_ID and MFR_MODEL)" "$WORK/out" ||
  fail "table: no description line: $(sed -n 2p "$WORK/out")"
for expected in \
  "Software Version +1.07  Txt   312E3037" \
  "MFR ID +Quorvane  Txt   51756F7276616E65" \
  "Vout Command +12.000  V     3000" \
  "Read Vout +12.000  V     3000" \
  "Ton Delay +10.000  ms    D280" \
  "Status Word +0000  Hex   0000  -" \
  "SMBALERT signal +released        FF"; do
  grep -qE "^$expected\$" "$WORK/out" || fail "table: no line '$expected' in:
$(cat "$WORK/out")"
done
stop_sim

# CSV and JSON of the same frozen supply.
start_sim frozen
dump --format csv "$SIM_PORT" > "$WORK/out.csv" || fail "csv: exit status $?"
dump --format json "$SIM_PORT" > "$WORK/out.json" || fail "json: exit status $?"
"$PYTHON" - "$WORK/out.csv" "$WORK/out.json" "$SCHEMA" <<'PY' || fail "csv or json"
import csv, json, sys
import jsonschema

rows = list(csv.reader(open(sys.argv[1], newline="")))
assert len(rows) == 2, rows
header, row = rows
assert header[0:2] == ["time", "model"] and len(header) == 60, header
values = dict(zip(header, row))
expected = {"model": "qps600", "Software Version [Txt]": "1.07", "Read Vout [V]": "12", "Vout Command [V]": "12",
            "Ton Delay [ms]": "10", "Vout Mode [Hex]": "16", "Status Word [Hex]": "0000",
            "Model [V]": "12", "SMBALERT signal": "RELEASED", "Vout Trim [V]": "0"}
for name, value in expected.items():
    assert values[name] == value, (name, values[name], value)

schema = json.load(open(sys.argv[3]))
lines = open(sys.argv[2]).read().splitlines()
assert len(lines) == 1, lines
reading = json.loads(lines[0])
jsonschema.validate(reading, schema)
registers = {r["name"]: r for r in reading["registers"]}
assert len(registers) == 58
assert reading["address"] == "AA"
assert registers["Read Vout"] == {"name": "Read Vout", "command": 0x8B, "units": "V", "value": 12, "raw": "3000"}
assert registers["Status Word"]["bits"] == [] and registers["Status Word"]["value"] == "0000"
assert registers["MFR ID"]["value"] == "Quorvane"
assert registers["SMBALERT signal"]["command"] is None
PY
stop_sim

# Hostile identification texts: CSV keeps commas, quotes and line ends inside
# its quoted fields, and nothing reaches standard output as an escape sequence.
dump --format csv sim:hostile-texts,frozen > "$WORK/hostile.csv" || fail "hostile csv: exit status $?"
"$PYTHON" - "$WORK/hostile.csv" <<'PY' || fail "hostile csv"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
assert len(rows) == 2 and len(rows[0]) == len(rows[1]) == 60, [len(r) for r in rows]
revision = dict(zip(*rows))["MFR Revision [Txt]"]
assert ',"A"\r\n03' in revision, repr(revision)
assert "\x1b" not in open(sys.argv[1], encoding="utf-8").read()
PY
dump --format json sim:hostile-texts,frozen | "$PYTHON" -c '
import json, sys
reading = json.loads(sys.stdin.read())
assert all("\x1b" not in r["value"] for r in reading["registers"] if isinstance(r["value"], str))
' || fail "hostile json"

# Periodic readings: three, about half a second apart.
dump --format json --every 0.5 --count 3 sim:frozen > "$WORK/every.json" || fail "every: exit status $?"
"$PYTHON" - "$WORK/every.json" <<'PY' || fail "every"
import datetime, json, sys
times = [json.loads(line)["time"] for line in open(sys.argv[1])]
assert len(times) == 3, times
stamps = [datetime.datetime.strptime(t, "%Y-%m-%dT%H:%M:%S.%fZ") for t in times]
gaps = [(b - a).total_seconds() for a, b in zip(stamps, stamps[1:])]
assert all(0.45 <= gap <= 0.8 for gap in gaps), gaps
PY

# Trouble, and the exit status that tells it.
expect_dump() {
  local want=$1 options=$2 started status=0
  started=$(date +%s%N)
  dump "sim:$options" > "$WORK/out" || status=$?
  ELAPSED_MS=$((($(date +%s%N) - started) / 1000000))
  [[ $status == "$want" ]] || fail "sim:$options: exit status $status, not $want: $(cat "$WORK/err")"
}
expect_dump 4 nodevice
line_of "Read Vout" | grep -qE 'ADDR ERR +V +nack$' || fail "nodevice: $(line_of "Read Vout")"
# A status register that could not be read says nothing of its bits: null,
# never the empty list of a clean read.
dump --format json sim:nodevice > "$WORK/nodevice.json" || true
"$PYTHON" - "$WORK/nodevice.json" "$SCHEMA" <<'PY' || fail "nodevice json"
import json, sys
import jsonschema
reading = json.loads(open(sys.argv[1]).read())
jsonschema.validate(reading, json.load(open(sys.argv[2])))
status = [r for r in reading["registers"] if r["name"].startswith("Status")]
assert status and all(r["bits"] is None and r["error"] == "ADDR ERR" for r in status), status
PY
expect_dump 3 nack-cmd=8B
line_of "Read Vout" | grep -qE 'CMND ERR +V +nack$' || fail "nack-cmd: $(line_of "Read Vout")"
line_of "Read Iout" | grep -q ' A ' || fail "nack-cmd: Read Iout $(line_of "Read Iout")"
expect_dump 5 silent
((ELAPSED_MS < 3000)) || fail "silent: took $ELAPSED_MS ms"
grep -q 'does not answer' "$WORK/err" || fail "silent: $(cat "$WORK/err")"
[[ ! -s "$WORK/out" ]] || fail "silent: printed a reading"
expect_dump 3 hang-cmd=8B
((ELAPSED_MS < 6000)) || fail "hang-cmd: took $ELAPSED_MS ms"
line_of "Read Vout" | grep -qE 'ERR +V +timeout$' || fail "hang-cmd: $(line_of "Read Vout")"
line_of "Read Iout" | grep -qE '[0-9] +A ' || fail "hang-cmd: the next register $(line_of "Read Iout")"

# A port that cannot be opened: one line on standard error, status 1.
status=0
dump /dev/pmbusmon-no-such-port > "$WORK/out" || status=$?
[[ $status == 1 ]] || fail "missing port: exit status $status"
grep -qx 'pmbusmon: Unable to open the COM-port: /dev/pmbusmon-no-such-port: No such file or directory (error code 2)' \
  "$WORK/err" || fail "missing port: $(cat "$WORK/err")"

# Usage errors: status 2, nothing started.
for arguments in "--format xml" "--every" "--count 3" "--bogus" "--address AB"; do
  status=0
  # shellcheck disable=SC2086
  "$PMBUSMON" --dump $arguments "sim:log=$WORK/usage.log" < /dev/null > /dev/null 2> "$WORK/err" || status=$?
  [[ $status == 2 ]] || fail "'$arguments': exit status $status"
  [[ $(wc -l < "$WORK/err") == 1 ]] && grep -q "Try 'pmbusmon --help'.$" "$WORK/err" ||
    fail "'$arguments': '$(cat "$WORK/err")', not one line and the help"
  [[ ! -e "$WORK/usage.log" ]] || fail "'$arguments': the port was opened"
done
echo "dump e2e: ok"
