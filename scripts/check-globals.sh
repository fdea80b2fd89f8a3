#!/usr/bin/env bash
# Proves that the system's code (the features, access, link, registers, serial) keeps no
# mutable state outside its session object: no non-const variable at namespace
# scope (clang-tidy), and no non-const static inside a function or class.
# Needs a configured build folder with compile_commands.json (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folders=(cli session formats readings record report config screen serve devices access link registers serial)
mapfile -t sources < <(git ls-files "${folders[@]/%//*.cpp}")

status=0
echo "clang-tidy: non-const globals in ${folders[*]}"
if ! clang-tidy -p "$build" --quiet --checks='-*,cppcoreguidelines-avoid-non-const-global-variables' \
    --warnings-as-errors='*' "${sources[@]}" 2>/dev/null; then
  status=1
fi

# Function-local and class statics: `static` not followed by const or constexpr.
if git ls-files "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" |
    xargs grep -nP '^\s*(inline\s+)?static\s+(?!const|constexpr)' |
    grep -vE 'static_(cast|assert)|static [A-Za-z_:<>, ]+\s+[A-Za-z_]+\(' ; then
  echo "mutable statics found above"
  status=1
fi
[ "$status" -eq 0 ] && echo "no mutable global state in ${folders[*]}"
exit "$status"
