#!/bin/sh
# Runs inside a rig (see rig.sh): reads and writes the rig's I2C devices with
# busybox's i2c tools only and checks every answer. Prints one line a check
# and "N passed, N failed" at the end; exits 1 when a check failed.
pass=0
fail=0

# expect NAME EXPECTED COMMAND...: the command succeeds and prints EXPECTED
expect() {
  name="$1"; want="$2"; shift 2
  got="$("$@" 2>&1)"
  rc=$?
  if [ "$rc" = 0 ] && [ "$got" = "$want" ]; then
    echo "ok   $name: $got"; pass=$((pass + 1))
  else
    echo "FAIL $name: wanted '$want', got '$got' (exit $rc)"; fail=$((fail + 1))
  fi
}

# refuses NAME COMMAND...: the command fails
refuses() {
  name="$1"; shift
  if got="$("$@" 2>&1)"; then
    echo "FAIL $name: succeeded with '$got'"; fail=$((fail + 1))
  else
    echo "ok   $name: refused ($got)"; pass=$((pass + 1))
  fi
}

# runs NAME COMMAND...: the command succeeds, whatever it prints
runs() {
  name="$1"; shift
  if got="$("$@" 2>&1)"; then
    echo "ok   $name"; pass=$((pass + 1))
  else
    echo "FAIL $name: $got"; fail=$((fail + 1))
  fi
}

b="$RIG_BUS"
case "$RIG" in
  a)
    a="$RIG_ADDR"
    expect "i2cdetect finds the stub at $a" "50: -- -- -- -- -- -- -- -- 58 -- -- -- -- -- -- -- " \
      sh -c "i2cdetect -y $b | grep '^50:'"
    runs "byte write 0xa5 to 0x10" i2cset -y "$b" "$a" 0x10 0xa5
    expect "byte read of 0x10" 0xa5 i2cget -y "$b" "$a" 0x10
    expect "byte read of 0x11 (never written)" 0x00 i2cget -y "$b" "$a" 0x11
    runs "word write 0x1234 to 0x20" i2cset -y "$b" "$a" 0x20 0x1234 w
    expect "word read of 0x20" 0x1234 i2cget -y "$b" "$a" 0x20 w
    expect "byte read of 0x20 is the word's low byte" 0x34 i2cget -y "$b" "$a" 0x20
    runs "byte write 0x99 to 0x20" i2cset -y "$b" "$a" 0x20 0x99
    expect "the byte write kept the high byte" 0x1299 i2cget -y "$b" "$a" 0x20 w
    refuses "byte read at the absent $RIG_ABSENT" i2cget -y "$b" "$RIG_ABSENT" 0x10
    refuses "word write at the absent $RIG_ABSENT" i2cset -y "$b" "$RIG_ABSENT" 0x20 0x1234 w
    refuses "plain I2C transfer (the stub has none)" i2ctransfer -y "$b" "w1@$a" 0x10 r1
    ;;
  b)
    a="$RIG_ADDR"   # isl69260
    expect "isl69260 VOUT_MODE (0x20)" 0x40 i2cget -y "$b" "$a" 0x20
    expect "isl69260 READ_VOUT (0x8B)" 0x03e8 i2cget -y "$b" "$a" 0x8b w
    expect "isl69260 PMBUS_REVISION (0x98)" 0x33 i2cget -y "$b" "$a" 0x98
    runs "isl69260 VOUT_COMMAND (0x21) := 0x0123" i2cset -y "$b" "$a" 0x21 0x0123 w
    expect "isl69260 VOUT_COMMAND read back" 0x0123 i2cget -y "$b" "$a" 0x21 w
    runs "isl69260 VOUT_COMMAND := 0x0384" i2cset -y "$b" "$a" 0x21 0x0384 w
    expect "isl69260 VOUT_COMMAND read back" 0x0384 i2cget -y "$b" "$a" 0x21 w
    expect "isl69260 VOUT_COMMAND through i2ctransfer" "0x84 0x03" \
      i2ctransfer -y "$b" "w1@$a" 0x21 r2
    expect "adm1272 MFR_MODEL (0x9A) as count + text" \
      "0x0a 0x41 0x44 0x4d 0x31 0x32 0x37 0x32 0x2d 0x41 0x31" \
      i2ctransfer -y "$b" w1@0x10 0x9a r11
    refuses "byte read at the absent $RIG_ABSENT" i2cget -y "$b" "$RIG_ABSENT" 0x20
    refuses "i2ctransfer at the absent $RIG_ABSENT" i2ctransfer -y "$b" "w1@$RIG_ABSENT" 0x8b r2
    ;;
  *)
    echo "demo_guest.sh: unknown rig '$RIG'"; exit 2 ;;
esac
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
