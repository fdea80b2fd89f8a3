#!/usr/bin/env bash
# Boots each rig and runs demo_guest.sh in it: busybox's i2cget, i2cset,
# i2ctransfer and i2cdetect against i2c-stub (rig a) and QEMU's PMBus models
# behind the Aspeed controller (rig b), every answer checked.
# Usage: tests/qemu/demo.sh [a] [b]   (default: both). Exits non-zero when a
# check failed or a rig did not come up.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rigs=("$@")
[ ${#rigs[@]} -gt 0 ] || rigs=(a b)
status=0
for rig in "${rigs[@]}"; do
  echo "== rig $rig"
  "$here/rig.sh" "$rig" --file "$here/demo_guest.sh:/demo_guest.sh" -- sh /demo_guest.sh
  rc=$?
  [ "$rc" = 0 ] || { echo "rig $rig: exit $rc"; status=1; }
done
exit "$status"
