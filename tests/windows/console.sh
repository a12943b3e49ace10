#!/usr/bin/env bash
# velta.exe under Wine with tmux as the terminal: Wine's console shows the
# display path. A normal run clears the screen and shows the four lines; a
# run that fails while ending shows the fatal report and waits at the key
# prompt, and after one key, or Ctrl+C, ends with the error line's code,
# VELTA.BAT emptied. In a 20x6 window the lines wrap and scroll as on
# Linux; on a screen buffer wider than its window the clear leaves no old
# cell. While another process holds the node's lock, the waiting notice
# keeps its own line above the progress lines, and Ctrl+C ends velta.exe
# with 0xC000013A, nothing changed. The fatal case is lib.sh's fatal_node under a 200-byte file-size
# limit. (Under Wine a file-size limit is a failure of the device, so the
# report reads "Device I/O error", not Linux's "Disk full".)
#
# usage: console.sh <wine-run> <velta.exe>   (velta_wide.exe and
# velta_hold_lock.exe are taken from the build beside velta.exe)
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
# cmd.exe reads 8,191 characters of a line: velta.exe says so too.
windows_diagnostic="$fatal_line_too_long, longer than the 8,191 that cmd.exe reads"
wide=$(dirname "$velta")/tests/windows/velta_wide.exe
hold_lock=$(dirname "$velta")/tests/windows/velta_hold_lock.exe

# expect_trimmed WHAT ACTUAL LINE...: the lines without their trailing
# blanks (Wine's console fills a line to its end), then empty lines only.
expect_trimmed() {
  local what=$1 actual expected
  # shellcheck disable=SC2001  # on every line of the text
  actual=$(sed 's/ *$//' <<<"$2")
  shift 2
  expected=$(printf '%s\n' "$@")
  if [[ $actual != "$expected" ]]; then
    fail "$what: the screen differs"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  fi
}

# ctrl_c NAME WHAT PAUSE LINE: Ctrl+C in the pane NAME after PAUSE seconds;
# velta.exe must then end, and the pane show a line that the basic regular
# expression LINE matches (the shell's EXIT= line). Returns 1, the check
# WHAT failed, when velta.exe did not end.
ctrl_c() {
  local name=$1 what=$2 pause=$3 line=$4
  sleep "$pause"
  tm send-keys -t "$name" C-c
  if ! wait_for "$name" "EXIT="; then
    fail "$what: velta.exe did not end"
    return 1
  fi
  screen "$name" | grep -q -- "$line" ||
    fail "$what: exit status $(screen "$name" | grep EXIT=)"
}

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
start fatal "$work/fatal" "seq 1 30; prlimit --fsize=200 $run" "$fatal_columns" 25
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
    screen fatal | grep -qxF "$windows_diagnostic" ||
      fail "fatal report: no diagnostic line"
    expect_fatal_files "$work/fatal"
  else
    fail "fatal report: velta.exe did not end after the key"
  fi
else
  fail "fatal report: no key prompt"
fi

# --- Ctrl+C at the key prompt is the key; the run keeps its own status -------

fatal_node "$work/ctrl-c"
start ctrl-c "$work/ctrl-c" "prlimit --fsize=200 $run" "$fatal_columns" 25
if wait_for ctrl-c "$fatal_prompt"; then
  if ctrl_c ctrl-c "Ctrl+C at the prompt" 1 '^EXIT=5$'; then
    screen ctrl-c | grep -qxF "$windows_diagnostic" ||
      fail "Ctrl+C at the prompt: no diagnostic line"
    expect_fatal_files "$work/ctrl-c"
  fi
else
  fail "Ctrl+C at the prompt: no key prompt"
fi

# --- a 20x6 window: the lines wrap at 20 columns and the five lines of the ---
# --- text area scroll, as on Linux ---------------------------------------------

# VELTA.SET is missing: Error 53 after the four lines. Standard error goes to
# a file, so that the screen keeps what velta.exe left on it.
make_node "$work/small"
start small "$work/small" "seq 1 30; $run 2>err.txt; echo \$? >status.txt; sleep 120 #" 20 6
for ((i = 0; i < 200; i++)); do
  [[ -s $work/small/status.txt ]] && break
  sleep 0.1
