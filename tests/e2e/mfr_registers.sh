#!/usr/bin/env bash
# A model's own registers (its description's mfr_registers objects) against
# the standalone simulator: the hot-swap controller at C0 (a DC input, its
# peak, configuration and firmware registers) beside the built-in supply at
# AA. --dump shows them after the screen's registers with their units in
# the table, in JSON (which follows docs/reading.schema.json) and in one CSV
# header whatever the devices' order; the built-in supply's dump has nothing
# more and its input stays in Vac. --save keeps them in a read-only list,
# --compare reports one that differs, --apply never writes them.
# Usage: mfr_registers.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
need_jsonschema
DOCS=$(realpath "$(dirname "$0")/../../docs")
GOLDEN="$WORK/golden.json"

run() { "$PMBUSMON" "$@" < /dev/null > "$WORK/out" 2> "$WORK/err"; }
expect() {
  local want=$1 status=0
  shift
  run "$@" || status=$?
  [[ $status == "$want" ]] || fail "$*: exit status $status, not $want: $(cat "$WORK/out" "$WORK/err")"
}
out_has() { grep -qE -- "$1" "$WORK/out" || fail "${2:-the output lacks $1}: $(cat "$WORK/out")"; }
out_lacks() { ! grep -qE -- "$1" "$WORK/out" || fail "${2:-the output has $1}: $(cat "$WORK/out")"; }
mark() { MARK=$(stat -c %s "$SIM_LOG"); }
since_mark() { tail -c +$((MARK + 1)) "$SIM_LOG" | tr -d '\n' | grep -oE 'S[0-9A-FS]+P' || true; }

start_sim frozen supply=AA supply=C0:qhs48

# The table: the model's registers after the screen's, each with its unit.
expect 0 --dump --address C0 "$SIM_PORT"
out_has '^Read Vin +4[0-9.]+  V +[0-9A-F]{4}$' "a DC input's voltage is not in V"
out_has '^Read Pin +[0-9.]+  W +[0-9A-F]{4}$' "no input power (the model has it, the screen has no cell)"
out_lacks '^Read Iin' "the model lacks READ_IIN, yet it was shown"
out_has '^MFR_PEAK_IOUT +[0-9.]+  A +[0-9A-F]{4}$'
out_has '^MFR_PEAK_VIN +4[0-9.]+  V +[0-9A-F]{4}$'
out_has '^MFR_PEAK_VOUT +4[78]\.[0-9]+  V +[0-9A-F]{4}$'
out_has '^MFR_PEAK_TEMPERATURE +[0-9.]+  C +[0-9A-F]{4}$'
out_has '^MFR_PMON_CONFIG +3F35  Hex +3F35$'
out_has '^MFR_FIRMWARE +QHS-FW 2\.4\.1  Txt +[0-9A-F]+$'
[[ $(grep -n '^Status CML' "$WORK/out" | cut -d: -f1) -lt $(grep -n '^MFR_PEAK_IOUT' "$WORK/out" | cut -d: -f1) ]] ||
  fail "the model's registers are not after the table's: $(cat "$WORK/out")"
# The built-in supply: the screen's registers alone, its AC input in Vac.
expect 0 --dump --address AA "$SIM_PORT"
out_has '^Read Vin +2[0-9.]+  Vac +[0-9A-F]{4}$'
out_lacks '^(MFR_|Read Pin|Read Iin|Read Pout|Capability|Vin UV)' "the built-in supply's dump shows more than the screen"

# The screen keeps its layout; the input voltage's unit cell says the device's.
start_terminal 108 41
run_pmbusmon --address C0 "$SIM_PORT"
wait_until "the DC input's unit" cells_match 14 "105-108" '^V *$'
click_register "Read Vin"
wait_until "the selection" edit_name_is "Read Vin"
cells_match 39 "62-65" '^V *$' || fail "the edit line's unit of a DC input: $(row 39)"
t send-keys -t e2e Escape
expect_status 0
run_pmbusmon --address AA "$SIM_PORT"
wait_until "the screen" screen_has "Read Vin"
wait_until "a reading of Read Vin" cells_match 14 "74-103" '[0-9]'
cells_match 14 "105-108" '^Vac *$' || fail "the built-in supply's input is not in Vac"
t send-keys -t e2e Escape
expect_status 0

# JSON: the schema, the units of each device.
expect 0 --dump --format json --address AA,C0 "$SIM_PORT"
"$PYTHON" - "$DOCS/reading.schema.json" "$WORK/out" <<'PY' || fail "json: $(cat "$WORK/out")"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
readings = [json.loads(line) for line in open(sys.argv[2])]
for reading in readings:
    jsonschema.validate(reading, schema)
aa, c0 = ({r["name"]: r for r in reading["registers"]} for reading in readings)
assert aa["Read Vin"]["units"] == "Vac" and c0["Read Vin"]["units"] == "V", (aa["Read Vin"], c0["Read Vin"])
assert not [n for n in aa if n.startswith("MFR_") or n == "Read Pin"], list(aa)
assert c0["MFR_PEAK_VOUT"]["units"] == "V" and abs(c0["MFR_PEAK_VOUT"]["value"] - 48) < 1, c0["MFR_PEAK_VOUT"]
assert c0["MFR_PEAK_VOUT"]["command"] == 0xDC, c0["MFR_PEAK_VOUT"]
assert c0["MFR_PEAK_TEMPERATURE"]["units"] == "C", c0["MFR_PEAK_TEMPERATURE"]
assert c0["MFR_PMON_CONFIG"]["value"] == "3F35" and c0["MFR_PMON_CONFIG"]["units"] == "Hex"
assert c0["MFR_FIRMWARE"]["value"] == "QHS-FW 2.4.1" and c0["MFR_FIRMWARE"]["units"] == "Txt"
assert c0["Read Pin"]["units"] == "W" and "Read Iin" not in c0
PY

