# Sourced by the wine scripts: the environment every wine run of the tests
# gets. No window system (DISPLAY unset), no debug chatter (WINEDEBUG=-all
# unless set), no Mono or Gecko prompts, and the prefix in WINEPREFIX, or
# build-windows/wineprefix in this checkout when unset.
wine_env_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$wine_env_root/build-windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY wine_env_root

# Ends the calling script with status $2 when there is no prefix yet.
require_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$1: no wine prefix at $WINEPREFIX (run tests/windows/setup-wine.sh)" >&2
    exit "$2"
  fi
}
