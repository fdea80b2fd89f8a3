# Shared by the Windows end-to-end scripts: pmbusmon.exe under wine in a
# 108x41 tmux pane of a tmux server of their own, with what the pane shows
# and how the program ended.
# A script sources this file with its arguments: PMBUSMON_EXE [more].
#
# Wine's console in a terminal differs from Windows (tests/windows/FINDINGS.md):
# it gives no mouse records, and a key typed before the program's first
# console wait is held back, so the scripts click nothing and type only once
# the screen is up. The program is run under `timeout`, so that a hang ends
# the test instead of the CI job.
set -euo pipefail
export LC_ALL=C.UTF-8

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PMBUSMON=$(realpath "$1")
NAME=$(basename "$0" .sh)
SOCKET="pmbusmon-wine-e2e-$NAME-$$"
WORK=$(mktemp -d)
TITLE="Quorvane PMBus Information Control and Monitor Demonstration Ver 0.31"
HEADING="            INFORMATION                           CONTROL                             CONTROL"
TX_ROW=35
RX_ROW=37
source "$HERE/../wine-env.sh"
CLEANUPS=()

t() { tmux -L "$SOCKET" "$@"; }
cleanup() {
  t kill-server 2>/dev/null || true
  local step
  for step in "${CLEANUPS[@]}"; do eval "$step" || true; done
  rm -rf "$WORK"
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($NAME): $*" >&2
  echo "--- screen ---" >&2
  t capture-pane -p -t e2e >&2 || true
  exit 1
}

screen() { t capture-pane -p -N -t e2e; }
# Row $1 of the pane, counted from 0 as the program counts them.
row() { screen | sed -n "$(($1 + 1))p"; }
# Waits until the command succeeds, at most $WAIT_S seconds (90: a wine
# session's first start on a fresh machine takes its time). The command runs
# anew each time: whatever it reads must be read inside it.
wait_until() {
  local what=$1
  shift
  local end=$((SECONDS + ${WAIT_S:-90}))
  while ((SECONDS < end)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "waited in vain for $what"
}
screen_has() { screen | grep -qF -- "$1"; }
row_is() { [[ "$(row "$1" | sed 's/ *$//')" == "$2" ]]; }
title() { t display -p -t e2e '#{pane_title}'; }
title_is() { [[ "$(title)" == "$1" ]]; }
row_differs() { [[ "$(row "$1")" != "$2" ]]; }
pane_size() { t display -p -t e2e '#{pane_width}x#{pane_height}'; }

# A plain shell in a 108x41 pane.
start_terminal() {
  t -f /dev/null new-session -d -s e2e -x 108 -y 41 \
    "env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 HOME=$HOME WINEPREFIX=$WINEPREFIX WINEDEBUG=$WINEDEBUG WINEDLLOVERRIDES='$WINEDLLOVERRIDES' bash --norc --noprofile"
  t set -g status off
  t send-keys -t e2e "PS1='$ '" Enter
}

# Runs pmbusmon.exe in the pane with the given arguments; its exit status
# goes to $WORK/status.
run_pmbusmon() {
  rm -f "$WORK/status"
  t send-keys -t e2e "clear; timeout 120 wine $PMBUSMON $*; echo \$? > $WORK/status" Enter
}
expect_status() {
  wait_until "the end of the program" test -s "$WORK/status"
  local status
  status=$(cat "$WORK/status")
  [[ "$status" == "$1" ]] || fail "exit status $status, not $1"
}

# The screen is up: heading on row 0, the title on the terminal, the status
# lines in their places, and readings in their fields.
expect_screen_up() {
  wait_until "the heading" row_is 0 "$HEADING"
  wait_until "the title" title_is "$TITLE"
  wait_until "a reading of Read Vout" screen_has "Read Vout               12.000 V"
  [[ "$(pane_size)" == "108x41" ]] || fail "pane size $(pane_size)"
  row "$TX_ROW" | grep -q "^ \{77\}TX=S" || fail "no transmit line on row $TX_ROW"
  row "$RX_ROW" | grep -q "^ \{77\}RX=" || fail "no receive line on row $RX_ROW"
}

# Polling goes on: the transmit line shows other transactions as time passes.
expect_polling() {
  local first
  first=$(row "$TX_ROW")
  wait_until "the next transaction" row_differs "$TX_ROW" "$first"
}

# Escape ends the program with BYE and status 0; the screen stays.
quit_with_escape() {
  t send-keys -t e2e Escape
  expect_status 0
  screen_has "BYE" || fail "no BYE"
  row_is 0 "$HEADING" || fail "the screen did not stay"
}
