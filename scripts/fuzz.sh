#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each one for a bounded
# time on a scratch copy of its seed corpus (the committed corpus never
# grows). The regression inputs of tests/fuzz/regressions run first. Exits
# non-zero on any finding; the inputs that found something are kept in
# BUILD/fuzz-findings/.
#
# usage: scripts/fuzz.sh [BUILD] [SECONDS]
#   BUILD    build directory (default: build-fuzz in the source tree)
#   SECONDS  fuzzing time per target (default: $FUZZ_SECONDS, else 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-${FUZZ_SECONDS:-60}}
targets=(line_reader run)

CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DVELTA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d -t velta-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
status=0

for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/fuzz_$target"
  regressions=("$root/tests/fuzz/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz_$target: ${#regressions[@]} regression input(s)"
    if ! "$binary" "${regressions[@]}" >"$work/$target.regressions.log" 2>&1; then
      grep -E '^fuzz_|^Running:|ERROR' "$work/$target.regressions.log" || true
      echo "== fuzz_$target: a regression input fails"
      status=1
    fi
  fi

  echo "== fuzz_$target: ${seconds} s"
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$work/$target.log" 2>&1; then
    status=1
  fi
  grep -E '^(fuzz_|==[0-9]+==|SUMMARY|Done|stat::number_of_executed_units)' \
    "$work/$target.log" || true
  if compgen -G "$artifacts/*" >/dev/null; then
    mkdir -p "$findings/$target"
    cp "$artifacts"/* "$findings/$target/"
    echo "== fuzz_$target: finding(s) kept in $findings/$target"
    status=1
  fi
done

exit $status
