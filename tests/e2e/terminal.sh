#!/usr/bin/env bash
# pmbusmon in a real terminal (tmux): the grid as the terminal shows it, its
# colours and title, a mouse click and typing, a resize, Ctrl+Z and fg, and the
# terminal left exactly as it was found after Escape, Ctrl+C, SIGTERM and SIGHUP.
# Usage: terminal.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_terminal 120 45
wait_for_screen() {
  wait_until "the screen" screen_has "MONITOR"
  wait_until "a polled value" screen_has "RX="
}

# --- A run ended with Escape -------------------------------------------------
run_pmbusmon sim
wait_for_screen
row_is 0 "$HEADING" || fail "heading line: '$(row 0)'"
cells_match 7 87-93 '^MONITOR$' || fail "MONITOR heading"
cells_match 16 15-21 '^CONTROL$' || fail "CONTROL heading"
# The grid is 108 columns and 41 rows; the terminal around it stays blank.
while IFS= read -r line; do
  [[ "${line:108}" =~ [^\ ] ]] && fail "text right of column 107"
done < <(screen | head -41)
screen | sed -n '42,45p' | grep -q '[^ ]' && fail "text below row 40"
# Bright blue on light grey.
t capture-pane -p -e -t e2e | head -1 | grep -qE $'\e\\[(94;47|94m\e\\[47)m' || fail "colours of row 0"
[[ "$(title)" == "$TITLE" ]] || fail "title: $(title)"
[[ "$(flags)" == "mouse=111 cursor=1 alternate=0" ]] || fail "mouse modes on: $(flags)"

# A left click on a register's name selects it onto the edit line (row 39).
click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "12.5"
wait_until "the typed value" cells_match 39 41- '^12\.5█'

# A smaller terminal shows the top-left of the grid; back to full size, all of it.
t resize-window -t e2e -x 60 -y 20
wait_until "the clipped screen" row_is 0 "            INFORMATION                           CONTROL"
t resize-window -t e2e -x 120 -y 45
wait_until "the repaint" cells_match 7 87-93 '^MONITOR$'
row_is 0 "$HEADING" || fail "heading line after the resize"

# Ctrl+Z gives the terminal back to the shell; fg brings the screen back whole.
t send-keys -t e2e C-z
wait_until "the suspended program" shell_is_back
[[ "$(flags)" == "$FLAGS_BEFORE" ]] || fail "terminal modes while suspended: $(flags)"
t send-keys -t e2e "clear; fg" Enter
wait_until "the repaint after fg" row_is 0 "$HEADING"
wait_until "the edit line after fg" cells_match 39 41- '^12\.5█'
[[ "$(flags)" == "mouse=111 cursor=1 alternate=0" ]] || fail "mouse modes after fg: $(flags)"

t send-keys -t e2e Escape
expect_status 0
screen_has "BYE" || fail "no BYE"
expect_terminal_restored
row_is 0 "$HEADING" || fail "the last screen stays after the end"

# --- Runs ended by signals -----------------------------------------------------
for ending in C-c TERM HUP; do
  run_pmbusmon sim
  wait_for_screen
  case $ending in
    C-c) t send-keys -t e2e C-c; status=130 ;;
    TERM) signal_pmbusmon TERM; status=143 ;;
    HUP) signal_pmbusmon HUP; status=129 ;;
  esac
  [[ "$(exit_status)" == "$status" ]] || fail "exit status after $ending: $(cat "$WORK/status")"
  expect_terminal_restored
done

echo "terminal e2e: ok"
