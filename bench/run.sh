#!/usr/bin/env bash
# Benchmarks velta against the floor, a C program doing only velta's file
# work (bench/floor.c), and prints one table for the fresh node and the node
# with VELTA.BAT present, the scaling cases and the targets.
#
#   bench/run.sh [build-dir]
#
# build-dir is the directory of the default build (default: build-bench in
# the repository); the static build goes beside it, into build-dir-static.
# Both are Release builds without the tests (-DBUILD_TESTING=OFF), hardened
# as by default. The floor (dynamic and static), the static no-op and the
# harness are built into build-dir/bench. The script installs nothing
# (`make bench` first runs scripts/deps.sh bench): it needs cmake, a C
# compiler as cc with the static C library (Debian: g++, which brings gcc,
# and libc6-dev), strace and awk (mawk), and of the Essential packages ldd
# (libc-bin), setsid and findmnt (util-linux). It says which of cmake, cc,
# strace, ldd and setsid is missing.
#
# Before timing, it checks that both floors write the same PCBOARD.SYS,
# VELTA.BAT (with the same mode) and standard output bytes as both velta
# builds, on a fresh copy of every node. The timing is bench/harness.c's
# (its header says how it measures and which environment variables it
# reads). BENCH_STRICT=1 makes a missed target exit 3; TMPDIR is where the
# scratch directory goes (it needs about 200 MiB).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
static_build=$build-static
tools=$build/bench

# --- tools -----------------------------------------------------------------
need() {  # need COMMAND PACKAGE
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "bench/run.sh: $1 is missing: apt-get install $2" >&2
    exit 1
  fi
}
need cmake cmake
need cc gcc
need strace strace
need ldd libc-bin
need setsid util-linux

# --- builds ----------------------------------------------------------------
jobs=$(nproc 2>/dev/null || echo 2)
# BENCH_CMAKE_ARGS go to the default build's configuration: with
# -DVELTA_STATIC_CXX_RUNTIME=OFF it is the link with the shared C++
# run-time (docs/performance.md has the figures of both links).
read -ra default_args <<<"${BENCH_CMAKE_ARGS:-}"
configure_and_build() {  # DIR STATIC [CMAKE ARGS...]
  cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELTA_STATIC="$2" "${@:3}" >/dev/null
  cmake --build "$1" -j "$jobs" --target velta >/dev/null
}
echo "== building $build and $static_build" >&2
configure_and_build "$build" OFF "${default_args[@]}"
configure_and_build "$static_build" ON
mkdir -p "$tools"
cflags=(-O2 -Wall -Wextra)
cc "${cflags[@]}" -o "$tools/floor" "$repo/bench/floor.c"
cc "${cflags[@]}" -static -o "$tools/floor-static" "$repo/bench/floor.c"
printf 'int main(void) { return 0; }\n' >"$tools/noop.c"
cc -O2 -static -o "$tools/noop" "$tools/noop.c"
# Static, so that a forked child starts with few pages of the harness.
cc "${cflags[@]}" -static -o "$tools/harness" "$repo/bench/harness.c"
velta=$build/velta
velta_static=$static_build/velta

