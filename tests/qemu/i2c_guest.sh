#!/bin/sh
# Runs inside a rig (see rig.sh; i2c_rigs.sh puts it there with static
# pmbusmon and pmbus-adapter-sim): the tool against the kernel's I2C bus,
# checked against busybox's i2cget in the same boot.
#
# For each device (rig a: i2c-stub; rig b: the isl69260, and the max34451
# for writes; the isl69260's two pages with --page all; --scan of bus 3): pmbusmon --dump --format json over i2c:/dev/i2c-N reads
# every register; every byte and word it read must be what i2cget reads from
# that register at the same width (the PMBus models hand leftover bytes to the
# next read, so no register is read at another width). Then
# pmbus-adapter-sim --bus i2c:... serves a pseudo-terminal and a small client
# writes VOUT_COMMAND and VOUT_OV_WARN_LIMIT through it in the adapter's
# protocol; i2cget must read the new values back, and so must pmbusmon. With
# --page all on the raa228000 (one page) and the isl69260 (two), the page
# probe leaves each on the page it was found on and every page reads as
# i2cget reads it. An absent address gives ADDR ERR on every register and exit
# status 4. Then devpts is unmounted and the main device read again: the
# adapter runs in-process.
# Prints a line a check and "N passed, N failed" at the end.
pass=0
fail=0
ok() { echo "ok   $*"; pass=$((pass + 1)); }
bad() { echo "FAIL $*"; fail=$((fail + 1)); }
lower() { echo "$1" | tr 'A-F' 'a-f'; }

b="$RIG_BUS"
dev="$RIG_DEV"
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts 2>/dev/null

# One register object a line; "COMMAND RAW" for the byte and word registers read.
objects() { sed 's/},{/}\
{/g' "$1"; }
registers() {
  objects "$1" | grep -v '"units":"Txt"' |
    sed -n 's/.*"command":\([0-9][0-9]*\),.*"raw":"\([0-9A-F]*\)".*/\1 \2/p'
}

# dump ADDR7 FILE: pmbusmon's reading of the device at ADDR7; its exit status.
dump() {
  pmbusmon --dump --format json --address "$(printf '%02X' $(($1 * 2)))" "i2c:$dev" > "$2" 2> /tmp/dump.err
}

# compare ADDR7 NAME: every byte and word of a fresh dump against i2cget.
compare() {
  a="$1"; name="$2"
  dump "$a" /tmp/dump.json
  status=$?
  case "$status" in
    0|3) ok "$name: pmbusmon --dump exit status $status" ;;
    *) bad "$name: pmbusmon --dump exit status $status: $(cat /tmp/dump.err)"; return ;;
  esac
  failed="$(objects /tmp/dump.json | grep -v '"units":"Txt"' | grep '"command":[0-9]' | grep -c '"error"')"
  [ "$failed" = 0 ] && ok "$name: every byte and word register read" ||
    bad "$name: $failed byte or word registers failed: $(objects /tmp/dump.json | grep '"error"' | grep -v Txt | head -3)"
  against_i2cget /tmp/dump.json "$a" "$name"
}

# against_i2cget JSON ADDR7 NAME [PAGE]: every byte and word register of a
# reading as i2cget reads it (with PAGE set first when a page is given).
against_i2cget() {
  registers "$1" > /tmp/regs
  count=0
  mismatches=0
  while read -r cmd raw; do
    if [ -n "${4:-}" ]; then
      [ "$cmd" = 0 ] && continue
      i2cset -y "$b" "$2" 0x00 "$4" b
    fi
    case "${#raw}" in
      2) got="$(i2cget -y "$b" "$2" "$(printf '0x%02x' "$cmd")" b 2>&1)" ;;
      4) got="$(i2cget -y "$b" "$2" "$(printf '0x%02x' "$cmd")" w 2>&1)" ;;
      *) continue ;;
    esac
    count=$((count + 1))
    if [ "$got" != "0x$(lower "$raw")" ]; then
      mismatches=$((mismatches + 1))
      echo "     ${4:+page $4 }command $(printf '0x%02X' "$cmd"): pmbusmon $raw, i2cget $got"
    fi
  done < /tmp/regs
  [ "$count" -gt 20 ] && [ "$mismatches" = 0 ] && ok "$3: ${4:+page $4: }$count registers as i2cget reads them" ||
    bad "$3: ${4:+page $4: }$mismatches of $count registers differ from i2cget"
}

# transact TEXT LENGTH: sends TEXT to the adapter, prints the LENGTH-byte reply.
transact() {
  printf '%s' "$1" >&3
  timeout 5 dd bs=1 count="$2" <&3 2>/dev/null
}

