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

cat >"$work/dosbox.conf" <<'EOF'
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
EOF

# The dosbox the script finds first: it records its arguments, then runs the
# real DOSBox with them, listing the DOS environment before the final exit.
mkdir "$work/bin"
{
  echo '#!/usr/bin/env bash'
  printf 'printf "%%s\\n" "$@" >%q\n' "$work/dosbox.args"
  printf 'args=("$@")\nkeep=$(($# - 2))\n'
  printf 'exec %q -conf %q "${args[@]:0:keep}" -c "set > env.txt" "${args[@]:keep}"\n' \
    "$real_dosbox" "$work/dosbox.conf"
} >"$work/bin/dosbox"
# A stand-in velta that prints the four progress lines and no error line but
# exits 3, as a failing velta may one day.
cat >"$work/failing-velta" <<'EOF'
#!/bin/sh
printf 'Reading Prodoors PCBOARD.SYS\r\nReading VELTA.DAT\r\nWriting 14.5 Format PCBOARD.SYS\r\nWriting VELTA.BAT\r\n'
exit 3
EOF
chmod +x "$work/bin/dosbox" "$work/failing-velta"

settings=(NODE=1 'WORK=C:\WORK' DOOR=QUIZ PORT=COM2 BAUD=38400 'TEMP=C:\TMP')
# node_with DIR WITH-SETTINGS(yes/no): the worked example's node (lib.sh),
# with these settings or without VELTA.SET.
node_with() {
  make_node "$1"
  if [[ $2 == yes ]]; then
    printf '%s\r\n' "${settings[@]}" 60 ECHO >"$1/VELTA.SET"
  fi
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
  # DOS may give the file it creates an upper-case name.
  listing=$(find "$node" -maxdepth 1 -iname env.txt -print -quit)
  environment=$([[ -n $listing ]] && tr -d '\r' <"$listing" || true)
  for setting in "${settings[@]}"; do
    grep -qxF -- "$setting" <<<"$environment" ||
      fail "$name: VELTA.BAT did not run in DOSBox (no $setting in its environment)"
  done
done

finish
