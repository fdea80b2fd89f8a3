#!/usr/bin/env bash
# A device whose texts and replies carry escape sequences that would retitle,
# clear, recolour or move the terminal, C1 codes and broken UTF-8: the terminal
# receives none of them. Its title, modes and the screen's layout stay as the
# program set them, and the bytes show as glyphs inside their fields.
# Usage: hostile_device.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

start_terminal 120 45
t pipe-pane -t e2e -o "cat > $WORK/raw"
start_sim hostile seed=5
run_pmbusmon "$SIM_PORT"
wait_until "the screen" row_is 0 "$HEADING"
wait_until "a few cycles" polled_cycles_reach 5

[[ "$(title)" == "$TITLE" ]] || fail "title: $(title)"
[[ "$(flags)" == "mouse=111 cursor=1 alternate=0" ]] || fail "terminal modes: $(flags)"
# Every name where it belongs, nothing outside the 108x41 grid.
for place in "2 Software Version" "2 MFR ID" "38 Vout Command" "74 Read Vout" "74 Status CML" "74 Device Address"; do
  name=${place#* }
  at=$(find_text " $name  ")
  [[ -n "$at" && "${at% *}" == $((${place%% *} - 1)) ]] || fail "'$name' not at column ${place%% *}: '$at'"
done
row_is 0 "$HEADING" || fail "heading line: '$(row 0)'"
while IFS= read -r line; do
  [[ "${line:108}" =~ [^\ ] ]] && fail "text right of column 107"
done < <(screen | head -41)
screen | sed -n '42,45p' | grep -q '[^ ]' && fail "text below row 40"
# The device's "ESC ] 0 ; pwned BEL" shows in MFR ID's field as the glyph of
# ESC, the printable characters and a blank for the bell.
# (The adapter garbles half its replies, so it may take a cycle or two.)
mfr_id_shows_the_text() { [[ "$(screen | grep '^ MFR ID ')" == " MFR ID              ←]0;pwned  Txt "* ]]; }
wait_until "MFR ID's text as glyphs" mfr_id_shows_the_text

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
[[ "$(title)" == "$TITLE_BEFORE" || "$(title)" == "$TITLE" ]] || fail "title after the run: $(title)"

# What reached the terminal: well-formed UTF-8 (no C1 code or stray byte for
# the terminal to act on) and none of the device's sequences.
grep -qaF $'\e]2;'"$TITLE"$'\a' "$WORK/raw" || fail "the output was not captured"
iconv -f UTF-8 -t UTF-8 "$WORK/raw" > /dev/null || fail "the terminal received bytes that are not UTF-8"
for sequence in $'\e]0;' $'\eP' $'\e[?1049h' $'\e[31m' $'\e[41m'; do
  grep -qaF -- "$sequence" "$WORK/raw" && fail "the terminal received ${sequence#?}"
done
[[ "$(grep -aoF $'\e]' "$WORK/raw" | wc -l)" == "$(grep -aoF $'\e]2;'"$TITLE"$'\a' "$WORK/raw" | wc -l)" ]] ||
  fail "an operating system command other than the title"
echo "hostile_device e2e: ok"
