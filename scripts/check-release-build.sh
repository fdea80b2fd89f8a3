#!/usr/bin/env bash
# The tool alone: `cmake --preset release` configures and builds the two
# programs with neither GoogleTest, Google Benchmark nor libmicrohttpd to be found
# (the exporter is then left out), and
# `cmake --install --strip` installs them stripped, with the reading schema.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DMICROHTTPD_LIBRARY=MICROHTTPD_LIBRARY-NOTFOUND >/dev/null
cmake --build "$work/build"
DESTDIR="$work/root" cmake --install "$work/build" --prefix /usr/local --strip >/dev/null

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
root="$work/root/usr/local"
for program in pmbusmon pmbus-adapter-sim; do
  [[ -x "$root/bin/$program" ]] || fail "bin/$program not installed"
  readelf -S "$root/bin/$program" | grep -q '\.symtab' && fail "bin/$program is not stripped"
done
[[ -s "$root/share/pmbusmon/reading.schema.json" ]] || fail "the schema is not under share/pmbusmon"
"$root/bin/pmbusmon" --version | grep -q '^pmbusmon ' || fail "the installed pmbusmon does not run"
serve=$(timeout 10 "$root/bin/pmbusmon" --serve 9924 sim 2>&1 || true)
grep -q 'not available in this build' <<< "$serve" || fail "--serve without the exporter: $serve"
[[ -z "$(find "$work/build" -name 'pmbusmon_tests' -o -name 'pmbusmon_bench')" ]] || fail "test or benchmark programs were built"
echo "release build: ok ($(du -k "$root/bin/pmbusmon" | cut -f1) KiB pmbusmon)"
