#!/usr/bin/env bash
# Checks that a Windows program is self-contained: every DLL it imports is one
# that Windows itself has (present in the system32 folder of the wine prefix)
# and none is a runtime of the compiler (libstdc++, libgcc, winpthread).
#
#   system-dlls.sh OBJDUMP PROGRAM.exe
set -euo pipefail
objdump=$1
program=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
system32="${WINEPREFIX:-$here/../../build-windows/wineprefix}/drive_c/windows/system32"
[[ -d "$system32" ]] || { echo "no wine prefix with $system32 (run tests/windows/setup-wine.sh)" >&2; exit 1; }

mapfile -t dlls < <("$objdump" -p "$program" | awk '/DLL Name:/ { print $3 }')
[[ ${#dlls[@]} -gt 0 ]] || { echo "no imports found in $program" >&2; exit 1; }
status=0
for dll in "${dlls[@]}"; do
  lower=${dll,,}
  if [[ "$lower" =~ ^lib(stdc\+\+|gcc|winpthread) ]]; then
    echo "FAIL: $program needs the compiler's runtime $dll" >&2
    status=1
  elif [[ ! -e "$system32/$lower" ]]; then
    echo "FAIL: $program imports $dll, which Windows does not have" >&2
    status=1
  else
    echo "$dll"
  fi
done
exit "$status"
