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
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no wine prefix at $WINEPREFIX (run tests/windows/setup-wine.sh)" >&2
  exit 125
fi
exec timeout --kill-after=5 "${WINE_TIMEOUT:-60}" wine "$@"
