#!/usr/bin/env bash
# --query end to end: pmbus-adapter-sim on a pseudo-terminal with a direct-
# format hot-swap controller no description names (qhs24). --dump --query
# asks it QUERY and COEFFICIENTS (as the adapter received them), reads the
# plant's values and never the registers it lacks, and says so in the
# Description line and model_source (the JSON checked against
# docs/reading.schema.json); without --query the same device is read as the
# built-in supply. --set --yes --query writes a limit in the coefficients the
# device gave, and it reads back. A device that refuses QUERY is asked once
# a run; the built-in supply, which its description names, is asked nothing
# and reads byte for byte as without --query.
# Usage: query.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
SCHEMA=$(realpath "$(dirname "$0")/../../docs/reading.schema.json")

need_jsonschema

dump() { "$PMBUSMON" --dump "$@" < /dev/null 2> "$WORK/err"; }

start_sim frozen supply=AA supply=C0:qhs24 supply=C2:qhs24 no-query=C2

# The unknown direct device, asked.
dump --query --address C0 "$SIM_PORT" > "$WORK/table.txt" || fail "--dump --query: exit status $?: $(cat "$WORK/err")"
grep -qx "Description            qps600 (default: no description matches, QUERY)" "$WORK/table.txt" ||
  fail "no Description line of a queried device: $(head -3 "$WORK/table.txt")"
grep -q "ERR" "$WORK/table.txt" && fail "a register read that failed: $(grep ERR "$WORK/table.txt")"
sim_has_received SC01A018BSC100P || fail "the adapter never received QUERY of READ_VOUT"
sim_has_received SC030028B01SC100P || fail "the adapter never received COEFFICIENTS of READ_VOUT"
sim_has_received SC090SC1 && fail "READ_FAN_SPEED_1, which QUERY says the device lacks, was read"
queries=$(sim_count SC01A)
dump --query --format json --address C0 "$SIM_PORT" > "$WORK/query.json" || fail "--dump --query json: exit status $?"
"$PYTHON" - "$WORK/query.json" "$SCHEMA" <<'PY' || fail "--dump --query json"
import json, sys
import jsonschema

reading = json.loads(open(sys.argv[1]).read())
jsonschema.validate(reading, json.load(open(sys.argv[2])))
assert reading["model"] == "qps600" and reading["model_source"] == "default: no description matches, QUERY", reading
registers = {r["name"]: r for r in reading["registers"]}
assert not [r for r in reading["registers"] if "error" in r], reading
assert abs(registers["Read Vout"]["value"] - 24) < 0.05, registers["Read Vout"]
assert abs(registers["Vout OV Warn Limit"]["value"] - 26.4) < 0.02, registers["Vout OV Warn Limit"]
assert abs(registers["Read Iout"]["value"] - 20) < 1, registers["Read Iout"]
assert abs(registers["OT Fault Limit"]["value"] - 100) < 0.2, registers["OT Fault Limit"]
assert "Read Fan Speed 1" not in registers and "Vout Command" not in registers
assert registers["Status CML"]["raw"] == "00", registers["Status CML"]
PY
(($(sim_count SC01A) > queries)) || fail "asked nothing at the second run's start-up"
dump --query --format csv --address C0 "$SIM_PORT" > "$WORK/query.csv" || fail "--dump --query csv: exit status $?"
sed -n 2p "$WORK/query.csv" | grep -q '^[^,]*,qps600 (QUERY),' || fail "the CSV's model does not say QUERY"

# The same device without --query: the built-in supply's reading, nothing asked.
queries=$(sim_count SC01A)
status=0
dump --format json --address C0 "$SIM_PORT" > "$WORK/plain.json" || status=$?
[[ $status == 3 ]] || fail "--dump without --query: exit status $status, not 3 (its lacks refused)"
(($(sim_count SC01A) == queries)) || fail "QUERY sent without --query"
"$PYTHON" - "$WORK/plain.json" <<'PY' || fail "--dump without --query json"
import json, sys

reading = json.loads(open(sys.argv[1]).read())
assert reading["model_source"] == "default: no description matches", reading
registers = {r["name"]: r for r in reading["registers"]}
assert abs(registers["Read Vout"]["value"] - 24) > 1, registers["Read Vout"]
assert registers["Read Fan Speed 1"]["error"] == "CMND ERR", registers["Read Fan Speed 1"]
PY
"$PMBUSMON" --set CLEAR_FAULTS --yes --address C0 "$SIM_PORT" < /dev/null > /dev/null 2>&1 || fail "CLEAR_FAULTS"

# A limit written in the device's coefficients: 30 A at m = 1600, b = 10000,
# R = -1 is the word 5800 (16A8), and it reads back.
"$PMBUSMON" --set "IOUT_OC_WARN_LIMIT=30" --yes --query --address C0 "$SIM_PORT" < /dev/null > "$WORK/set.txt" 2>&1 ||
  fail "--set --yes --query: exit status $?: $(cat "$WORK/set.txt")"
grep -qx "wrote Iout OC Warn Limit = 30 A" "$WORK/set.txt" || fail "--set said: $(cat "$WORK/set.txt")"
sim_has_received SC04AA816P || fail "the adapter never received the limit's word 16A8"
dump --query --format json --address C0 "$SIM_PORT" > "$WORK/after.json" || fail "--dump after --set: exit status $?"
"$PYTHON" - "$WORK/after.json" <<'PY' || fail "the limit read back"
import json, sys

registers = {r["name"]: r for r in json.loads(open(sys.argv[1]).read())["registers"]}
assert registers["Iout OC Warn Limit"]["raw"] == "16A8", registers["Iout OC Warn Limit"]
assert abs(registers["Iout OC Warn Limit"]["value"] - 30) < 0.07, registers["Iout OC Warn Limit"]
PY

# A device that lacks QUERY: refused once, then read as the built-in supply.
status=0
dump --query --address C2 "$SIM_PORT" > "$WORK/refused.txt" || status=$?
[[ $status == 3 ]] || fail "--dump --query of a device that refuses QUERY: exit status $status, not 3"
grep -qx "Description            qps600 (default: no description matches, QUERY refused)" "$WORK/refused.txt" ||
  fail "no Description line of a refused QUERY: $(head -3 "$WORK/refused.txt")"
(($(sim_count SC21A) == 1)) || fail "QUERY sent $(sim_count SC21A) times to the device that refuses it"
sim_has_received SC230 && fail "COEFFICIENTS sent to the device that refuses QUERY"
grep -q "^Status CML .* INVALID_COMMAND" "$WORK/refused.txt" || fail "the refused QUERY latched no CML bit"

# The built-in supply has its description: asked nothing, read as ever.
dump --query --address AA "$SIM_PORT" | grep -v '^Time' > "$WORK/builtin-query.txt" || fail "--dump --query of AA"
dump --address AA "$SIM_PORT" | grep -v '^Time' > "$WORK/builtin.txt" || fail "--dump of AA"
sim_has_received SAA1A && fail "QUERY sent to the built-in supply"
cmp -s "$WORK/builtin-query.txt" "$WORK/builtin.txt" ||
  fail "the built-in supply reads otherwise with --query: $(diff "$WORK/builtin.txt" "$WORK/builtin-query.txt")"
stop_sim
echo "ok: --query"
