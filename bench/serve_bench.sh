#!/usr/bin/env bash
# The exporter against N standalone simulated adapters, each on its own
# pseudo-terminal, paced at 57600 baud, all served by one pmbusmon --serve:
# per N, the wire time of one device's cycle (pmbus_reading_duration_seconds),
# the slowest port's refresh (its passes a second against one port's:
# refresh/1p), the time of a scrape, the exporter's CPU share (in all, per
# port, and per port per pass) and its resident memory, and how often each
# device's measurements are read (passes/s: the rate of pmbus_readings_total
# per device). Not a test: figures for
# docs/benchmarks.md.
#   bench/serve_bench.sh [BUILD_DIR] [SECONDS] [N...]     (default build 20 1 8 32)
# SIM_OPTIONS adds simulator options (SIM_OPTIONS=burst: replies in one piece,
# as from a USB adapter, which costs the simulators far less CPU), and
# SERVE_OPTIONS exporter options (SERVE_OPTIONS="--every 0": every port read
# as fast as its wire allows, instead of a pass a second).
#   bench/serve_bench.sh --abuse [BUILD_DIR] [SECONDS]    (default build 25)
# instead measures a well-behaved scrape's latency while 200 idle, 200 slow
# and 200 eager clients hold connections (tests/serve/abuse.py; goal: p50
# under 100 ms).
#   bench/serve_bench.sh --passwords [BUILD_DIR] [SECONDS] [ADDRESSES] [https]
#                                                         (default build 20 20)
# instead measures a well-behaved scrape's latency, with the right password
# (remembered after its first check), while 20 clients send wrong passwords
# back to back from ADDRESSES loopback addresses (tests/serve/wrong_passwords.py),
# against basic authentication with bcrypt at cost 12 (0.3 s a check on the
# idle development machine), over plain HTTP or with `https` over TLS.
# PMBUSMON=PATH measures another build's pmbusmon (the one before, say).
#   bench/serve_bench.sh --load [BUILD_DIR] [SECONDS]     (default build 30)
# instead measures how much serving slows polling: one paced supply's cycles
# a second quiet and under the load of tests/serve/load.py (50 eager clients
# and 5 slow ones), and their ratio (0.9 or more is the goal).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --abuse ]; then
  BUILD=$(realpath "${2:-build}")
  WORK=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
  ulimit -n 8192 2>/dev/null || true
  "$BUILD/pmbus-adapter-sim" supply=B0 paced > "$WORK/sim.port" 2>/dev/null &
  until [ -s "$WORK/sim.port" ]; do sleep 0.05; done
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$BUILD/pmbusmon" --serve "127.0.0.1:$port" --address B0 "$(head -1 "$WORK/sim.port")" 2> "$WORK/serve.err" &
  until curl -sf -o /dev/null "http://127.0.0.1:$port/metrics"; do sleep 0.1; done
  python3 "$HERE/../tests/serve/abuse.py" "$port" "${3:-25}" --measure
  exit 0
