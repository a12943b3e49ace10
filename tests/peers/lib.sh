# shellcheck shell=bash
# Shared by the peer tests (sourced, not run, and not a test itself): the
# tool check, the failure counter, the progress lines and the door record of
# the worked example, with the same defaults as tests/support/node.h.

# need_tools TOOL...: a missing tool skips the test (exit 77, which ctest
# counts as skipped), and fails it in CI.
need_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      if [[ -n ${CI:-} ]]; then
        echo "FAIL: $tool is needed for this test" >&2
        exit 1
      fi
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
}

# fail MESSAGE: reports a failed check and counts it; finish ends the test
# with the verdict.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "PASS"
}

# The four progress lines of a run, without their CR LF.
# shellcheck disable=SC2034  # used by the scripts that source this
progress_lines=("Reading Prodoors PCBOARD.SYS" "Reading VELTA.DAT"
  "Writing 14.5 Format PCBOARD.SYS" "Writing VELTA.BAT")

# The worked example's caller and extension file.
example_first=Kim
example_password=Secret
example_full="Kim Example"
example_byte66=J
example_extension=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123

# door_record [FIRST PASSWORD FULL BYTE66]: a 129-byte door record on
# standard output: blanks, the first name at offset 25 (15 bytes), the
# password at 40 (12 bytes), door byte 66, the full name at 84 (25 bytes).
# shellcheck disable=SC2120  # every argument has a default
door_record() {
  local first=${1-$example_first} password=${2-$example_password}
  local full=${3-$example_full} byte66=${4-$example_byte66}
  printf '%25s%-15s%-12s%14s%1s%17s%-25s%20s' "" "$first" "$password" "" \
    "$byte66" "" "$full" ""
}

# make_node DIR: DIR with the worked example's PCBOARD.SYS and VELTA.DAT;
# VELTA.SET is the caller's.
make_node() {
  mkdir -p "$1"
  # shellcheck disable=SC2119
  door_record >"$1/PCBOARD.SYS"
  printf '%s' "$example_extension" >"$1/VELTA.DAT"
}

# --- tmux as the terminal ----------------------------------------------------

# start_panes WORK: a tmux server of this test's own; it and WORK go at the
# exit.
start_panes() {
  pane_work=$1
  sock=velta-$$
  unset TMUX
  trap 'tmux -L "$sock" kill-server >/dev/null 2>&1 || true; rm -rf "$pane_work"' EXIT
}

tm() { tmux -L "$sock" -f /dev/null "$@"; }
screen() { tm capture-pane -p -N -t "$1"; }

# start NAME DIR COMMAND: a detached 80x25 session running a shell command
# in a directory; the pane stays open after the command so that it can
# still be read.
start() {
  local name=$1 dir=$2 command=$3
  tm new-session -d -s "$name" -x 80 -y 25 -c "$dir" \
    "$command; echo EXIT=\$?; sleep 120"
}

# wait_for NAME TEXT: polls (at most ~20 s) until the pane shows a line
# holding the text.
wait_for() {
  local name=$1 text=$2 i
  for ((i = 0; i < 200; i++)); do
    if screen "$name" | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# expect_screen NAME WHAT LINE...: compares the whole pane with the
# expected lines; the lines below them must be empty.
expect_screen() {
  local name=$1 what=$2
  shift 2
  local expected actual
  expected=$(printf '%s\n' "$@")
  actual=$(screen "$name") # trailing empty lines are dropped here
  if [[ $actual != "$expected" ]]; then
    fail "$what: the screen differs"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  fi
}

# expect_size FILE SIZE
expect_size() {
  local file=$1 size=$2 actual
  actual=$(stat -c %s "$file")
  [[ $actual == "$size" ]] || fail "$file holds $actual bytes, expected $size"
}

# fatal_node DIR: the worked example's door files and a VELTA.SET whose line
# 6 is 32,764 bytes, so that "SET " plus it is 32,768 bytes and the batch
# writer traps Error 5 while VELTA.BAT still holds lines 1-5 (305 bytes) in
# its buffer. Under a 200-byte file-size limit the close at the end of the
# run can write only 200 of them, which is reported in full.
fatal_node() {
  make_node "$1"
  {
    for i in 1 2 3 4 5; do
      printf 'V%d=%s\r\n' "$i" "$(printf 'X%.0s' {1..52})"
    done
    printf 'L=%s\r\n' "$(head -c 32762 /dev/zero | tr '\0' Y)"
    printf '60\r\nDOOR\r\n'
  } >"$1/VELTA.SET"
}
