#!/usr/bin/env bash
# Builds the benchmarks in Release (the release preset: build-release/) and runs them:
#   1. pmbusmon_bench: polling cycles, the simulator and the renderer in-process;
#   2. pmbusmon_pty_bench: the real program on a 108x41 pseudo-terminal.
# Takes about a minute of real time. Arguments go to pmbusmon_pty_bench
# (--seconds S, --only abcd). Timings depend on what else the machine runs:
# the load average is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
cmake --preset release >/dev/null
cmake --build --preset release --target pmbusmon pmbusmon_bench pmbusmon_pty_bench

echo
echo "== In-process: full polling cycles (65 calls, 58 transactions) on the headless host =="
"$build/bench/pmbusmon_bench" --benchmark_min_time=0.5

echo
echo "== The program on a pseudo-terminal =="
status=0
"$build/bench/pmbusmon_pty_bench" --binary "$build/pmbusmon" "$@" || status=$?
if [ "$status" -eq 1 ]; then
  echo "(a goal was missed; see MISSED above)"
fi
exit "$status"
