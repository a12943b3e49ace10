#!/usr/bin/env bash
# The example node script (examples/node.sh) under the POSIX shell, with
# DOSBox as the next program: in a node directory whose path holds blanks,
# velta converts the files and DOSBox mounts the directory as C: and runs
# VELTA.BAT; when velta fails, told by its error line or by its exit status,
# DOSBox is not started.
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

work=$(mktemp -d)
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
chmod +x "$work/bin/dosbox" "$work/failing-velta"

# node_with DIR WITH-SETTINGS(yes/no): the worked example's node (lib.sh),
# with its settings or without VELTA.SET.
node_with() {
  make_node "$1"
  if [[ $2 == yes ]]; then put_settings "$1"; fi
}

# Each case: name, the velta to run, whether VELTA.SET is there, and whether
# DOSBox is to run.
cases=(
  "succeeds|$velta|yes|yes"
  "error line|$velta|no|no"
  "exit status|$work/failing-velta|yes|no"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name binary with_settings runs <<<"$entry"
  node="$work/node with blanks ($name)"
  node_with "$node" "$with_settings"
  ln -sf "$binary" "$work/bin/velta"
  rm -f "$work/dosbox.args"
  status=0
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PATH="$work/bin:$PATH" \
    timeout 60 sh "$script" "$node" </dev/null >"$work/out.txt" 2>&1 || status=$?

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
    [[ $(sed -n 2p "$work/dosbox.args") != "mount c \"$node\"" ]]; then
    fail "$name: DOSBox was not asked to mount the node directory"
    cat "$work/dosbox.args" >&2 || true
  fi
  # VELTA.BAT ran in DOSBox: its settings are in the environment listed.
  expect_settings "$name" "$node" "$work/out.txt"
done

finish
