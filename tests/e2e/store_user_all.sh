#!/usr/bin/env bash
# Store User All from the screen: the command goes out once, "Busy" stands on
# the edit line while the device stores, then "Done". Restore User All later
# brings the stored setting back, so the store reached the device.
# Usage: store_user_all.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

write_vout_command() {
  click_register "Vout Command"
  wait_until "the selection" edit_name_is "Vout Command"
  t send-keys -t e2e -l "$1"
  t send-keys -t e2e Enter
  wait_until "$1 read back" value_is "Vout Command" "$2"
}

start_terminal 108 41
start_sim
run_pmbusmon "$SIM_PORT"
wait_until "the screen" screen_has "Vout Command"
write_vout_command 12.5 12.500

click_register "Store User All"
wait_until "the selection" edit_name_is "Store User All"
t send-keys -t e2e Enter
wait_until "Busy" edit_text_is "Busy█                "
wait_until "Done" edit_text_is "Done█                "
[[ "$(sim_count SAA15P)" == 1 ]] || fail "Store User All sent $(sim_count SAA15P) times"

write_vout_command 11 11.000
click_register "Restore User All"
wait_until "the selection" edit_name_is "Restore User All"
t send-keys -t e2e Enter
wait_until "the stored setting" value_is "Vout Command" 12.500
[[ "$(sim_count SAA16P)" == 1 ]] || fail "Restore User All sent $(sim_count SAA16P) times"
# Restore User All shows no Busy: its success is the long clear.
edit_text_is "█                    " || fail "edit line after Restore User All: '$(cells 39 41-61)'"

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
echo "store_user_all e2e: ok"
