#!/usr/bin/env bash
# cpack -G DEB in the build folder: the package holds the programs, the
# systemd unit (disabled: no enablement in the package), the environment
# file as a conffile, both manual pages and the bash completion; maintainer
# scripts that stop exporters on removal and restart them on upgrade; and
# lintian passes it without an error or a warning.
#   $1 pmbusmon (in the build folder)
set -euo pipefail
BUILD=$(dirname "$(realpath "$1")")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed"
(cd "$BUILD" && timeout 120 cpack -G DEB -B "$WORK" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log" >&2; fail cpack; }
deb=$(ls "$WORK"/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$WORK/contents"
for path in /usr/bin/pmbusmon /usr/bin/pmbus-adapter-sim /usr/lib/systemd/system/pmbusmon@.service \
  /etc/pmbusmon/default.env /usr/share/man/man1/pmbusmon.1.gz /usr/share/man/man1/pmbus-adapter-sim.1.gz \
  /usr/share/bash-completion/completions/pmbusmon /usr/share/pmbusmon/reading.schema.json \
  /usr/share/pmbusmon/pmbusmon.rules.yml /usr/share/pmbusmon/device.schema.json /usr/share/pmbusmon/devices/qps600.json; do
  grep -qx -- "$path" "$WORK/contents" || fail "$path is not in the package"
done
grep -q '/etc/systemd/system/.*wants' "$WORK/contents" && fail "the unit is enabled by the package"
dpkg-deb -f "$deb" Depends | grep -q libmicrohttpd || fail "no dependency on libmicrohttpd"
dpkg-deb -e "$deb" "$WORK/control"
grep -qx /etc/pmbusmon/default.env "$WORK/control/conffiles" || fail "the environment file is not a conffile"
dpkg-deb -x "$deb" "$WORK/root"
zcat "$WORK/root/usr/share/man/man1/pmbusmon.1.gz" | grep -qF -- '\-\-serve' || fail "the man page lacks --serve"
grep -q '^ExecStart=/usr/bin/pmbusmon --serve' "$WORK/root/usr/lib/systemd/system/pmbusmon@.service" ||
  fail "the unit does not run --serve"
bash -n "$WORK/root/usr/share/bash-completion/completions/pmbusmon" || fail "the completion does not parse"
grep -qx 'SystemCallFilter=@system-service' "$WORK/root/usr/lib/systemd/system/pmbusmon@.service" ||
  fail "the unit does not filter system calls"
for script in prerm postrm postinst; do
  [ -x "$WORK/control/$script" ] && sh -n "$WORK/control/$script" || fail "no $script, or it does not parse"
done
dpkg-deb -f "$deb" Depends | grep -q 'libmicrohttpd12 (>= ' || fail "the dependencies are not versioned"
# lintian (Debian's package checker) has nothing to say, not even a warning;
# a sanitizer build's programs are no package to ship, so it is not asked.
if [ -z "${PMBUSMON_SANITIZED:-}" ]; then
  command -v lintian >/dev/null || fail "lintian is not installed"
  lintian --allow-root --fail-on error,warning "$deb" > "$WORK/lintian.out" 2>&1 || {
    cat "$WORK/lintian.out" >&2
    fail "lintian"
  }
fi
echo "ok: $(basename "$deb"), $(wc -l < "$WORK/contents") entries"
