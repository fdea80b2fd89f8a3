#!/usr/bin/env bash
# Runs serial_probe.exe under wine against a socat pseudo-terminal pair:
# COM7 is one end, serial_peer.py answers on the other.
#
#   tests/windows/probes/run_serial_probe.sh [--shim] [--build DIR]
#
# --shim preloads build-windows/tiocmget_shim.so (modem lines for ptys, which
# WaitCommEvent needs). DIR is the probes' build folder (build-windows/probes).
# Calls setup-wine.sh (no installs) to map COM7 to build-windows/serial/com7,
# which restarts the wine server the first time. Prints the probe's report,
# then the cross-process exclusive-open check and what the peer received.
# Exit status: the probe's (0 all as on Windows, 1 some differ, 2 no port).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$root/build-windows/probes"
shim=""
while [ $# -gt 0 ]; do
  case "$1" in
    --shim) shim="$root/build-windows/tiocmget_shim.so" ;;
    --build) build="$2"; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
probe="$build/serial_probe.exe"
[ -f "$probe" ] || { echo "no $probe: build tests/windows/probes first" >&2; exit 2; }

serial="$root/build-windows/serial"
mkdir -p "$serial"
"$root/tests/windows/setup-wine.sh" --no-install --com "COM7=$serial/com7" | grep -v '^ ' || exit 2
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wineprefix}" WINEDEBUG=-all
unset DISPLAY

# A wine server of our own for the run, with its output in a log: a server
# started by the probe would write into this report (it can dump its objects
# when a terminal it watches hangs up).
timeout 60 wineserver -k 2>/dev/null
timeout 60 wineserver -w 2>/dev/null
wineserver -p >"$serial/wineserver.log" 2>&1

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  timeout 60 wineserver -k 2>/dev/null
}
trap cleanup EXIT

rm -f "$serial/com7" "$serial/peer"
socat pty,raw,echo=0,link="$serial/com7" pty,raw,echo=0,link="$serial/peer" 2>"$serial/socat.log" &
pids+=($!)
for _ in $(seq 50); do [ -e "$serial/com7" ] && [ -e "$serial/peer" ] && break; sleep 0.1; done
python3 "$here/serial_peer.py" "$serial/peer" 50 2>"$serial/peer.log" &
pids+=($!)
for _ in $(seq 100); do grep -q 'peer ready' "$serial/peer.log" 2>/dev/null && break; sleep 0.1; done

echo "== serial_probe.exe COM7${shim:+ (LD_PRELOAD tiocmget_shim.so)}"
start=$(date +%s.%N)
LD_PRELOAD="$shim" timeout 60 wine "$probe" COM7 COM42 | tr -d '\r'
status=${PIPESTATUS[0]}
echo "(probe exit status $status, $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s)"

echo "== exclusive open across processes"
LD_PRELOAD="$shim" timeout 60 wine "$probe" --hold COM7 3 | tr -d '\r' &
holder=$!
sleep 1.5
LD_PRELOAD="$shim" timeout 60 wine "$probe" --open COM7 | tr -d '\r'
open_status=${PIPESTATUS[0]}
wait "$holder"
case "$open_status" in
  0) echo "second process opened COM7 while the first held it [DIFFERS: Windows gives ERROR_ACCESS_DENIED]" ;;
  3) echo "second process got ERROR_ACCESS_DENIED [as on Windows]" ;;
  *) echo "second process: open status $open_status" ;;
esac

sleep 0.5
echo "== what the peer received"
cat "$serial/peer.log"
exit "$status"
