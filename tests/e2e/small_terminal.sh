#!/usr/bin/env bash
# A terminal smaller than 108x41: the resolution text after the start-up line,
# nothing sent until a key is pressed, then start-up and polling go on in the
# terminal's own size; Escape still ends with BYE, status 0 and the terminal
# restored.
# Usage: small_terminal.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_terminal 100 30
start_sim
run_pmbusmon "$SIM_PORT"
resolution_text() { [[ "$(row 0)" =~ ^" Opening serial port $SIM_PORT FAILED - "\ +"SCREEN RESOLUTION TOO LOW" ]]; }
wait_until "the resolution text" resolution_text
sleep 0.5
[[ ! -s "$SIM_LOG" ]] || fail "sent before the key: $(sim_received)"

t send-keys -t e2e -l x
wait_until "polling" sim_has_received '\nS1901PX5A\nG2J0ASAAD5SAB00P'
screen_has "INFORMATION" && fail "the screen was drawn"
[[ "$(title)" == "$TITLE_BEFORE" ]] || fail "title: $(title)"
t send-keys -t e2e Escape
expect_status 0
screen_has "BYE" || fail "no BYE"
expect_terminal_restored
echo "small_terminal e2e: ok"
