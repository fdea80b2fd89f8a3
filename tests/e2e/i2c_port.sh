#!/usr/bin/env bash
# I2C port names on a machine without the bus asked for: each open fails with
# the reason on standard error (a missing device, a file that is no I2C device,
# missing permissions with the advice to join the i2c group, a bad name), both
# for pmbusmon --dump and for pmbus-adapter-sim --bus; --list still works.
# Usage: i2c_port.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"

# expect_failure STATUS TEXT COMMAND...: exits with STATUS and says TEXT on standard error.
expect_failure() {
  local want=$1 text=$2 status=0
  shift 2
  "$@" < /dev/null > "$WORK/out" 2> "$WORK/err" || status=$?
  [[ "$status" == "$want" ]] || fail "$*: exit status $status, not $want: $(cat "$WORK/err")"
  grep -qF -- "$text" "$WORK/err" || fail "$*: no '$text' in: $(cat "$WORK/err")"
}

expect_failure 1 "i2c:/dev/i2c-999: /dev/i2c-999: No such file or directory (error code 2)" \
  "$PMBUSMON" --dump i2c:/dev/i2c-999
expect_failure 1 "/dev/i2c-998: No such file or directory" "$PMBUSMON" --dump i2c:998
expect_failure 1 "/dev/null: not an I2C device" "$PMBUSMON" --dump --format json i2c:/dev/null
expect_failure 1 "Invalid parameter (error code 87)" "$PMBUSMON" --dump i2c:bogus
# Options that do not parse are a usage error that names the option.
expect_failure 2 "simulator option 'nodevice' is for the simulated supply only" "$PMBUSMON" --dump i2c:3,nodevice

expect_failure 1 "pmbus-adapter-sim: /dev/i2c-999: No such file or directory" "$ADAPTER_SIM" --bus i2c:999
expect_failure 1 "pmbus-adapter-sim: /dev/null: not an I2C device" "$ADAPTER_SIM" --bus i2c:/dev/null
expect_failure 2 "is for the simulated supply only" "$ADAPTER_SIM" --bus i2c:/dev/null frozen
expect_failure 2 "bad I2C bus 'i2c:x'" "$ADAPTER_SIM" --bus i2c:x
expect_failure 2 "unknown bus 'usb'" "$ADAPTER_SIM" --bus usb

# A device node this user may not open.
if [[ $(id -u) == 0 ]] && command -v setpriv > /dev/null; then
  mkdir "$WORK/dev"
  : > "$WORK/dev/i2c-7"
  chmod 700 "$WORK/dev"
  chmod 600 "$WORK/dev/i2c-7"
  chmod 755 "$WORK"
  expect_failure 1 "$WORK/dev/i2c-7: Permission denied; add yourself to the i2c group (error code 5)" \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$PMBUSMON" --dump "i2c:$WORK/dev/i2c-7"
fi

"$PMBUSMON" --list > "$WORK/out" || fail "--list: exit status $?"
echo "i2c_port e2e: ok"
