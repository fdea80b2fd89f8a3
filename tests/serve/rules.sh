#!/usr/bin/env bash
# The alerting rules shipped with the exporter (packaging/pmbusmon.rules.yml):
# promtool checks them and runs their unit tests (rules_test.yml): a port
# down, a device down on a port that is up, faults at once and warnings after
# a minute, a temperature near its limit, stale readings.
#   $1 pmbusmon (unused: the rules need no program)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v promtool >/dev/null || fail "promtool is not installed (Debian package prometheus)"
promtool check rules "$here/../../packaging/pmbusmon.rules.yml" || fail "promtool check rules"
(cd "$here" && promtool test rules rules_test.yml) || fail "promtool test rules"
echo "ok: rules"
