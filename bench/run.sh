#!/usr/bin/env bash
# Benchmarks velta against its cost targets and prints one table:
# measure, value, target, pass/miss.
#
#   bench/run.sh [build-dir]
#
# build-dir is the directory of the default build (default: build-bench in
# the repository); the static build goes beside it, into build-dir-static.
# Both are Release builds without the tests. The script installs nothing: it
# needs hyperfine, strace and /usr/bin/time (Debian packages hyperfine,
# strace, time) and says which one is missing.
#
# Each comparison runs its commands side by side in one hyperfine call, and
# is repeated in BENCH_ROUNDS rounds so that a slow spell of a busy machine
# falls on every command alike. Medians: with jq, the median of all the
# times of a command in the rounds' JSON exports; without jq, awk takes the
# median of the rounds' medians from their CSV exports. Python is not needed.
#
# Every timed run starts from fresh files: a --prepare script puts the case's
# node files back (and removes VELTA.BAT) before each run, and /bin/true and
# the static no-op get the same prepare so both sides pay the same. The runs
# have no controlling terminal (setsid), so velta's screen clear does not
# reach your terminal (as under CI); on a terminal velta also opens it, asks
# its size and clears it.
#
# Environment: BENCH_RUNS (runs of each command in all, default 300),
# BENCH_ROUNDS (default 3), BENCH_WARMUP (per round, default 20),
# BENCH_STRICT=1 to exit 3 when a target is missed, TMPDIR for the scratch
# directory (which must hold about 300 MiB).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
static_build=$build-static
runs=${BENCH_RUNS:-300}
rounds=${BENCH_ROUNDS:-3}
warmup=${BENCH_WARMUP:-20}
round_runs=$(((runs + rounds - 1) / rounds))

# --- tools -----------------------------------------------------------------
need() {  # need COMMAND PACKAGE
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "bench/run.sh: $1 is missing: apt-get install $2" >&2
    exit 1
  fi
}
need hyperfine hyperfine
need strace strace
need /usr/bin/time time
need cmake cmake
need cc gcc
need setsid util-linux
if command -v jq >/dev/null 2>&1; then have_jq=1; else have_jq=0; fi

# --- builds ----------------------------------------------------------------
jobs=$(nproc 2>/dev/null || echo 2)
configure_and_build() {  # DIR STATIC
  cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELTA_STATIC="$2" >/dev/null
  cmake --build "$1" -j "$jobs" --target velta >/dev/null
}
echo "== building $build and $static_build"
configure_and_build "$build" OFF
configure_and_build "$static_build" ON
velta=$build/velta
velta_static=$static_build/velta
printf 'int main(void) { return 0; }\n' >"$static_build/noop.c"
cc -O2 -static -o "$static_build/noop" "$static_build/noop.c"
noop_static=$static_build/noop
results=$build/bench-results
mkdir -p "$results"

