#!/usr/bin/env bash
# The program stopped ten times for 1.5 s during polling with Ctrl+Z and
# resumed with fg: the time it stood still is no time the adapter had to
# answer in, so no prompt ever comes.
# Usage: stop_continue.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_terminal 108 41
start_sim
run_pmbusmon "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
wait_until "a cycle" polled_cycles_reach 2

for stop in $(seq 10); do
  t send-keys -t e2e C-z
  wait_until "the shell after Ctrl+Z $stop" shell_is_back
  sleep 1.5
  t send-keys -t e2e "fg" Enter
  wait_until "the screen after fg $stop" screen_has "Vout Command"
  cycles=$(sim_count SAAD5SAB)
  wait_until "polling after stop $stop" polled_cycles_reach $((cycles + 1))
  screen_has "Timeout" && fail "a time-out prompt after stop $stop: $(row 37)"
done

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
echo "stop_continue e2e: ok"
