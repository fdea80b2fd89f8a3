#!/usr/bin/env bash
# A golden file against the standalone simulator, which keeps the supply's
# state between runs: --save, --compare (0), a limit changed on the screen,
# --compare (3, that register named), --apply as a dry run (only reads reach
# the adapter), --apply --yes --store (the write, its read-back, Store User
# All last, a --log event), --compare (0). The saved file is checked against
# docs/configuration.schema.json.
# Usage: golden_file.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
SCHEMA=$(realpath "$(dirname "$0")/../../docs/configuration.schema.json")
GOLDEN="$WORK/golden.json"

run() { "$PMBUSMON" "$@" < /dev/null > "$WORK/out" 2> "$WORK/err"; }
expect() {
  local want=$1 status=0
  shift
  run "$@" || status=$?
  [[ $status == "$want" ]] || fail "$*: exit status $status, not $want: $(cat "$WORK/out" "$WORK/err")"
}
# The adapter's traffic since the mark, as transactions S...P.
mark() { MARK=$(stat -c %s "$SIM_LOG"); }
since_mark() { tail -c +$((MARK + 1)) "$SIM_LOG" | tr -d '\n' | grep -oE 'S[0-9A-FS]+P' || true; }

start_sim frozen
expect 0 --save "$GOLDEN" "$SIM_PORT"
python3 - "$SCHEMA" "$GOLDEN" <<'PY' || fail "the saved file does not follow the schema"
import json, sys, jsonschema
schema, document = (json.load(open(path)) for path in sys.argv[1:3])
jsonschema.validate(document, schema)
names = [r["name"] for r in document["devices"][0]["registers"]]
assert "Vout OV Warn Limit" in names and "Read Vout" not in names and "Clear Faults" not in names, names
assert document["devices"][0]["identity"]["MFR Model"] == "QPS600-12 600W"
PY
expect 2 --save "$GOLDEN" "$SIM_PORT"
grep -qF -- "exists (--force replaces it)" "$WORK/err" || fail "an existing file: $(cat "$WORK/err")"
expect 0 --compare "$GOLDEN" "$SIM_PORT"

# A limit changed on the screen, as an operator would.
start_terminal 108 41
run_pmbusmon "$SIM_PORT"
wait_until "the screen" screen_has "Vout OV Warn Limit"
click_register "Vout OV Warn Limit"
wait_until "the selection" edit_name_is "Vout OV Warn Limit"
t send-keys -t e2e -l 13.5
t send-keys -t e2e Enter
wait_until "13.5 read back" value_is "Vout OV Warn Limit" 13.500
t send-keys -t e2e Escape
expect_status 0

expect 3 --compare "$GOLDEN" "$SIM_PORT"
[[ "$(grep -c . "$WORK/out")" == 2 ]] || fail "compare: not a heading and one register: $(cat "$WORK/out")"
grep -qE '^Vout OV Warn Limit +13.2[0-9]* +13.5 +V$' "$WORK/out" || fail "compare: $(cat "$WORK/out")"
expect 3 --compare "$GOLDEN" --format json "$SIM_PORT"
python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
assert d["matches"] is False and [x["name"] for x in d["differences"]] == ["Vout OV Warn Limit"], d
assert d["differences"][0]["device"] == 13.5 and d["differences"][0]["device_raw"] == "3600", d' "$WORK/out" ||
  fail "compare json: $(cat "$WORK/out")"

# The dry run: nothing but reads reach the adapter.
mark
expect 3 --apply "$GOLDEN" "$SIM_PORT"
grep -qE '^Vout OV Warn Limit +13.5 +13.2[0-9]* +V$' "$WORK/out" || fail "dry run: $(cat "$WORK/out")"
transactions=$(since_mark)
[[ -n "$transactions" ]] || fail "the dry run read nothing"
if grep -vxE 'SAA[0-9A-F]{2}SAB[0-9A-F]{2}P|S1901P' <<< "$transactions"; then
  fail "the dry run sent more than reads"
fi

# --yes --store: the write, read back, then Store User All last.
mark
expect 0 --apply "$GOLDEN" --yes --store --log "$WORK/log.csv" "$SIM_PORT"
transactions=$(since_mark)
writes=$(grep -vxE 'SAA[0-9A-F]{2}SAB[0-9A-F]{2}P|S1901P' <<< "$transactions" || true)
[[ "$writes" == $'SAA42CD34P\nSAA15P' ]] || fail "apply sent the writes: $writes"
[[ "$(tail -1 <<< "$transactions")" == SAA15P ]] || fail "Store User All is not last: $(tail -3 <<< "$transactions")"
grep -A1 -xF SAA42CD34P <<< "$transactions" | tail -1 | grep -qxF SAA42SAB02P || fail "no read-back after the write"
grep -qF "Vout OV Warn Limit = 13.2" "$WORK/log.csv" || fail "no write event in the log: $(cat "$WORK/log.csv")"
grep -qF "Store User All" "$WORK/log.csv" || fail "no store event in the log"

expect 0 --compare "$GOLDEN" "$SIM_PORT"
echo "golden_file e2e: ok"
