#!/usr/bin/env bash
# README.txt's "Setting up a node", done as it says on a fresh Wine prefix:
# the zip unpacked in C:\BBS, then each command of its steps run by cmd.exe
# as it stands (VERSION replaced by the zip's version), the last one the
# call of node.bat with the node folder. The new VELTA.BAT is the example's,
# and node.bat calls it: the next program (a batch file standing in for
# C:\QX\QXDOOR) gets the caller line and the settings. A node.bat copied to
# C:\BBS, as step 1 warns, finds no velta.exe and runs nothing.
#
# usage: readme_setup.sh <velta-VERSION-win64.zip> <wine-run> <scratch-parent>
set -euo pipefail

zip=$(realpath "${1:?usage: readme_setup.sh ZIP WINE-RUN SCRATCH}")
runner=$(realpath "${2:?}")
parent=$(realpath "${3:?}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../peers/lib.sh"

work=$(mktemp -d "$parent/readme-setup.XXXXXX")
export VELTA_WINE_PREFIX=$work/prefix
cleanup() {
  "$runner" --end >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

top=$(basename "$zip" .zip)
version=${top#velta-}
version=${version%-win64}

# The fresh prefix is made at its first run; its C: is drive_c.
"$runner" cmd.exe /c ver >/dev/null 2>&1 || true
drive_c=$VELTA_WINE_PREFIX/drive_c
[[ -d $drive_c ]] || {
  fail "Wine made no prefix with a drive C:"
  finish
}

# Step 1: the zip unpacked in C:\BBS.
mkdir -p "$drive_c/BBS"
(cd "$drive_c/BBS" && cmake -E tar xf "$zip")
readme=$drive_c/BBS/$top/README.txt

# The commands of the steps: the indented lines of the section that start
# with a command, without their indent, CR and with the version put in.
mapfile -t commands < <(
  tr -d '\r' <"$readme" |
    sed -n '/^Setting up a node$/,/^velta reads the node/p' |
    sed -n 's/^  *\(mkdir \|copy \|C:\\\)/\1/p' | sed "s/VERSION/$version/g"
)
((${#commands[@]} >= 3)) || fail "README.txt's set-up has no commands: ${commands[*]-}"
grep -q 'node\.bat C:\\BBS\\NODE1$' <<<"${commands[-1]-}" ||
  fail "README.txt's set-up does not end with node.bat and the node folder"

# The next program of the example's VELTA.SET (line 8: C:\QX\QXDOOR) shows
# what it gets.
mkdir -p "$drive_c/QX"
printf '@echo NEXT %%*\r\n@echo NODE=%%NODE%% WORK=%%WORK%%\r\n' >"$drive_c/QX/QXDOOR.BAT"

shown=
for command in "${commands[@]}"; do
  read -ra words <<<"$command"
  status=0
  shown=$(cd "$drive_c" && "$runner" cmd.exe /c "${words[@]}" 2>&1) || status=$?
  ((status == 0)) || fail "\"$command\" exited $status: $shown"
done

node=$drive_c/BBS/NODE1
expected_batch=$(printf '%s\r\n' 'SET NODE=3' 'SET WORK=C:\WORK' 'SET TEMP=C:\TEMP' \
  'SET PORT=1' 'SET COLOR=Y' 'SET HOME=C:\QX' \
  'C:\QX\QXDOOR /USERSYS;DANA;QUILLFEATHER;PWRD:moonbeam7;TPA:60' 'QX-200' \
  'C:\QX\QXDOOR /READSYS' | od -An -c)
[[ -f $node/VELTA.BAT && $(od -An -c <"$node/VELTA.BAT") == "$expected_batch" ]] ||
  fail "the node's VELTA.BAT is not the example's: $(cat "$node/VELTA.BAT" 2>/dev/null)"
expect_size "$node/PCBOARD.SYS" 159
grep -qF 'NEXT /USERSYS;DANA;QUILLFEATHER;PWRD:moonbeam7;TPA:60' <<<"$shown" ||
  fail "node.bat did not hand the caller to the next program: $shown"
grep -qF 'NODE=3 WORK=C:\WORK' <<<"$shown" ||
  fail "the next program did not get the settings: $shown"

# node.bat copied to C:\BBS finds no velta.exe there, and calls no VELTA.BAT.
cp "$drive_c/BBS/$top/examples/node.bat" "$drive_c/BBS/node.bat"
status=0
shown=$(cd "$drive_c" && "$runner" cmd.exe /c 'C:\BBS\node.bat' 'C:\BBS\NODE1' 2>&1) || status=$?
((status != 0)) || fail "node.bat in C:\\BBS exited 0: $shown"
grep -qF 'VELTA.BAT not run' <<<"$shown" || fail "node.bat in C:\\BBS ran VELTA.BAT: $shown"
grep -qF 'NEXT' <<<"$shown" && fail "node.bat in C:\\BBS called the next program: $shown"

finish
