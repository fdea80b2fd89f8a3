#!/usr/bin/env bash
# cmake --install writes nothing outside its prefix (or DESTDIR), and the
# systemd unit names the programs and the environment file where they were
# installed: under --prefix DIR they are DIR/bin and DIR/etc/pmbusmon; for the
# prefix /usr (the .deb's) /usr/bin and /etc/pmbusmon, under DESTDIR.
#   $1 pmbusmon (in the build folder)
set -euo pipefail
BUILD=$(dirname "$(realpath "$1")")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# unit_names UNIT BINDIR SYSCONFDIR
unit_names() {
  grep -qx "ExecStart=$2/pmbusmon --serve \${PMBUSMON_LISTEN} \$PMBUSMON_OPTIONS \$PMBUSMON_PORTS" "$1" ||
    fail "$1: $(grep ExecStart "$1"), not from $2"
  grep -qx "EnvironmentFile=$3/pmbusmon/%i.env" "$1" || fail "$1: $(grep EnvironmentFile "$1"), not under $3"
  ! grep -q '@[A-Z]*@' "$1" || fail "$1: a placeholder is left: $(grep '@[A-Z]*@' "$1")"
}

prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; fail install; }
outside=$(grep -v "^$prefix/" "$BUILD/install_manifest.txt" || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
[ -f "$prefix/etc/pmbusmon/default.env" ] || fail "no $prefix/etc/pmbusmon/default.env"
[ -x "$prefix/bin/pmbusmon" ] || fail "no $prefix/bin/pmbusmon"
unit_names "$prefix/lib/systemd/system/pmbusmon@.service" "$prefix/bin" "$prefix/etc"

DESTDIR="$WORK/dest" cmake --install "$BUILD" --prefix /usr > "$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log" >&2; fail "install with DESTDIR"; }
# The manifest names the paths as installed on the target; each is under DESTDIR.
while read -r path; do
  [ -e "$WORK/dest$path" ] || fail "$path is not under DESTDIR"
done < "$BUILD/install_manifest.txt"
[ -f "$WORK/dest/etc/pmbusmon/default.env" ] || fail "no /etc/pmbusmon/default.env for the prefix /usr"
unit_names "$WORK/dest/usr/lib/systemd/system/pmbusmon@.service" /usr/bin /etc
# systemd's own score of the unit's sandbox (lower is safer; 2.0 and below is "OK").
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
  exposure=$(systemd-analyze security --offline=true "$WORK/dest/usr/lib/systemd/system/pmbusmon@.service" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
    fail "systemd-analyze security scores the unit '${exposure:-?}', above 2.0"
  echo "systemd-analyze security: exposure $exposure"
fi
echo "ok: install"
