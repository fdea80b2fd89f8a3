#!/usr/bin/env bash
# Runs a Windows program under wine the way the tests need it: no window
# system (DISPLAY unset), no debug chatter (WINEDEBUG=-all unless set), a
# hard time-out (WINE_TIMEOUT seconds, 60 by default) and the prefix in
# WINEPREFIX, or build-windows/wineprefix in this checkout when unset.
#
#   tests/windows/wine-run.sh prog.exe [args...]
#
# The exit status is the program's, or 124 when the time-out struck.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
require_wine_prefix wine-run 125
exec timeout --kill-after=5 "${WINE_TIMEOUT:-60}" wine "$@"
