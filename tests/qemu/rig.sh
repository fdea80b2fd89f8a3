#!/usr/bin/env bash
# Boots a Linux kernel with an I2C bus under QEMU, runs shell commands in the
# guest once the I2C modules are loaded, prints their output and exits with
# their exit status.
#
# Usage: tests/qemu/rig.sh a|b|c [options] -- GUEST-SHELL-COMMANDS...
#
#   a  qemu-system-x86_64 (TCG, q35), Debian amd64 kernel, i2c-stub at 0x58:
#      a register store that takes SMBus quick, byte, byte data, word data and
#      I2C block transfers (SMBus block data only when enabled, see
#      RIG_A_STUB_ARGS) but no plain I2C transfers (I2C_RDWR fails).
#   b  qemu-system-arm -M ast2600-evb, Debian armmp kernel, the Aspeed I2C
#      controller (i2c-aspeed, plain I2C and I2C_RDWR) with QEMU's PMBus device
#      models on bus 3: isl69260 at 0x40, max34451 at 0x4e, adm1272 at 0x10,
#      raa228000 at 0x44.
#   c  as b, with the PMBus models of RIG_C_DEVICES on bus 3 and the kernel's
#      PMBus hwmon drivers loaded, none bound (pmbus_core, pmbus, max31785 from
#      Debian's kernel; isl68137, adm1275, max34440 built by fetch.sh); the
#      kernel runs with debugfs=off (a debugfs read of the adm1272's
#      MFR_LOCATION crashes QEMU 7.2).
#
# Options:
#   --file HOST[:GUEST]  copy HOST into the initramfs at GUEST (default
#                        /usr/local/bin/BASENAME, which is on the PATH; a GUEST
#                        ending in / gets BASENAME appended). Repeatable.
#   --timeout SECONDS    hard limit on the QEMU run (default 120)
#   --dmesg              print the guest's kernel log to stderr after the commands
#   --qemu-log           run QEMU with -d guest_errors,unimp and keep its messages
#                        in line with the guest's output (what the device models
#                        complain about, next to the transfer that caused it);
#                        otherwise QEMU's own messages go to stderr after the run
#   --verbose            copy the whole console to stderr as it comes
#   --keep               keep the work directory (initramfs, console log)
#   --qom-set FILE       QEMU starts stopped, and before it runs, every line
#                        "ID PROPERTY VALUE" of FILE is set over QMP on the
#                        device -device ...,id=ID (rigs b and c name their
#                        models MODEL_ADDR: isl69260_40); values given on
#                        -device are reset with the machine, these are not
#
# The guest runs the commands with /bin/sh (busybox) and these variables:
#   RIG=a|b  RIG_BUS=N  RIG_DEV=/dev/i2c-N  RIG_ADDR=main device address
#   RIG_ABSENT=an address where nothing answers
# stdout and stderr of the commands go to the console; this script prints the
# lines between the guest's begin and end markers on stdout and exits with the
# status the guest reported in its RIG-STATUS line. 125 means the rig itself
# failed (no kernel, boot failure, time-out, no status line); the console log is
# then shown on stderr.
#
# Environment:
#   RIG_A_STUB_ARGS  i2c-stub's insmod arguments (default chip_addr=0x58; add
#                    functionality=0xffffffff for SMBus block read/write)
#   RIG_B_DEVICES    QEMU device models on bus 3 as MODEL@ADDR, space separated
#                    (default "isl69260@0x40 max34451@0x4e adm1272@0x10 raa228000@0x44")
#   RIG_C_DEVICES    the same for rig c (default: one of each PMBus model
#                    QEMU 7.2 has: adm1272@0x10 isl69260@0x40 isl69259@0x41
#                    raa229004@0x42 raa228000@0x44 max34451@0x4e max31785@0x52)
#
# Runs one QEMU at a time: a second rig.sh waits for the first (a lock file in
# the cache) before its time-out starts.
#
# Cache: $PMBUSMON_QEMU_CACHE (default build-qemu/cache), filled by fetch.sh,
# which this script runs when something is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cache="${PMBUSMON_QEMU_CACHE:-$repo/build-qemu/cache}"

die() { echo "rig.sh: $*" >&2; exit 125; }
usage() { sed -n '2,62p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 125; }

[ $# -ge 1 ] || usage
rig="$1"; shift
case "$rig" in
  a|b|c) ;;
  -h|--help) usage ;;
  *) echo "rig.sh: unknown rig '$rig' (a, b or c)" >&2; usage ;;
esac

