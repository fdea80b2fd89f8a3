#!/usr/bin/env bash
# The command line without a terminal: --help, -h, --version and --list answer
# and exit 0; any run without a terminal on standard input or output says so
# on standard error and exits 2 before it touches a port.
# Usage: command_line.sh PMBUSMON [ADAPTER_SIM]
set -euo pipefail

PMBUSMON=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The help fits a 41-row terminal and says how to try the tool near its top;
# --help sim lists the simulator's options.
for option in --help -h; do
  "$PMBUSMON" "$option" > "$WORK/out" || fail "$option exit status $?"
  grep -q '^Usage: pmbusmon \[--address XX\] \[--page N\] \[--log FILE \[--log-every S\]\] \[PORT\]' "$WORK/out" ||
    fail "$option: no usage line"
  (($(wc -l < "$WORK/out") <= 40)) || fail "$option: $(wc -l < "$WORK/out") lines, more than a screen"
  head -n 20 "$WORK/out" | grep -q 'pmbusmon sim$' || fail "$option: no 'pmbusmon sim' near the top"
  grep -q 'sim:OPTIONS' "$WORK/out" || fail "$option: no simulator port"
  grep -q 'Exit status' "$WORK/out" || fail "$option: no exit statuses"
done
"$PMBUSMON" --help sim > "$WORK/out" || fail "--help sim exit status $?"
for name in supply= raise= lax-page= fast nodevice; do
  grep -q -- "$name" "$WORK/out" || fail "--help sim: no $name"
done
for option in --version -V; do
  "$PMBUSMON" "$option" > "$WORK/out" || fail "$option exit status $?"
  grep -qE '^pmbusmon [0-9]+\.[0-9]+' "$WORK/out" || fail "$option: $(cat "$WORK/out")"
done
"$PMBUSMON" --list > "$WORK/out" || fail "--list exit status $?"
[[ -s "$WORK/out" ]] || fail "--list printed nothing"

# Without a terminal: status 2, a message, and the simulator never started.
set +e
"$PMBUSMON" "sim:log=$WORK/sim.log" < /dev/null > "$WORK/out" 2> "$WORK/err"
status=$?
set -e
[[ $status == 2 ]] || fail "no terminal: exit status $status"
grep -q 'terminal' "$WORK/err" || fail "no terminal: message '$(cat "$WORK/err")'"
[[ ! -s "$WORK/out" ]] || fail "no terminal: wrote to standard output"
[[ ! -e "$WORK/sim.log" ]] || fail "no terminal: the port was opened"
# An unknown option: one line on standard error that names it and the help,
# status 2, before a terminal or a port is looked at.
set +e
"$PMBUSMON" --frobnicate "sim:log=$WORK/sim.log" < /dev/null > "$WORK/out" 2> "$WORK/err"
status=$?
set -e
[[ $status == 2 ]] || fail "unknown option: exit status $status"
grep -q "unknown option '--frobnicate'" "$WORK/err" || fail "unknown option: '$(cat "$WORK/err")'"
[[ "$(cat "$WORK/err")" == "pmbusmon: unknown option '--frobnicate'. Try 'pmbusmon --help'." ]] ||
  fail "unknown option: '$(cat "$WORK/err")', not one line"
[[ ! -s "$WORK/out" && ! -e "$WORK/sim.log" ]] || fail "unknown option: output or the port opened"

# Simulator options that do not parse: status 2 and the option named, for
# --dump and the interactive tool alike, before anything is started.
while IFS='|' read -r port message; do
  for mode in --dump ""; do
    set +e
    # shellcheck disable=SC2086
    "$PMBUSMON" $mode "$port" < /dev/null > "$WORK/out" 2> "$WORK/err"
    status=$?
    set -e
    [[ $status == 2 ]] || fail "'$mode $port': exit status $status"
    grep -qF -- "$message" "$WORK/err" || fail "'$mode $port': '$(cat "$WORK/err")', not '$message'"
    grep -q 'error code' "$WORK/err" && fail "'$mode $port': a system error for a usage error"
  done
done <<'TABLE'
sim:fast,nack-cmd=ZZ|bad value 'ZZ' for simulator option 'nack-cmd'
sim:nack-cmd|simulator option 'nack-cmd' needs a value
sim:fast=1|simulator option 'fast' takes no value
sim:bogus|unknown simulator option 'bogus'
sim:seed=-1|bad value '-1' for simulator option 'seed'
i2c:/dev/i2c-0,frozen|simulator option 'frozen' is for the simulated supply only
TABLE

# A log that cannot be opened: status 1 before the port or the terminal is
# touched (standard input and output are a terminal here, through script).
if command -v script >/dev/null; then
  set +e
  script -qec "$PMBUSMON --log $WORK/no/such/folder/run.csv sim:log=$WORK/sim.log" /dev/null > "$WORK/out" 2>&1
  status=$?
  set -e
  [[ $status == 1 ]] || fail "unwritable log: exit status $status: $(cat "$WORK/out")"
  grep -q 'cannot open the log' "$WORK/out" || fail "unwritable log: '$(cat "$WORK/out")'"
  [[ ! -e "$WORK/sim.log" ]] || fail "unwritable log: the port was opened"
  grep -q $'\e\[' "$WORK/out" && fail "unwritable log: the terminal was set up"
fi
# The bash completion offers the port names --list prints (this machine's
# and a machine's with an I2C bus), never the words of its notes.
completion="$(dirname "$0")/../../packaging/pmbusmon.bash-completion"
ports=$(
  PATH="$(dirname "$PMBUSMON"):$PATH"
  # shellcheck disable=SC1090
  source "$completion"
  pmbusmon() { command pmbusmon "$@"; printf '  i2c:/dev/i2c-3  (aspeed i2c)\n'; }
  COMP_WORDS=(pmbusmon "")
  COMP_CWORD=1
  _pmbusmon
  printf '%s\n' "${COMPREPLY[@]}"
)
grep -qx 'sim' <<< "$ports" || fail "completion: no sim among '$ports'"
grep -qx 'i2c:/dev/i2c-3' <<< "$ports" || fail "completion: no I2C bus among '$ports'"
while read -r line; do
  first=${line%% *}
  [[ -z "$first" || "$first" == */* || "$first" == COM* || "$first" == i2c:* ]] && continue
  grep -qx -- "$first" <<< "$ports" && fail "completion offers '$first' from the --list line '$line'"
done < <("$PMBUSMON" --list)
echo "command_line: ok"
