#!/usr/bin/env bash
# Installs what the QEMU rigs need on the host and fills their cache:
#   - host packages: qemu-system-x86, qemu-system-arm, cpio, gzip, kmod (modinfo),
#     g++ and g++-arm-linux-gnueabihf (static probe builds);
#   - Debian's current amd64 and armmp kernels, of which only the kernel image,
#     its config, the I2C driver tree, the PMBus hwmon drivers
#     (drivers/hwmon/pmbus: pmbus_core, pmbus, max31785), modules.builtin and
#     the AST2600 EVB device trees are kept;
#   - for the armmp kernel, the PMBus drivers Debian does not build (isl68137,
#     adm1275, max34440), built as out-of-tree modules against that
#     kernel's own headers packages (linux-headers-VER-armmp and -common), the
#     host's linux-kbuild of the same version and the driver sources from
#     linux-source of the same version, and kept beside the others in
#     drivers/hwmon/pmbus (host packages make and gcc-arm-linux-gnueabihf);
#   - busybox-static for amd64 and armhf.
#
# The cache lives in $PMBUSMON_QEMU_CACHE (default: build-qemu/cache under the
# repository root). A second run finds everything in place and returns at once;
# PMBUSMON_QEMU_REFRESH=1 asks apt again for the newest kernel and busybox.
#
# Usage: tests/qemu/fetch.sh [--no-install]
#   --no-install  skip the host packages (for a machine that has them already
#                 or where the caller is not root)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cache="${PMBUSMON_QEMU_CACHE:-$repo/build-qemu/cache}"
install_host=1
for arg in "$@"; do
  case "$arg" in
    --no-install) install_host=0 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fetch.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done

log() { echo "fetch.sh: $*" >&2; }

