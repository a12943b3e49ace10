#!/usr/bin/env bash
# The Windows zip as a sysop gets it: unpacked in a scratch folder it holds
# one top folder with velta.exe, README.txt and LICENSE.txt (CR LF),
# examples\ with the example node and node.bat (CR LF), and licences\ with
# the licences of what velta.exe links in (CR LF). Wine's cmd.exe runs
# examples\node.bat on the example node: after a clean run it calls the new
# VELTA.BAT; after a failed run it does not, even where an old VELTA.BAT
# stays behind (another program holds it, so velta can neither rewrite nor
# empty it). With a stand-in velta.exe that ends with a given status, node.bat
# and the README's node batch file call VELTA.BAT after status 0 only: not
# after a positive status, nor a negative one (0xC000013A, Ctrl+C), nor when
# the node directory cannot be entered. Both call the exact VELTA.BAT, never
# one of the 255 other case variants beside it. README.txt is plain text.
#
# usage: zip.sh <velta-VERSION-win64.zip> <wine-run> <velta_hold.exe> <scratch-parent> <velta_stand_in.exe>
set -euo pipefail

zip=$(realpath "${1:?usage: zip.sh ZIP WINE-RUN HOLD SCRATCH}")
runner=$(realpath "${2:?}")
hold=$(realpath "${3:?}")
parent=$(realpath "${4:?}")
stand_in=$(realpath "${5:?}")
readme_md=$(cd "$(dirname "$0")/../.." && pwd)/README.md

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../peers/lib.sh"