files=()
timeout_s=120
want_dmesg=0
qemu_log=0
verbose=0
keep=0
qom_set=""
while [ $# -gt 0 ]; do
  case "$1" in
    --file) [ $# -ge 2 ] || die "--file needs an argument"; files+=("$2"); shift 2 ;;
    --file=*) files+=("${1#--file=}"); shift ;;
    --timeout) [ $# -ge 2 ] || die "--timeout needs an argument"; timeout_s="$2"; shift 2 ;;
    --dmesg) want_dmesg=1; shift ;;
    --qemu-log) qemu_log=1; shift ;;
    --verbose) verbose=1; shift ;;
    --keep) keep=1; shift ;;
    --qom-set) [ $# -ge 2 ] || die "--qom-set needs an argument"; qom_set="$2"; shift 2 ;;
    --) shift; break ;;
    *) die "unknown option '$1' (guest commands go after --)" ;;
  esac
done
[ $# -ge 1 ] || die "no guest commands (put them after --)"
guest_cmd="$*"

# --- the rig's kernel, modules and machine ------------------------------------
case "$rig" in
  a)
    arch=amd64
    qemu=(qemu-system-x86_64 -accel tcg -M q35 -m 512 -smp 1 -nographic -no-reboot -nic none -vga none)
    console=ttyS0
    # module name and insmod arguments, loaded in this order
    modules=("i2c-dev" "i2c-stub ${RIG_A_STUB_ARGS:-chip_addr=0x58}")
    bus_name="SMBus stub driver"   # adapter name in /sys/bus/i2c/devices/i2c-N/name
    bus_number=""
    main_addr=0x58
    absent_addr=0x30
    ;;
  b|c)
    arch=armhf
    bus=3
    qemu=(qemu-system-arm -M ast2600-evb -m 1G -nographic -no-reboot)
    console=ttyS4,115200n8
    modules=("i2c-aspeed" "i2c-dev")
    bus_name=""
    bus_number=$bus
    main_addr=0x40
    absent_addr=0x30
    if [ "$rig" = b ]; then
      # shellcheck disable=SC2206
      devices=(${RIG_B_DEVICES:-isl69260@0x40 max34451@0x4e adm1272@0x10 raa228000@0x44})
    else
      # shellcheck disable=SC2206
      devices=(${RIG_C_DEVICES:-adm1272@0x10 isl69260@0x40 isl69259@0x41 raa229004@0x42 raa228000@0x44 max34451@0x4e max31785@0x52})
      modules+=(pmbus_core pmbus max31785 isl68137 adm1275 max34440)
      extra_append=" debugfs=off"
    fi
    for d in "${devices[@]}"; do
      a="${d#*@}"
      qemu+=(-device "${d%@*},bus=aspeed.i2c.bus.$bus,address=$a,id=${d%@*}_$(printf '%02x' "$a")")
    done
    ;;
esac

kdir="$cache/$arch/kernel"
bbox="$cache/$arch/busybox/busybox"
if [ ! -s "$kdir/vmlinuz" ] || [ ! -x "$bbox" ]; then
  echo "rig.sh: cache incomplete, running fetch.sh" >&2
  PMBUSMON_QEMU_CACHE="$cache" "$here/fetch.sh" >/dev/null || die "fetch.sh failed"
fi
[ -s "$kdir/vmlinuz" ] || die "no kernel in $kdir"
[ -x "$bbox" ] || die "no busybox in $bbox"
command -v "${qemu[0]}" >/dev/null || die "${qemu[0]} not found (tests/qemu/fetch.sh installs it)"
command -v cpio >/dev/null || die "cpio not found (tests/qemu/fetch.sh installs it)"
command -v modinfo >/dev/null || die "modinfo not found (tests/qemu/fetch.sh installs kmod)"

work="$(mktemp -d "${TMPDIR:-/tmp}/rig-$rig.XXXXXX")"
cleanup() { if [ "$keep" = 1 ]; then echo "rig.sh: kept $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

root="$work/root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,proc,sys,dev,tmp,etc/rig,lib/modules}
cp "$bbox" "$root/bin/busybox"

# --- modules and what they depend on -----------------------------------------
find_module() {
  local name="$1" alt f
  alt="$(echo "$name" | tr '_-' '-_')"
  f="$(find "$kdir/modules/kernel" \( -name "$name.ko*" -o -name "$alt.ko*" \) | head -n 1)"
  [ -n "$f" ] || die "module $name is not in $kdir/modules (fetch.sh keeps drivers/i2c and drivers/hwmon/pmbus only)"
  echo "$f"
}
load_list="$root/etc/rig/modules"
: > "$load_list"
declare -A copied=()
add_module() {   # add_module NAME [ARGS...]: its dependencies first, then itself
  local name="$1"; shift
  local f deps dep base
  f="$(find_module "$name")"
  base="$(basename "$f")"; base="${base%%.ko*}"
  [ -z "${copied[$base]:-}" ] || return 0
  copied[$base]=1
  deps="$(modinfo -F depends "$f" | tr ',' ' ')"
  for dep in $deps; do
    grep -q "/$dep.ko\|/$(echo "$dep" | tr '_-' '-_').ko" "$kdir/modules/modules.builtin" 2>/dev/null && continue
    add_module "$dep"
  done
  case "$f" in
    *.ko) cp "$f" "$root/lib/modules/$base.ko" ;;
    *.ko.xz) xz -dc "$f" > "$root/lib/modules/$base.ko" ;;
    *.ko.zst) zstd -qdc "$f" > "$root/lib/modules/$base.ko" ;;
    *.ko.gz) gzip -dc "$f" > "$root/lib/modules/$base.ko" ;;
    *) die "unknown module format: $f" ;;
  esac
  echo "$base.ko $*" >> "$load_list"
}
for m in "${modules[@]}"; do
  # shellcheck disable=SC2086
  add_module $m
