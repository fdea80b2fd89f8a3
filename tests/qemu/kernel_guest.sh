#!/bin/sh
# Runs inside rig c (see rig.sh; kernel_rig.py puts it there with a static
# pmbusmon, whose device descriptions are compiled in, and a plan): for each device of the plan
# the kernel's own PMBus driver is bound to it, every hwmon reading, limit and
# label it offers is printed, the driver is unbound, and pmbusmon reads the
# same device with --dump --format json --page all (and --model when the plan
# names one). kernel_rig.py compares the two on the host.
#
# The plan (/etc/rig/plan.sh) is shell: calls of `compare KEY DRIVER ADDR7
# [MODEL]` with the i2cset commands that set a device up between them, and
# of `write_then_read`: pmbusmon --set writes limits, the kernel reads them.
#
# devpts is not mounted: pmbusmon then runs the adapter's protocol inside the
# program instead of in a child on a pseudo-terminal, which under QEMU's
# emulation reads a device about three times as fast.
#
# QEMU 7.2's PMBus models keep a CML fault (STATUS_CML 0x80, and STATUS_WORD
# with 0x7E ORed in) after a read on a page they lack, which pmbusmon's
# --page all and the kernel's own page probes cause, and a send-byte
# CLEAR_FAULTS does not clear it (only a CLEAR_FAULTS write with a data byte
# does). The kernel drivers take a register for missing while CML is set, so
# the fault is cleared that way before each driver is bound.
#
# Lines printed, for kernel_rig.py:
#   HWMON NAME ATTRIBUTE VALUE     one per hwmon file (VALUE "ERR" when the read failed)
#   UNBOUND NAME REASON            the driver did not bind
#   DUMP NAME JSON                 a line of pmbusmon's output
#   DUMPRC NAME STATUS [ERROR]     its exit status and standard error
#   SETRC NAME REGISTER STATUS [ERROR]  pmbusmon --set's exit status and standard error
#   TIME NAME KERNEL-S TOOL-S      seconds the kernel's and the tool's readings took
b="$RIG_BUS"
umount /dev/pts 2>/dev/null
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# kernel_reading NAME DRIVER ADDR7: binds the driver, prints every hwmon
# reading, limit and label, unbinds it.
kernel_reading() {
  name="$1"; driver="$2"; addr="$3"
  node="/sys/bus/i2c/devices/$b-$(printf '%04x' "$addr")"
  # A driver of one page never writes PAGE: the device must be on page 0.
  i2cset -y "$b" "$addr" 0x00 0x00 b
  i2cset -y "$b" "$addr" 0x03 0x00 b
  if ! echo "$driver $addr" > "/sys/bus/i2c/devices/i2c-$b/new_device"; then
    echo "UNBOUND $name new_device refused"
    return
  fi
  hwmon=""
  i=0
  while [ "$i" -lt 50 ]; do
    for h in "$node"/hwmon/hwmon*; do [ -d "$h" ] && hwmon="$h"; done
    [ -n "$hwmon" ] && break
    usleep 100000
    i=$((i + 1))
  done
  if [ -z "$hwmon" ]; then
    echo "UNBOUND $name $(dmesg | grep "$b-$(printf '%04x' "$addr")" | tail -n 2 | tr '\n' ' ')"
  else
    for f in "$hwmon"/*_input "$hwmon"/*_min "$hwmon"/*_max "$hwmon"/*_crit "$hwmon"/*_lcrit "$hwmon"/*_label; do
      [ -f "$f" ] || continue
      # read, a builtin: no process per file
      value=""
      read -r value < "$f" 2>/dev/null || value=ERR
      echo "HWMON $name ${f##*/} ${value:-ERR}"
    done
  fi
  echo "$addr" > "/sys/bus/i2c/devices/i2c-$b/delete_device"
}

# compare NAME DRIVER ADDR7 [MODEL]: the kernel's reading, then pmbusmon's.
compare() {
  name="$1"; driver="$2"; addr="$3"; model="${4:-}"
  t0="$(uptime_s)"
  kernel_reading "$name" "$driver" "$addr"
  t1="$(uptime_s)"
  if [ -n "$model" ]; then
    pmbusmon --dump --format json --page all --model "$model" --address "$(printf '%02X' $((addr * 2)))" \
      "i2c:/dev/i2c-$b" > /tmp/dump.json 2> /tmp/dump.err
  else
    pmbusmon --dump --format json --page all --address "$(printf '%02X' $((addr * 2)))" \
      "i2c:/dev/i2c-$b" > /tmp/dump.json 2> /tmp/dump.err
  fi
  status=$?
  sed "s/^/DUMP $name /" /tmp/dump.json
  echo "DUMPRC $name $status $(head -c 300 /tmp/dump.err | tr '\n' ' ')"
  echo "TIME $name $(awk -v a="$t0" -v b="$t1" -v c="$(uptime_s)" 'BEGIN { printf "%.1f %.1f", b - a, c - b }')"
}

# write_then_read NAME DRIVER ADDR7 MODEL|- PAGE REGISTER=VALUE...: pmbusmon
# writes each value (--set, by PMBus name; one run a value, so that one
# refused does not keep the others from being written), then the kernel
# reads them.
write_then_read() {
  name="$1"; driver="$2"; addr="$3"; model="$4"; page="$5"
  shift 5
  for w in "$@"; do
    if [ "$model" != - ]; then
      pmbusmon --set "$w" --yes --model "$model" --page "$page" --address "$(printf '%02X' $((addr * 2)))" \
        "i2c:/dev/i2c-$b" > /tmp/set.out 2> /tmp/set.err
    else
      pmbusmon --set "$w" --yes --page "$page" --address "$(printf '%02X' $((addr * 2)))" \
        "i2c:/dev/i2c-$b" > /tmp/set.out 2> /tmp/set.err
    fi
    echo "SETRC $name ${w%%=*} $? $(head -c 300 /tmp/set.err | tr '\n' ' ')"
  done
  kernel_reading "$name" "$driver" "$addr"
}

# set_word ADDR7 PAGE COMMAND WORD / set_byte ADDR7 PAGE COMMAND BYTE
set_word() { i2cset -y "$b" "$1" 0x00 "$2" b && i2cset -y "$b" "$1" "$3" "$4" w; }
set_byte() { i2cset -y "$b" "$1" 0x00 "$2" b && i2cset -y "$b" "$1" "$3" "$4" b; }

. /etc/rig/plan.sh
echo "PLAN-DONE"