# write_back ADDR7 NAME: writes through pmbus-adapter-sim, reads back with i2cget and pmbusmon.
write_back() {
  a="$1"; name="$2"
  w="$(printf '%02X' $((a * 2)))"
  r="$(printf '%02X' $((a * 2 + 1)))"
  pmbus-adapter-sim --bus "i2c:$dev" --link /tmp/adapter > /tmp/adapter.out 2> /tmp/adapter.err &
  pid=$!
  i=0
  while [ ! -e /tmp/adapter ] && [ "$i" -lt 100 ]; do usleep 20000; i=$((i + 1)); done
  exec 3<> /tmp/adapter
  got="$(transact 'X5A
' 12)"
  [ "$got" = "HI I2C v1.3" ] && ok "$name: the adapter greets" || bad "$name: greeting '$got'"
  for item in "21 0234 Vout_Command" "42 0345 Vout_OV_Warn_Limit"; do
    set -- $item
    cmd="$1"; value="$2"; reg="$3"
    lo="$(echo "$value" | cut -c3-4)"; hi="$(echo "$value" | cut -c1-2)"
    got="$(transact "S$w$cmd$lo${hi}P" 4)"
    [ "$got" = "KKKK" ] && ok "$name: $reg := 0x$value acknowledged" || bad "$name: $reg write answered '$got'"
    got="$(transact "S$w${cmd}S${r}02P" 8)"
    [ "$got" = "KKK$lo$hi" ] && ok "$name: $reg read back through the adapter" ||
      bad "$name: $reg through the adapter: '$got'"
    got="$(i2cget -y "$b" "$a" "0x$cmd" w)"
    [ "$got" = "0x$(lower "$value")" ] && ok "$name: i2cget reads $reg $got" || bad "$name: i2cget reads $reg $got, not 0x$value"
    dump "$a" /tmp/after.json
    registers /tmp/after.json | grep -q "^$(printf '%d' "0x$cmd") $value\$" &&
      ok "$name: pmbusmon reads $reg 0x$value" || bad "$name: pmbusmon does not read $reg 0x$value"
  done
  exec 3<&-
  kill "$pid"
  wait "$pid" 2>/dev/null
  [ ! -e /tmp/adapter ] && ok "$name: the adapter removed its link" || bad "$name: the link stayed"
  [ ! -s /tmp/adapter.err ] || echo "     adapter: $(head -3 /tmp/adapter.err)"
}

# pages ADDR7 NAME VOUT0 VOUT1: VOUT_COMMAND set apart on pages 0 and 1 with
# i2cset; pmbusmon --dump --page all reads both pages (and no other), and
# every byte and word of each as i2cget reads it with PAGE set first.
pages() {
  a="$1"; name="$2"
  i2cset -y "$b" "$a" 0x00 0x00 b && i2cset -y "$b" "$a" 0x21 "$3" w
  i2cset -y "$b" "$a" 0x00 0x01 b && i2cset -y "$b" "$a" 0x21 "$4" w
  pmbusmon --dump --format json --address "$(printf '%02X' $((a * 2)))" --page all "i2c:$dev" > /tmp/pages.json 2> /tmp/pages.err
  status=$?
  case "$status" in
    0|3) ok "$name: --page all exit status $status" ;;
    *) bad "$name: --page all exit status $status: $(cat /tmp/pages.err)"; return ;;
  esac
  [ "$(grep -c '"page":' /tmp/pages.json)" = 2 ] && ok "$name: two pages read" ||
    bad "$name: pages read: $(grep -o '"page":[0-9]*' /tmp/pages.json | tr '\n' ' ')"
  for page in 0 1; do
    grep "\"page\":$page," /tmp/pages.json > /tmp/page.json
    want="$(eval echo "\$$((page + 3))" | sed 's/^0x//')"
    want="$(echo "$want" | tr 'a-f' 'A-F')"
    vout="$(registers /tmp/page.json | sed -n 's/^33 //p')"
    [ "$vout" = "$want" ] && ok "$name: page $page VOUT_COMMAND 0x$vout" ||
      bad "$name: page $page VOUT_COMMAND 0x$vout, not 0x$want"
    against_i2cget /tmp/page.json "$a" "$name" "$page"
  done
  i2cset -y "$b" "$a" 0x00 0x00 b  # back on page 0 for what follows
}

