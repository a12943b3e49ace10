#!/usr/bin/env bash
# DOSBox's shell as the reader of the VELTA.BAT that velta writes: the ECHO
# lines print the caller's data exactly, the QX-200 line reaches the shell as
# a command, and the SET lines leave their values in the environment. After
# a failed run (here VELTA.SET lost) for the next caller, the batch file is
# empty: `call velta.bat` runs nothing and sets nothing.
#
# usage: dos_shell.sh <path-to-velta>
# Exits 77 (skipped) when dosbox is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: dos_shell.sh <path-to-velta>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools dosbox

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

node=$work/node
make_node "$node"
mkdir -p "$work/home"
settings=(NODE=1 'WORK=C:\WORK' DOOR=QUIZ PORT=COM2 BAUD=38400 'TEMP=C:\TMP')
printf '%s\r\n' "${settings[@]}" 60 ECHO >"$node/VELTA.SET"

# Without a controlling terminal velta has no display to clear.
detach=()
if command -v setsid >/dev/null 2>&1; then detach=(setsid -w); fi
if ! (cd "$node" && "${detach[@]}" "$velta" </dev/null >"$work/velta.out"); then
  fail "velta exited with a non-zero status"
fi
if grep -q Error "$work/velta.out"; then
  fail "velta reported an error: $(tr -d '\r' <"$work/velta.out")"
fi

# One DOSBox session in a node directory: the batch file's output is
# captured in a child shell, then it is CALLed in the session's own shell,
# whose environment is listed.
run_dosbox() {
  local dir=$1
  cat >"$work/dosbox.conf" <<EOF
[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[autoexec]
mount c "$dir"
c:
command /c velta.bat > out.txt
call velta.bat
set > env.txt
exit
EOF

  local status=0
  HOME=$work/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 dosbox -conf "$work/dosbox.conf" </dev/null \
    >"$work/dosbox.log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "FAIL: dosbox ended with status $status (124: it did not exit)" >&2
    cat "$work/dosbox.log" >&2
    exit 1
  fi
}
run_dosbox "$node"

# DOS may give the files it creates upper-case names.
dos_file() {
  local found
  found=$(find "${2:-$node}" -maxdepth 1 -iname "$1" -print -quit)
  if [[ -z $found ]]; then
    fail "DOSBox wrote no $1"
    cat "$work/dosbox.log" >&2
    return 1
  fi
  tr -d '\r' <"$found"
}

# What the batch file printed, without the commands the shell echoed
# behind its prompt.
if printed=$(dos_file out.txt); then
  mapfile -t lines < <(grep -v '^C:\\>' <<<"$printed" || true)
  if ((${#lines[@]} != 3)) ||
    [[ ${lines[0]} != "/USERSYS;KIM;Example;PWRD:Secret;TPA:60" ]] ||
    [[ ${lines[1]} != *QX-200* ]] ||
    [[ ${lines[2]} != "/READSYS" ]]; then
    fail "the batch file's output differs:"
    printf '%s\n' "$printed" >&2
  fi
fi

if environment=$(dos_file env.txt); then
  for setting in "${settings[@]}"; do
    if ! grep -qxF -- "$setting" <<<"$environment"; then
      fail "the environment lacks $setting:"
      printf '%s\n' "$environment" >&2
    fi
  done
fi

# --- a failed run for the next caller leaves nothing to run -------------------

failed=$work/failed
cp -r "$node" "$failed"
rm -f "$failed"/out.txt "$failed"/env.txt "$failed"/OUT.TXT "$failed"/ENV.TXT
door_record ROBIN Hidden "Robin Other" >"$failed/PCBOARD.SYS"
rm "$failed/VELTA.SET"
status=0
(cd "$failed" && "${detach[@]}" "$velta" </dev/null >"$work/failed.out" \
  2>"$work/failed.err") || status=$?
((status == 53)) || fail "the failed run exited with $status, expected 53"
[[ $(stat -c %s "$failed/VELTA.BAT") == 0 ]] ||
  fail "the failed run left a VELTA.BAT of $(stat -c %s "$failed/VELTA.BAT") bytes"
grep -q '^velta: Error 53 (File not found): VELTA.SET' "$work/failed.err" ||
  fail "no diagnostic line: $(cat "$work/failed.err")"
run_dosbox "$failed"
if printed=$(dos_file out.txt "$failed"); then
  if grep -v '^C:\\>' <<<"$printed" | grep -q .; then
    fail "call velta.bat ran something after the failed run:"
    printf '%s\n' "$printed" >&2
  fi
fi
if environment=$(dos_file env.txt "$failed"); then
  if grep -qxF -- "${settings[0]}" <<<"$environment"; then
    fail "velta.bat set the environment after the failed run"
  fi
fi

finish
