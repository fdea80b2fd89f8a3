#!/usr/bin/env bash
# Builds the benchmarks in Release (the release preset: build-release/) and runs them:
#   1. pmbusmon_bench: polling cycles, the simulator and the renderer in-process;
#   2. pmbusmon_pty_bench: the real program on a 108x41 pseudo-terminal;
#   3. pmbusmon_report_bench: --report on a synthetic 700,000-row record.
# Takes about a minute of real time. Arguments go to pmbusmon_pty_bench
# (--seconds S, --only abcd). Timings depend on what else the machine runs:
# the load average is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
cmake --preset release >/dev/null
cmake --build --preset release --target pmbusmon pmbusmon_bench pmbusmon_pty_bench pmbusmon_report_bench

echo
echo "== In-process: full polling cycles (65 calls, 58 transactions) on the headless host =="
"$build/bench/pmbusmon_bench" --benchmark_min_time=0.5

echo
echo "== The program on a pseudo-terminal =="
status=0
"$build/bench/pmbusmon_pty_bench" --binary "$build/pmbusmon" "$@" || status=$?

echo
echo "== Scripted readings: --dump --format csv --every 0 --count 100 at sim:paced =="
# A reading is one polling cycle; at 57600 baud its characters (628 sent, 527
# received) take 200.5 ms on the wire both ways, 91.5 ms for the replies.
out=$(mktemp)
started=$(date +%s%N)
"$build/pmbusmon" --dump --format csv --every 0 --count 100 sim:paced,frozen > "$out"
ended=$(date +%s%N)
rows=$(($(wc -l < "$out") - 1))
first=$(sed -n 2p "$out" | cut -d, -f1)
last=$(tail -1 "$out" | cut -d, -f1)
rm -f "$out"
python3 - "$first" "$last" "$rows" "$started" "$ended" <<'PY'
import datetime, sys
first, last, rows, started, ended = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
parse = lambda t: datetime.datetime.strptime(t, "%Y-%m-%dT%H:%M:%S.%fZ")
span = (parse(last) - parse(first)).total_seconds()
per = span / (rows - 1)
print(f"  readings: {rows} in {(ended - started) / 1e9:.1f} s (start-up included)")
print(f"  readings per second: {1 / per:.2f}; {per * 1e3:.1f} ms a reading")
print(f"  reading time / line time both ways (200.5 ms): {per / 0.2005:.3f}; of the replies (91.5 ms): {per / 0.0915:.3f}")
PY

echo
echo "== --report on a day-long record: 700,000 rows =="
"$build/bench/pmbusmon_report_bench" --binary "$build/pmbusmon" || status=1

if [ "$status" -eq 1 ]; then
  echo "(a goal was missed; see MISSED above)"
fi
exit "$status"
