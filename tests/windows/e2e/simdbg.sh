#!/usr/bin/env bash
# pmbusmon.exe sim under wine: the title, the 108x41 screen, live values from
# the in-process simulator, and Escape ending it with BYE and status 0.
source "$(dirname "$0")/lib.sh"

start_terminal
run_pmbusmon --log Z:/tmp/w.csv --log-every 0 sim
expect_screen_up
wc -l /tmp/w.csv >&2; expect_polling
# Living values move: Read Iout shows more than one reading over a few cycles.
readings=()
for _ in $(seq 40); do
  readings+=("$(row 11 | cut -c74-108)")
  sleep 0.1
done
[[ $(printf '%s\n' "${readings[@]}" | sort -u | wc -l) -gt 1 ]] || fail "Read Iout never changed: ${readings[0]}"
quit_with_escape
echo "ok ($NAME)"
