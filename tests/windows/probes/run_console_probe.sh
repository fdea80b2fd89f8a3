#!/usr/bin/env bash
# Runs console_probe.exe under wine inside tmux (a 108x41 pane, no DISPLAY),
# types keys into it and reads the pane, and prints a report: the probe's own
# log for each mode, the pane as text and with colours, the exit status the
# shell saw, and a closing list of observations marked "as on Windows" or
# "DIFFERS".
#
#   tests/windows/probes/run_console_probe.sh [--build DIR]
#
# DIR is the probes' build folder (build-windows/probes). Needs the prefix of
# setup-wine.sh. Takes about 40 s.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
build="$root/build-windows/probes"
[ "${1:-}" = --build ] && build="$2"
probe="$build/console_probe.exe"
[ -f "$probe" ] || { echo "no $probe: build tests/windows/probes first" >&2; exit 2; }
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wineprefix}" WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || { echo "no wine prefix at $WINEPREFIX: run tests/windows/setup-wine.sh" >&2; exit 2; }
unset DISPLAY WAYLAND_DISPLAY

out="$build/console-run"
mkdir -p "$out"
# The probe's log is written by wine: give it a Windows path (Z: is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

sock="consoleprobe-$$"
T=(tmux -L "$sock")
timeout 60 wineserver -k 2>/dev/null
timeout 60 wineserver -w 2>/dev/null
wineserver -p >"$out/wineserver.log" 2>&1
cleanup() {
  "${T[@]}" kill-server 2>/dev/null
  timeout 60 wineserver -k 2>/dev/null
}
trap cleanup EXIT

"${T[@]}" -f /dev/null new-session -d -x 108 -y 41 -s probe \
  "env -u DISPLAY WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all PS1='$ ' bash --norc --noprofile"
"${T[@]}" set-option -t probe status off >/dev/null
sleep 0.3

