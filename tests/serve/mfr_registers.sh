#!/usr/bin/env bash
# The exporter serves a model's own registers (the hot-swap controller's
# description defines them): one family a unit, a register label each, the
# raw word and the firmware text as their own families; promtool passes the
# exposition; the built-in supply on the same port gets none of them.
source "$(dirname "$0")/lib.bash"
command -v promtool >/dev/null || fail "promtool is not installed (Debian package prometheus)"
PORT=$(free_port)
start_serve "$PORT" --address AA,C0 "sim:fast,frozen,supply=AA,supply=C0:qhs48"
URL=http://127.0.0.1:$PORT
has_own() { http "$URL/metrics" | grep -q '^pmbus_mfr_register_info{'; }
wait_until "the model's own registers" 20 has_own
http "$URL/metrics" > "$WORK/metrics.txt"
promtool check metrics < "$WORK/metrics.txt" > "$WORK/promtool.out" 2>&1 || {
  cat "$WORK/promtool.out" >&2
  fail "promtool check metrics"
}
[ ! -s "$WORK/promtool.out" ] || { cat "$WORK/promtool.out" >&2; fail "promtool's lint has warnings"; }

C0='port="sim:fast,frozen,supply=AA,supply=C0:qhs48",address="C0",page="0"'
value() { grep -F "$1 " "$WORK/metrics.txt" | awk '{print $NF}'; }
near() { awk -v v="$1" -v want="$2" -v by="$3" 'BEGIN { exit !(v != "" && v - want < by && want - v < by) }'; }
near "$(value "pmbus_mfr_register_volts{$C0,register=\"MFR_PEAK_VOUT\"}")" 48 1 || fail "no peak output voltage in volts"
near "$(value "pmbus_mfr_register_volts{$C0,register=\"MFR_PEAK_VIN\"}")" 48 3 || fail "no peak input voltage in volts"
near "$(value "pmbus_mfr_register_amperes{$C0,register=\"MFR_PEAK_IOUT\"}")" 10 2 || fail "no peak current in amperes"
near "$(value "pmbus_mfr_register_celsius{$C0,register=\"MFR_PEAK_TEMPERATURE\"}")" 45 25 ||
  fail "no peak temperature in celsius"
[ "$(value "pmbus_mfr_register_raw{$C0,register=\"MFR_PMON_CONFIG\"}")" = 16181 ] || fail "no raw word (0x3F35)"
[ "$(value "pmbus_mfr_register_info{$C0,register=\"MFR_FIRMWARE\",value=\"QHS-FW 2.4.1\"}")" = 1 ] ||
  fail "no firmware text"
! grep -q '^pmbus_mfr_register_[a-z]*{[^}]*address="AA"' "$WORK/metrics.txt" || fail "the built-in supply has own registers"
# Each family once, with its help: the exporter's page lists them.
README=$(dirname "$0")/../../docs/exporter.md
while read -r _ _ name help; do
  grep -qF -- "| \`$name\` | $help |" "$README" || fail "the metric list of docs/exporter.md lacks $name: $help"
done < <(grep '^# HELP pmbus_mfr_register' "$WORK/metrics.txt")
[ "$(grep -c '^# HELP pmbus_mfr_register' "$WORK/metrics.txt")" = 5 ] || fail "not the five families of its own registers (volts, amperes, celsius, raw, info)"
echo "serve mfr_registers: ok"
