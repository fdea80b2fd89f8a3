#!/usr/bin/env bash
# pmbusmon in a real terminal (tmux): the grid as the terminal shows it, its
# colours and title, a mouse click and typing, a resize, Escape and Ctrl+C,
# and the terminal left exactly as it was found.
# Usage: terminal.sh PMBUSMON [ADAPTER_SIM]
set -euo pipefail

PMBUSMON=$(realpath "$1")
SOCKET="pmbusmon-e2e-terminal-$$"
WORK=$(mktemp -d)
TITLE="Quorvane PMBus Information Control and Monitor Demonstration Ver 0.31"

t() { tmux -L "$SOCKET" "$@"; }
cleanup() {
  t kill-server 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  t capture-pane -p -t e2e >&2 || true
  exit 1
}

screen() { t capture-pane -p -N -t e2e; }
row() { screen | sed -n "$(($1 + 1))p"; }
# Waits until `command` succeeds, at most about ten seconds.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  fail "waited in vain for $what"
}
screen_has() { screen | grep -qF -- "$1"; }
row_is() { [[ "$(row "$1" | sed 's/ *$//')" == "$2" ]]; }
# Columns $2 (1-based, as cut takes them) of row $1 match the pattern $3.
cells_match() { row "$1" | cut -c"$2" | grep -q -- "$3"; }
shell_is_back() { [[ "$(t display -p -t e2e '#{pane_current_command}')" == bash ]]; }
# The exit status of the program that just ended (bash drops the rest of a
# command line whose program died of SIGINT, so it is asked for afterwards).
exit_status() {
  wait_until "the end of the program" shell_is_back
  rm -f "$WORK/status"
  t send-keys -t e2e "echo \$? > $WORK/status" Enter
  wait_until "the exit status" test -s "$WORK/status"
  cat "$WORK/status"
}
flags() { t display -p -t e2e '#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag} cursor=#{cursor_flag}'; }

t -f /dev/null new-session -d -s e2e -x 120 -y 45 "env -i PATH=/usr/bin:/bin TERM=xterm-256color bash --norc --noprofile"
t send-keys -t e2e "PS1='$ '; stty -g > $WORK/before" Enter
wait_until "the shell" test -s "$WORK/before"
before_flags=$(flags)

# --- A run ended with Escape -------------------------------------------------
t send-keys -t e2e "clear; $PMBUSMON sim" Enter
wait_until "the screen" screen_has "MONITOR"
wait_until "a polled value" screen_has "RX="

heading="            INFORMATION                           CONTROL                             CONTROL"
row_is 0 "$heading" || fail "heading line: '$(row 0)'"
cells_match 7 87-93 '^MONITOR$' || fail "MONITOR heading"
cells_match 16 15-21 '^CONTROL$' || fail "CONTROL heading"
# The grid is 108 columns and 41 rows; the terminal around it stays blank.
screen | head -41 | cut -c109- | grep -q '[^ ]' && fail "text right of column 107"
screen | sed -n '42,45p' | grep -q '[^ ]' && fail "text below row 40"
# Bright blue on light grey, cleared default colours outside the grid.
t capture-pane -p -e -t e2e | head -1 | grep -qE $'\e\\[(94;47|94m\e\\[47)m' || fail "colours of row 0"
[[ "$(t display -p -t e2e '#{pane_title}')" == "$TITLE" ]] || fail "title: $(t display -p -t e2e '#{pane_title}')"
[[ "$(flags)" == "111 cursor=1" ]] || fail "mouse modes on: $(flags)"

# A left click on a register's name selects it onto the edit line (row 39).
line=$(screen | grep -n "Vout Command" | head -1)
[[ -n "$line" ]] || fail "no Vout Command on the screen"
y=${line%%:*}
x=$(($(screen | sed -n "${y}p" | grep -bo "Vout Command" | head -1 | cut -d: -f1) + 1))
t send-keys -t e2e -l $'\e'"[<0;$((x + 2));${y}M"$'\e'"[<0;$((x + 2));${y}m"
wait_until "the selection" cells_match 39 15-39 'Vout Command$'
t send-keys -t e2e -l "12.5"
wait_until "the typed value" cells_match 39 41- '^12\.5█'

# A smaller terminal shows the top-left of the grid; back to full size, all of it.
t resize-window -t e2e -x 60 -y 20
wait_until "the clipped screen" row_is 0 "            INFORMATION                           CONTROL"
t resize-window -t e2e -x 120 -y 45
wait_until "the repaint" cells_match 7 87-93 '^MONITOR$'
row_is 0 "$heading" || fail "heading line after the resize"

t send-keys -t e2e Escape
[[ "$(exit_status)" == 0 ]] || fail "exit status after Escape: $(cat "$WORK/status")"
screen_has "BYE" || fail "no BYE"
[[ "$(flags)" == "$before_flags" ]] || fail "terminal modes after the run: $(flags)"
t send-keys -t e2e "stty -g > $WORK/after" Enter
wait_until "stty" test -s "$WORK/after"
cmp -s "$WORK/before" "$WORK/after" || fail "termios changed by the run"

# --- A run ended with Ctrl+C ---------------------------------------------------
rm -f "$WORK/after"
t send-keys -t e2e "clear; $PMBUSMON sim" Enter
wait_until "the screen" screen_has "MONITOR"
t send-keys -t e2e C-c
[[ "$(exit_status)" == 130 ]] || fail "exit status after Ctrl+C: $(cat "$WORK/status")"
[[ "$(flags)" == "$before_flags" ]] || fail "terminal modes after Ctrl+C: $(flags)"
t send-keys -t e2e "stty -g > $WORK/after" Enter
wait_until "stty" test -s "$WORK/after"
cmp -s "$WORK/before" "$WORK/after" || fail "termios changed by Ctrl+C"
row_is 0 "$heading" || fail "the last screen stays after the end"

echo "terminal e2e: ok"
