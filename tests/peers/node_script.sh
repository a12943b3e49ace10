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
#
# usage: node_script.sh <path-to-velta>
# Exits 77 (skipped) when dosbox is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: node_script.sh <path-to-velta>}")
script=$(cd "$(dirname "$0")/../.." && pwd)/examples/node.sh

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools dosbox
real_dosbox=$(command -v dosbox)

work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT

dosbox_conf "$work/dosbox.conf"

# The dosbox the script finds first: it records its arguments, then runs the
# real DOSBox with them, listing the DOS environment before the final exit.
mkdir "$work/bin"
# shellcheck disable=SC2016  # the expansions are the wrapper's own
{
  echo '#!/usr/bin/env bash'
  printf 'printf "%%s\\n" "$@" >%q\n' "$work/dosbox.args"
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
chmod +x "$work/bin/dosbox" "$work/failing-velta" "$work/killed-velta" \
  "$work/moving-velta"

# node_with DIR WITH-SETTINGS(yes/no): the worked example's node (lib.sh),
# with its settings or without VELTA.SET.
node_with() {
  make_node "$1"
  if [[ $2 == yes ]]; then put_settings "$1"; fi
}

# Each case: name, the velta to run, whether VELTA.SET is there, whether
# DOSBox is to run, and how the node is given: its directory, a symbolic
# link to it, its directory that the run renames (to .moved) and replaces,
# or a directory that is not there.
cases=(
  "succeeds|$velta|yes|yes|directory"
  "through a symbolic link|$velta|yes|yes|link"
  "renamed and replaced|$work/moving-velta|yes|yes|moved"
  "error line|$velta|no|no|directory"
  "exit status|$work/failing-velta|yes|no|directory"
  "killed by a signal|$work/killed-velta|yes|no|directory"
  "no node directory|$velta|yes|no|missing"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name binary with_settings runs given <<<"$entry"
  node="$work/node with blanks ($name)"
  node_with "$node" "$with_settings"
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
  rm -f "$work/dosbox.args"
  status=0
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PATH="$work/bin:$PATH" \
    timeout 60 sh "$script" "$argument" </dev/null >"$work/out.txt" 2>&1 || status=$?

  if [[ $runs == no ]]; then
    ((status != 0)) || fail "$name: node.sh exited 0"
    [[ ! -e $work/dosbox.args ]] || fail "$name: DOSBox was started"
    grep -q 'VELTA.BAT not run' "$work/out.txt" ||
      fail "$name: node.sh did not say why it stopped: $(cat "$work/out.txt")"
    continue
  fi

  if ((status != 0)); then
    fail "$name: node.sh exited $status"
    cat "$work/out.txt" >&2
    continue
  fi
  if [[ ! -e $work/dosbox.args ]] ||
    [[ $(sed -n 2p "$work/dosbox.args") != "mount c \"$mounted\"" ]]; then
    fail "$name: DOSBox was not asked to mount $mounted"
    cat "$work/dosbox.args" >&2 || true
  fi
  # VELTA.BAT ran in DOSBox: its settings are in the environment listed.
  expect_settings "$name" "$mounted" "$work/out.txt"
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
