#!/usr/bin/env bash
# A register written from the edit line: click "Vout Command", type a value,
# Enter; the adapter receives exactly that write and the field then shows the
# value read back. Rejected input and a read-only entry send nothing.
# Usage: write_value.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

# Writes are "S", the address, the command and data bytes, then "P"; reads
# carry a repeated start ("S" again) before the "P".
writes() { sim_received | grep -oE 'SAA([0-9A-F]{2})+P' | tr '\n' ' '; }

start_terminal 108 41
start_sim
run_pmbusmon "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
wait_until "the factory setting" value_is "Vout Command" 12.000

click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "12.5"
wait_until "the typed value" edit_text_is "12.5█                "
t send-keys -t e2e Enter
wait_until "the write" sim_has_received "SAA210032P"
wait_until "the cleared edit line" edit_text_is "█                    "
wait_until "12.5 read back" value_is "Vout Command" 12.500

t send-keys -t e2e -l "12"
t send-keys -t e2e Enter
wait_until "the write" sim_has_received "SAA210030P"
wait_until "12 read back" value_is "Vout Command" 12.000

# Text that is no number is refused on the edit line and never sent.
t send-keys -t e2e -l "volts"
t send-keys -t e2e Enter
wait_until "the refusal" edit_text_is "INVALID INPUT█       "
# A read-only entry takes no typing at all.
click_register "Read Vout"
wait_until "the selection" edit_name_is "Read Vout"
t send-keys -t e2e -l "5"
wait_until "the read-only text" screen_has "READ ONLY COMMAND"
t send-keys -t e2e Enter
# A click on no entry deselects; typing then goes nowhere.
click 2 1
wait_until "the deselection" row_is 39 ""
t send-keys -t e2e -l "7"
t send-keys -t e2e Enter

# Two more cycles, so anything sent by mistake would be in the log.
cycles=$(sim_count SAAD5SAB)
wait_until "two more cycles" polled_cycles_reach $((cycles + 2))
[[ "$(writes)" == "SAA210032P SAA210030P " ]] || fail "writes received: $(writes)"

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
echo "write_value e2e: ok"