# --- inputs ----------------------------------------------------------------
scratch=$(mktemp -d -t velta-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
work=$scratch/node        # the directory every velta run works in
mkdir -p "$work" "$scratch/small" "$scratch/large" "$scratch/long" \
  "$scratch/large-door" "$scratch/large-set"

cp "$repo"/examples/node/PCBOARD.SYS "$repo"/examples/node/VELTA.DAT \
  "$repo"/examples/node/VELTA.SET "$scratch/small/"

# Large: a 64 MiB door file (the 129 example bytes, then blanks) and a
# settings file of 2,000,000 lines (the 8 example lines, then filler).
large_bytes=$((64 * 1024 * 1024))
{
  head -c 129 "$repo/examples/node/PCBOARD.SYS"
  head -c $((large_bytes - 129)) /dev/zero | tr '\0' ' '
} >"$scratch/large/PCBOARD.SYS"
cp "$repo/examples/node/VELTA.DAT" "$scratch/large/"
{
  cat "$repo/examples/node/VELTA.SET"
  awk -v n=$((2000000 - 8)) 'BEGIN { for (i = 0; i < n; i++) print "FILLER=0\r" }'
} >"$scratch/large/VELTA.SET"

# Each half of the large case alone, to tell their costs apart.
cp "$scratch/large/PCBOARD.SYS" "$repo/examples/node/VELTA.DAT" \
  "$repo/examples/node/VELTA.SET" "$scratch/large-door/"
cp "$repo/examples/node/PCBOARD.SYS" "$repo/examples/node/VELTA.DAT" \
  "$scratch/large/VELTA.SET" "$scratch/large-set/"

# Long lines: eight settings lines of 32,000 bytes each.
cp "$repo"/examples/node/PCBOARD.SYS "$repo"/examples/node/VELTA.DAT \
  "$scratch/long/"
for letter in A B C D E F G H; do
  head -c 32000 /dev/zero | tr '\0' "$letter"
  printf '\r\n'
done >"$scratch/long/VELTA.SET"

cases=(small large long large-door large-set)
# The reset script, run before every timed run as "reset.sh CASE". velta
# rewrites PCBOARD.SYS and VELTA.BAT and only reads the other two, so after a
# run of the same case it restores just those two; all four files are copied
# when the case changes. (Copying the 2,000,000-line VELTA.SET before every
# run would leave megabytes of dirty page cache behind for the timed run.)
# PCBOARD.SYS is removed and copied anew, never copied over: on ext4 a file
# truncated and rewritten starts its writeback when it is closed, and velta's
# own truncation would then wait for that writeback of a 64 MiB file.
{
  printf 'work=%q\nscratch=%q\n' "$work" "$scratch"
  cat <<'EOF'
if [ "$(cat "$scratch/current" 2>/dev/null)" = "$1" ]; then
  rm -f "$work/VELTA.BAT" "$work/PCBOARD.SYS"
  cp "$scratch/$1/PCBOARD.SYS" "$work/"
else
  rm -f "$work"/*
  cp "$scratch/$1"/* "$work/"
  echo "$1" >"$scratch/current"
fi
EOF
} >"$scratch/reset.sh"
reset() { bash "$scratch/reset.sh" "$1"; }
prepare() { printf 'bash %q %s' "$scratch/reset.sh" "$1"; }

# Checks that the last run in $work succeeded: the four progress lines only,
# a 159-byte PCBOARD.SYS and a nine-line VELTA.BAT.
expected_console=$'Reading Prodoors PCBOARD.SYS\r\nReading VELTA.DAT\r\nWriting 14.5 Format PCBOARD.SYS\r\nWriting VELTA.BAT\r'
check_run() {  # check_run LABEL CONSOLE-FILE
  if [ "$(cat "$2")" != "$expected_console" ] ||
     [ "$(wc -c <"$work/PCBOARD.SYS")" -ne 159 ] ||
     [ "$(grep -c $'\r$' "$work/VELTA.BAT")" -ne 9 ]; then
    echo "bench/run.sh: $1: velta did not succeed" >&2
    cat -A "$2" >&2
    exit 2
  fi
}
for case in "${cases[@]}"; do
  for binary in "$velta" "$velta_static"; do
    reset "$case"
    (cd "$work" && setsid -w "$binary" >"$scratch/console.txt" </dev/null)
    check_run "$case ($binary)" "$scratch/console.txt"
    cp "$work/PCBOARD.SYS" "$scratch/out-$case.sys"
  done
done
for case in large large-door large-set; do
  cmp -s "$scratch/out-small.sys" "$scratch/out-$case.sys" ||
    { echo "bench/run.sh: $case case wrote another PCBOARD.SYS" >&2; exit 2; }
done

# --- timing ----------------------------------------------------------------
# bench NAME [LABEL COMMAND CASE]...: all the commands side by side in one
# hyperfine call in $work, once per round; each run of a command starts from
# its case's files.
bench() {
  local name=$1 round
  shift
  local args=()
  while (($#)); do
    args+=(--command-name "$1" --prepare "$(prepare "$3")" "$2")
    shift 3
  done
  for ((round = 1; round <= rounds; round++)); do
    echo "== timing: $name, round $round of $rounds"
    (cd "$work" && setsid -w hyperfine -N --warmup "$warmup" \
      --runs "$round_runs" --export-json "$results/$name-$round.json" \
      --export-csv "$results/$name-$round.csv" "${args[@]}" </dev/null)
  done
}
# median NAME INDEX: the median in seconds of the INDEX-th (from 0) command.
median() {
  local files=() round
  if ((have_jq)); then
    for ((round = 1; round <= rounds; round++)); do
      files+=("$results/$1-$round.json")
    done
    jq -s --argjson i "$2" '[.[].results[$i].times[]] | sort | length as $n |
      if $n % 2 == 1 then .[($n - 1) / 2]
      else (.[$n / 2 - 1] + .[$n / 2]) / 2 end' "${files[@]}"
  else
    for ((round = 1; round <= rounds; round++)); do
      awk -F, -v row=$(($2 + 2)) 'NR == 1 {
          for (i = 1; i <= NF; i++) if ($i == "median") col = i
        }
        NR == row { print $col }' "$results/$1-$round.csv"
    done | sort -g | awk '{ m[NR] = $1 }
      END { print (NR % 2) ? m[(NR + 1) / 2] : (m[NR / 2] + m[NR / 2 + 1]) / 2 }'
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.3f ms", s * 1000 }'; }

bench default "velta" "$velta" small "/bin/true" /bin/true small
bench static "velta (static)" "$velta_static" small \
  "no-op (static)" "$noop_static" small
bench sizes "velta small" "$velta" small "velta large" "$velta" large \
  "velta long lines" "$velta" long \
  "velta large door file only" "$velta" large-door \
  "velta large settings only" "$velta" large-set

default_velta=$(median default 0)
default_true=$(median default 1)
static_velta=$(median static 0)
static_noop=$(median static 1)
sizes_small=$(median sizes 0)
sizes_large=$(median sizes 1)
sizes_long=$(median sizes 2)
sizes_large_door=$(median sizes 3)
sizes_large_set=$(median sizes 4)

# --- system calls and memory -------------------------------------------------
# syscalls BINARY [again]: the calls of one successful run on the small case;
# with "again", on a node where an earlier run left its VELTA.BAT.
syscalls() {
  reset small
  if [ "${2:-}" = again ]; then
    (cd "$work" && setsid -w "$1" >/dev/null </dev/null)
    cp "$scratch/small/PCBOARD.SYS" "$work/"
  fi
  (cd "$work" && setsid -w strace -f -c -o "$scratch/strace.txt" "$1" \
    >"$scratch/console.txt" </dev/null)
  check_run "strace $1" "$scratch/console.txt"
  awk '$NF == "total" { print $4 }' "$scratch/strace.txt"
}
calls_static=$(syscalls "$velta_static")
calls_static_again=$(syscalls "$velta_static" again)
calls_default=$(syscalls "$velta")

peak_rss() {  # peak_rss BINARY: the largest peak RSS in KiB of five runs
  local peak=0 kib
  for _ in 1 2 3 4 5; do
    reset small
    (cd "$work" && setsid -w /usr/bin/time -v -o "$scratch/time.txt" "$1" \
      >"$scratch/console.txt" </dev/null)
    check_run "time $1" "$scratch/console.txt"
    kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' \
      "$scratch/time.txt")
    ((kib > peak)) && peak=$kib
  done
  echo "$peak"
}
rss_default=$(peak_rss "$velta")
rss_static=$(peak_rss "$velta_static")

# --- table -------------------------------------------------------------------
misses=0
rows=()
row() {  # row MEASURE VALUE TARGET OK(1/0/-)
  local verdict=info
  case $4 in
    1) verdict=pass ;;
    0) verdict=miss; misses=$((misses + 1)) ;;
  esac
  rows+=("$1|$2|$3|$verdict")
}
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

r=$(ratio "$default_velta" "$default_true")
row "default build / /bin/true (median)" \
  "$r ($(ms "$default_velta") / $(ms "$default_true"))" "<= 1.25" "$(le "$r" 1.25)"
r=$(ratio "$static_velta" "$static_noop")
row "static build / static no-op (median)" \
  "$r ($(ms "$static_velta") / $(ms "$static_noop"))" "<= 1.10" "$(le "$r" 1.10)"
row "syscalls, static, fresh node (no VELTA.BAT)" "$calls_static" "<= 50" \
  "$(le "$calls_static" 50)"
row "syscalls, static, VELTA.BAT present" "$calls_static_again" "<= 50" \
  "$(le "$calls_static_again" 50)"
row "syscalls, default build, fresh node" "$calls_default" "-" -
row "peak RSS, default build" "$rss_default KiB" "<= 4096 KiB" \
  "$(le "$rss_default" 4096)"
row "peak RSS, static build" "$rss_static KiB" "<= 4096 KiB" \
  "$(le "$rss_static" 4096)"
r=$(ratio "$sizes_large" "$sizes_small")
row "64 MiB door file + 2M-line settings / small" \
  "$r ($(ms "$sizes_large") / $(ms "$sizes_small"))" "<= 1.10" "$(le "$r" 1.10)"
r=$(ratio "$sizes_large_door" "$sizes_small")
row "  of it: 64 MiB door file alone / small" \
  "$r ($(ms "$sizes_large_door") / $(ms "$sizes_small"))" "<= 1.10" "$(le "$r" 1.10)"
r=$(ratio "$sizes_large_set" "$sizes_small")
row "  of it: 2M-line settings alone / small" \
  "$r ($(ms "$sizes_large_set") / $(ms "$sizes_small"))" "<= 1.10" "$(le "$r" 1.10)"
r=$(ratio "$sizes_long" "$sizes_small")
row "8 settings lines of 32,000 bytes / small" \
  "$r ($(ms "$sizes_long") / $(ms "$sizes_small"))" "<= 1.10" "$(le "$r" 1.10)"

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' \
  /proc/cpuinfo), Linux $(uname -r), scratch on \
$(findmnt -no FSTYPE -T "$scratch" 2>/dev/null || echo '?'); \
$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "runs: $rounds rounds of $round_runs runs of each command, each round \
after $warmup warmup runs; medians by $( ((have_jq)) && echo jq || echo awk)"
printf '%s\n' "measure|value|target|result" "${rows[@]}" |
  awk -F'|' '{ printf "%-46s %-32s %-12s %s\n", $1, $2, $3, $4 }'
{
  echo "| measure | value | target | result |"
  echo "|---|---|---|---|"
  for line in "${rows[@]}"; do echo "| ${line//|/ | } |"; done
} >"$results/table.md"
echo "(markdown copy of the table: $results/table.md)"

if ((misses)) && [ "${BENCH_STRICT:-0}" = 1 ]; then exit 3; fi
exit 0