work=$(mktemp -d "$parent/zip-test.XXXXXX")
holder=
cleanup() {
  exec 7>&- 2>/dev/null || true
  if [[ -n $holder ]]; then wait "$holder" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work"
cmake -E tar xf "$zip"
top=$(basename "$zip" .zip)

# --- the names -----------------------------------------------------------------

expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" \
  "$top/examples/node.bat" "$top/examples/node/PCBOARD.SYS" \
  "$top/examples/node/VELTA.DAT" "$top/examples/node/VELTA.SET" \
  "$top/licences/gcc-runtime.txt" "$top/licences/gdtoa.txt" \
  "$top/licences/libiberty-demangler.txt" "$top/licences/mingw-w64.txt" \
  "$top/licences/winpthreads.txt" "$top/velta.exe" | LC_ALL=C sort)
actual=$(find . -type f -printf '%P\n' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  fail "the zip's files differ"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
fi

# --- CR LF ------------------------------------------------------------------------

for text in README.txt LICENSE.txt examples/node.bat licences/gcc-runtime.txt \
  licences/gdtoa.txt licences/libiberty-demangler.txt licences/mingw-w64.txt \
  licences/winpthreads.txt; do
  file=$top/$text
  [[ -s $file ]] || {
    fail "$text is empty or missing"
    continue
  }
  if LC_ALL=C grep -qv $'\r$' "$file"; then
    fail "$text has a line not ended by CR LF"
  fi
  [[ $(tail -c 1 "$file" | od -An -c | tr -d ' ') == '\n' ]] ||
    fail "$text does not end with a line end"
done
# Plain text: no Markdown fences, tables, emphasis or links.
if LC_ALL=C grep -nE '^ *```|^ *\||\*\*|\]\(' "$top/README.txt" >&2; then
  fail "README.txt holds Markdown"
fi
head -n 1 "$top/README.txt" | grep -q "^velta .* for 64-bit Windows (Windows [0-9.]* or later)"$'\r$' ||
  fail "README.txt does not begin with the version and the oldest Windows"

# The licences name what they cover.
for notice in "gcc-runtime.txt:GCC RUNTIME LIBRARY EXCEPTION" \
  "gcc-runtime.txt:libstdc++.a, libgcc.a, libgcc_eh.a, libssp.a" \
  "gcc-runtime.txt:GNU GENERAL PUBLIC LICENSE" \
  "libiberty-demangler.txt:unlimited permission to link" \
  "libiberty-demangler.txt:Version 2, June 1991" \
  "gdtoa.txt:License: Lucent" "mingw-w64.txt:License: ZPL-2.1" \
  "winpthreads.txt:Permission is hereby granted"; do
  grep -q "${notice#*:}" "$top/licences/${notice%%:*}" ||
    fail "licences/${notice%%:*} lacks \"${notice#*:}\""
done

# --- node.bat on the example node ---------------------------------------------------

# expect_verdict NAME CALLED EXITS: the batch file just run, by what it
# showed (shown) and its exit status (status), called no case variant of
# VELTA.BAT; with CALLED yes it called VELTA.BAT; with no it did not, it
# said why, and with EXITS yes it exited with a status other than 0.
expect_verdict() {
  local name=$1 called=$2 exits=$3
  if grep -q VARIANT-CALLED <<<"$shown"; then
    fail "$name: a case variant of VELTA.BAT was called: $shown"
  fi
  if [[ $called == yes ]]; then
    grep -q STALE-CALLED <<<"$shown" || fail "$name: VELTA.BAT was not called: $shown"
    return 0
  fi
  if grep -q STALE-CALLED <<<"$shown"; then
    fail "$name: VELTA.BAT was called: $shown"
  fi
  grep -qF 'VELTA.BAT not run' <<<"$shown" ||
    fail "$name: no word of why VELTA.BAT was not run: $shown"
  if [[ $exits == yes ]] && ((status == 0)); then
    fail "$name: node.bat exited 0"
  fi
}

node=$top/examples/node
# Line 8 of VELTA.SET names the next program: ECHO shows the caller line.
{
  head -n 7 "$node/VELTA.SET"
  printf 'ECHO\r\n'
} >"$work/VELTA.SET" && mv "$work/VELTA.SET" "$node/VELTA.SET"
cp -r "$node" "$work/failed"

status=0
shown=$(cd "$top" && "$runner" cmd.exe /c 'examples\node.bat' 'examples\node' 2>&1) ||
  status=$?
[[ $status == 0 ]] || fail "node.bat after a clean run: exit status $status"
grep -q '/USERSYS;' <<<"$shown" ||
  fail "node.bat did not call VELTA.BAT after a clean run: $shown"
[[ $(stat -c %s "$node/PCBOARD.SYS") == 159 ]] ||
  fail "node.bat: PCBOARD.SYS not converted"

# A failed run: another program holds VELTA.BAT, shared for reading only.
printf '@ECHO STALE-CALLED\r\n' >"$work/failed/VELTA.BAT"
start_holder "$work" "the holder could not open VELTA.BAT" "$work/failed" \
  "$runner" "$hold" VELTA.BAT r r

# The stale batch file would show itself if it were called.
probe=$(cd "$work/failed" && "$runner" cmd.exe /c VELTA.BAT 2>&1) || true
grep -q STALE-CALLED <<<"$probe" || fail "the stale VELTA.BAT does not show: $probe"

status=0
failed=$(realpath --relative-to="$top" "$work/failed")
shown=$(cd "$top" && "$runner" cmd.exe /c 'examples\node.bat' "${failed//\//\\}" 2>&1) ||
  status=$?
[[ $status == 70 ]] || fail "node.bat after a failed run: exit status $status, expected 70"
expect_verdict "node.bat after a failed run" no yes
release_holder

# --- every failure stops node.bat and the README's batch file --------------------

# windows_path PATH: the Windows name Wine gives a Linux path.
windows_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

# The README's node batch file, for a node directory given by its path.
readme_bat() {
  local node
  node=$(windows_path "$1")
  awk '/^```bat$/ {inside = 1; next} /^```$/ {if (inside) exit} inside' \
    "$readme_md" | sed "s|C:\\\\BBS\\\\NODE1|${node//\\/\\\\}|" |
    sed 's/$/\r/'
}

# stale_node DIR: the example node, with a VELTA.BAT that shows if called,
# and every other case variant of it, which shows too (the Linux directory
# under Wine holds them all).
stale_node() {
  local variant
  mkdir -p "$1"
  cp "$node"/VELTA.SET "$node"/VELTA.DAT "$1"/
  case_variants VELTA.BAT | while read -r variant; do
    printf '@ECHO VARIANT-CALLED\r\n' >"$1/$variant"
  done
  printf '@ECHO STALE-CALLED\r\n' >"$1/VELTA.BAT"
}

# A copy of the unpacked folder whose velta.exe is the stand-in.
standin=$work/standin
cp -r "$top" "$standin"
cp "$stand_in" "$standin/velta.exe"
[[ -n $(readme_bat "$work/missing") ]] || fail "README.md has no node batch file"

# Each case: name, the batch file (node.bat or README), the stand-in's
# status, whether the node directory is there, and whether VELTA.BAT is to
# be called. The current directory also holds a VELTA.BAT that shows if
# called, and a stand-in velta.exe.
cases=(
  "node.bat, status 0|node.bat|0|yes|yes"
  "node.bat, status 1|node.bat|1|yes|no"
  "node.bat, status 70|node.bat|70|yes|no"
  "node.bat, Ctrl+C (0xC000013A)|node.bat|0xC000013A|yes|no"
  "node.bat, status -1|node.bat|0xFFFFFFFF|yes|no"
  "node.bat, no node directory|node.bat|0|no|no"
  "README, status 0|README|0|yes|yes"
  "README, Ctrl+C (0xC000013A)|README|0xC000013A|yes|no"
  "README, status 62|README|62|yes|no"
  "README, no node directory|README|0|no|no"
)
here=$work/current
stale_node "$here"
cp "$stand_in" "$here/velta.exe"
for entry in "${cases[@]}"; do
  IFS='|' read -r name script stand_status present called <<<"$entry"
  target=$work/case-${#name}-$RANDOM
  if [[ $present == yes ]]; then
    stale_node "$target"
    cp "$stand_in" "$target/velta.exe"
  fi
  if [[ $script == README ]]; then
    readme_bat "$target" >"$here/README-NODE.BAT"
    command=(cmd.exe /c README-NODE.BAT)
  else
    command=(cmd.exe /c "$(windows_path "$standin/examples/node.bat")"
      "$(windows_path "$target")")
  fi
  status=0
  shown=$(cd "$here" && VELTA_STAND_IN_STATUS=$stand_status "$runner" "${command[@]}" 2>&1) ||
    status=$?
  # The README's batch file ends at :done, with no exit status of its own.
  if [[ $script == node.bat ]]; then exits=yes; else exits=no; fi
  expect_verdict "$name" "$called" "$exits"
done

# --- no argument steers node.bat -------------------------------------------------

# Each case: name, the argument as a batch file that calls node.bat writes
# it (there the caret quotes the "&", and "%%" is a "%"), what the node
# folder is (none, a file, a folder whose path is longer than 260
# characters, or a node), and whether VELTA.BAT is to be called. Nothing
# outside the node may change: a "&" that node.bat let through would run
# "md" and make folders where it runs, and a cd that failed unnoticed would
# run velta.exe and VELTA.BAT in the current directory. (Wine's cmd.exe
# expands the text of an argument once more where a batch file uses it, so
# a node folder with "%" in its name is not entered there; Windows' is
# not tested.)
deep=$work/args/$(printf 'd%.0s' {1..100})/$(printf 'e%.0s' {1..100})/$(printf 'f%.0s' {1..100})
argument_cases=(
  "an argument with ^&|nonode^&md,PWNED-X|none|no"
  "an argument with %|no%%node|none|no"
  "a path longer than 260 characters|$(windows_path "$deep")|deep|no"
  "a missing folder|$(windows_path "$work/args/missing")|none|no"
  "a folder that is a file|$(windows_path "$work/args/file")|file|no"
  "a node whose name holds & and a blank|\"$(windows_path "$work/args/a&b c")\"|node|yes"
)
# caller_bat ARGUMENT: a batch file in the current directory that calls
# node.bat with the argument; run_node_bat runs it and sets shown and
# status.
caller_bat() {
  printf '@"%s" %s\r\n' "$(windows_path "$standin/examples/node.bat")" "$1" \
    >"$here/CALLER.BAT"
}
run_node_bat() {
  status=0
  shown=$(cd "$here" && VELTA_STAND_IN_STATUS=0 "$runner" cmd.exe /c CALLER.BAT 2>&1) ||
    status=$?
}
mkdir -p "$work/args"
for entry in "${argument_cases[@]}"; do
  IFS='|' read -r name argument kind called <<<"$entry"
  case $kind in
    file) printf 'not a folder\r\n' >"$work/args/file" ;;
    deep) stale_node "$deep" ;;
    node) stale_node "$work/args/a&b c" ;;
  esac
  caller_bat "$argument"
  before=$(find "$work" -printf '%P %s %T@\n' | LC_ALL=C sort)
  run_node_bat
  after=$(find "$work" -printf '%P %s %T@\n' | LC_ALL=C sort)
  expect_verdict "$name" "$called" yes
  if [[ $before != "$after" ]]; then
    fail "$name: node.bat changed files: $shown"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  fi
  rm -rf "$work/args/file" "$work/args/d"* "$work/args/a&b c" "$here/CALLER.BAT"
done
# The folder is named as given, not run nor expanded.
caller_bat 'no^&md,PWNED-X'
run_node_bat
grep -qF 'cannot change to the directory "no&md"' <<<"$shown" ||
  fail "node.bat did not name the folder as given: $shown"
rm -f "$here/CALLER.BAT"

finish
