#!/usr/bin/env bash
# Runs i2c_probe on both rigs and keeps the raw answers in
# build-qemu/findings/ (FINDINGS.md is written from them):
#   a-suite.txt        i2c-stub at 0x58 as rig a loads it
#   a-cases.txt        i2c-stub with SMBus block data switched on, single transfers
#   b-suite.txt        the suite at each PMBus model on rig b, QEMU's model log in line
#   b-cases.txt        single transfers: MFR text, PAGE, STATUS_CML, PEC, a busy address
# Usage: tests/qemu/findings.sh [a|b]...   (default: both)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
out="$repo/build-qemu/findings"
probe="$repo/build-qemu/probe"
mkdir -p "$out" "$probe"

build_probe() {   # build_probe COMPILER OUTPUT
  if [ ! -x "$2" ] || [ "$here/i2c_probe.cpp" -nt "$2" ]; then
    "$1" -std=c++20 -O2 -Wall -Wextra -static -o "$2" "$here/i2c_probe.cpp"
  fi
}

rigs=("$@")
[ ${#rigs[@]} -gt 0 ] || rigs=(a b)
for rig in "${rigs[@]}"; do
  case "$rig" in
    a)
      build_probe g++ "$probe/i2c_probe.amd64"
      f=(--file "$probe/i2c_probe.amd64:/usr/local/bin/i2c_probe")
      "$here/rig.sh" a "${f[@]}" -- \
        'i2c_probe $RIG_DEV suite --present $RIG_ADDR --absent $RIG_ABSENT' > "$out/a-suite.txt"
      RIG_A_STUB_ARGS="chip_addr=0x58 functionality=0xffffffff" "$here/rig.sh" a "${f[@]}" -- '
        P="i2c_probe $RIG_DEV"
        echo "######## SMBus block data switched on"
        $P funcs
        $P $RIG_ADDR smbus-block-read 0x40
        $P $RIG_ADDR smbus-block-write 0x40 0x4142
        $P $RIG_ADDR smbus-block-read 0x40
        $P $RIG_ADDR smbus-read-word-data 0x40
        $P $RIG_ADDR smbus-i2c-block-read 0x40 4
        $P $RIG_ADDR smbus-write-word-data 0x41 0x2200
        $P $RIG_ADDR smbus-block-read 0x41
        $P $RIG_ADDR smbus-write-word-data 0x42 0x0021
        $P $RIG_ADDR smbus-block-read 0x42
        for c in 0x99 0x9a 0x9b; do $P $RIG_ADDR smbus-block-read $c; done
        $P $RIG_ABSENT smbus-block-read 0x40
        echo "######## identification bytes, write-only CLEAR_FAULTS, PAGE"
        $P $RIG_ADDR smbus-read-byte-data 0x20
        $P $RIG_ADDR smbus-read-byte-data 0x19
        $P $RIG_ADDR smbus-read-byte-data 0x03
        $P $RIG_ADDR smbus-send-byte 0x03
        $P $RIG_ADDR smbus-write-byte-data 0x00 0x20
        $P $RIG_ADDR smbus-read-byte-data 0x00
        echo "######## PEC switched on for a word read"
        $P pec $RIG_ADDR smbus-read-word-data 0x40' > "$out/a-cases.txt"
      ;;
    b)
      build_probe arm-linux-gnueabihf-g++ "$probe/i2c_probe.armhf"
      f=(--file "$probe/i2c_probe.armhf:/usr/local/bin/i2c_probe")
      "$here/rig.sh" b --qemu-log "${f[@]}" -- '
        for a in 0x40 0x4e 0x10; do
          echo "######## suite at $a"
          i2c_probe $RIG_DEV suite --present $a --absent $RIG_ABSENT
        done' > "$out/b-suite.txt"
      "$here/rig.sh" b --qemu-log "${f[@]}" -- '
        P="i2c_probe $RIG_DEV"
        echo "######## a kernel client at 0x4e (sysfs new_device, no driver): I2C_SLAVE then I2C_SLAVE_FORCE"
        echo dummy 0x4e > /sys/bus/i2c/devices/i2c-$RIG_BUS/new_device
        $P 0x4e smbus-read-byte-data 0x98
        echo 0x4e > /sys/bus/i2c/devices/i2c-$RIG_BUS/delete_device
        $P 0x4e smbus-read-byte-data 0x98
        for a in 0x40 0x4e 0x10; do
          echo "######## $a: identification, at their own width"
          $P $a rdwr-read-byte 0x98
          $P $a rdwr-read-byte 0x20
          $P $a rdwr-read-byte 0x19
          for c in 0x99 0x9a 0x9b; do $P $a rdwr-block $c; done
          echo "######## $a: MFR_ID with a plain 4-byte read (no count handling)"
          $P $a rdwr-read-n 0x99 4
          if [ $a = 0x4e ]; then
            echo "######## $a: MFR_MODEL with a plain 2-byte read (this model refills one byte at a time)"
            $P $a rdwr-read-n 0x9a 2
          fi
          echo "######## $a: STATUS_WORD and STATUS_CML after CLEAR_FAULTS and after each kind of bad access"
          cml() { $P $a smbus-read-word-data 0x79; $P $a smbus-read-byte-data 0x7e; $P $a smbus-send-byte 0x03; }
          $P $a smbus-send-byte 0x03
          cml
          echo "-- write to read-only READ_VOUT"
          $P $a smbus-write-word-data 0x8b 0x0123
          cml
          echo "-- write to unimplemented 0xf5"
          $P $a smbus-write-word-data 0xf5 0x0123
          cml
          echo "-- read of unimplemented 0xf5"
          $P $a smbus-read-word-data 0xf5
          cml
          echo "-- read of write-only CLEAR_FAULTS"
          $P $a smbus-read-byte-data 0x03
          cml
          echo "-- PAGE 0x20, read PAGE, PAGE 0"
          $P $a smbus-write-byte-data 0x00 0x20
          $P $a smbus-read-byte-data 0x00
          $P $a smbus-write-byte-data 0x00 0x00
          cml
          echo "-- PAGE 0x05 (valid only on the max34451), read PAGE, PAGE 0"
          $P $a smbus-write-byte-data 0x00 0x05
          $P $a smbus-read-byte-data 0x00
          $P $a smbus-write-byte-data 0x00 0x00
          cml
          echo "######## $a: PEC on a word read (the model sends no PEC byte; this read leaves a byte behind)"
          $P pec $a smbus-read-word-data 0x8b
          $P $a smbus-read-word-data 0x8b
        done' > "$out/b-cases.txt"
      ;;
    *) echo "findings.sh: unknown rig '$rig'" >&2; exit 2 ;;
  esac
done
ls -l "$out"
