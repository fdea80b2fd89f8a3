#!/usr/bin/env bash
# pmbusmon --serve over HTTP: /metrics in both formats passes promtool's
# check with no lint warnings (hostile device texts included), other paths
# and methods are refused, a client sending its request slowly is cut off,
# and SIGTERM ends it within a second, also while a poller waits for an
# adapter that does not answer.
source "$(dirname "$0")/lib.bash"
command -v promtool >/dev/null || fail "promtool is not installed (Debian package prometheus)"
PORT=$(free_port)
start_serve "$PORT" --address B0,B2,C0 "sim:fast,frozen,hostile-texts,supply=B0,supply=B2:2" "sim:fast,nodevice"
URL=http://127.0.0.1:$PORT
# Every device has had a complete reading.
has_readings() { [ "$(http "$URL/metrics" | grep -c '^pmbus_reading_age_seconds{')" = 6 ]; }
wait_until "a reading of every device" 20 has_readings

http "$URL/metrics" > "$WORK/metrics.txt"
promtool check metrics < "$WORK/metrics.txt" > "$WORK/promtool.out" 2>&1 || {
  cat "$WORK/promtool.out" >&2
  fail "promtool check metrics"
}
[ ! -s "$WORK/promtool.out" ] || { cat "$WORK/promtool.out" >&2; fail "promtool's lint has warnings"; }

# The exporter's page lists every family with its help text.
README=$(dirname "$0")/../../docs/exporter.md
while read -r _ _ name help; do
  grep -qF -- "| \`$name\` | $help |" "$README" || fail "the metric list of docs/exporter.md lacks $name: $help"
done < <(grep '^# HELP ' "$WORK/metrics.txt")

m() { grep -F "$1" "$WORK/metrics.txt" || true; }
[ "$(m 'pmbus_up{port="sim:fast,frozen,hostile-texts,supply=B0,supply=B2:2",address="B0",page="0"} 1')" ] ||
  fail "B0 is not up"
[ "$(m 'pmbus_up{port="sim:fast,frozen,hostile-texts,supply=B0,supply=B2:2",address="C0",page="0"} 0')" ] ||
  fail "C0 (no supply there) is not down"
[ "$(m 'pmbus_up{port="sim:fast,nodevice",address="B0",page="0"} 0')" ] || fail "the empty bus is not down"
[ -z "$(m 'pmbus_output_voltage_volts{port="sim:fast,nodevice"')" ] || fail "a failed register was served"
[ "$(m 'pmbus_device_info{port="sim:fast,frozen,hostile-texts,supply=B0,supply=B2:2",address="B2"')" ] ||
  fail "no device info"
LC_ALL=C grep -q '[^[:print:]]' "$WORK/metrics.txt" && fail "a byte outside printable ASCII was served"
# The exporter's own figures, as every exporter has them.
for name in process_cpu_seconds_total process_resident_memory_bytes process_open_fds process_max_fds \
  process_start_time_seconds; do
  grep -q "^$name [0-9]" "$WORK/metrics.txt" || fail "no $name"
done
grep -q '^pmbusmon_build_info{version="[0-9.]*"} 1$' "$WORK/metrics.txt" || fail "no pmbusmon_build_info"
# The text format: a sample per line, no more.
[ "$(grep -vc '^\(# \(HELP\|TYPE\) \|pmbus_[a-z_]*{.*} [-0-9.e+]*$\|\(process\|pmbusmon\)_[a-z_]*\({.*}\)\? [-0-9.e+]*$\)' "$WORK/metrics.txt")" = 0 ] ||
  fail "a line of the exposition has an unexpected shape"

# OpenMetrics when asked for.
http -D "$WORK/om.head" -H 'Accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5' "$URL/metrics" \
  > "$WORK/om.txt"
