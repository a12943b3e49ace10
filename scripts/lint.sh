#!/usr/bin/env bash
# Lints velta's sources and tests: the layer check (scripts/check-layers.sh),
# clang-tidy (checks in .clang-tidy, and tests/.clang-tidy for the tests)
# over every src/**/*.cpp and tests/**/*.cpp, and clang-format (style in
# .clang-format) as a dry run over every .h and .cpp under src/ and tests/.
# Prints each finding and exits non-zero when there is any.
#
#   scripts/lint.sh
#
# Configures build-lint in the repository (with the tests) for its
# compile_commands.json; the fuzz targets, which only a clang fuzz build
# compiles, are checked with the flags clang-tidy infers from their
# neighbours. Needs cmake, clang-tidy, clang-format and GoogleTest (Debian
# packages cmake, clang-tidy, clang-format, libgtest-dev).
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
  -DBUILD_TESTING=ON >/dev/null

mapfile -t sources < <(find src tests -name '*.cpp' | sort)
mapfile -t formatted < <(find src tests \( -name '*.h' -o -name '*.cpp' \) | sort)

status=0
echo "== layers"
if ! scripts/check-layers.sh; then
  status=1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "== clang-tidy (${#sources[@]} files)"
if ! printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$(nproc 2>/dev/null || echo 2)" \
    clang-tidy -p build-lint --quiet >"$log" 2>&1; then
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
