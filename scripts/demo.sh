#!/usr/bin/env bash
# Runs velta on a scratch copy of the example node directory and shows what
# it did: the console lines, the new PCBOARD.SYS and VELTA.BAT. The scratch
# copy is removed at the end, since its VELTA.BAT holds the example caller's
# password.
set -euo pipefail
velta=$(realpath "${1:?usage: demo.sh path/to/velta}")
here=$(cd "$(dirname "$0")/.." && pwd)
node=$(mktemp -d "${TMPDIR:-/tmp}/velta-demo.XXXXXX")
trap 'rm -rf "$node"' EXIT
cp "$here"/examples/node/* "$node"/
cd "$node"

status=0
"$velta" > console.txt || status=$?

dump() {  # dump FROM COUNT: hex and text of a byte range of PCBOARD.SYS
  od -A d -t x1z -v -j "$1" -N "$2" PCBOARD.SYS | sed '$d'
}

echo "== scratch node directory: $node (removed at the end)"
echo "== console (exit status $status):"
tr -d '\r' < console.txt
echo
echo "== PCBOARD.SYS, now $(wc -c < PCBOARD.SYS) bytes"
echo "-- door record, offsets 0-128 (unchanged):"
dump 0 129
echo "-- extension from VELTA.DAT, offsets 129-142:"
dump 129 14
echo "-- offset 143: a copy of door byte 66 (VELTA.DAT byte 14 is dropped):"
dump 143 1
echo "-- extension from VELTA.DAT, offsets 144-158:"
dump 144 15
echo
echo "== VELTA.BAT ($(wc -c < VELTA.BAT) bytes, mode $(stat -c %a VELTA.BAT)):"
tr -d '\r' < VELTA.BAT
echo
echo "== removing $node: its VELTA.BAT holds the example caller's password"
