#!/usr/bin/env bash
# The tool on a real kernel's I2C bus: builds static pmbusmon and
# pmbus-adapter-sim for x86_64 (rig a: i2c-stub, the SMBus calls) and armhf
# (rig b: the AST2600's I2C controller with QEMU's PMBus models, I2C_RDWR),
# boots each rig with them and runs i2c_guest.sh there. Rig c (armhf too) is
# kernel_rig.py: the kernel's own PMBus drivers and the tool read every PMBus
# model QEMU has, and their values must agree. Prints the guest's checks and
# the time each step took; exits non-zero when a check failed or a rig did not
# come up.
#
# Usage: tests/qemu/i2c_rigs.sh [a] [b] [c]   (default: all three)
# Needs what tests/qemu/fetch.sh installs (it runs when the cache is empty).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cd "$repo"
rigs=("$@")
[ ${#rigs[@]} -gt 0 ] || rigs=(a b c)

seconds() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

status=0
for rig in "${rigs[@]}"; do
  case "$rig" in
    a) preset=static-x86_64 ;;
    b|c) preset=static-armhf ;;
    *) echo "i2c_rigs.sh: unknown rig '$rig' (a, b or c)" >&2; exit 2 ;;
  esac
  echo "== rig $rig: build ($preset)"
  start=$(date +%s%N)
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null; }; then
    echo "rig $rig: the $preset build failed"
    status=1
    continue
  fi
  echo "   built in $(seconds "$start") s"
  start=$(date +%s%N)
  if [ "$rig" = c ]; then
    echo "== rig c: the tool's decoding against the kernel's PMBus drivers"
    python3 "$here/kernel_rig.py" --pmbusmon "build-$preset/pmbusmon"
  else
    echo "== rig $rig: the tool against the kernel"
    "$here/rig.sh" "$rig" --timeout 240 \
      --file "build-$preset/pmbusmon" --file "build-$preset/pmbus-adapter-sim" \
      --file "$here/i2c_guest.sh:/i2c_guest.sh" -- sh /i2c_guest.sh
  fi
  rc=$?
  echo "   rig $rig took $(seconds "$start") s"
  [ "$rc" = 0 ] || { echo "rig $rig: exit $rc"; status=1; }
done
exit "$status"
