#!/usr/bin/env bash
# The example node script (examples/node.sh) under the POSIX shell, with
# DOSBox as the next program: in a node directory whose path holds blanks,
# velta converts the files and DOSBox mounts the directory as C: and runs
# VELTA.BAT. DOSBox mounts the directory velta ran in by its physical name:
# given through a symbolic link, or renamed and replaced during the run.
# When velta fails, told by its error line, by its exit status or by the
# signal that ended it, or when the node directory cannot be entered,
# DOSBox is not started. On a terminal, only the lines node.sh prints reach
# it: velta, whose output the script captures, neither clears nor moves.
# DOSBox calls a copy of the exact VELTA.BAT from a folder of the script's
# own (mode 0700, holding only that copy, gone when the script ends), never
# a case variant put in the node: neither one there before a run that fails
# (DOSBox is not started) nor all 255 put there after velta has ended. The
# node stays C: and the current drive. The README's node script is held to
# the same rows.
#
# usage: node_script.sh <path-to-velta>
# Exits 77 (skipped) when dosbox is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: node_script.sh <path-to-velta>}")
top=$(cd "$(dirname "$0")/../.." && pwd)
script=$top/examples/node.sh

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools dosbox
real_dosbox=$(command -v dosbox)

work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT

dosbox_conf "$work/dosbox.conf"

# The README's node script, for the node directory given as its argument.
readme_script() {
  # shellcheck disable=SC2016  # the expansion is the script's own
  echo 'NODE=$1'
  awk '/^## Wiring it into a node/ {section = 1}
    section && /^```sh$/ {inside = 1; next}
    inside && /^```$/ {exit}
    inside' "$top/README.md"
}
readme_script >"$work/readme-node.sh"
grep -q dosbox "$work/readme-node.sh" || fail "README.md has no node script"

