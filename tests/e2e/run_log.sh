#!/usr/bin/env bash
# --log in an interactive run: a CSV record with the header once, a row per
# polling cycle and a row per write or command with what it did; a second run
# appends to the same file. Python's csv module reads it back.
# Usage: run_log.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
LOG="$WORK/burn-in.csv"

start_terminal 108 41
start_sim frozen
run_pmbusmon --log "$LOG" "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
wait_until "two cycles" polled_cycles_reach 3

click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "12.5"
t send-keys -t e2e Enter
wait_until "12.5 read back" value_is "Vout Command" 12.500
click_register "Store User All"
wait_until "the selection" edit_name_is "Store User All"
t send-keys -t e2e Enter
wait_until "Done" edit_text_is "Done█                "
cycles=$(sim_count SAAD5SAB)
wait_until "another cycle" polled_cycles_reach $((cycles + 2))
t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored

# A second run appends to the record.
run_pmbusmon --log "$LOG" "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
cycles=$(sim_count SAAD5SAB)
wait_until "two more cycles" polled_cycles_reach $((cycles + 2))
t send-keys -t e2e Escape
expect_status 0

python3 - "$LOG" <<'PY' || fail "the record: $(head -c 600 "$LOG")"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
header = rows[0]
assert header[0] == "time" and header[-1] == "event" and "Read Vout [V]" in header, header
assert sum(1 for row in rows if row[0] == "time") == 1, "the header once"
assert all(len(row) == len(header) for row in rows)
events = [row[-1] for row in rows[1:] if row[-1]]
assert events == ["Vout Command = 12.5: SAA210032P written", "Store User All: SAA15P written"], events
cycles = [dict(zip(header, row)) for row in rows[1:] if not row[-1]]
assert len(cycles) >= 4, len(cycles)
assert cycles[0]["Vout Command [V]"] == "12" and cycles[-1]["Vout Command [V]"] == "12.5", cycles[-1]
assert all(c["Software Version [Txt]"] == "1.07" and c["Status Word [Hex]"] for c in cycles)
PY
echo "run_log e2e: ok"