# --- nodes -----------------------------------------------------------------
scratch=$(mktemp -d -t velta-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
node=$repo/examples/node
mkdir -p "$scratch"/{work,check,fresh,present,door64,set2m,long}
cp "$node"/PCBOARD.SYS "$node"/VELTA.DAT "$node"/VELTA.SET "$scratch/fresh/"

# The node as every caller after the first finds it: VELTA.BAT present.
cp "$scratch"/fresh/* "$scratch/present/"
(cd "$scratch/present" && setsid -w "$velta" >/dev/null </dev/null)
cp "$node/PCBOARD.SYS" "$scratch/present/"

# A 64 MiB door file: the 129 example bytes, then blanks.
{
  cat "$node/PCBOARD.SYS"
  head -c $((64 * 1024 * 1024 - 129)) /dev/zero | tr '\0' ' '
} >"$scratch/door64/PCBOARD.SYS"
cp "$node/VELTA.DAT" "$node/VELTA.SET" "$scratch/door64/"

# The example settings followed by 2,000,000 more lines.
cp "$node/PCBOARD.SYS" "$node/VELTA.DAT" "$scratch/set2m/"
{
  cat "$node/VELTA.SET"
  awk 'BEGIN { for (i = 0; i < 2000000; i++) printf "FILLER=0\r\n" }'
} >"$scratch/set2m/VELTA.SET"

# Eight settings lines of 2,000 bytes each: long lines, within the 4,094
# bytes of a batch line that DOSBox's shell reads (the caller line, made of
# lines 8 and 7 and the caller's fields, is 4,047 bytes).
cp "$node/PCBOARD.SYS" "$node/VELTA.DAT" "$scratch/long/"
for letter in A B C D E F G H; do
  head -c 2000 /dev/zero | tr '\0' "$letter"
  printf '\r\n'
done >"$scratch/long/VELTA.SET"

# --- same bytes ------------------------------------------------------------
# run_in NODE OUT COMMAND...: runs the command on a fresh copy of the node
# and keeps its standard output, PCBOARD.SYS, VELTA.BAT and their modes.
run_in() {
  local from=$scratch/$1 out=$2
  shift 2
  rm -rf "$scratch/check/run" "$out"
  mkdir -p "$scratch/check/run" "$out"
  cp -p "$from"/* "$scratch/check/run/"
  (cd "$scratch/check/run" && setsid -w "$@" >"$out/stdout" </dev/null)
  cp "$scratch/check/run/PCBOARD.SYS" "$scratch/check/run/VELTA.BAT" "$out/"
  stat -c '%n %a' "$scratch/check/run/PCBOARD.SYS" \
    "$scratch/check/run/VELTA.BAT" | sed 's|.*/||' >"$out/modes"
}
expected_console=$'Reading Prodoors PCBOARD.SYS\r\nReading VELTA.DAT\r\nWriting 14.5 Format PCBOARD.SYS\r\nWriting VELTA.BAT\r\n'
for case in fresh present door64 set2m long; do
  reference=$scratch/check/$case-velta
  run_in "$case" "$reference" "$velta"
  if [ "$(cat "$reference/stdout"; echo .)" != "$expected_console." ] ||
     [ "$(wc -c <"$reference/PCBOARD.SYS")" -ne 159 ]; then
    echo "bench/run.sh: velta did not succeed on the $case node" >&2
    cat -A "$reference/stdout" >&2
    exit 2
  fi
  others=("$velta_static" "$tools/floor" "$tools/floor-static")
  for other in "${others[@]}" "$tools/floor-static 65536"; do
    # shellcheck disable=SC2086 # the block size is a second word
    run_in "$case" "$scratch/check/other" $other
    for file in stdout PCBOARD.SYS VELTA.BAT modes; do
      if ! cmp -s "$reference/$file" "$scratch/check/other/$file"; then
        echo "bench/run.sh: $other differs from velta in $file on the" \
          "$case node" >&2
        exit 2
      fi
    done
  done
done
echo "== both floors write the same bytes as velta on every node" >&2

# --- the table ---------------------------------------------------------------
libs=$(ldd "$velta" | awk '$1 !~ /^linux-vdso|ld-linux/ { print $1 }' |
  sort | paste -sd' ')
# Every binary timed is a copy made the same way: how a file was written
# decides how its pages sit in the page cache, and a binary just written by
# the linker started up to 7 % slower than a copy of it.
bin=$scratch/bin
mkdir -p "$bin"
cp "$velta" "$bin/velta"
cp "$velta_static" "$bin/velta-static"
cp "$tools/floor" "$tools/floor-static" "$tools/noop" "$bin/"
mkdir -p "$build/bench-results"
status=0
BENCH_LIBS=$libs "$tools/harness" "$scratch" "$bin/velta" "$bin/velta-static" \
  "$bin/floor" "$bin/floor-static" /bin/true "$bin/noop" |
  tee "$build/bench-results/table.txt" || status=$?
echo
echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' \
  /proc/cpuinfo), Linux $(uname -r), scratch on \
$(findmnt -no FSTYPE -T "$scratch" 2>/dev/null || echo '?'); \
$(date -u '+%Y-%m-%d %H:%M UTC')" | tee -a "$build/bench-results/table.txt"
echo "(copy of the tables: $build/bench-results/table.txt)"
exit "$status"