# CSV: the same header whichever device comes first; every row as long as it.
expect 0 --dump --format csv --address AA,C0 "$SIM_PORT"
cp "$WORK/out" "$WORK/aa-c0.csv"
expect 0 --dump --format csv --address C0,AA "$SIM_PORT"
"$PYTHON" - "$WORK/aa-c0.csv" "$WORK/out" <<'PY' || fail "csv: $(cat "$WORK/aa-c0.csv" "$WORK/out")"
import csv, sys
first, second = (list(csv.reader(open(path, newline=""))) for path in sys.argv[1:3])
assert first[0] == second[0], "the header depends on the devices' order"
header = first[0]
assert header[-7:] == ["input", "Read Iin [A]", "Read Pin [W]", "Read Pout [W]", "Capability [Hex]",
                       "Vin UV Fault Limit [V]", "mfr_registers"], header[-7:]
assert "Read Vin [V]" in header, "the input column says AC or DC: the voltages are in V"
for row in first[1:] + second[1:]:
    assert len(row) == len(header), row
rows = {row[1]: dict(zip(header, row)) for row in first[1:]}
assert rows["AA"]["input"] == "ac" and rows["AA"]["mfr_registers"] == "", rows["AA"]
assert rows["C0"]["input"] == "dc" and rows["C0"]["Read Iin [A]"] == "" and float(rows["C0"]["Read Pin [W]"]) > 0
pairs = dict(pair.split("=", 1) for pair in rows["C0"]["mfr_registers"].split("; "))
assert list(pairs) == ["MFR_PEAK_IOUT", "MFR_PEAK_VIN", "MFR_PEAK_VOUT", "MFR_PEAK_TEMPERATURE", "MFR_PMON_CONFIG",
                       "MFR_FIRMWARE"], pairs
assert pairs["MFR_PEAK_VOUT"].endswith(" V") and abs(float(pairs["MFR_PEAK_VOUT"][:-2]) - 48) < 1, pairs
assert pairs["MFR_PEAK_TEMPERATURE"].endswith(" C") and pairs["MFR_PMON_CONFIG"] == "3F35", pairs
assert pairs["MFR_FIRMWARE"] == "QHS-FW 2.4.1", pairs
PY
# The built-in supply alone keeps its own header.
expect 0 --dump --format csv --address AA "$SIM_PORT"
head -1 "$WORK/out" | grep -qF ',Read Vin [Vac],' || fail "the built-in supply's header changed: $(head -1 "$WORK/out")"
head -1 "$WORK/out" | grep -qF 'mfr_registers' && fail "the built-in supply's header has more columns"

# --save keeps them apart, read-only; --compare of the same device matches.
expect 0 --save "$GOLDEN" --address C0 "$SIM_PORT"
grep -qF "and 6 read-only ones" "$WORK/out" || fail "save: $(cat "$WORK/out")"
"$PYTHON" - "$DOCS/configuration.schema.json" "$GOLDEN" <<'PY' || fail "the saved file: $(cat "$GOLDEN")"
import json, sys, jsonschema
schema, document = (json.load(open(path)) for path in sys.argv[1:3])
jsonschema.validate(document, schema)
device = document["devices"][0]
names = [r["name"] for r in device["read_only"]]
assert names == ["MFR_PEAK_IOUT", "MFR_PEAK_VIN", "MFR_PEAK_VOUT", "MFR_PEAK_TEMPERATURE", "MFR_PMON_CONFIG",
                 "MFR_FIRMWARE"], names
assert not [r for r in device["registers"] if r["name"].startswith("MFR_")], device["registers"]
read_only = {r["name"]: r for r in device["read_only"]}
assert read_only["MFR_PEAK_VOUT"]["units"] == "V" and read_only["MFR_PEAK_VOUT"]["command"] == 0xDC
assert read_only["MFR_FIRMWARE"]["value"] == "QHS-FW 2.4.1"
PY
expect 0 --compare "$GOLDEN" --address C0 "$SIM_PORT"

# A file whose firmware text and peak input differ: both reported, read-only.
"$PYTHON" - "$GOLDEN" "$WORK/other.json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
for reg in document["devices"][0]["read_only"]:
    if reg["name"] == "MFR_FIRMWARE":
        reg["value"] = "QHS-FW 3.0.0"
    if reg["name"] == "MFR_PEAK_VIN":
        reg["value"] = 60.0
        del reg["raw"]
json.dump(document, open(sys.argv[2], "w"))
PY
expect 3 --compare "$WORK/other.json" --address C0 "$SIM_PORT"
out_has '^MFR_PEAK_VIN +60 +4[0-9.]+ +V \(read-only\)$'
out_has '^MFR_FIRMWARE +QHS-FW 3\.0\.0 +QHS-FW 2\.4\.1 +Txt \(read-only\)$'
[[ "$(grep -c . "$WORK/out")" == 3 ]] || fail "compare: not a heading and two registers: $(cat "$WORK/out")"

# --apply --yes: nothing of the model's own is written, whatever the file says.
mark
expect 0 --apply "$WORK/other.json" --yes --address C0 "$SIM_PORT"
grep -qF "nothing to write" "$WORK/out" || fail "apply: $(cat "$WORK/out")"
transactions=$(since_mark)
[[ -n "$transactions" ]] || fail "apply read nothing"
if grep -E '^SC0D[A-F]' <<< "$transactions" | grep -vxE 'SC0D[A-F]SC1[0-9A-F]{2}P'; then
  fail "apply sent something to a register of the model's own other than a read"
fi
echo "mfr_registers e2e: ok"
