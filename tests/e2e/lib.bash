# Shared by the end-to-end scripts: a tmux server of their own with a plain
# shell in one pane, the simulated adapter on a pseudo-terminal, and checks on
# what the pane shows.
# A script sources this file with its arguments: PMBUSMON [ADAPTER_SIM [RENDER_PROBE]].
set -euo pipefail
# Columns are counted in characters, the screen's glyphs being UTF-8.
export LC_ALL=C.UTF-8

PMBUSMON=$(realpath "$1")
ADAPTER_SIM=$(realpath "${2:-$(dirname "$PMBUSMON")/pmbus-adapter-sim}")
RENDER_PROBE=$(realpath "${3:-$(dirname "$PMBUSMON")/tests/pmbusmon_render_probe}")
NAME=$(basename "$0" .sh)
SOCKET="pmbusmon-e2e-$NAME-$$"
WORK=$(mktemp -d)
TITLE="Quorvane PMBus Information Control and Monitor Demonstration Ver 0.31"
HEADING="            INFORMATION                           CONTROL                             CONTROL"
SIM_PID=
SIM_PORT=
SIM_LOG="$WORK/sim.log"

t() { tmux -L "$SOCKET" "$@"; }
cleanup() {
  t kill-server 2>/dev/null || true
  [[ -n "$SIM_PID" ]] && kill "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
  # tmux leaves its socket behind.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($NAME): $*" >&2
  echo "--- screen ---" >&2
  t capture-pane -p -t e2e >&2 || true
  if [[ -s "$SIM_LOG" ]]; then
    echo "--- the last bytes the adapter received ---" >&2
    tail -c 300 "$SIM_LOG" >&2
    echo >&2
  fi
  exit 1
}

screen() { t capture-pane -p -N -t e2e; }
# Row $1 of the pane, counted from 0 as the program counts them.
row() { screen | sed -n "$(($1 + 1))p"; }
# Waits until the command succeeds, at most about ten seconds.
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
# The columns $2 of row $1, given as cut takes them ("41-61", "41-"), counted
# from 1.
cells() {
  local line from=${2%-*} to=${2#*-}
  line=$(row "$1")
  [[ -n "$to" ]] || to=${#line}
  echo "${line:from-1:to-from+1}"
}
cells_match() { cells "$1" "$2" | grep -q -- "$3"; }
shell_is_back() { [[ "$(t display -p -t e2e '#{pane_current_command}')" == bash ]]; }
flags() { t display -p -t e2e 'mouse=#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag} cursor=#{cursor_flag} alternate=#{alternate_on}'; }
title() { t display -p -t e2e '#{pane_title}'; }

# Runs a command line in the pane's shell and waits until it has finished.
shell() {
  rm -f "$WORK/done"
  t send-keys -t e2e "$1; touch $WORK/done" Enter
  wait_until "'$1' in the shell" test -e "$WORK/done"
}

# Starts the tmux server with a plain shell in a pane of $1 columns and $2 rows
# and notes the terminal's state as the program must leave it.
start_terminal() {
  t -f /dev/null new-session -d -s e2e -x "$1" -y "$2" "env -i PATH=/usr/bin:/bin TERM=xterm-256color bash --norc --noprofile"
  shell "PS1='$ '; stty -g > $WORK/stty.before"
  FLAGS_BEFORE=$(flags)
  TITLE_BEFORE=$(title)
}

# Starts the simulated adapter on a pseudo-terminal of its own, with the given
# options, logging what it receives; SIM_PORT is its path.
start_sim() {
  "$ADAPTER_SIM" --log "$SIM_LOG" "$@" > "$WORK/sim.port" 2> "$WORK/sim.err" &
  SIM_PID=$!
  wait_until "the simulator's port" test -s "$WORK/sim.port"
  SIM_PORT=$(head -1 "$WORK/sim.port")
}
# What the adapter has received, with the log's line breaks taken out.
sim_received() { tr -d '\n' < "$SIM_LOG"; }
sim_has_received() { sim_received | grep -qF -- "$1"; }
# How often the adapter has received the text $1.
sim_count() { sim_received | grep -oF -- "$1" | wc -l; }

# Runs the program in the pane with the given arguments.
run_pmbusmon() {
  t send-keys -t e2e "clear; $PMBUSMON $*" Enter
}
# The exit status of the program that just ended (bash drops the rest of a
# command line whose program died of a signal, so it is asked for afterwards).
exit_status() {
  wait_until "the end of the program" shell_is_back
  rm -f "$WORK/status"
  t send-keys -t e2e "echo \$? > $WORK/status" Enter
  wait_until "the exit status" test -s "$WORK/status"
  cat "$WORK/status"
}
expect_status() {
  local status
  status=$(exit_status)
  [[ "$status" == "$1" ]] || fail "exit status $status, not $1"
}
# The terminal as it was before the program ran: line discipline, mouse
# reporting, cursor, main screen and title.
expect_terminal_restored() {
  [[ "$(flags)" == "$FLAGS_BEFORE" ]] || fail "terminal modes after the run: $(flags), before: $FLAGS_BEFORE"
  shell "stty -g > $WORK/stty.after"
  cmp -s "$WORK/stty.before" "$WORK/stty.after" || fail "termios changed by the run"
}

# Column (1-based) and row (0-based) of the first place where the text $1
# stands on the screen, as "COLUMN ROW".
find_text() {
  local line number=0 before
  while IFS= read -r line; do
    if [[ "$line" == *"$1"* ]]; then
      before=${line%%"$1"*}
      echo "$((${#before} + 1)) $number"
      return
    fi
    number=$((number + 1))
  done < <(screen)
}
# A left click, press and release, on the 1-based column $1 of row $2.
click() {
  t send-keys -t e2e -l $'\e'"[<0;$1;$(($2 + 1))M"$'\e'"[<0;$1;$(($2 + 1))m"
}
# Clicks the name of the register $1.
click_register() {
  local at
  at=$(find_text "$1")
  [[ -n "$at" ]] || fail "no '$1' on the screen"
  click $((${at% *} + 2)) "${at#* }"
}
# The value field of the register $1 without the blanks around it: the eight
# columns that end 29 columns after the start of its name.
value_of() {
  local at
  at=$(find_text " $1  ")
  [[ -n "$at" ]] || fail "no '$1' on the screen"
  cells "${at#* }" "$((${at% *} + 23))-$((${at% *} + 30))" | sed 's/^ *//; s/ *$//'
}
value_is() { [[ "$(value_of "$1")" == "$2" ]]; }
# The edit line: the register's name, then what is typed, from column 40.
edit_name_is() { cells_match 39 1-39 " $1\$"; }
edit_text_is() { [[ "$(cells 39 41-61)" == "$1" ]]; }
# Sends the signal $1 to the program running in the pane.
signal_pmbusmon() {
  local pid
  pid=$(pgrep -P "$(t display -p -t e2e '#{pane_pid}')" -x pmbusmon) || fail "no pmbusmon in the pane"
  kill -"$1" "$pid"
}
# Polling has read the first register at least $1 times: each read starts a cycle.
polled_cycles_reach() { (($(sim_count SAAD5SAB) >= $1)); }
# Stops the simulator that start_sim started; its log stays.
stop_sim() {
  kill "$SIM_PID"
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=
}
# Sets PYTHON to a Python with the jsonschema module (Debian's python3-jsonschema), or fails.
need_jsonschema() {
  PYTHON=
  local candidate
  for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import jsonschema' 2>/dev/null; then
      PYTHON=$candidate
      return 0
    fi
  done
  fail "no Python with jsonschema (apt-get install python3-jsonschema)"
}