done

# --- extra files ---------------------------------------------------------------
for entry in "${files[@]}"; do
  host="${entry%%:*}"
  if [ "$host" = "$entry" ]; then guest="/usr/local/bin/$(basename "$host")"; else guest="${entry#*:}"; fi
  case "$guest" in */) guest="$guest$(basename "$host")" ;; esac
  case "$guest" in /*) ;; *) die "guest path must be absolute: $guest" ;; esac
  [ -e "$host" ] || die "no such file: $host"
  mkdir -p "$root$(dirname "$guest")"
  cp -a "$host" "$root$guest"
done

# --- init ----------------------------------------------------------------------
nonce="$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
cat > "$root/etc/rig/config" <<EOF
RIG=$rig
RIG_NONCE=$nonce
RIG_BUS_NAME='$bus_name'
RIG_BUS='$bus_number'
RIG_ADDR=$main_addr
RIG_ABSENT=$absent_addr
RIG_WANT_DMESG=$want_dmesg
EOF
printf '%s\n' "$guest_cmd" > "$root/etc/rig/cmd.sh"

cat > "$root/init" <<'EOF'
#!/bin/busybox sh
# PID 1: mounts, loads the I2C modules, runs /etc/rig/cmd.sh between markers,
# reports its exit status and resets the machine (QEMU runs with -no-reboot, so
# a reset ends it).
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s
export PATH=/usr/local/bin:/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
. /etc/rig/config

finish() {
  echo "RIG-STATUS-$RIG_NONCE=$1"
  sync
  reboot -f
  sleep 10
}
echo "RIG-BOOTED uptime=$(cut -d' ' -f1 /proc/uptime)"

while read -r mod args; do
  # shellcheck disable=SC2086
  if ! insmod "/lib/modules/$mod" $args; then
    echo "RIG-ERROR insmod $mod $args failed"; dmesg | tail -n 20; finish 125
  fi
done < /etc/rig/modules

# The bus: by adapter name, or by number; wait for its device node.
bus="$RIG_BUS"
i=0
while :; do
  if [ -n "$RIG_BUS_NAME" ]; then
    bus=""
    for n in /sys/bus/i2c/devices/i2c-*/name; do
      [ -e "$n" ] || continue
      if [ "$(cat "$n")" = "$RIG_BUS_NAME" ]; then d="${n%/name}"; bus="${d##*/i2c-}"; fi
    done
  fi
  [ -n "$bus" ] && [ -c "/dev/i2c-$bus" ] && break
  i=$((i + 1))
  if [ "$i" -gt 100 ]; then
    echo "RIG-ERROR no /dev/i2c-${bus:-?} (${RIG_BUS_NAME:-bus $RIG_BUS}); adapters:"
    for n in /sys/bus/i2c/devices/i2c-*/name; do echo "  $n: $(cat "$n" 2>/dev/null)"; done
    dmesg | tail -n 20
    finish 125
  fi
  usleep 50000
done
export RIG RIG_ADDR RIG_ABSENT
export RIG_BUS="$bus" RIG_DEV="/dev/i2c-$bus"
echo "RIG-READY bus=$bus uptime=$(cut -d' ' -f1 /proc/uptime)"

# Kernel messages would land in the middle of the output otherwise.
dmesg -n 1
echo "RIG-BEGIN-$RIG_NONCE"
sh /etc/rig/cmd.sh </dev/null
status=$?
echo "RIG-END-$RIG_NONCE"
if [ "$RIG_WANT_DMESG" = 1 ]; then
  echo "RIG-DMESG-BEGIN-$RIG_NONCE"
  dmesg
  echo "RIG-DMESG-END-$RIG_NONCE"
fi
finish "$status"
EOF
chmod 755 "$root/init"

(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet -R 0:0) | gzip -1 > "$work/initrd.gz"

