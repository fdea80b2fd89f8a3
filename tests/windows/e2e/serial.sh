#!/usr/bin/env bash
# pmbusmon.exe on a serial port under wine: COM7 is a pseudo-terminal made by
# socat, whose other end goes to the Linux simulator (pmbus-adapter-sim) on a
# pseudo-terminal of its own. The start-up traffic and the polling must reach
# the simulator, as its log shows; --list names COM7 and --dump reads it.
#
#   serial.sh PMBUSMON_EXE ADAPTER_SIM COM7_LINK
#
# COM7_LINK is where wine's COM7 points (setup-wine.sh --com COM7=COM7_LINK,
# done once by the CTest fixture wine.map_ports before the wine session).
# Status 77 (skipped) when there is no Linux simulator to serve the port.
source "$(dirname "$0")/lib.sh"
ADAPTER_SIM=$2
COM7_LINK=$3
SIM_LOG="$WORK/sim.log"

if [[ ! -x "$ADAPTER_SIM" ]]; then
  echo "skipped ($NAME): no Linux simulator at $ADAPTER_SIM (cmake --build --preset dev)"
  exit 77
fi
mkdir -p "$(dirname "$COM7_LINK")"

"$ADAPTER_SIM" --log "$SIM_LOG" > "$WORK/sim.port" 2> "$WORK/sim.err" &
SIM_PID=$!
CLEANUPS+=("kill $SIM_PID")
wait_until "the simulator's port" test -s "$WORK/sim.port"
SIM_PORT=$(head -1 "$WORK/sim.port")

# socat ends when the program closes COM7: a new pair for every run.
(
  while :; do
    socat pty,raw,echo=0,link="$COM7_LINK" "$SIM_PORT",raw,echo=0 2>> "$WORK/socat.err" || true
    sleep 0.1
  done
) &
SOCAT_LOOP=$!
CLEANUPS+=("kill $SOCAT_LOOP; pkill -P $SOCAT_LOOP socat")
wait_until "COM7's pseudo-terminal" test -e "$COM7_LINK"

sim_received() { tr -d '\n' < "$SIM_LOG"; }
sim_has_received() { sim_received | grep -qF -- "$1"; }

# The port list names the port wine maps.
timeout 60 wine "$PMBUSMON" --list > "$WORK/list" 2>&1 || fail "--list failed: $(cat "$WORK/list")"
grep -q "COM7" "$WORK/list" || fail "--list does not name COM7: $(cat "$WORK/list")"

# A reading for a script, through the port.
wait_until "COM7's pseudo-terminal again" test -e "$COM7_LINK"
timeout 60 wine "$PMBUSMON" --dump --format csv COM7 > "$WORK/dump" 2> "$WORK/dump.err" ||
  fail "--dump COM7 ended with $?: $(cat "$WORK/dump.err")"
grep -q "^time,.*Read Vout \[V\]" "$WORK/dump" || fail "no CSV header: $(head -c 300 "$WORK/dump")"
[[ $(wc -l < "$WORK/dump") -eq 2 ]] || fail "not one reading: $(cat "$WORK/dump")"

# The screen on the port.
: > "$SIM_LOG"
wait_until "COM7's pseudo-terminal again" test -e "$COM7_LINK"
start_terminal
run_pmbusmon COM7
expect_screen_up
expect_polling
# Start-up in its order, then polling: the flush, the greeting, G2 and J0A,
# then Read Vout (8B) with a repeated start.
for sent in "S1901P" "X5A" "G2" "J0A" "SAA8BSAB02P"; do
  sim_has_received "$sent" || fail "the simulator did not receive $sent: $(sim_received | head -c 300)"
done
[[ $(sim_received | grep -ob "X5A" | head -1 | cut -d: -f1) -lt $(sim_received | grep -ob "J0A" | head -1 | cut -d: -f1) ]] ||
  fail "J0A before the greeting"
quit_with_escape
echo "ok ($NAME)"
