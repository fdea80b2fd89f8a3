#!/usr/bin/env bash
# An adapter unplugged during polling and plugged in again 2 s later, reached
# by its symbolic link as /dev/serial/by-id reaches a USB adapter: the error
# box once, RX=Offline, NO ADAPTER on Enter with nothing sent, then the
# adapter started again and values live again; the terminal restored at the end.
# Usage: unplug.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
LINK="$WORK/adapter"

start_terminal 108 41
start_sim --link "$LINK"
run_pmbusmon --log "$WORK/run.csv" "$LINK"
wait_until "the screen" screen_has "Vout Command"
wait_until "two cycles" polled_cycles_reach 2

kill -USR1 "$SIM_PID"  # unplugged
wait_until "the error box" screen_has "TORV ERROR"
screen_has "(error code" || fail "no error code in the box"
t send-keys -t e2e Enter
wait_until "RX=Offline" screen_has "RX=Offline"
sent_offline=$(sim_received | wc -c)

# A write while offline: NO ADAPTER, and nothing reaches the device.
click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "5"
t send-keys -t e2e Enter
wait_until "NO ADAPTER" edit_text_is "NO ADAPTER█          "
sleep 2
screen_has "TORV ERROR" && fail "the error box came back"
[[ "$(sim_received | wc -c)" == "$sent_offline" ]] || fail "something was sent while offline"

kill -USR1 "$SIM_PID"  # plugged in again: a new pseudo-terminal behind the link
cycles=$(sim_count SAAD5SAB)
wait_until "polling again" polled_cycles_reach $((cycles + 2))
screen_has "RX=Offline" && fail "still offline: $(row 37)"
value_is "Vout Command" 12.000 || fail "Vout Command after the replug: $(value_of "Vout Command")"
sim_has_received "SAA210014P" && fail "the write made offline reached the device"
[[ "$(sim_count X5A)" == 2 ]] || fail "the adapter was greeted $(sim_count X5A) times, not twice"

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
grep -q "adapter offline" "$WORK/run.csv" || fail "no offline row in the log"
grep -q "adapter back" "$WORK/run.csv" || fail "no back row in the log"
echo "unplug e2e: ok"