# The dosbox the script finds first: it records its arguments and the
# folder mounted as V: (its path, mode and entries, and a copy of its
# VELTA.BAT), then runs the real DOSBox with them, listing the DOS
# environment before the final exit. With VELTA_TEST_HANG_UP set it first
# sends the script SIGHUP, as a hang-up would while DOSBox runs.
mkdir "$work/bin"
# shellcheck disable=SC2016  # the expansions are the wrapper's own
{
  echo '#!/usr/bin/env bash'
  printf 'printf "%%s\\n" "$@" >%q\n' "$work/dosbox.args"
  printf 'record=%q\n' "$work"
  cat <<'EOF'
for arg; do
  if [[ $arg == 'mount v "'*'"' ]]; then
    dir=${arg#'mount v "'}
    dir=${dir%'"'}
    printf '%s\n' "$dir" >"$record/private.path"
    stat -c %a "$dir" >"$record/private.mode"
    ls -A "$dir" >"$record/private.list"
    cp "$dir/VELTA.BAT" "$record/private.bat"
  fi
done
if [[ -n ${VELTA_TEST_HANG_UP-} ]]; then kill -HUP "$PPID"; fi
EOF
  printf 'args=("$@")\nkeep=$(($# - 2))\n'
  printf 'exec %q -conf %q "${args[@]:0:keep}" -c "set > env.txt" "${args[@]:keep}"\n' \
    "$real_dosbox" "$work/dosbox.conf"
} >"$work/bin/dosbox"
# A stand-in velta that prints the four progress lines and no error line but
# exits 3: only its exit status tells the failure.
{
  echo '#!/bin/sh'
  printf 'printf %s' "'%s\r\n'"
  printf ' %q' "${progress_lines[@]}"
  printf '\nexit 3\n'
} >"$work/failing-velta"
# A velta that a signal ends, before it prints anything.
printf '#!/bin/sh\nkill -TERM $$\n' >"$work/killed-velta"
# A velta that runs, after which its directory is renamed and an empty one
# put in its place: DOSBox must run the VELTA.BAT of the renamed one.
{
  echo '#!/bin/sh'
  printf '%q "$@"\n' "$velta"
  # shellcheck disable=SC2016  # the expansions are the wrapper's own
  echo 'status=$?; here=$(env pwd -P); mv "$here" "$here.moved" && mkdir "$here"; exit $status'
} >"$work/moving-velta"
# A velta that refuses the node as velta refuses another account's case
# variant of VELTA.BAT: the first progress line, Error 75, exit status 75.
{
  echo '#!/bin/sh'
  printf 'printf %s' "'%s\r\n'"
  printf ' %q' "${progress_lines[0]}" 'Error  75 '
  printf '\necho "velta: Error 75 (Path/File access error): Velta.Bat belongs to another account" >&2\n'
  printf 'exit 75\n'
} >"$work/refusing-velta"
# A velta that runs, after which another account (uid 12345) puts every
# other case variant of VELTA.BAT beside velta's own, each setting PLANTED
# to its name: DOSBox must run velta's batch all the same. The second puts
# only the exact VELTA.BAT there, beside the sysop's velta.bat. Both need
# root, to give the files to the other account.
{
  echo '#!/usr/bin/env bash'
  printf '%q "$@"\n' "$velta"
  echo 'status=$?'
  printf 'source %q\n' "$top/tests/peers/lib.sh"
  cat <<'EOF'
case_variants VELTA.BAT | while read -r variant; do
  printf 'SET PLANTED=%s\r\n' "$variant" >"$variant"
  chown 12345 "$variant"
done
exit $status
EOF
} >"$work/planting-velta"
{
  echo '#!/bin/sh'
  printf '%q "$@"\n' "$velta"
  # shellcheck disable=SC2016,SC2028  # the wrapper's own expansions and escapes
  echo 'status=$?; printf "SET PLANTED=VELTA.BAT\r\n" >VELTA.BAT; chown 12345 VELTA.BAT; exit $status'
} >"$work/planting-exact-velta"
chmod +x "$work/bin/dosbox" "$work/failing-velta" "$work/killed-velta" \
  "$work/moving-velta" "$work/refusing-velta" "$work/planting-velta" \
  "$work/planting-exact-velta"

# node_with DIR WITH-SETTINGS(yes/no): the worked example's node (lib.sh),
# with its settings or without VELTA.SET.
node_with() {
  make_node "$1"
  if [[ $2 == yes ]]; then put_settings "$1"; fi
}

# Each case: name, the node script (node.sh or README), the velta to run,
# whether VELTA.SET is there, whether DOSBox is to run, how the node is
# given: its directory, a symbolic link to it, its directory that the run
# renames (to .moved) and replaces, or a directory that is not there; and
# what else happens: a Velta.Bat put in the node before the run, the
# sysop's velta.bat there before the run (velta rewrites it under its
# name), a hang-up while DOSBox runs (the script then exits 129), or
# nothing.
cases=(
  "succeeds|node.sh|$velta|yes|yes|directory|-"
  "through a symbolic link|node.sh|$velta|yes|yes|link|-"
  "renamed and replaced|node.sh|$work/moving-velta|yes|yes|moved|-"
  "error line|node.sh|$velta|no|no|directory|-"
  "exit status|node.sh|$work/failing-velta|yes|no|directory|-"
  "killed by a signal|node.sh|$work/killed-velta|yes|no|directory|-"
  "no node directory|node.sh|$velta|yes|no|missing|-"
  "a variant before the run, refused|node.sh|$work/refusing-velta|yes|no|directory|variant"
  "variants after the run|node.sh|$work/planting-velta|yes|yes|directory|-"
  "another account's VELTA.BAT beside velta.bat|node.sh|$work/planting-exact-velta|yes|yes|directory|lower"
  "hung up while DOSBox runs|node.sh|$velta|yes|yes|directory|hang-up"
  "README, succeeds|README|$velta|yes|yes|directory|-"
  "README, exit status|README|$work/failing-velta|yes|no|directory|-"
  "README, a variant before the run, refused|README|$work/refusing-velta|yes|no|directory|variant"
  "README, variants after the run|README|$work/planting-velta|yes|yes|directory|-"
  "README, another account's VELTA.BAT beside velta.bat|README|$work/planting-exact-velta|yes|yes|directory|lower"
  "README, renamed and replaced|README|$work/moving-velta|yes|yes|moved|-"
)
mkdir "$work/tmp"
for entry in "${cases[@]}"; do
  IFS='|' read -r name which binary with_settings runs given also <<<"$entry"
  if [[ $binary == "$work"/planting-* ]] && ((EUID != 0)); then
    echo "skipped \"$name\": only root can give the planted files to another account"
    continue
  fi
  node="$work/node with blanks ($name)"
  node_with "$node" "$with_settings"
  batch_name=VELTA.BAT
  if [[ $also == variant ]]; then
    printf 'SET PLANTED=Velta.Bat\r\n' >"$node/Velta.Bat"
  fi
  if [[ $also == lower ]]; then
    batch_name=velta.bat
    printf 'REM the previous caller\r\n' >"$node/velta.bat"
  fi
  run=$script
  if [[ $which == README ]]; then run=$work/readme-node.sh; fi
  hang_up=
  expected=0
  if [[ $also == hang-up ]]; then
    hang_up=yes
    expected=129
  fi
  argument=$node
  mounted=$node
  case $given in
    link)
      argument="$work/link to ($name)"
      ln -s "$node" "$argument"
      ;;
    moved) mounted=$node.moved ;;
    missing) argument="$work/no such node" ;;
  esac
  ln -sf "$binary" "$work/bin/velta"
  rm -f "$work/dosbox.args" "$work"/private.*
  status=0
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PATH="$work/bin:$PATH" \
    TMPDIR=$work/tmp VELTA_TEST_HANG_UP=$hang_up \
    timeout 60 sh "$run" "$argument" </dev/null >"$work/out.txt" 2>&1 || status=$?
  # The private folder is gone, or was never made.
  if [[ -n $(ls -A "$work/tmp") ]]; then
    fail "$name: the script left $(ls -A "$work/tmp") in its TMPDIR"
    rm -rf "${work:?}"/tmp/*
  fi

  if [[ $runs == no ]]; then
    ((status != 0)) || fail "$name: the node script exited 0"
    [[ ! -e $work/dosbox.args ]] || fail "$name: DOSBox was started"
    if [[ $which == node.sh ]]; then
      grep -q 'VELTA.BAT not run' "$work/out.txt" ||
        fail "$name: node.sh did not say why it stopped: $(cat "$work/out.txt")"
    fi
    continue
  fi

  if ((status != expected)); then
    fail "$name: the node script exited $status, expected $expected"
    cat "$work/out.txt" >&2
    continue
  fi
  if [[ ! -e $work/dosbox.args ]] ||
    [[ $(sed -n 2p "$work/dosbox.args") != "mount c \"$mounted\"" ]]; then
    fail "$name: DOSBox was not asked to mount $mounted"
    cat "$work/dosbox.args" >&2 || true
  fi
  # DOSBox ran a copy of velta's own VELTA.BAT, alone in a folder of mode
  # 0700 that is gone now.
  if [[ ! -e $work/private.path ]]; then
    fail "$name: DOSBox was not given a folder as V:"
  else
    [[ $(cat "$work/private.mode") == 700 ]] ||
      fail "$name: the folder mounted as V: has mode $(cat "$work/private.mode")"
    [[ $(cat "$work/private.list") == VELTA.BAT ]] ||
      fail "$name: the folder mounted as V: holds $(cat "$work/private.list")"
    cmp -s "$work/private.bat" "$mounted/$batch_name" ||
      fail "$name: V:\\VELTA.BAT is not the $batch_name that velta wrote"
    [[ ! -e $(cat "$work/private.path") ]] ||
      fail "$name: the folder mounted as V: is still there"
  fi
  if [[ $binary == "$work"/planting-* ]]; then
    planted=$(find "$mounted" -maxdepth 1 -iname VELTA.BAT | wc -l)
    want=256
    [[ $binary == "$work/planting-velta" ]] || want=2
    ((planted == want)) || fail "$name: $planted case variants of VELTA.BAT, not $want"
  fi
  # VELTA.BAT ran in DOSBox, and the current drive was C: at the end (the
  # listing is in the node): its settings are in the environment listed,
  # and no planted variant ran.
  dos_text=
  expect_settings "$name" "$mounted" "$work/out.txt"
  if grep -q PLANTED <<<"$dos_text"; then
    fail "$name: DOSBox ran a planted variant: $(grep PLANTED <<<"$dos_text")"
  fi
done

# --- a captured run leaves the terminal alone -----------------------------------

# node.sh captures velta's output, and its controlling terminal may be a
# caller's connection: on a terminal of its own (script(1) gives it one),
# only the lines node.sh prints reach it, with no clear and no cursor move.
# DOSBox is a stand-in here that prints nothing.
need_tools script
mkdir "$work/quiet"
ln -s "$velta" "$work/quiet/velta"
printf '#!/bin/sh\nexit 0\n' >"$work/quiet/dosbox"
chmod +x "$work/quiet/dosbox"
node_with "$work/on a terminal" yes
status=0
PATH="$work/quiet:$PATH" timeout 60 script -qec \
  "$(printf '%q ' sh "$script" "$work/on a terminal")" /dev/null \
  </dev/null >"$work/terminal.out" 2>&1 || status=$?
((status == 0)) || fail "node.sh on a terminal exited $status"
if ! cmp -s <(printf '%s\r\n' "${progress_lines[@]}") "$work/terminal.out"; then
  fail "node.sh on a terminal: the terminal got more than the captured lines:"
  od -c "$work/terminal.out" >&2
fi
expect_size "$work/on a terminal/VELTA.BAT" 162

finish
