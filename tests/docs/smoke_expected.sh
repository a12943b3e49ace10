#!/usr/bin/env bash
# The installed package's smoke test (debian/tests/smoke) compares a run on
# the example node with debian/tests/expected/: the built velta on a copy of
# examples/node gives those bytes, so that a change to the example node or
# to the output shows here, long before autopkgtest runs.
#
# usage: smoke_expected.sh <source-dir> <path-to-velta>
set -euo pipefail
root=$1
velta=$2
expected=$root/debian/tests/expected
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/node" "$work/node"
(cd "$work/node" && "$velta" >"$work/console.txt" </dev/null)
status=0
cmp "$work/console.txt" "$expected/console.txt" || status=1
cmp "$work/node/PCBOARD.SYS" "$expected/PCBOARD.SYS" || status=1
cmp "$work/node/VELTA.BAT" "$expected/VELTA.BAT" || status=1
if ((status != 0)); then
  echo "FAIL: debian/tests/expected/ is not what velta writes for examples/node" >&2
fi
exit "$status"
