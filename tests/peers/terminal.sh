#!/usr/bin/env bash
# velta with tmux as its terminal: the screen clear, the console lines, and
# the fatal report at the end of a run with its key prompt, both on the
# terminal and with standard output or input redirected; a function key at
# the prompt is taken whole.
#
# The fatal case: VELTA.SET line 6 is 32,764 bytes, so "SET " plus it is
# 32,768 bytes and the batch writer traps Error 5 while VELTA.BAT still holds
# lines 1-5 (305 bytes, less than one 512-byte block) in its buffer. Under a
# 200-byte file-size limit the close at the end of the run can write only
# 200 of them: Disk full, reported in full. The run has failed with the
# error line's code, 5: it empties VELTA.BAT last of all and says why on
# standard error, after the prompt.
#
# usage: terminal.sh <path-to-velta>
# Exits 77 (skipped) when a tool is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: terminal.sh <path-to-velta>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools tmux prlimit stty

work=$(mktemp -d)
start_panes "$work"

progress=("${progress_lines[@]}")
report="Disk full in line No line number in module VELTA    at address 1180:0020"
prompt="Hit any key to return to system"
diagnostic="velta: Error 5 (Illegal function call)"

# --- a. a normal run clears the screen and shows the four lines -------------

make_node "$work/normal"
printf '%s\r\n' NODE=1 'WORK=C:\WORK' A=1 B=2 C=3 D=4 60 DOOR >"$work/normal/VELTA.SET"
start normal "$work/normal" "seq 1 30; $(printf '%q' "$velta")"
if wait_for normal "EXIT="; then
  expect_screen normal "normal run" "${progress[@]}" "EXIT=0"
else
  fail "normal run: velta did not end"
fi

# --- b. the fatal report on the terminal waits for one key ------------------

limited=$(printf '%q ' prlimit --fsize=200 "$velta")
# The 200 bytes of lines 1-5 that the close wrote are emptied again.
expect_batch() {
  expect_size "$1/VELTA.BAT" 0
  expect_size "$1/PCBOARD.SYS" 159
}

fatal_node "$work/fatal"
start fatal "$work/fatal" "$limited"
waiting=no
if wait_for fatal "$prompt"; then
  tty=$(tm display-message -p -t fatal '#{pane_tty}')
  # The key is sent only once velta reads the keyboard without echo.
  for ((i = 0; i < 200; i++)); do
    if screen fatal | grep -q '^EXIT='; then break; fi
    modes=$(stty -F "$tty" -a)
    if grep -Eq '(^| )-icanon( |$)' <<<"$modes" &&
      grep -Eq '(^| )-echo( |$)' <<<"$modes"; then
      waiting=yes
      break
    fi
    sleep 0.1
  done
else
  fail "fatal report: no key prompt"
fi
if [[ $waiting == yes ]]; then
  expect_screen fatal "fatal report before the key" "${progress[@]}" \
    "Error  5 " "" "$report" "" "$prompt"
  tm send-keys -t fatal x
  if wait_for fatal "EXIT="; then
    expect_screen fatal "fatal report after the key" "${progress[@]}" \
      "Error  5 " "" "$report" "" "$prompt" "$diagnostic" "EXIT=5"
    modes=$(stty -F "$tty" -a)
    if ! grep -Eq '(^| )icanon( |$)' <<<"$modes" ||
      ! grep -Eq '(^| )echo( |$)' <<<"$modes"; then
      fail "the terminal was left without line input or echo"
    fi
  else
    fail "fatal report: velta did not end after the key"
  fi
else
  fail "fatal report: velta did not wait for a key without echo"
  screen fatal >&2
fi
expect_batch "$work/fatal"

# --- c. standard output redirected: the report goes to the file, no prompt --

fatal_node "$work/stdout"
start stdout "$work/stdout" "$limited > out.txt"
if wait_for stdout "EXIT="; then
  # Only the diagnostic line, on standard error, reaches the screen.
  expect_screen stdout "redirected output" "$diagnostic" "EXIT=5"
  if ! cmp -s <(printf '%s\r\n' "${progress[@]}" "Error  5 " "" "$report") \
    "$work/stdout/out.txt"; then
    fail "redirected output: out.txt differs"
    od -c "$work/stdout/out.txt" >&2
  fi
else
  fail "redirected output: velta waited for a key"
fi
expect_batch "$work/stdout"

# --- d. standard input redirected: the report is shown, no prompt -----------

fatal_node "$work/stdin"
start stdin "$work/stdin" "$limited < /dev/null"
if wait_for stdin "EXIT="; then
  expect_screen stdin "redirected input" "${progress[@]}" \
    "Error  5 " "" "$report" "$diagnostic" "EXIT=5"
else
  fail "redirected input: velta waited for a key"
fi
expect_batch "$work/stdin"

# --- e. an arrow key at the prompt: none of its bytes reach the next program -

# An arrow key sends ESC [ A in one go; velta waits for one key, so the rest
# of that press must not stay behind for the shell's next read.
fatal_node "$work/arrow"
start arrow "$work/arrow" "$limited; status=\$?; IFS= read -r -s -t 1 -n 16 left; echo \"LEFT=[\$left]\"; (exit \$status)"
waiting=no
if wait_for arrow "$prompt"; then
  tty=$(tm display-message -p -t arrow '#{pane_tty}')
  for ((i = 0; i < 200; i++)); do
    modes=$(stty -F "$tty" -a)
    if grep -Eq '(^| )-icanon( |$)' <<<"$modes"; then
      waiting=yes
      break
    fi
    sleep 0.1
  done
fi
if [[ $waiting == yes ]]; then
  tm send-keys -t arrow Up
  if wait_for arrow "EXIT="; then
    screen arrow | grep -qxF 'LEFT=[]' ||
      fail "arrow key: bytes of the key press reached the next program: $(screen arrow | grep LEFT=)"
    screen arrow | grep -qx 'EXIT=5' || fail "arrow key: exit status"
  else
    fail "arrow key: velta did not end after the key"
  fi
else
  fail "arrow key: velta did not wait for a key"
fi

finish
