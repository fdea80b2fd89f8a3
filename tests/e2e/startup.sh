#!/usr/bin/env bash
# Start-up against the simulated adapter on a pseudo-terminal: the adapter
# traffic in its order, the titled and coloured screen, and after one polling
# cycle a value in every field that polling fills.
# Usage: startup.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_terminal 108 41
start_sim
run_pmbusmon "$SIM_PORT"

# Line feed, the alert response read, the greeting, then the two set-up
# commands, the device's identification (MFR_ID and MFR_MODEL, which choose
# its description) and the first register's read; nothing else in between.
wait_until "the first poll" sim_has_received "SAAD5SAB"
[[ "$(sim_received)" == '\nS1901PX5A\nG2J0ASAA99SAB00PSAA9ASAB00PSAAD5SAB'* ]] ||
  fail "start-up traffic: $(sim_received | head -c 80)"

wait_until "the screen" row_is 0 "$HEADING"
[[ "$(title)" == "$TITLE" ]] || fail "title: $(title)"
# Every cell of the grid is bright blue on light grey: one colour change at the
# start of each row and no other.
colours=$(t capture-pane -p -e -t e2e | head -41 | grep -oE $'\e\\[[0-9;]*m' | sort -u | tr -d $'\e' | tr '\n' ' ')
[[ "$colours" == "[94;47m " || "$colours" == "[47m [94m " ]] || fail "colours: $colours"

# The second read of the first register means a whole cycle has been drawn.
wait_until "a full cycle" polled_cycles_reach 2

# Each entry's value field ends 29 columns after the start of its name; the
# name ends where two blanks follow it. The frame that shows the cycle's last
# value may still be on its way when the first register is read again.
value_fields() {
  fields=$(screen | head -41 | awk '
    {
      for (c = 2; c <= 74; c += 36) {
        cell = substr($0, c, 30)
        name = cell
        sub(/  .*/, "", name)
        if (name == "" || name ~ /^(INFORMATION|CONTROL|MONITOR|TX=.*|RX=.*)$/) continue
        value = substr(cell, length(name) + 1)
        gsub(/ /, "", value)
        print (value == "" ? "empty" : "value") ":" name
      }
    }')
}
has_all_values() { value_fields; [[ "$(grep -c '^value:' <<< "$fields")" == 57 ]]; }
wait_until "a value in every polled entry" has_all_values
[[ "$(grep -c '^value:' <<< "$fields")" == 57 ]] || fail "entries with values: $(grep -c '^value:' <<< "$fields")"
empty=$(grep '^empty:' <<< "$fields" | cut -d: -f2 | sort | tr '\n' ',')
# Commands and the two addresses are never polled; a quiet SMBALERT line shows blanks.
[[ "$empty" == "Alert Response Add.,Clear Faults,Device Address,Restore Default All,Restore User All,SMBALERT signal,Store User All," ]] ||
  fail "entries without values: $empty"
for value in "Quorvane Txt" "12.000 V" "QPS600-12 600W Txt" "-40.000 C"; do
  screen_has "$value" || fail "no '$value'"
done

t send-keys -t e2e Escape
expect_status 0
screen_has "BYE" || fail "no BYE"
expect_terminal_restored
echo "startup e2e: ok"
