#!/usr/bin/env bash
# An adapter that does not answer: the time-out prompts, a key that waits on,
# 'c' giving up the reply while start-up and polling go on, and Escape at a
# prompt silencing the link (nothing more is sent) and, once its release
# reaches the main loop, ending the program with BYE and status 0.
# Usage: silent_adapter.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

prompt_is() { cells_match 37 78-108 "^$1 *\$"; }
log_size() { stat -c %s "$SIM_LOG"; }
# Escape at the prompt on the screen ends the program, and nothing is sent after it.
escape_ends_quietly() {
  local sent
  sent=$(log_size)
  t send-keys -t e2e Escape
  expect_status 0
  screen_has "BYE" || fail "no BYE"
  [[ "$(log_size)" == "$sent" ]] || fail "sent after Escape: $(tail -c +$((sent + 1)) "$SIM_LOG")"
  expect_terminal_restored
}

start_terminal 108 41

# --- An adapter that answers nothing at all -------------------------------------
start_sim silent
run_pmbusmon "$SIM_PORT"
wait_until "the screen" row_is 0 "$HEADING"
# One second of draining, one second for the greeting, then the prompt.
wait_until "the greeting's time-out" prompt_is "RX=Timeout 1"
sim_received | grep -q 'X5A\\n$' || fail "greeting not the last thing sent: $(sim_received)"
# Any other key waits on: the greeting stays the last thing sent.
t send-keys -t e2e -l x
sleep 0.3
prompt_is "RX=Timeout 1" || fail "no prompt after a key that waits on: '$(cells 37 78-108)'"
sim_received | grep -q 'X5A\\n$' || fail "start-up went on after a key that waits on"
# 'c' gives the greeting up; start-up goes on into polling, whose first read
# (the device's identification, MFR_ID) times out in turn.
t send-keys -t e2e -l c
wait_until "the first read" sim_has_received 'X5A\nG2J0ASAA99SAB00P'
wait_until "the first read's time-out" prompt_is "RX=Timeout [12]"
escape_ends_quietly
kill "$SIM_PID"
rm -f "$SIM_LOG"

# --- An adapter that hangs on one register ------------------------------------
# Vout Command (21) is a word read: its acknowledgements never come.
start_sim hang-cmd=21
run_pmbusmon "$SIM_PORT"
wait_until "the screen" row_is 0 "$HEADING"
wait_until "the hanging read" prompt_is "RX=Timeout 2"
sim_received | grep -q 'SAA21SAB02P$' || fail "not the hanging read: $(sim_received | tail -c 40)"
cycles=$(sim_count SAAD5SAB)
t send-keys -t e2e -l x
sleep 0.3
prompt_is "RX=Timeout 2" || fail "no prompt after a key that waits on: '$(cells 37 78-108)'"
# 'c' gives the acknowledgement up; the rest of the reply is waited for in
# turn, and 'c' gives that up too. The field shows why; polling goes on.
t send-keys -t e2e -l c
wait_until "the rest of the reply's time-out" prompt_is "RX=Timeout 1"
t send-keys -t e2e -l c
wait_until "the error label" value_is "Vout Command" "CMND ERR"
wait_until "the next cycle" polled_cycles_reach $((cycles + 1))
wait_until "the hanging read again" prompt_is "RX=Timeout 2"
escape_ends_quietly
echo "silent_adapter e2e: ok"