fi
if [ "${1:-}" = --passwords ]; then
  BUILD=$(realpath "${2:-build}")
  PMBUSMON=${PMBUSMON:-$BUILD/pmbusmon}
  WORK=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
  hash=$(python3 -W ignore -c \
    'import crypt; print(crypt.crypt("s3cret pass", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 12)))')
  printf "basic_auth_users:\n  prometheus: '%s'\n" "$hash" > "$WORK/web.yml"
  tls=()
  if [ "${5:-}" = https ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/server.key" -out "$WORK/server.crt" -days 1 \
      -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
    printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n' >> "$WORK/web.yml"
    tls=(--cafile "$WORK/server.crt")
  fi
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$PMBUSMON" --serve "127.0.0.1:$port" --web-config "$WORK/web.yml" --address B0 sim:fast,supply=B0 \
    2> "$WORK/serve.err" &
  scheme=http
  [ ${#tls[@]} -eq 0 ] || scheme=https
  until curl -sf -o /dev/null --cacert "$WORK/server.crt" -u 'prometheus:s3cret pass' "$scheme://127.0.0.1:$port/metrics"
  do sleep 0.1; done
  python3 "$HERE/../tests/serve/wrong_passwords.py" "$port" "${3:-20}" prometheus 's3cret pass' \
    --addresses "${4:-20}" "${tls[@]}" --measure
  exit 0
fi
if [ "${1:-}" = --load ]; then
  BUILD=$(realpath "${2:-build}")
  LOAD_SECONDS=${3:-30}
  WORK=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
  "$BUILD/pmbus-adapter-sim" supply=B0 paced > "$WORK/sim.port" 2>/dev/null &
  until [ -s "$WORK/sim.port" ]; do sleep 0.05; done
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$BUILD/pmbusmon" --serve "127.0.0.1:$port" --address B0 "$(head -1 "$WORK/sim.port")" 2> "$WORK/serve.err" &
  serve=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$port/metrics"; do sleep 0.1; done
  python3 "$HERE/../tests/serve/load.py" "$port" "$serve" "$LOAD_SECONDS" --measure
  exit 0
fi
BUILD=$(realpath "${1:-build}")
SECONDS_PER_RUN=${2:-20}
shift $(($# > 2 ? 2 : $#))
COUNTS=("${@:-1 8 32}")
[ ${#COUNTS[@]} -eq 1 ] && read -r -a COUNTS <<< "${COUNTS[0]}"
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

printf '%4s %10s %12s %12s %10s %8s %10s %14s %8s %10s\n' N cycle_ms slowest_ms refresh/1p scrape_ms cpu_% cpu_%/port \
  cpu_ms/port/cyc rss_MB passes/s
for n in "${COUNTS[@]}"; do
  ports=()
  for i in $(seq 1 "$n"); do
    "$BUILD/pmbus-adapter-sim" paced frozen ${SIM_OPTIONS:-} > "$WORK/sim$i.port" 2>/dev/null &
    PIDS+=($!)
  done
  for i in $(seq 1 "$n"); do
    until [ -s "$WORK/sim$i.port" ]; do sleep 0.05; done
    ports+=("$(head -1 "$WORK/sim$i.port")")
  done
  port=$(free_port)
  # shellcheck disable=SC2086
  "$BUILD/pmbusmon" --serve "127.0.0.1:$port" ${SERVE_OPTIONS:-} "${ports[@]}" 2> "$WORK/serve.err" &
  serve=$!
  PIDS+=($serve)
  url=http://127.0.0.1:$port/metrics
  until curl -sf -o /dev/null "$url" && [ "$(curl -s "$url" | grep -c '^pmbus_readings_total{.*} [2-9]')" = "$n" ]; do sleep 0.2; done
  curl -s "$url" > "$WORK/m0"; t0=$(cpu_ticks $serve); s0=$(date +%s.%N)
  scrape_ms=0
  for _ in $(seq 1 "$SECONDS_PER_RUN"); do
    sleep 1
    ms=$(curl -s -o /dev/null -w '%{time_total}' "$url")
    scrape_ms=$(python3 -c "print(max($scrape_ms, $ms * 1000))")
  done
  curl -s "$url" > "$WORK/m1"; t1=$(cpu_ticks $serve); s1=$(date +%s.%N)
  metrics=$(curl -s "$url")
  cycle=$(awk '/^pmbus_reading_duration_seconds\{/ {s += $2; k++} END {printf "%.0f", 1000 * s / k}' <<< "$metrics")
  slowest=$(awk '/^pmbus_reading_duration_seconds\{/ {if ($2 > m) m = $2} END {printf "%.0f", 1000 * m}' <<< "$metrics")
  rss=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$serve/status")
  python3 - "$n" "$cycle" "$slowest" "$scrape_ms" "$WORK/m0" "$WORK/m1" "$t0" "$t1" "$s0" "$s1" "$TICK" \
    "$rss" "$WORK/base_rate" <<'PY'
import sys
n, cycle, slowest, scrape, m0, m1, t0, t1, s0, s1, tick, rss, base_file = sys.argv[1:]
def readings(path):
    return {line.split(" ")[0]: float(line.split(" ")[1]) for line in open(path) if line.startswith("pmbus_readings_total{")}
before, after = readings(m0), readings(m1)
wall = float(s1) - float(s0)
cpu = (float(t1) - float(t0)) / float(tick)
cycles = sum(after.values()) - sum(before.values())
# Each device's passes a second; the slowest against one port's.
slowest_rate = min((after[k] - before.get(k, 0)) / wall for k in after)
try:
    base = float(open(base_file).read())
except OSError:  # the first N of the run
    base = slowest_rate
    open(base_file, "w").write(str(base))
print(f"{int(n):4d} {float(cycle):10.0f} {float(slowest):12.0f} {slowest_rate / base:12.2f} {float(scrape):10.1f} "
      f"{100 * cpu / wall:8.1f} {100 * cpu / wall / int(n):10.3f} {1000 * cpu / max(cycles, 1):14.2f} {float(rss):8.1f} "
      f"{cycles / wall / int(n):10.2f}")
PY
  kill "$serve"; wait "$serve" 2>/dev/null || true
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  PIDS=()
done