# page_probe ADDR7 NAME START PAGES: with the device left on page START,
# pmbusmon --dump --page all finds PAGES pages, leaves the device on page START
# (the probe's last PAGE write may have been one the device kept but lacks),
# and reads every byte and word of each page as i2cget reads it.
page_probe() {
  a="$1"; name="$2"; start="$3"; want="$4"
  i2cset -y "$b" "$a" 0x00 "$start" b
  pmbusmon --dump --format json --address "$(printf '%02X' $((a * 2)))" --page all "i2c:$dev" > /tmp/probe.json 2> /tmp/probe.err
  status=$?
  left="$(i2cget -y "$b" "$a" 0x00 b)"
  case "$status" in
    0|3) ok "$name: --page all from page $start: exit status $status" ;;
    *) bad "$name: --page all from page $start: exit status $status: $(cat /tmp/probe.err)"; return ;;
  esac
  [ "$left" = "$(printf '0x%02x' "$start")" ] && ok "$name: left on page $start, as found" ||
    bad "$name: left on PAGE $left, found on $start"
  [ "$(grep -c '"page":' /tmp/probe.json)" = "$want" ] && ok "$name: $want page(s) found" ||
    bad "$name: pages found: $(grep -o '"page":[0-9]*' /tmp/probe.json | tr '\n' ' ')"
  page=0
  while [ "$page" -lt "$want" ]; do
    grep "\"page\":$page," /tmp/probe.json > /tmp/page.json
    against_i2cget /tmp/page.json "$a" "$name" "$page"
    page=$((page + 1))
  done
  i2cset -y "$b" "$a" 0x00 0x00 b
}

# scan EXPECTED: pmbusmon --scan lists exactly these 8-bit addresses.
scan() {
  pmbusmon --scan "i2c:$dev" > /tmp/scan.out 2> /tmp/scan.err
  status=$?
  found="$(sed -n 's/^\([0-9A-F][0-9A-F]\) .*/\1/p' /tmp/scan.out | tr '\n' ' ')"
  [ "$status" = 0 ] && [ "$found" = "$1" ] && ok "--scan lists $found" ||
    bad "--scan: exit status $status, found '$found', not '$1': $(cat /tmp/scan.err)"
}

# absent ADDR7: nothing there.
absent() {
  dump "$1" /tmp/absent.json
  status=$?
  [ "$status" = 4 ] && ok "absent $1: exit status 4" || bad "absent $1: exit status $status, not 4"
  registers="$(objects /tmp/absent.json | grep -c '"command":[0-9]')"
  addr_err="$(objects /tmp/absent.json | grep '"command":[0-9]' | grep -c '"error":"ADDR ERR"')"
  [ "$registers" -gt 20 ] && [ "$registers" = "$addr_err" ] && ok "absent $1: ADDR ERR on all $registers registers" ||
    bad "absent $1: ADDR ERR on $addr_err of $registers registers"
}

case "$RIG" in
  a)
    # The stub reads 0 until written: give every register the tool reads a
    # value of its own.
    dump "$RIG_ADDR" /tmp/first.json
    for cmd in $(registers /tmp/first.json | cut -d' ' -f1); do
      i2cset -y "$b" "$RIG_ADDR" "$(printf '0x%02x' "$cmd")" "$(printf '0x%04x' $(((cmd * 263 + 4660) & 65535)))" w
    done
    compare "$RIG_ADDR" "i2c-stub $RIG_ADDR"
    write_back "$RIG_ADDR" "i2c-stub $RIG_ADDR"
    ;;
  b)
    # Only the isl69260 is read whole: the max34451 answers its MFR texts with
    # bad block counts and leaves the rest of them to later reads, and a read of
    # MFR_LOCATION crashes QEMU's adm1272 model (FINDINGS.md).
    compare 0x40 "isl69260 0x40"
    pages 0x40 "isl69260 0x40" 0x0300 0x0180
    # The PMBus models keep any PAGE and answer 0xFF from a page they lack.
    page_probe 0x44 "raa228000 0x44" 0 1
    page_probe 0x40 "isl69260 0x40" 1 2
    write_back 0x40 "isl69260 0x40"
    write_back 0x4e "max34451 0x4e"
    scan "20 80 88 9C "
    ;;
esac
absent "$RIG_ABSENT"

# Without devpts there is no pseudo-terminal for the adapter: the tool runs it
# in-process and reads the same.
umount /dev/pts
if [ -e /dev/pts/ptmx ]; then
  bad "devpts still mounted"
else
  compare "$RIG_ADDR" "without devpts: $RIG_ADDR"
  [ "$RIG" = b ] && page_probe 0x44 "without devpts: raa228000 0x44" 0 1
fi
mount -t devpts devpts /dev/pts 2>/dev/null
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