done
if [[ -s $work/small/status.txt ]]; then
  sleep 0.5
  expect_trimmed "20x6 window" "$(screen small)" "Writing 14.5 Format" \
    "PCBOARD.SYS" "Writing VELTA.BAT" "Error  53" "" ""
  [[ $(cat "$work/small/status.txt") == 53 ]] || fail "20x6 window: exit status"
  grep -q '^velta: Error 53 ' "$work/small/err.txt" ||
    fail "20x6 window: no diagnostic line"
else
  fail "20x6 window: velta.exe did not end"
fi

# --- a screen buffer 120 columns wide under an 80-column window --------------

make_node "$work/wide"
put_settings "$work/wide"
start wide "$work/wide" "$(printf '%q ' "$runner" "$wide" 120 cells.txt "Z:${velta//\//\\}")"
if wait_for wide "EXIT="; then
  screen wide | sed "s/ *$//" | grep -qx EXIT=0 || fail "wide buffer: exit status"
  expect_trimmed "wide buffer: the window's cells" "$(cat "$work/wide/cells.txt")" \
    "buffer 120, window 0..79" "${progress_lines[@]}" \
    "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" "" ""
  if grep -q x "$work/wide/cells.txt"; then
    fail "wide buffer: the clear left old cells"
  fi
else
  fail "wide buffer: velta.exe did not end"
fi

# --- the wait for the node's lock ----------------------------------------------

# hold_lock DIR: another process (velta_hold_lock.exe, outside the panes'
# consoles) holds the node's lock of DIR until release_holder.
hold_lock() {
  start_holder "$work" "the holder did not take the node's lock" "$1" \
    "$runner" "$hold_lock"
}

# The notice stands on its own line of velta.exe's screen, above the
# progress lines: standard error is the console, and nothing is drawn
# over it.
make_node "$work/lock-wait"
put_settings "$work/lock-wait"
hold_lock "$work/lock-wait"
start lock-wait "$work/lock-wait" "$run"
if wait_for lock-wait "$lock_notice"; then
  release_holder
  if wait_for lock-wait "EXIT="; then
    expect_trimmed "the wait" "$(screen lock-wait | sed '/^ *$/d')" \
      "$lock_notice" "${progress_lines[@]}" "EXIT=0"
  else
    fail "the wait: velta.exe did not end"
  fi
else
  fail "the wait: no notice on the screen"
  release_holder
fi

# Ctrl+C during the wait (the console's control event, sent to the pane's
# process group) ends velta.exe at once with 0xC000013A, whose low byte
# Wine hands to the shell (58; velta's own Error 58 would show its error
# line and empty VELTA.BAT). No file is changed, and the holder keeps the
# lock until it lets go.
make_node "$work/lock-c"
put_settings "$work/lock-c"
printf '@ECHO OLD-CALLER\r\n' >"$work/lock-c/VELTA.BAT"
cp -r "$work/lock-c" "$work/lock-c-before"
hold_lock "$work/lock-c"
start lock-c "$work/lock-c" "$run"
if wait_for lock-c "$lock_notice"; then
  # The terminal echoes the key as ^C before the shell's line.
  if ctrl_c lock-c "Ctrl+C during the wait" 0.5 'EXIT=58$'; then
    screen lock-c | grep -q 'Error' && fail "Ctrl+C during the wait: an error line"
    diff -r "$work/lock-c-before" "$work/lock-c" >&2 ||
      fail "Ctrl+C during the wait: the node changed"
  fi
  kill -0 "$holder" 2>/dev/null || fail "Ctrl+C during the wait: the holder ended"
  [[ $(tr -d '\r' <"$work/held.txt") == held ]] ||
    fail "Ctrl+C during the wait: the holder lost the lock: $(cat "$work/held.txt")"
else
  fail "Ctrl+C during the wait: no notice on the screen"
fi
release_holder
((holder_status == 0)) || fail "Ctrl+C during the wait: the holder's status $holder_status"

finish
