#!/usr/bin/env bash
# Fails unless the Windows program names DLLs to import and every one of
# them is a part of Windows itself (KERNEL32, ADVAPI32, USER32, msvcrt): the
# C++ run-time, libgcc and winpthreads must be linked in.
#
#   scripts/check-dlls.sh PROGRAM.exe
#
# objdump's lines are read in the C locale: translated ("Nom DLL:") they
# would match nothing. A program whose imports cannot be read, or that
# names no DLL at all, fails too: velta.exe imports at least KERNEL32.
set -euo pipefail
exe=${1:?usage: check-dlls.sh PROGRAM.exe}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

if ! listing=$(env -u LANGUAGE LC_ALL=C "$objdump" -p "$exe"); then
  echo "FAIL: $objdump cannot read the imports of $exe" >&2
  exit 1
fi
mapfile -t dlls < <(awk '$1 == "DLL" && $2 == "Name:" {print $3}' <<<"$listing")
if ((${#dlls[@]} == 0)); then
  echo "FAIL: $objdump shows no DLL that $exe needs; is it a Windows program?" >&2
  exit 1
fi
for dll in "${dlls[@]}"; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
    *)
      echo "FAIL: $exe needs $dll" >&2
      exit 1
      ;;
  esac
done
echo "$(basename "$exe") needs only: ${dlls[*]}"
