#!/usr/bin/env bash
# velta with tmux as its terminal: the screen clear, the console lines, and
# the fatal report at the end of a run with its key prompt, both on the
# terminal and with standard output or input redirected; a function key at
# the prompt is taken whole.
#
# The fatal case is lib.sh's fatal_node under a 200-byte file-size limit:
# Error 5, then Disk full reported in full, exit status 5, VELTA.BAT
# emptied.
#
# usage: terminal.sh <path-to-velta>
# Exits 77 (skipped) when a tool is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: terminal.sh <path-to-velta>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools tmux prlimit stty flock

work=$(mktemp -d)
start_panes "$work"

report="Disk full in line No line number in module VELTA    at address 1180:0020"

pane_tty() { tm display-message -p -t "$1" '#{pane_tty}'; }

# has_modes TTY MODE...: stty shows every mode on the terminal, e.g. -icanon
# or echo.
has_modes() {
  local modes mode
  modes=$(stty -F "$1" -a)
  shift
  for mode in "$@"; do
    grep -Eq -- "(^| )$mode( |\$)" <<<"$modes" || return 1
  done
}

# wait_modes NAME MODE...: polls (at most ~20 s) until the pane's terminal
# shows the modes, as when velta reads the keyboard key by key without echo
# (-icanon -echo); returns 1 when it does not, or when the pane's command
# has ended. A key is sent only once it returns 0.
wait_modes() {
  local name=$1 tty i
  shift
  tty=$(pane_tty "$name")
  for ((i = 0; i < 200; i++)); do
    if screen "$name" | grep -q '^EXIT='; then return 1; fi
    if has_modes "$tty" "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# --- a. a normal run clears the screen and shows the four lines -------------

make_node "$work/normal"
printf '%s\r\n' NODE=1 'WORK=C:\WORK' A=1 B=2 C=3 D=4 60 DOOR >"$work/normal/VELTA.SET"
start normal "$work/normal" "seq 1 30; $(printf '%q' "$velta")"
if wait_for normal "EXIT="; then
  expect_screen normal "normal run" "${progress_lines[@]}" "EXIT=0"
else
  fail "normal run: velta did not end"
fi

# --- b. the fatal report on the terminal waits for one key ------------------

limited=$(printf '%q ' prlimit --fsize=200 "$velta")
fatal_node "$work/fatal"
start fatal "$work/fatal" "$limited" "$fatal_columns" 25
waiting=no
if ! wait_for fatal "$fatal_prompt"; then
  fail "fatal report: no key prompt"
elif wait_modes fatal -icanon -echo; then
  waiting=yes
fi
if [[ $waiting == yes ]]; then
  expect_screen fatal "fatal report before the key" "${progress_lines[@]}" \
    "Error  5 " "" "$report" "" "$fatal_prompt"
  tm send-keys -t fatal x
  if wait_for fatal "EXIT="; then
    expect_screen fatal "fatal report after the key" "${progress_lines[@]}" \
      "Error  5 " "" "$report" "" "$fatal_prompt" "$fatal_diagnostic" "EXIT=5"
    has_modes "$(pane_tty fatal)" icanon echo ||
      fail "the terminal was left without line input or echo"
  else
    fail "fatal report: velta did not end after the key"
  fi
else
  fail "fatal report: velta did not wait for a key without echo"
  screen fatal >&2
fi
expect_fatal_files "$work/fatal"

# --- c. standard output redirected: the report goes to the file, no prompt --

fatal_node "$work/stdout"
start stdout "$work/stdout" "$limited > out.txt" "$fatal_columns" 25
if wait_for stdout "EXIT="; then
  # Only the diagnostic line, on standard error, reaches the screen.
  expect_screen stdout "redirected output" "$fatal_diagnostic" "EXIT=5"
  if ! cmp -s <(printf '%s\r\n' "${progress_lines[@]}" "Error  5 " "" "$report") \
    "$work/stdout/out.txt"; then
    fail "redirected output: out.txt differs"
    od -c "$work/stdout/out.txt" >&2
  fi
else
  fail "redirected output: velta waited for a key"
fi
expect_fatal_files "$work/stdout"

# --- d. standard input redirected: the report is shown, no prompt -----------

fatal_node "$work/stdin"
start stdin "$work/stdin" "$limited < /dev/null" "$fatal_columns" 25
if wait_for stdin "EXIT="; then
  expect_screen stdin "redirected input" "${progress_lines[@]}" \
    "Error  5 " "" "$report" "$fatal_diagnostic" "EXIT=5"
else
  fail "redirected input: velta waited for a key"
fi
expect_fatal_files "$work/stdin"

# --- e. an arrow key at the prompt: none of its bytes reach the next program -

# An arrow key sends ESC [ A in one go; velta waits for one key, so the rest
# of that press must not stay behind for the shell's next read.
fatal_node "$work/arrow"
start arrow "$work/arrow" "$limited; status=\$?; IFS= read -r -s -t 1 -n 16 left; echo \"LEFT=[\$left]\"; (exit \$status)"
if wait_for arrow "$fatal_prompt" && wait_modes arrow -icanon; then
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

# --- f. the wait for the node's lock: the notice keeps its own line --------

# Another process holds the node's lock for three seconds: velta says after
# a second that it waits, on a line of its screen above the progress lines,
# which nothing draws over. Standard error on the terminal shows it once;
# standard error in a file gets it as well, for a log.
for where in screen log; do
  make_node "$work/lock-$where"
  put_settings "$work/lock-$where"
  flock -x "$work/lock-$where" sleep 3 &
  for ((i = 0; i < 100; i++)); do
    flock -n -x "$work/lock-$where" true || break
    sleep 0.05
  done
  redirect=
  [[ $where == log ]] && redirect=" 2>err.txt"
  start "lock-$where" "$work/lock-$where" "$(printf '%q' "$velta")$redirect"
  if wait_for "lock-$where" "EXIT="; then
    expect_screen "lock-$where" "the wait, standard error on the $where" \
      "$lock_notice" "${progress_lines[@]}" "EXIT=0"
    if [[ $where == log ]]; then
      [[ $(cat "$work/lock-log/err.txt") == "$lock_notice" ]] ||
        fail "the wait: standard error in a file lacks the notice"
    fi
  else
    fail "the wait, standard error on the $where: velta did not end"
  fi
  wait
done

finish