wait_for() {  # wait_for FILE TEXT [TENTHS]
  for _ in $(seq "${3:-100}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "(timed out waiting for \"$2\" in $1)"
  return 1
}
keys() { "${T[@]}" send-keys -t probe "$@"; }
pane() { "${T[@]}" capture-pane -p -t probe "$@"; }
start() {  # start MODE LOG ARGS...: run the probe in the pane under a time-out
  local mode="$1" log="$2"
  shift 2
  rm -f "$log"
  keys C-u "clear" Enter
  sleep 0.3
  keys "timeout 60 wine '$probe' $mode '$(winpath "$log")' $*; echo EXIT=\$?" Enter
}
exit_seen() { for _ in $(seq 200); do pane | grep -q '^.*EXIT=[0-9]' && break; sleep 0.1; done; pane | grep -o 'EXIT=[0-9]*' | tail -1; }

echo "#### screen: sizing, drawing, colours, title, input records"
log="$out/screen.log"
start screen "$log" 30
wait_for "$log" "ready screen" 150
sleep 0.3
echo "--- pane after drawing (capture-pane -p, first 10 rows)"
pane >"$out/screen-pane.txt"
head -10 "$out/screen-pane.txt"
echo "--- row 4 with colours (capture-pane -e)"
pane -e | sed -n 5p | sed 's/\x1b/\\e/g'
echo "--- row 0 with colours"
pane -e | sed -n 1p | cut -c1-40 | sed 's/\x1b/\\e/g'
echo "--- tmux's view: $("${T[@]}" display -p -t probe 'title=#{pane_title} mouse_any=#{mouse_any_flag} mouse_sgr=#{mouse_sgr_flag} mouse_button=#{mouse_button_flag} alternate_screen=#{alternate_on} cursor=#{cursor_x},#{cursor_y}')"
# The keys, each alone so each arrives in a read of its own, then Escape and
# a letter in one write, the two mouse encodings tmux would pass on, a
# Latin-1 letter and q to end.
for k in a A Escape Enter Up S-Up C-Up F1 F5 F12 BSpace Tab Home End IC DC PPage NPage C-a C-h M-x; do
  keys "$k"
  sleep 0.3
done
keys Escape a
sleep 0.3
keys -l $'\e[<0;11;6M'
sleep 0.3
keys -l $'\e[<0;11;6m'
sleep 0.3
keys -l $'\e[M !!'
sleep 0.3
keys -l 'é'
sleep 0.3
keys q
wait_for "$log" "end screen" 50
echo "--- exit status the shell saw: $(exit_seen)"
echo "--- pane after exit (last non-blank rows)"
pane | grep -v '^\.*$' | grep -v '^ *$' | tail -4
echo "--- the probe's log"
cat "$log"

echo
echo "#### kbhit: _kbhit before and after the first console read, _getch values"
log="$out/kbhit.log"
start kbhit "$log"
wait_for "$log" "ready kbhit-before-read" 150
keys x
wait_for "$log" "ready kbhit-getch" 100
sleep 0.3
for k in y Escape Up F1 Enter BSpace Home DC; do
  keys "$k"
  sleep 0.5
done
keys q
wait_for "$log" "end kbhit" 150
echo "--- exit status the shell saw: $(exit_seen)"
cat "$log"

for how in default handler raw; do
  echo
  echo "#### ctrlc ($how)"
  log="$out/ctrlc-$how.log"
  start ctrlc "$log" "$how"
  wait_for "$log" "ready ctrlc" 150
  sleep 0.5
  keys a
  sleep 0.7
  keys C-c
  sleep 1.5
  keys b
  sleep 0.5
  [ "$how" = handler ] && keys C-c
  status="$(exit_seen)"
  echo "--- exit status the shell saw: $status"
  echo "$status" >"$out/ctrlc-$how.status"
  cat "$log"
done

echo
echo "#### msgbox (in the pane, no DISPLAY)"
log="$out/msgbox.log"
start msgbox "$log" 8
wait_for "$log" "exit " 120
echo "--- exit status the shell saw: $(exit_seen)"
echo "--- pane"
pane | grep -v '^ *$' | tail -4
cat "$log"

echo
echo "#### exit statuses (outside tmux)"
for code in 0 7 255 256 -1 -1073741510; do
  timeout 60 wine "$probe" exit "$(winpath "$out/exit.log")" "$code" </dev/null >/dev/null 2>&1
  echo "ExitProcess($code): the shell sees $?"
done

# Observations, each against what a Windows console does.
echo
echo "#### observations"
mark() { if [ "$1" = 0 ]; then echo "  [as on Windows] $2"; else echo "  [DIFFERS] $2"; fi; }
s="$out/screen.log" k="$out/kbhit.log"
p="$out/screen-pane.txt"
grep -q 'SetConsoleScreenBufferSize 108x41: ok' "$s"; mark $? "SetConsoleScreenBufferSize 108x41 in a 108x41 pane"
grep -q '^ROW2 █░▒▓╔═╗ end' "$p"; mark $? "WriteConsoleA shows code page 437 bytes as their glyphs"
grep -q '^ROW3 printf █░▒▓ end' "$p"; mark $? "printf shows code page 437 bytes as their glyphs"
grep -q '^ROW5 WriteFile █░▒▓' "$p"; mark $? "WriteFile on the console shows code page 437 glyphs"
grep -q '^ROW6 _write █░▒▓' "$p"; mark $? "_write(1) shows code page 437 glyphs"
grep -q '^ROW7 cells █░▒▓' "$p"; mark $? "WriteConsoleOutputCharacterA shows code page 437 glyphs"
grep -q 'GetConsoleTitleA: 22 "pmbusmon console probe"' "$s"; mark $? "SetConsoleTitleA, read back with GetConsoleTitleA"
grep -q "FillConsoleOutputCharacterA '.' x 4428: ok, 4428" "$s"; mark $? "FillConsoleOutputCharacterA fills and counts 4428 cells"
grep -q 'KEY_EVENT down=1 repeat=1 vk=0x1B scan=0x01 char=0x1B' "$s"; mark $? "Escape gives vk 0x1B with character 0x1B"
grep -q 'MOUSE_EVENT' "$s"; mark $? "mouse records arrive (ENABLE_MOUSE_INPUT set)"
grep -q 'vk=0x24' "$s"; mark $? "Home gives VK_HOME"
grep -q '_kbhit before any console read: true [1-9]' "$k"; mark $? "_kbhit sees a key typed before the first console read"
grep -q '_getch: 27 ' "$k"; mark $? "_getch returns 27 for Escape"
grep -q '_getch: 0 (0x00)' "$k"; mark $? "_getch returns 0 then 59 for F1"
grep -q 'MessageBoxA returned 1 ' "$out/msgbox.log"; mark $? "MessageBoxA waits for the user and returns IDOK"
c="$out/ctrlc"
grep -q 'end ctrlc' "$c-default.log"; [ $? != 0 ]; mark $? "Ctrl+C without a handler ends the process (exit status seen: $(cat "$c-default.status"))"
grep -q 'EXIT=58' "$c-default.status"; mark $? "... with STATUS_CONTROL_C_EXIT (the shell would see 58)"
[ "$(grep -c 'console control handler: event 0' "$c-handler.log")" = 2 ]; mark $? "a handler gets CTRL_C_EVENT once per Ctrl+C (two pressed)"
grep -q 'char=0x03' "$c-raw.log"; mark $? "without ENABLE_PROCESSED_INPUT Ctrl+C arrives as a key with character 3"
