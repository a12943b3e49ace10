#!/usr/bin/env bash
# Lints velta's sources: clang-tidy (checks in .clang-tidy) over every
# src/**/*.cpp, and clang-format (style in .clang-format) as a dry run over
# every src/**/*.h and src/**/*.cpp. Prints each finding and exits non-zero
# when there is any.
#
#   scripts/lint.sh
#
# Configures build-lint in the repository (without the tests) for its
# compile_commands.json. Needs cmake, clang-tidy and clang-format (Debian
# packages cmake, clang-tidy, clang-format).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

for tool in cmake clang-tidy clang-format; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "lint.sh: $tool is missing: apt-get install $tool" >&2
    exit 1
  fi
done

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUILD_TESTING=OFF >/dev/null

# The Win32 services are built only by the cross build (make windows), so
# the Linux compile database has no entry for them; clang-format still
# checks them.
mapfile -t sources < <(find src -name '*.cpp' -not -path 'src/platform/win32/*' | sort)
mapfile -t formatted < <(find src \( -name '*.h' -o -name '*.cpp' \) | sort)

status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "== clang-tidy (${#sources[@]} files)"
if ! clang-tidy -p build-lint --quiet "${sources[@]}" >"$log" 2>&1; then
  status=1
fi
# Its counts of warnings in system headers (all suppressed) are no finding.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
echo "== clang-format (${#formatted[@]} files)"
if ! clang-format --dry-run --Werror "${formatted[@]}"; then
  status=1
fi
if ((status)); then
  echo "lint.sh: findings above" >&2
else
  echo "lint.sh: clean"
fi
exit "$status"
