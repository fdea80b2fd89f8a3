#!/usr/bin/env bash
# A system without pseudo-terminals (devpts not mounted, as in an initramfs or
# a rescue shell): the built-in adapter then runs inside the program instead
# of in a child on a pseudo-terminal. In a mount namespace whose /dev/pts is
# an empty tmpfs, --dump --page all reads a two-rail and a one-rail supply,
# and the screen polls and writes a value. Needs root for the namespace:
# skipped (77) where there is none.
# Usage: no_devpts.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

unshare -m true 2> /dev/null || { echo "no mount namespace here: skipped"; exit 77; }
# no_pts COMMAND...: runs COMMAND where /dev/pts is empty.
no_pts() { unshare -m sh -c 'mount -t tmpfs none /dev/pts && exec "$@"' sh "$@"; }

no_pts python3 -c 'import os; os.openpty()' 2> /dev/null && fail "a pseudo-terminal could still be had"

status=0
no_pts "$PMBUSMON" --dump --format csv --address AA,B0 --page all sim:fast,frozen,supply=AA:2,supply=B0 \
  < /dev/null > "$WORK/out.csv" 2> "$WORK/err" || status=$?
[[ $status == 0 ]] || fail "--dump without devpts: exit status $status: $(cat "$WORK/err")"
python3 - "$WORK/out.csv" <<'PY' || fail "--dump without devpts: $(cat "$WORK/out.csv")"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
got = [(r["address"], r["page"], r["Vout Command [V]"]) for r in rows]
assert got == [("AA", "0", "12"), ("AA", "1", "5"), ("B0", "0", "12")], got
PY

# The screen: the pane's terminal was had before the namespace; the adapter's was not.
start_terminal 108 41
t send-keys -t e2e "clear; unshare -m sh -c 'mount -t tmpfs none /dev/pts && exec $PMBUSMON sim:log=$SIM_LOG'" Enter
wait_until "the screen" screen_has "Vout Command"
wait_until "the factory setting" value_is "Vout Command" 12.000
click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "12.5"
t send-keys -t e2e Enter
wait_until "the write" sim_has_received "SAA210032P"
wait_until "12.5 read back" value_is "Vout Command" 12.500
t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
echo "no_devpts e2e: ok"