grep -qi '^content-type: application/openmetrics-text; version=1.0.0' "$WORK/om.head" || fail "OpenMetrics content type"
[ "$(tail -n 1 "$WORK/om.txt")" = "# EOF" ] || fail "OpenMetrics without # EOF"
grep -q '^# UNIT pmbus_output_voltage_volts volts$' "$WORK/om.txt" || fail "no UNIT line"
grep -qi '^content-type: text/plain; version=0.0.4' <(http -D - -o /dev/null "$URL/metrics") || fail "text content type"

# gzip when asked for: the same exposition, packed; not when refused.
http -D "$WORK/gz.head" -H 'Accept-Encoding: gzip' -o "$WORK/gz.bin" "$URL/metrics"
grep -qi '^content-encoding: gzip' "$WORK/gz.head" || fail "no gzip when asked for"
grep -qi '^vary: accept-encoding' "$WORK/gz.head" || fail "no Vary: Accept-Encoding"
gunzip -c "$WORK/gz.bin" | promtool check metrics > /dev/null 2>&1 || fail "the gzip body is not an exposition"
[ "$(stat -c %s "$WORK/gz.bin")" -lt "$(($(stat -c %s "$WORK/metrics.txt") / 4))" ] || fail "gzip did not pack"
http -D - -o /dev/null -H 'Accept-Encoding: gzip;q=0' "$URL/metrics" | grep -qi '^content-encoding' &&
  fail "gzip when refused"

# With --page all, a port that is missing at the start and a device that is
# not there are down from the first scrape: pmbus_port_up 0 for the port,
# pmbus_up 0 for each device named (on page 0, its pages being unknown).
ABSENT_PORT=$(free_port)
"$PMBUSMON" --serve "127.0.0.1:$ABSENT_PORT" --address B0,B4 --page all /dev/pmbusmon-no-such-port "sim:fast,supply=B0" \
  2> "$WORK/absent.err" &
PIDS+=($!)
wait_until "the exporter with a missing port" 10 curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$ABSENT_PORT/metrics"
absent_ready() { http "http://127.0.0.1:$ABSENT_PORT/metrics" | grep -q 'pmbus_up{port="sim:fast,supply=B0",address="B0",page="0"} 1'; }
wait_until "B0 up beside the missing port" 10 absent_ready
http "http://127.0.0.1:$ABSENT_PORT/metrics" > "$WORK/absent.txt"
for line in 'pmbus_port_up{port="/dev/pmbusmon-no-such-port"} 0' 'pmbus_port_up{port="sim:fast,supply=B0"} 1' \
  'pmbus_up{port="/dev/pmbusmon-no-such-port",address="B0",page="0"} 0' \
  'pmbus_up{port="/dev/pmbusmon-no-such-port",address="B4",page="0"} 0' \
  'pmbus_up{port="sim:fast,supply=B0",address="B4",page="0"} 0'; do
  grep -qxF "$line" "$WORK/absent.txt" || fail "no '$line'"
done
grep -q 'pmbus_output_voltage_volts{port="sim:fast,supply=B0",address="B4"' "$WORK/absent.txt" &&
  fail "a device that is not there has values"

# A port in use, and an address the HTTP library cannot take: one line that
# says why, status 1.
status=0
"$PMBUSMON" --serve "127.0.0.1:$PORT" sim:fast 2> "$WORK/in-use.err" || status=$?
[ "$status" = 1 ] && grep -qx "pmbusmon: cannot listen on 127.0.0.1:$PORT: Address already in use" "$WORK/in-use.err" ||
  fail "a port in use: status $status, '$(cat "$WORK/in-use.err")'"
# IPv6: served where the machine has an IPv6 loopback, else one line that says why.
V6_PORT=$(free_port)
"$PMBUSMON" --serve "[::1]:$V6_PORT" sim:fast 2> "$WORK/ipv6.err" &
V6_PID=$!
PIDS+=($V6_PID)
if python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  wait_until "the exporter on [::1]" 10 curl -sf -o /dev/null --max-time 2 "http://[::1]:$V6_PORT/metrics"
  grep -q "serving http://\[::1\]:$V6_PORT/metrics" "$WORK/ipv6.err" || fail "no serving line for [::1]"
  kill "$V6_PID"
