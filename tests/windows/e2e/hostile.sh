#!/usr/bin/env bash
# pmbusmon.exe sim:hostile under wine: a device whose texts and replies carry
# escape sequences that would retitle, clear, recolour or move the terminal,
# C1 codes and broken UTF-8. Wine's console shows the console's cells on the
# terminal as they are, so a control character in a cell would act there:
# the program's cells hold code page 437 glyphs only. The title and the
# screen's layout stay, the device's bytes show as glyphs in their fields
# (and in --dump's lines on the console), and none of its sequences reaches
# the terminal.
source "$(dirname "$0")/lib.sh"

start_terminal
t pipe-pane -t e2e -o "cat > $WORK/raw"
run_pmbusmon sim:hostile,seed=5
wait_until "the heading" row_is 0 "$HEADING"
# The device's "ESC ] 0 ; pwned BEL" in MFR ID's field: the glyph of ESC,
# the printable characters and a blank for the bell. (Half the adapter's
# replies are garbled, so it may take a cycle or two.)
mfr_id_shows_the_text() { [[ "$(screen | grep '^ MFR ID ')" == " MFR ID              ←]0;pwned  Txt "* ]]; }
wait_until "MFR ID's text as glyphs" mfr_id_shows_the_text
[[ "$(title)" == "$TITLE" ]] || fail "title: $(title)"
row_is 0 "$HEADING" || fail "heading line: '$(row 0)'"
for name in "Software Version" "MFR Location" "Vout Command" "Read Vout" "Status CML" "Device Address"; do
  screen_has " $name " || fail "'$name' is gone from the screen"
done
quit_with_escape

# --dump straight to the console: the same glyphs, shown as text.
run_pmbusmon --dump sim:hostile-texts,frozen
expect_status 0
t capture-pane -p -S -200 -t e2e | grep -qF "MFR ID                            ←]0;pwned  Txt   1B5D303B70776E656407" ||
  fail "--dump on the console: $(t capture-pane -p -S -200 -t e2e | grep 'MFR ID')"

# What reached the terminal: well-formed UTF-8, no operating system command
# but wine's for our title, and none of the device's sequences.
grep -qaF "$TITLE" "$WORK/raw" || fail "the output was not captured"
iconv -f UTF-8 -t UTF-8 "$WORK/raw" > /dev/null || fail "the terminal received bytes that are not UTF-8"
for sequence in $'\eP' $'\e[?1049h' $'\e[31m' $'\e[41m' $'\e[5;1H'; do
  grep -qaF -- "$sequence" "$WORK/raw" && fail "the terminal received ${sequence#?}"
done
[[ "$(grep -aoF $'\e]' "$WORK/raw" | wc -l)" == "$(grep -aoF $'\e]0;'"$TITLE"$'\a' "$WORK/raw" | wc -l)" ]] ||
  fail "an operating system command other than the title"
echo "ok ($NAME)"
