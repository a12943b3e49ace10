#!/usr/bin/env bash
# DOSBox's shell as the reader of the VELTA.BAT that velta writes: the ECHO
# lines print the caller's data exactly, the QX-200 line reaches the shell as
# a command, and the SET lines leave their values in the environment. After
# a failed run (here VELTA.SET lost) for the next caller, the batch file is
# empty: `call velta.bat` runs nothing and sets nothing.
#
# usage: dos_shell.sh <path-to-velta>
# Exits 77 (skipped) when dosbox or setsid is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: dos_shell.sh <path-to-velta>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools dosbox setsid

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

node=$work/node
make_node "$node"
put_settings "$node"

# Without a controlling terminal velta has no display to clear.
if ! (cd "$node" && setsid -w "$velta" </dev/null >"$work/velta.out"); then
  fail "velta exited with a non-zero status"
fi
if grep -q Error "$work/velta.out"; then
  fail "velta reported an error: $(tr -d '\r' <"$work/velta.out")"
fi

# One DOSBox session in a node directory: the batch file's output is
# captured in a child shell, then it is CALLed in the session's own shell,
# whose environment is listed.
run_dosbox() {
  dosbox_conf "$work/dosbox.conf" "mount c \"$1\"" c: \
    "command /c velta.bat > out.txt" "call velta.bat" "set > env.txt" exit
  dosbox_session "$work"
}
run_dosbox "$node"

# What the batch file printed, without the commands the shell echoed
# behind its prompt.
if dos_file out.txt "$node" "$work/dosbox.log"; then
  printed=$dos_text
  mapfile -t lines < <(grep -v '^C:\\>' <<<"$printed" || true)
  if ((${#lines[@]} != 3)) ||
    [[ ${lines[0]} != "/USERSYS;KIM;Example;PWRD:Secret;TPA:60" ]] ||
    [[ ${lines[1]} != *QX-200* ]] ||
    [[ ${lines[2]} != "/READSYS" ]]; then
    fail "the batch file's output differs:"
    printf '%s\n' "$printed" >&2
  fi
fi

expect_settings "the first run" "$node" "$work/dosbox.log"

# --- a failed run for the next caller leaves nothing to run -------------------

failed=$work/failed
cp -r "$node" "$failed"
rm -f "$failed"/out.txt "$failed"/env.txt "$failed"/OUT.TXT "$failed"/ENV.TXT
door_record ROBIN Hidden "Robin Other" >"$failed/PCBOARD.SYS"
rm "$failed/VELTA.SET"
status=0
(cd "$failed" && setsid -w "$velta" </dev/null >"$work/failed.out" \
  2>"$work/failed.err") || status=$?
((status == 53)) || fail "the failed run exited with $status, expected 53"
[[ $(stat -c %s "$failed/VELTA.BAT") == 0 ]] ||
  fail "the failed run left a VELTA.BAT of $(stat -c %s "$failed/VELTA.BAT") bytes"
grep -q '^velta: Error 53 (File not found): VELTA.SET' "$work/failed.err" ||
  fail "no diagnostic line: $(cat "$work/failed.err")"
run_dosbox "$failed"
if dos_file out.txt "$failed" "$work/dosbox.log"; then
  if grep -v '^C:\\>' <<<"$dos_text" | grep -q .; then
    fail "call velta.bat ran something after the failed run:"
    printf '%s\n' "$dos_text" >&2
  fi
fi
if dos_file env.txt "$failed" "$work/dosbox.log"; then
  if grep -qxF -- "${example_settings[0]}" <<<"$dos_text"; then
    fail "velta.bat set the environment after the failed run"
  fi
fi

# --- DOSBox runs the first case variant it lists -----------------------------
# Why the node script never has DOSBox call velta.bat in the node: with
# VELTA.BAT and its other 255 spellings in one directory, each printing its
# own name, DOSBox runs the one that the directory's listing meets first,
# which is seldom the exact name.
variants=$work/variants
mkdir "$variants"
{
  echo VELTA.BAT
  case_variants VELTA.BAT
} | while IFS= read -r name; do
  printf '@ECHO RAN-%s\r\n' "$name" >"$variants/$name"
done
first=$(find "$variants" -mindepth 1 -maxdepth 1 -printf '%f\n' |
  grep -ixm1 'velta.bat')
dosbox_conf "$work/dosbox.conf" "mount c \"$variants\"" c: \
  "command /c velta.bat > out.txt" exit
dosbox_session "$work"
if dos_file out.txt "$variants" "$work/dosbox.log"; then
  ran=$(grep -om1 'RAN-[A-Za-z.]*' <<<"$dos_text" || true)
  [[ $ran == "RAN-$first" ]] ||
    fail "DOSBox ran ${ran:-nothing}, not $first, the first one listed"
  echo "DOSBox ran $first, the first of the 256 spellings listed"
fi

finish
