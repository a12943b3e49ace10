#!/usr/bin/env bash
# velta.exe under Wine with tmux as the terminal: Wine's console shows the
# display path. A normal run clears the screen and shows the four lines; a
# run that fails while ending shows the fatal report and waits at the key
# prompt, and after one key ends with the error line's code, VELTA.BAT
# emptied. The fatal case is lib.sh's fatal_node under a 200-byte file-size
# limit. (Under Wine a file-size limit is a failure of the device, so the
# report reads "Device I/O error", not Linux's "Disk full".)
#
# usage: console.sh <wine-run> <velta.exe>
# Exits 77 (skipped) when a tool is missing outside CI.
set -euo pipefail

runner=$(realpath "${1:?usage: console.sh <wine-run> <velta.exe>}")
velta=$(realpath "${2:?usage: console.sh <wine-run> <velta.exe>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../peers/lib.sh"
need_tools tmux prlimit

work=$(mktemp -d)
start_panes "$work"

run=$(printf '%q ' "$runner" "$velta")

# --- a normal run -------------------------------------------------------------

make_node "$work/normal"
printf 'SET A=1\r\nSET B=2\r\nSET C=3\r\nSET D=4\r\nSET E=5\r\nSET F=6\r\n60\r\nDOOR\r\n' \
  >"$work/normal/VELTA.SET"
# Lines on the pane before the run: the clear must take them away.
start normal "$work/normal" "seq 1 30; $run"
if wait_for normal "EXIT="; then
  expect_screen normal "normal run" "${progress_lines[@]}" "EXIT=0"
else
  fail "normal run: velta.exe did not end"
fi

# --- the fatal report waits for one key --------------------------------------

fatal_node "$work/fatal"
start fatal "$work/fatal" "seq 1 30; prlimit --fsize=200 $run"
if wait_for fatal "$fatal_prompt"; then
  expect_screen fatal "fatal report before the key" "${progress_lines[@]}" \
    "Error  5" "" \
    "Device I/O error in line No line number in module VELTA    at address 1180:0020" \
    "" "$fatal_prompt"
  sleep 2
  if screen fatal | grep -q '^EXIT='; then
    fail "fatal report: velta.exe ended without a key"
  fi
  tm send-keys -t fatal x
  if wait_for fatal "EXIT="; then
    screen fatal | grep -qx 'EXIT=5' || fail "fatal report: exit status"
    screen fatal | grep -qxF "$fatal_diagnostic" ||
      fail "fatal report: no diagnostic line"
    expect_fatal_files "$work/fatal"
  else
    fail "fatal report: velta.exe did not end after the key"
  fi
else
  fail "fatal report: no key prompt"
fi

finish
