#!/usr/bin/env bash
# Makes this Debian machine ready to build the Windows executables and run
# them under wine, and can be run any number of times:
#
#   1. installs what is missing (as root, with apt-get): the mingw-w64 posix
#      C++ compiler, wine (64-bit), GoogleTest's sources, socat, tmux, cmake,
#      ninja and a host C compiler;
#   2. makes the wine prefix, if there is none, with `wineboot -i` (headless,
#      no Mono or Gecko prompts);
#   3. points COM ports at files or pseudo-terminals (--com COM7=/tmp/x1),
#      restarting the wine server only when a mapping changed, since wine
#      makes its dosdevices links from the registry when the server starts;
#   4. builds the pseudo-terminal modem-line shim (tests/windows/tiocmget_shim.c)
#      into build-windows/tiocmget_shim.so when it is missing or older than
#      its source.
#
#   tests/windows/setup-wine.sh [--no-install] [--prefix DIR] [--com COMn=PATH]...
#
# The prefix is --prefix, else WINEPREFIX, else build-windows/wineprefix in this
# checkout. Prints the environment to use and how long each step took.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
prefix="${WINEPREFIX:-$root/build-windows/wineprefix}"
install=1
coms=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0 ;;
    --prefix) prefix="$2"; shift ;;
    --com) coms+=("$2"); shift ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "setup-wine: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# 1. Packages. Debian package names, with the command or file each provides.
packages=(
  g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix
  gcc-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-gcc-posix
  wine:/usr/bin/wine
  wine64:/usr/lib/wine/wine64
  googletest:/usr/src/googletest/CMakeLists.txt
  socat:/usr/bin/socat
  tmux:/usr/bin/tmux
  cmake:/usr/bin/cmake
  ninja-build:/usr/bin/ninja
  gcc:/usr/bin/gcc
  python3:/usr/bin/python3
  nlohmann-json3-dev:/usr/include/nlohmann/json.hpp
)
missing=()
for entry in "${packages[@]}"; do
  [ -e "${entry#*:}" ] || missing+=("${entry%%:*}")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$install" = 0 ] || [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "setup-wine: missing packages: ${missing[*]} (install them as root with apt-get)" >&2
    exit 1
  fi
  t=$(now)
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run on the machine holds the lock for a while: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup-wine: installed ${missing[*]} in $(since "$t")"
else
  echo "setup-wine: packages present"
fi

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# 2. The prefix.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  t=$(now)
  timeout 300 wineboot -i >/dev/null 2>&1
  echo "setup-wine: made the prefix $WINEPREFIX in $(since "$t")"
  # wineboot returns before the services it started have settled; wait for
  # them so a later `wineserver -k` does not catch a half-written registry.
  t=$(now)
  timeout 120 wineserver -w || true
  echo "setup-wine: wine server of the new prefix ended after $(since "$t")"
else
  echo "setup-wine: prefix $WINEPREFIX present"
fi

# 3. COM ports.
changed=0
for mapping in "${coms[@]}"; do
  name="${mapping%%=*}"
  target="${mapping#*=}"
  case "$name" in
    COM[0-9]*) ;;
    *) echo "setup-wine: --com wants COMn=PATH, not $mapping" >&2; exit 2 ;;
  esac
  # reg query fails when the value is not there yet.
  current="$( (timeout 60 wine reg query 'HKLM\Software\Wine\Ports' /v "$name" 2>/dev/null || true) |
    tr -d '\r' | awk -v n="$name" '$1 == n { print $3 }')"
  if [ "$current" != "$target" ]; then
    timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$name" /t REG_SZ /d "$target" /f >/dev/null
    echo "setup-wine: $name -> $target"
    changed=1
  else
    echo "setup-wine: $name -> $target (already)"
  fi
done
if [ "$changed" = 1 ]; then
  t=$(now)
  timeout 60 wineserver -k || true
  timeout 60 wineserver -w || true
  # The next start makes the dosdevices links; start it now so they exist.
  timeout 60 wine cmd /c exit 0 >/dev/null 2>&1 || true
  echo "setup-wine: restarted the wine server for the new ports in $(since "$t")"
fi

# 4. The modem-line shim.
shim="$root/build-windows/tiocmget_shim.so"
if [ ! -f "$shim" ] || [ "$here/tiocmget_shim.c" -nt "$shim" ]; then
  mkdir -p "$(dirname "$shim")"
  gcc -shared -fPIC -O2 -Wall -Wextra -o "$shim" "$here/tiocmget_shim.c" -ldl
  echo "setup-wine: built $shim"
fi

cat <<EOF
setup-wine: ready. Use:
  export WINEPREFIX=$WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="; unset DISPLAY
  wineserver -p      # keep the server up between runs (about 0.1 s a run instead of 2 s)
  tests/windows/wine-run.sh PROGRAM.exe ...
  LD_PRELOAD=$shim   # for WaitCommEvent and modem lines on pseudo-terminals
EOF
