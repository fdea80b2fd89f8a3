#!/usr/bin/env bash
# The exporter with `query: true` on a port of its --serve-config: a direct-
# format device no description names is asked QUERY and COEFFICIENTS, its
# values are right, what it lacks is never read (no CML bit), and
# pmbus_device_info says so in model_source. A port without it reads the
# same device as the built-in supply and asks nothing.
source "$(dirname "$0")/lib.bash"
cat > "$WORK/rack.yml" <<'YAML'
ports:
  - port: sim:fast,frozen,supply=C0:qhs24
    devices: [C0]
    query: true
  - port: sim:fast,frozen,supply=C2:qhs24
    devices: [C2]
YAML
PORT=$(free_port)
start_serve "$PORT" --serve-config "$WORK/rack.yml"
URL=http://127.0.0.1:$PORT/metrics
ready() { [ "$(http "$URL" | grep -c '^pmbus_device_info{')" = 2 ]; }
wait_until "both devices described" 20 ready
http "$URL" > "$WORK/metrics.txt"
m() { grep -F "$1" "$WORK/metrics.txt" | grep -F "$2" | awk '{print $NF}'; }
grep '^pmbus_device_info{port="sim:fast,frozen,supply=C0:qhs24"' "$WORK/metrics.txt" |
  grep -qF 'model_source="default: no description matches, QUERY"' || fail "C0's model_source: $(grep device_info "$WORK/metrics.txt")"
grep '^pmbus_device_info{port="sim:fast,frozen,supply=C2:qhs24"' "$WORK/metrics.txt" |
  grep -qF 'model_source="default: no description matches"' || fail "C2's model_source"
vout=$(m 'pmbus_output_voltage_volts{port="sim:fast,frozen,supply=C0:qhs24"' 'address="C0"')
python3 -c "import sys; v = float(sys.argv[1]); sys.exit(0 if abs(v - 24) < 0.05 else 1)" "$vout" ||
  fail "C0's output voltage $vout, not 24"
cml=$(m 'pmbus_status{port="sim:fast,frozen,supply=C0:qhs24"' 'register="STATUS_WORD",bit="CML"}')
[ "$cml" = 0 ] || fail "C0's CML bit: $cml (a register it lacks was read)"
cml=$(m 'pmbus_status{port="sim:fast,frozen,supply=C2:qhs24"' 'register="STATUS_WORD",bit="CML"}')
[ "$cml" = 1 ] || fail "C2, read as the built-in supply without query, has no CML bit: $cml"
printf 'ports:\n  - port: sim\n    query: yes\n' > "$WORK/bad.yml"
status=0
"$PMBUSMON" --serve "127.0.0.1:$(free_port)" --serve-config "$WORK/bad.yml" 2> "$WORK/bad.err" || status=$?
[ "$status" = 2 ] && grep -q "query must be true or false" "$WORK/bad.err" || fail "query: yes accepted ($status)"
echo "ok: a port of queried devices"
