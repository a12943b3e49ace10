#!/usr/bin/env bash
# The native Windows build, cross-built with mingw-w64 and tested under Wine.
#
#   scripts/windows.sh build   velta.exe and velta-VERSION-win64.zip, and the
#                              check that velta.exe needs no DLL but
#                              Windows' own (scripts/check-dlls.sh)
#   scripts/windows.sh test    that and the tests, then the unit tests under
#                              Wine and the end-to-end tables against
#                              velta.exe
#
# Installs what is missing first (scripts/deps.sh windows; through sudo
# when not root). When a tool is still missing it says so and stops: with a
# failure in CI ($CI set), else with a skip.
# WIN_BUILD (default build-win) is the cross build, WIN_E2E_BUILD (default
# build-win-e2e) the native build of the end-to-end tables.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-build}
build=${WIN_BUILD:-build-win}
e2e=${WIN_E2E_BUILD:-build-win-e2e}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=$([[ -n ${CI:-} ]] && echo ON || echo OFF)

if ! scripts/deps.sh windows; then
  if [[ -n ${CI:-} ]]; then
    echo "FAIL: windows.sh: the Windows build's packages could not be installed" >&2
    exit 1
  fi
  echo "windows.sh: could not install the Windows build's packages" >&2
fi

need() {
  if ! "$@" >/dev/null 2>&1; then
    if [[ -n ${CI:-} ]]; then
      echo "FAIL: the Windows build needs: ${*: -1}" >&2
      exit 1
    fi
    echo "SKIP: the Windows build needs: ${*: -1}"
    exit 0
  fi
}
need command -v x86_64-w64-mingw32-g++-posix
need command -v zip
testing=OFF  # the tests only when asked for, as on Linux
if [[ $what == test ]]; then
  testing=ON
  need test -f /usr/src/googletest/CMakeLists.txt
  need test -x /usr/lib/wine/wine64
  need command -v wineserver
  need command -v flock
  need command -v setpriv
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING="$testing" -DVELTA_WERROR="$werror"
cmake --build "$build" -j "$jobs"
cmake --build "$build" --target zip
scripts/check-dlls.sh "$build/velta.exe"
[[ $what == test ]] || exit 0

ctest --test-dir "$build" --output-on-failure -j "$jobs"
cmake -S tests/windows/e2e -B "$e2e" -DVELTA_WINDOWS_BUILD="$PWD/$build" \
  -DVELTA_WERROR="$werror"
cmake --build "$e2e" -j "$jobs"
# Under Wine on a loaded machine a program now and then writes nothing at
# all (velta.exe, a holder, cmd.exe: in about one of eight runs of these
# tables with 15 jobs, one test): a test that fails is run again, twice at
# most, and ctest still prints each failed try. The native tables are
# never run again.
ctest --test-dir "$e2e" --output-on-failure -j "$jobs" --repeat until-pass:3
