#!/usr/bin/env bash
# Ports that cannot be opened: one that does not exist (error code 2) and one
# that another pmbusmon holds (error code 5). The start-up line stays, the
# error box says why, a key dismisses it and the program ends with status 1.
# Usage: missing_port.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

box_is_shown() { screen_has "TORV ERROR" && screen_has "Unable to open the COM-port" && screen_has "(error code $1)"; }

start_terminal 108 41
run_pmbusmon /dev/no-such-port
wait_until "the error box" box_is_shown 2
screen_has " Opening serial port /dev/no-such-port" || fail "no start-up line"
screen_has "OK" || fail "no OK button"
screen_has "INFORMATION" && fail "the screen was set up"
t send-keys -t e2e Enter
expect_status 1
expect_terminal_restored

# The same port twice: the second open is refused.
start_sim
t new-window -d -t e2e: -n holder "$PMBUSMON $SIM_PORT"
wait_until "the first program's traffic" sim_has_received "SAAD5"
run_pmbusmon "$SIM_PORT"
wait_until "the error box" box_is_shown 5
t send-keys -t e2e Escape
expect_status 1
expect_terminal_restored
echo "missing_port e2e: ok"
