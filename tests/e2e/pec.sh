#!/usr/bin/env bash
# --pec end to end: --dump of a supply that requires PEC through
# pmbus-adapter-sim on a pseudo-terminal (every transaction with its PEC, as
# the adapter received it, and the same values as without PEC); corrupted
# PECs failing their readings with reason "pec" and never a value (the JSON
# checked against docs/reading.schema.json); and a write without PEC that
# the supply drops, with STATUS_CML's PEC bit.
# Usage: pec.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
SCHEMA=$(realpath "$(dirname "$0")/../../docs/reading.schema.json")

need_jsonschema

dump() { "$PMBUSMON" --dump "$@" < /dev/null 2> "$WORK/err"; }

# A supply that requires PEC, read with it: every register, as without PEC.
start_sim frozen supply=AA pec=AA
status=0
dump --pec --format json "$SIM_PORT" > "$WORK/pec.json" || status=$?
[[ $status == 0 ]] || fail "--dump --pec: exit status $status: $(cat "$WORK/err")"
for transaction in SAA8BSAB03P SAA20SAB02P SAA99SAB0001P SAA7ESAB02P; do
  sim_has_received "$transaction" || fail "the adapter never received $transaction"
done
sim_has_received SAA8BSAB02P && fail "a word read without its PEC"
dump --format json "$SIM_PORT" > "$WORK/plain.json" || fail "--dump without --pec: exit status $?"
"$PYTHON" - "$WORK/pec.json" "$WORK/plain.json" "$SCHEMA" <<'PY' || fail "--dump --pec json"
import json, sys
import jsonschema

schema = json.load(open(sys.argv[3]))
checked, plain = (json.loads(open(path).read()) for path in sys.argv[1:3])
jsonschema.validate(checked, schema)
registers = {r["name"]: r for r in checked["registers"]}
assert len(registers) == 58
assert not [r for r in checked["registers"] if "error" in r], checked
assert registers["Read Vout"]["value"] == 12 and registers["Read Vout"]["raw"] == "3000"
assert registers["MFR ID"]["value"] == "Quorvane"
for mine, theirs in zip(checked["registers"], plain["registers"]):
    if mine["name"] != "SMBALERT signal":
        assert mine == theirs, (mine, theirs)
PY
stop_sim
rm -f "$SIM_LOG"

# Every third PEC the supply sends is wrong: those readings fail, with their
# own reason and label, and show no value; the exit status says a read failed.
start_sim frozen supply=AA pec=AA pec-corrupt=AA:3
status=0
dump --pec --format json "$SIM_PORT" > "$WORK/corrupt.json" || status=$?
[[ $status == 3 ]] || fail "corrupted PECs: exit status $status, not 3: $(cat "$WORK/err")"
"$PYTHON" - "$WORK/corrupt.json" "$SCHEMA" <<'PY' || fail "corrupted PECs json"
import json, sys
import jsonschema

reading = json.loads(open(sys.argv[1]).read())
jsonschema.validate(reading, json.load(open(sys.argv[2])))
failed = [r for r in reading["registers"] if "error" in r]
assert len(failed) >= 10, failed
for r in failed:
    assert r["reason"] == "pec" and r["error"] == " PEC ERR", r
    assert r["value"] is None and r["raw"] is None, r
PY
dump --pec "$SIM_PORT" > "$WORK/corrupt.txt" || true
grep -qE '^[A-Za-z].* PEC ERR .*pec$' "$WORK/corrupt.txt" || fail "table: no PEC ERR line in
$(cat "$WORK/corrupt.txt")"
stop_sim
rm -f "$SIM_LOG"

# A write without PEC: acknowledged, then dropped by the supply, which says so
# in STATUS_CML (read back with PEC).
start_sim frozen supply=AA pec=AA
status=0
"$PMBUSMON" --set "Vout Command=11.5" --yes "$SIM_PORT" < /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
[[ $status == 3 ]] || fail "--set without --pec: exit status $status, not 3 (the read-back differs): $(cat "$WORK/err")"
grep -q 'reads back 12, not 11.5' "$WORK/err" || fail "--set without --pec: $(cat "$WORK/err")"
dump --pec "$SIM_PORT" > "$WORK/out" || fail "--dump --pec after the write: exit status $?"
grep -qE '^Status CML +20  Hex   20 ' "$WORK/out" || fail "no PEC bit: $(grep 'Status CML' "$WORK/out")"
grep -qE '^Vout Command +12.000 ' "$WORK/out" || fail "the write was taken: $(grep 'Vout Command' "$WORK/out")"
status=0
"$PMBUSMON" --pec --set "Vout Command=11.5" --yes "$SIM_PORT" < /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
[[ $status == 0 ]] || fail "--set --pec: exit status $status: $(cat "$WORK/err")"
sim_has_received SAA21002E81P || fail "--set --pec: the word write with its PEC never came"
stop_sim
rm -f "$SIM_LOG"