# --- boot ----------------------------------------------------------------------
case "$rig" in
  a)
    # The uncompressed ELF kernel boots through its PVH note, skipping the
    # bzImage decompressor (about 4 s under TCG).
    if [ -s "$kdir/vmlinux" ]; then qemu+=(-kernel "$kdir/vmlinux"); else qemu+=(-kernel "$kdir/vmlinuz"); fi
    ;;
  b|c) qemu+=(-kernel "$kdir/vmlinuz" -dtb "$kdir/dtb/aspeed-ast2600-evb.dtb") ;;
esac
qemu+=(-initrd "$work/initrd.gz" -append "console=$console quiet panic=-1 rdinit=/init${extra_append:-}")
if [ -n "$qom_set" ]; then
  [ -r "$qom_set" ] || die "no such file: $qom_set"
  command -v python3 >/dev/null || die "python3 not found (tests/qemu/fetch.sh installs it)"
  qemu+=(-S -qmp "unix:$work/qmp.sock,server=on,wait=off")
fi
[ "$qemu_log" = 0 ] || qemu+=(-d "guest_errors,unimp")

# The serial console is QEMU's stdout (-nographic). QEMU's own messages go to
# stderr: to a file of their own, or into the console log with --qemu-log.
# One QEMU at a time on this machine: a second rig waits here, before its
# time-out starts.
exec 9>"$cache/.qemu.lock"
flock 9

log="$work/console.log"
qerr="$work/qemu.err"
[ "$qemu_log" = 1 ] && qerr="$log"
run_qemu() {
  if [ "$verbose" = 1 ]; then
    if [ "$qemu_log" = 1 ]; then
      timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null 2>&1 | tee "$log" >&2
    else
      timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null 2>"$qerr" | tee "$log" >&2
    fi
    return "${PIPESTATUS[0]}"
  elif [ "$qemu_log" = 1 ]; then
    timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null >"$log" 2>&1
  else
    timeout -k 5 "$timeout_s" "${qemu[@]}" </dev/null >"$log" 2>"$qerr"
  fi
}
start_ns=$(date +%s%N)
set +e
if [ -n "$qom_set" ]; then
  # Stopped at start (-S): the models' values are set over QMP, then it runs.
  # On a failure the helper tells QEMU to quit; the time-out bounds it anyway.
  run_qemu &
  qemu_pid=$!
  python3 "$here/qmp_set.py" "$work/qmp.sock" "$qom_set"
  qmp_rc=$?
  wait "$qemu_pid"
  qemu_rc=$?
  [ "$qmp_rc" = 0 ] || die "rig $rig: setting the models' values over QMP failed"
else
  run_qemu
  qemu_rc=$?
fi
set -e
end_ns=$(date +%s%N)
elapsed="$(awk -v a="$start_ns" -v b="$end_ns" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"

tr -d '\r' < "$log" > "$log.txt"
show_log() { echo "---- console (last 60 lines) ----" >&2; tail -n 60 "$log.txt" >&2; echo "----" >&2; }
if [ "$qerr" != "$log" ] && [ -s "$qerr" ]; then
  sed 's/^/qemu: /' "$qerr" >&2
fi

status_line="$(grep -a "^RIG-STATUS-$nonce=" "$log.txt" | tail -n 1 || true)"
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
  show_log
  die "rig $rig: time-out after ${timeout_s}s"
fi
if [ -z "$status_line" ]; then
  show_log
  if ! grep -aq '^RIG-BOOTED' "$log.txt"; then
    die "rig $rig: the guest did not boot to /init (QEMU exit $qemu_rc)"
  fi
  die "rig $rig: the guest gave no status line (QEMU exit $qemu_rc)"
fi
if grep -aq '^RIG-ERROR' "$log.txt"; then
  show_log
  die "rig $rig: $(grep -a '^RIG-ERROR' "$log.txt" | head -n 1 | sed 's/^RIG-ERROR //')"
fi

# A last line without a newline runs into the end marker: keep its text.
awk -v b="RIG-BEGIN-$nonce" -v e="RIG-END-$nonce" '
  on && (i = index($0, e)) { if (i > 1) print substr($0, 1, i - 1); on = 0 }
  on { print }
  $0 == b { on = 1 }' "$log.txt"
if [ "$want_dmesg" = 1 ]; then
  awk -v b="RIG-DMESG-BEGIN-$nonce" -v e="RIG-DMESG-END-$nonce" \
    '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' "$log.txt" >&2
fi
booted="$(sed -n 's/^RIG-READY bus=[0-9]* uptime=//p' "$log.txt" | head -n 1)"
echo "rig.sh: rig $rig: ${elapsed}s wall clock, guest ready at ${booted:-?}s uptime" >&2
exit "${status_line#*=}"
