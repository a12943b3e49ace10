#!/usr/bin/env bash
# velta on the other architectures a distribution builds: cross-built with
# Debian's cross compilers (cmake/linux-cross.cmake), with its unit and
# end-to-end tests, which run under qemu-user.
#
#   scripts/arch.sh [ARCH...]    i386, armhf and arm64 when none is named
#
# Each architecture has its build in ARCH_BUILD/ARCH (default build-arch).
# The builds run one after another, each with JOBS jobs; the tests of all
# of them at once, since most of their time is waiting (the lock's bound,
# the emulator's start-up), each ctest with JOBS jobs. Left out: the peer
# tests, which run tmux, DOSBox and the shell on the binary itself and test
# those programs' reading, not the architecture; and the documents' tests,
# which read the sources only. The cases that cannot hold under emulation
# are skipped in the tests themselves, each with its reason.
# Installs what is missing first (scripts/deps.sh arch).
set -euo pipefail
cd "$(dirname "$0")/.."

root=${ARCH_BUILD:-build-arch}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=$([[ -n ${CI:-} ]] && echo ON || echo OFF)
(($#)) || set -- i386 armhf arm64

scripts/deps.sh arch

for arch in "$@"; do
  cmake -S . -B "$root/$arch" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
    -DVELTA_ARCH="$arch" -DBUILD_TESTING=ON -DVELTA_WERROR="$werror" >/dev/null
  echo "arch.sh: building for $arch"
  cmake --build "$root/$arch" -j "$jobs" --target velta velta_unit_tests \
    velta_e2e_tests >"$root/$arch.build.log" 2>&1 || {
    cat "$root/$arch.build.log" >&2
    echo "FAIL: arch.sh: the $arch build" >&2
    exit 1
  }
done

pids=()
for arch in "$@"; do
  echo "arch.sh: testing $arch under qemu-user (log: $root/$arch.test.log)"
  ctest --test-dir "$root/$arch" --output-on-failure -j "$jobs" \
    -E '^(peer|docs)[.]' >"$root/$arch.test.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!pids[@]}"; do
  arch=${*:i+1:1}
  if wait "${pids[$i]}"; then
    grep -E '^[0-9]+% tests passed' "$root/$arch.test.log" | sed "s/^/$arch: /"
  else
    cat "$root/$arch.test.log" >&2
    failed+=("$arch")
  fi
done
for arch in "$@"; do
  echo "$arch: skipped (the reason: ctest --test-dir $root/$arch -V -R NAME):"
  grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$root/$arch.test.log" |
    sed -E 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/  \1/' || true
done
((${#failed[@]} == 0)) || { echo "FAIL: arch.sh: ${failed[*]}" >&2; exit 1; }