apt_get() {
  # Another apt run on the machine holds the lock for a while at times: wait for it.
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

apt_updated=0
apt_update_once() {
  if [ "$apt_updated" = 0 ]; then
    log "apt-get update"
    apt_get update -qq
    apt_updated=1
  fi
}

# --- host packages -----------------------------------------------------------
# command to look for -> Debian package that brings it
host_tools=(
  "qemu-system-x86_64 qemu-system-x86"
  "qemu-system-arm qemu-system-arm"
  "cpio cpio"
  "gzip gzip"
  "xz xz-utils"
  "modinfo kmod"
  "g++ g++"
  "arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf"
  "arm-linux-gnueabihf-gcc gcc-arm-linux-gnueabihf"
  "make make"
  "python3 python3"
)
if [ "$install_host" = 1 ]; then
  missing=()
  for pair in "${host_tools[@]}"; do
    set -- $pair
    command -v "$1" >/dev/null 2>&1 || missing+=("$2")
  done
  # g++ -static needs the static libc and libstdc++ archives; the cross compiler
  # brings its own through libc6-dev-armhf-cross.
  if command -v g++ >/dev/null 2>&1 && [ ! -e "$(g++ -print-file-name=libc.a)" ]; then
    missing+=(libc6-dev)
  fi
  if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
      log "missing host packages: ${missing[*]} (run as root or install them)"
      exit 1
    fi
    apt_update_once
    log "installing ${missing[*]}"
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# --- armhf packages through apt ------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  if [ "$(id -u)" != 0 ]; then
    log "armhf is not a foreign architecture of dpkg; run as root once"
    exit 1
  fi
  log "dpkg --add-architecture armhf"
  dpkg --add-architecture armhf
  apt_updated=0
  apt_update_once
fi

mkdir -p "$cache/debs"

# Resolves a Debian meta package (linux-image-amd64) to the versioned package it
# pulls in (linux-image-6.1.0-58-amd64).
resolve_kernel() {
  local meta="$1" dep
  dep="$(apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')"
  if [ -z "$dep" ]; then
    apt_update_once
    dep="$(apt-cache depends "$meta" 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')"
  fi
  [ -n "$dep" ] || { log "cannot resolve $meta through apt-cache"; exit 1; }
  echo "${dep%%:*}"
}

# Downloads one package into the deb cache and prints the .deb path.
download() {
  local pkg="$1" file
  (cd "$cache/debs" && apt-get download -q "$pkg" >/dev/null 2>&1) || {
    apt_update_once
    (cd "$cache/debs" && apt-get download -q "$pkg" >/dev/null)
  }
  file="$(ls -t "$cache/debs/${pkg%%[:=]*}"_*.deb | head -n 1)"
  echo "$file"
}

# The bzImage's own decompressor takes some 4 s under TCG. QEMU boots the
# uncompressed ELF kernel directly through its PVH entry note instead, so the
# xz payload is unpacked once here. The payload is found by its magic bytes;
# the first hit that decompresses to an ELF image is the kernel.
extract_pvh_vmlinux() {
  local bz="$1" out="$2" off
  for off in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$bz" | cut -d: -f1); do
    # xz stops reading at the end of the stream: no pipe, or tail's SIGPIPE
    # would fail the pipeline under pipefail.
    if xz -dc --single-stream < <(tail -c +$((off + 1)) "$bz") > "$out.tmp" 2>/dev/null &&
       [ "$(head -c 4 "$out.tmp" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
      mv "$out.tmp" "$out"
      return 0
    fi
  done
  rm -f "$out.tmp"
  log "no xz-compressed ELF kernel inside $bz; rig a boots the bzImage (slower)"
}

# fetch_kernel ARCHDIR META_PACKAGE
# Leaves $cache/ARCHDIR/kernel/{vmlinuz,config,modules/,kernel.version,kernel.deb}
# and dtb/ (armhf) or vmlinux (amd64).
fetch_kernel() {
  local dir="$cache/$1/kernel" meta="$2" pkg deb kver tmp
  # An armhf cache from before the PMBus drivers were kept is filled again
  # (rig c needs them; the amd64 rig does not).
  local have_pmbus=1
  if [ "$1" = armhf ] && [ ! -d "$dir/modules/kernel/drivers/hwmon/pmbus" ]; then have_pmbus=0; fi
  if [ -s "$dir/kernel.version" ] && [ -s "$dir/vmlinuz" ] && [ "$have_pmbus" = 1 ] &&
     [ "${PMBUSMON_QEMU_REFRESH:-0}" != 1 ]; then
    return 0
  fi
  pkg="$(resolve_kernel "$meta")"
  kver="${pkg#linux-image-}"
  if [ -s "$dir/kernel.version" ] && [ "$(cat "$dir/kernel.version")" = "$kver" ] && [ "$have_pmbus" = 1 ]; then
    return 0
  fi
  case "$meta" in *:*) pkg="$pkg:${meta##*:}" ;; esac
  log "downloading $pkg"
  deb="$(download "$pkg")"
  tmp="$(mktemp -d "$cache/unpack.XXXXXX")"
  # Only what a rig boots with: the full module tree is some 400 MB.
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" --wildcards \
    './boot/vmlinuz-*' './boot/config-*' \
    './lib/modules/*/kernel/drivers/i2c/*' './lib/modules/*/kernel/drivers/hwmon/pmbus/*' \
    './lib/modules/*/modules.builtin' \
    './usr/lib/linux-image-*/aspeed-ast2600-evb*.dtb' 2>/dev/null || true
  [ -s "$tmp/boot/vmlinuz-$kver" ] || { log "no kernel image in $deb"; rm -rf "$tmp"; exit 1; }
  rm -rf "$dir.new"
  mkdir -p "$dir.new"
  mv "$tmp/boot/vmlinuz-$kver" "$dir.new/vmlinuz"
  mv "$tmp/boot/config-$kver" "$dir.new/config"
  mv "$tmp/lib/modules/$kver" "$dir.new/modules"
  if [ -d "$tmp/usr/lib/linux-image-$kver" ]; then
    mv "$tmp/usr/lib/linux-image-$kver" "$dir.new/dtb"
  fi
  if [ "$1" = amd64 ]; then
    extract_pvh_vmlinux "$dir.new/vmlinuz" "$dir.new/vmlinux"
  fi
  mkdir -p "$dir.new/modules/kernel/drivers/hwmon/pmbus"
  basename "$deb" > "$dir.new/kernel.deb"
  dpkg-deb -f "$deb" Version > "$dir.new/kernel.deb-version"
  echo "$kver" > "$dir.new/kernel.version"
  rm -rf "$tmp" "$dir"
  mv "$dir.new" "$dir"
  # The .deb is no longer needed once unpacked; it is the bulk of the cache.
  rm -f "$deb"
}

# fetch_busybox ARCHDIR PACKAGE
# Leaves $cache/ARCHDIR/busybox/{busybox,busybox.deb}.
fetch_busybox() {
  local dir="$cache/$1/busybox" pkg="$2" deb tmp
  if [ -x "$dir/busybox" ] && [ "${PMBUSMON_QEMU_REFRESH:-0}" != 1 ]; then
    return 0
  fi
  log "downloading $pkg"
  deb="$(download "$pkg")"
  tmp="$(mktemp -d "$cache/unpack.XXXXXX")"
  dpkg-deb -x "$deb" "$tmp"
  mkdir -p "$dir"
  mv "$tmp/bin/busybox" "$dir/busybox.new"
  mv "$dir/busybox.new" "$dir/busybox"
  basename "$deb" > "$dir/busybox.deb"
  rm -rf "$tmp" "$deb"
}

# build_pmbus_modules ARCHDIR
# The PMBus drivers the Debian kernel does not build, as out-of-tree modules
# against that kernel: its headers packages (the flavour's and the common one),
# the host's kbuild tools of the same version and the drivers' sources from
# linux-source of the same version. The modules land beside Debian's own in
# modules/kernel/drivers/hwmon/pmbus; their vermagic and symbol CRCs match the
# kernel's, and being unsigned they load with a taint. Only the four sources
# are taken from the source tarball (it is some 140 MB).
oot_modules=(isl68137 adm1275 max34440)
build_pmbus_modules() {
  local kdir="$cache/$1/kernel" kver ver abi flavour series pmdir stamp want tmp root headers m
  kver="$(cat "$kdir/kernel.version")"
  pmdir="$kdir/modules/kernel/drivers/hwmon/pmbus"
  stamp="$pmdir/out-of-tree.version"
  want="$kver ${oot_modules[*]}"
  if [ -s "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  if [ -s "$kdir/kernel.deb-version" ]; then
    ver="$(cat "$kdir/kernel.deb-version")"
  else
    ver="$(sed -n 's/^linux-image-[^_]*_\([^_]*\)_.*/\1/p' "$kdir/kernel.deb" | sed 's/%3a/:/')"
  fi
  [ -n "$ver" ] || { log "no package version for $kver"; exit 1; }
  flavour="${kver##*-}"                # armmp
  abi="${kver%-*}"                     # 6.1.0-58
  series="$(echo "$abi" | cut -d. -f1-2)"  # 6.1
  log "building ${oot_modules[*]} for $kver (packages $ver)"
  tmp="$(mktemp -d "$cache/unpack.XXXXXX")"
  root="$tmp/root"
  mkdir -p "$root" "$tmp/src"
  local pkgs=("linux-headers-$abi-$flavour:armhf=$ver" "linux-headers-$abi-common=$ver"
              "linux-kbuild-$series=$ver" "linux-source-$series=$ver")
  local p deb
  for p in "${pkgs[@]}"; do
    deb="$(download "$p")"
    case "$p" in
      linux-source-*)
        # Only the drivers wanted and their header.
        dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/src/linux-source-$series.tar.xz" | xz -dc |
          tar -x -C "$tmp/src" --strip-components=4 \
            "linux-source-$series/drivers/hwmon/pmbus/pmbus.h" \
            $(for m in "${oot_modules[@]}"; do echo "linux-source-$series/drivers/hwmon/pmbus/$m.c"; done)
        ;;
      *) dpkg-deb -x "$deb" "$root" ;;
    esac
    rm -f "$deb"
  done
  headers="$root/usr/src/linux-headers-$kver"
  [ -f "$headers/Makefile" ] || { log "no headers in linux-headers-$kver"; rm -rf "$tmp"; exit 1; }
  # The flavour's Makefile includes the common one by its installed path.
  sed -i "s#^include /usr/src/#include $root/usr/src/#" "$headers/Makefile"
  for m in "${oot_modules[@]}"; do
    [ -f "$tmp/src/$m.c" ] || { log "no $m.c in linux-source-$series"; rm -rf "$tmp"; exit 1; }
  done
  echo "obj-m := $(for m in "${oot_modules[@]}"; do printf '%s.o ' "$m"; done)" > "$tmp/src/Kbuild"
  if ! make -s -C "$headers" M="$tmp/src" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- modules > "$tmp/build.log" 2>&1; then
    tail -n 30 "$tmp/build.log" >&2
    log "the out-of-tree module build failed"
    rm -rf "$tmp"
    exit 1
  fi
  for m in "${oot_modules[@]}"; do
    [ "$(modinfo -F vermagic "$tmp/src/$m.ko" | cut -d' ' -f1)" = "$kver" ] ||
      { log "$m.ko: vermagic is not $kver"; rm -rf "$tmp"; exit 1; }
    arm-linux-gnueabihf-strip --strip-debug -o "$pmdir/$m.ko" "$tmp/src/$m.ko"
  done
  echo "$want" > "$stamp"
  rm -rf "$tmp"
}

fetch_kernel amd64 linux-image-amd64
fetch_kernel armhf linux-image-armmp:armhf
build_pmbus_modules armhf
fetch_busybox amd64 busybox-static:amd64
fetch_busybox armhf busybox-static:armhf

for a in amd64 armhf; do
  log "$a: $(cat "$cache/$a/kernel/kernel.deb"), $(cat "$cache/$a/busybox/busybox.deb")"
done
echo "$cache"
