#!/usr/bin/env bash
# The DLL check (scripts/check-dlls.sh): on velta.exe it passes in any
# locale; with objdump's output given by a stand-in it fails when a DLL
# outside Windows is named, also where a translated objdump would have
# hidden it, and when no DLL is named at all.
#
# usage: check_dlls.sh <check-dlls.sh> <velta.exe> <scratch-parent>
set -euo pipefail
check=$(realpath "${1:?usage: check_dlls.sh CHECK VELTA.EXE SCRATCH}")
exe=$(realpath "${2:?}")
parent=$(realpath "${3:?}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../peers/lib.sh"

work=$(mktemp -d "$parent/check-dlls.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The stand-in prints its DLL lines as objdump does: in French unless the
# C locale is in force with no LANGUAGE (which outranks the locale).
stand_in() {  # stand_in NAME DLL...: writes $work/NAME
  {
    echo '#!/bin/sh'
    echo 'label="Nom DLL:"'
    echo '[ "${LC_ALL-}" = C ] && [ -z "${LANGUAGE+set}" ] && label="DLL Name:"'
    for dll in "${@:2}"; do echo "echo \"	\$label $dll\""; done
  } >"$work/$1"
  chmod +x "$work/$1"
}
stand_in windows KERNEL32.dll msvcrt.dll
stand_in runtime KERNEL32.dll libwinpthread-1.dll
stand_in none

# name | objdump | expected exit status (0 passes) | text the check prints
cases=(
  "velta.exe in French|x86_64-w64-mingw32-objdump|0|needs only: .*KERNEL32.dll"
  "Windows' own DLLs|$work/windows|0|needs only: KERNEL32.dll msvcrt.dll"
  "a run-time DLL, in French|$work/runtime|1|needs libwinpthread-1.dll"
  "no DLL at all|$work/none|1|no DLL"
  "objdump fails|false|1|cannot read"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name tool want pattern <<<"$row"
  status=0
  out=$(LANGUAGE=fr LC_ALL=C.UTF-8 OBJDUMP=$tool "$check" "$exe" 2>&1) || status=$?
  [[ $status == "$want" ]] || fail "$name: exit status $status, expected $want: $out"
  grep -q -- "$pattern" <<<"$out" || fail "$name: no \"$pattern\" in: $out"
done
finish
