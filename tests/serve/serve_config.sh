#!/usr/bin/env bash
# --serve-config: a rack in one file. Two simulated buses, each with its own
# devices, pages and labels; each port polls only its own devices, every
# series of a port carries its labels, and a missing port is down with its
# devices from the first scrape. promtool passes the exposition. A refused
# file is one line, status 2.
source "$(dirname "$0")/lib.bash"
command -v promtool >/dev/null || fail "promtool is not installed (Debian package prometheus)"
cat > "$WORK/rack.yml" <<'YAML'
ports:
  - port: sim:fast,frozen,supply=B0
    devices: [B0]
    labels: {rack: r12, slot: "1"}
  - port: sim:fast,frozen,supply=B2:2
    devices: [B2]
    page: all
    labels: {rack: r12, slot: "2"}
  - port: /dev/pmbusmon-no-such-port
    devices: [C0]
    labels: {rack: r13}
YAML
PORT=$(free_port)
start_serve "$PORT" --serve-config "$WORK/rack.yml"
URL=http://127.0.0.1:$PORT/metrics
ready() { [ "$(http "$URL" | grep -c '^pmbus_up{.*} 1$')" = 3 ]; }
wait_until "B0 and both pages of B2 up" 20 ready
http "$URL" > "$WORK/metrics.txt"
promtool check metrics < "$WORK/metrics.txt" > "$WORK/promtool.out" 2>&1 || { cat "$WORK/promtool.out" >&2; fail promtool; }
for line in \
  'pmbus_port_up{port="sim:fast,frozen,supply=B0",rack="r12",slot="1"} 1' \
  'pmbus_port_up{port="/dev/pmbusmon-no-such-port",rack="r13"} 0' \
  'pmbus_up{port="sim:fast,frozen,supply=B0",rack="r12",slot="1",address="B0",page="0"} 1' \
  'pmbus_up{port="sim:fast,frozen,supply=B2:2",rack="r12",slot="2",address="B2",page="0"} 1' \
  'pmbus_up{port="sim:fast,frozen,supply=B2:2",rack="r12",slot="2",address="B2",page="1"} 1' \
  'pmbus_up{port="/dev/pmbusmon-no-such-port",rack="r13",address="C0",page="0"} 0'; do
  grep -qxF "$line" "$WORK/metrics.txt" || fail "no '$line'"
done
# Each port's own devices only: B2 is not asked for on the first bus, nor B0 on the second.
! grep -q 'supply=B0",rack="r12",slot="1",address="B2"' "$WORK/metrics.txt" || fail "B2 polled on the first bus"
! grep -q 'supply=B2:2",rack="r12",slot="2",address="B0"' "$WORK/metrics.txt" || fail "B0 polled on the second bus"
# Every series of a port has its labels.
! grep '^pmbus_[a-z_]*{port="sim:fast,frozen,supply=B0"' "$WORK/metrics.txt" | grep -vq 'rack="r12",slot="1"' ||
  fail "a series of the first port without its labels"

printf 'ports:\n  - port: sim\n    labels: {address: x}\n' > "$WORK/bad.yml"
status=0
"$PMBUSMON" --serve "127.0.0.1:$(free_port)" --serve-config "$WORK/bad.yml" 2> "$WORK/bad.err" || status=$?
[ "$status" = 2 ] && [ "$(wc -l < "$WORK/bad.err")" = 1 ] && grep -q "bad.yml: .*exporter's own" "$WORK/bad.err" ||
  fail "a refused file: status $status, '$(cat "$WORK/bad.err")'"
echo "ok: a rack in one file"
