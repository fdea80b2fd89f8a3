#!/usr/bin/env bash
# A terminal smaller than 108x41: the resolution text after the start-up line,
# nothing sent until a key is pressed, then start-up and polling go on with
# every value at its own place: the whole pane holds nothing but what a full
# 108x41 screen shows at the same places (no text run to the cursor), and a
# terminal grown to 108x41 shows the transmit and receive lines where they
# belong. Escape still ends with BYE, status 0 and the terminal restored.
# Usage: small_terminal.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

# The reference: the same frozen supply on a full-size terminal.
start_terminal 108 41
start_sim frozen
run_pmbusmon "$SIM_PORT"
wait_until "the screen" screen_has "MONITOR"
wait_until "two polling cycles" polled_cycles_reach 3
screen > "$WORK/full"
t send-keys -t e2e Escape
expect_status 0
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=
rm -f "$SIM_LOG" "$WORK/sim.port"

t resize-window -t e2e -x 100 -y 30
start_sim frozen
run_pmbusmon "$SIM_PORT"
resolution_text() { [[ "$(row 0)" =~ ^" Opening serial port $SIM_PORT FAILED - "\ +"SCREEN RESOLUTION TOO LOW" ]]; }
wait_until "the resolution text" resolution_text
sleep 0.5
[[ ! -s "$SIM_LOG" ]] || fail "sent before the key: $(sim_received)"

t send-keys -t e2e -l x
wait_until "polling" sim_has_received '\nS1901PX5A\nG2J0ASAA99SAB00PSAA9ASAB00PSAAD5SAB00P'
wait_until "two polling cycles" polled_cycles_reach 3
sleep 0.2
screen > "$WORK/small"
[[ "$(title)" == "$TITLE_BEFORE" ]] || fail "title: $(title)"
# Rows 1 to 29 of the pane: each character is a blank or the character at the
# same place of the full screen (whose labels the small one never drew).
python3 - "$WORK/small" "$WORK/full" <<'PY' || fail "the small pane holds text out of place"
import sys
small = open(sys.argv[1], encoding="utf-8").read().split("\n")
full = open(sys.argv[2], encoding="utf-8").read().split("\n")
shown = 0
for row in range(1, 30):
    for column, ch in enumerate(small[row]):
        if ch == " ":
            continue
        assert column < 100, f"row {row}: text right of the pane"
        expected = full[row][column] if column < len(full[row]) else " "
        assert ch == expected, f"row {row} column {column}: {ch!r}, the full screen has {expected!r}\n{small[row]!r}"
        shown += 1
assert shown > 150, f"only {shown} characters of values shown"
assert "12.000" in small[2], small[2]
PY

# Grown to full size: the lines written off view stand at their places.
t resize-window -t e2e -x 108 -y 41
wait_until "the transmit line at its place" cells_match 35 78-80 '^TX=$'
wait_until "the receive line at its place" cells_match 37 78-80 '^RX=$'

t resize-window -t e2e -x 100 -y 30
# tmux resizes the pane's terminal in its own time: Escape goes once the
# terminal is 100x30, so the program parks its last words on row 30.
pane_is_small() { [[ "$(stty -F "$(t display -p -t e2e '#{pane_tty}')" size)" == "30 100" ]]; }
wait_until "the pane's terminal at 100x30" pane_is_small
t send-keys -t e2e Escape
expect_status 0
screen_has "BYE" || fail "no BYE; the pane ends: $(screen | grep -v "^ *$" | tail -4)"
expect_terminal_restored
echo "small_terminal e2e: ok"