else
  status=0
  wait "$V6_PID" || status=$?
  [ "$status" = 1 ] && grep -q "^pmbusmon: cannot listen on \[::1\]:[0-9]*: ." "$WORK/ipv6.err" ||
    fail "IPv6 without an IPv6 loopback: status $status, '$(cat "$WORK/ipv6.err")'"
fi

# Other paths and methods.
code() { http -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code "$URL/")" = 200 ] && http "$URL/" | grep -q 'href="/metrics"' || fail "the index page"
[ "$(code "$URL/nothing")" = 404 ] || fail "an unknown path is not 404"
[ "$(code -X POST -d x=1 "$URL/metrics")" = 405 ] || fail "POST /metrics is not 405"
[ "$(code -X PUT -d x=1 "$URL/")" = 405 ] || fail "PUT / is not 405"
[ "$(code -X DELETE "$URL/metrics")" = 405 ] || fail "DELETE /metrics is not 405"
[ "$(code -X TRACE "$URL/metrics")" = 405 ] || fail "TRACE /metrics is not 405"
[ "$(code -X OPTIONS "$URL/")" = 405 ] || fail "OPTIONS / is not 405"
[ "$(code -X POST -d x=1 "$URL/elsewhere")" = 404 ] || fail "POST elsewhere is not 404"
headers=()
for i in $(seq 1 80); do headers+=(-H "X-Filler-$i: $i"); done
[ "$(code "${headers[@]}" "$URL/metrics")" = 431 ] || fail "80 headers were taken"
[ "$(code -X POST --data-binary @<(head -c 100000 /dev/zero) "$URL/metrics")" = 413 ] || fail "a large body was taken"

# A client that sends its head a line a second (slowloris) is cut off when
# the head has taken 5 s in all, not kept while each line comes in time.
python3 - "$PORT" <<'PY' || fail "a slow client was kept"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15)
start = time.monotonic()
s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
try:
    for i in range(20):
        time.sleep(1)
        s.sendall(b"X-Slow-%d: 1\r\n" % i)
        s.settimeout(0.01)
        try:
            if s.recv(4096) == b"":
                break
        except socket.timeout:
            pass
        s.settimeout(15)
except (BrokenPipeError, ConnectionResetError):
    pass
took = time.monotonic() - start
print(f"slow client cut off after {took:.1f} s")
sys.exit(0 if took < 10 else 1)
PY

grep -q "port sim:fast,nodevice online" "$WORK/serve.err" || fail "no online line for the port"
kill -TERM "$SERVE_PID"
start=$(date +%s%N)
wait "$SERVE_PID" || fail "the exporter's exit status after SIGTERM is not 0"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
# Within a second; a sanitizer build runs everything a few times slower.
limit_ms=$((1000 * ${PMBUSMON_SLOWDOWN:-1}))
[ "$elapsed_ms" -lt "$limit_ms" ] || fail "SIGTERM took ${elapsed_ms} ms (limit ${limit_ms} ms)"
grep -q "stopped" "$WORK/serve.err" || fail "no stop line"

# An adapter that answers nothing keeps its poller waiting a second at a
# time (the flush, then the greeting): SIGTERM still ends it within a second.
PORT=$(free_port)
"$PMBUSMON" --serve "127.0.0.1:$PORT" sim:silent 2> "$WORK/silent.err" &
SILENT_PID=$!
PIDS+=($SILENT_PID)
wait_until "the exporter on a silent adapter" 10 curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/metrics"
sleep 0.3
kill -TERM "$SILENT_PID"
start=$(date +%s%N)
wait "$SILENT_PID" || fail "the exporter's exit status after SIGTERM on a silent adapter is not 0"
silent_ms=$((($(date +%s%N) - start) / 1000000))
[ "$silent_ms" -lt "$limit_ms" ] || fail "SIGTERM on a silent adapter took ${silent_ms} ms (limit ${limit_ms} ms)"
echo "ok: promtool, formats, paths, methods, bounds, SIGTERM in ${elapsed_ms} ms (${silent_ms} ms on a silent adapter)"
