#!/usr/bin/env bash
# The terminal renderer against a real terminal: a grid holding every code
# page 437 byte in every colour, then frames of scattered changes, must show
# in tmux exactly as the grid holds it, each glyph in its own cell.
# Usage: renderer.sh PMBUSMON ADAPTER_SIM RENDER_PROBE
source "$(dirname "$0")/lib.bash"

start_terminal 108 41
t send-keys -t e2e "clear; $RENDER_PROBE $WORK/expected" Enter
wait_until "the frames" test -s "$WORK/expected"
sleep 0.3
screen > "$WORK/shown"
diff "$WORK/expected" "$WORK/shown" > "$WORK/diff" || fail "the terminal shows another grid: $(head -c 2000 "$WORK/diff")"
t send-keys -t e2e Enter
wait_until "the end of the probe" shell_is_back
expect_terminal_restored
echo "renderer e2e: ok"
