# shellcheck shell=bash
# Shared by the peer tests and the Windows scripts in tests/windows (sourced,
# not run, and not a test itself): the tool check, the failure counter, the
# progress lines, the lock's waiting notice and the door record of the
# worked example, with the same defaults as tests/support/node.h, its
# settings, tmux as the terminal, another process as a holder, the fatal
# node, and DOSBox as the next program.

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

# What velta says on standard error while another process holds the node's
# lock.
# shellcheck disable=SC2034  # used by the scripts that source this
lock_notice="velta: waiting for the node's lock, which another process holds"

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

# The six settings that VELTA.BAT sets; put_settings DIR writes them as
# DIR's VELTA.SET, with 60 as line 7 (after TPA:) and ECHO as the command
# of line 8.
example_settings=(NODE=1 'WORK=C:\WORK' DOOR=QUIZ PORT=COM2 BAUD=38400
  'TEMP=C:\TMP')
put_settings() {
  printf '%s\r\n' "${example_settings[@]}" 60 ECHO >"$1/VELTA.SET"
}

# case_variants NAME: every other spelling of NAME in upper and lower case,
# one a line (255 for VELTA.BAT).
case_variants() {
  local name=$1 letters=0 bits i k c variant
  for ((i = 0; i < ${#name}; i++)); do
    if [[ ${name:i:1} == [[:alpha:]] ]]; then letters=$((letters + 1)); fi
  done
  for ((bits = 1; bits < 1 << letters; bits++)); do
    variant=
    for ((i = 0, k = 0; i < ${#name}; i++)); do
      c=${name:i:1}
      if [[ $c == [[:alpha:]] ]]; then
        if (((bits >> k) & 1)); then c=${c,}; fi
        k=$((k + 1))
      fi
      variant+=$c
    done
    printf '%s\n' "$variant"
  done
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

# start NAME DIR COMMAND [COLUMNS LINES]: a detached session (80x25 unless
# given) running a shell command in a directory; the pane stays open after
# the command so that it can still be read.
start() {
  local name=$1 dir=$2 command=$3 columns=${4:-80} lines=${5:-25}
  tm new-session -d -s "$name" -x "$columns" -y "$lines" -c "$dir" \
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

# --- another process holding the node's lock or a file ---------------------

# start_holder WORK WHAT DIR COMMAND...: COMMAND runs in DIR in the
# background (holder is its process), its standard output in
# WORK/held.txt and its standard input a pipe (WORK/hold-in) that this
# shell keeps open on descriptor 7; it writes "held" once it holds what it
# takes, and holds it until that input ends. Where it has not said so
# after ~20 s, the check WHAT fails.
start_holder() {
  local work=$1 what=$2 dir=$3 i
  shift 3
  rm -f "$work/hold-in" "$work/held.txt"
  mkfifo "$work/hold-in"
  (cd "$dir" && exec "$@" <"$work/hold-in" >"$work/held.txt") &
  holder=$!
  exec 7>"$work/hold-in"
  for ((i = 0; i < 200; i++)); do
    grep -q held "$work/held.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$what"
}
# release_holder: the holder's input ends, so it lets go and ends; its
# status is holder_status, and holder is empty again.
# shellcheck disable=SC2034  # holder_status: read by the scripts that source this
release_holder() {
  exec 7>&-
  holder_status=0
  wait "$holder" || holder_status=$?
  holder=
}

# --- the fatal case ---------------------------------------------------------

# fatal_node DIR: the worked example's door files and a VELTA.SET whose line
# 6 is 32,764 bytes, so that "SET " plus it is 32,768 bytes and the batch
# writer traps Error 5 while VELTA.BAT still holds lines 1-5 (305 bytes,
# less than one 512-byte block) in its buffer. Under a 200-byte file-size
# limit the close at the end of the run can write only 200 of them (on
# Linux: Disk full), which is reported in full. The run has failed with the
# error line's code, 5: it empties VELTA.BAT last of all and says why on
# standard error (fatal_diagnostic), after the key prompt (fatal_prompt)
# when there is one.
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

# shellcheck disable=SC2034  # used by the scripts that source this
fatal_prompt="Hit any key to return to system"
# The diagnostic names the settings line, the batch line's length and the
# longest line the host's shell reads whole (fatal_line_too_long, then the
# shell's part: DOSBox's on Linux); it is longer than 80 columns, so the
# fatal cases run on panes of fatal_columns.
fatal_line_too_long="velta: Error 5 (Illegal function call): VELTA.SET line 6 makes a batch line of 32,768 bytes"
# shellcheck disable=SC2034
fatal_diagnostic="$fatal_line_too_long, longer than the 4,094 that DOSBox's shell reads"
# shellcheck disable=SC2034
fatal_columns=160

# expect_fatal_files DIR: after the fatal run, the 200 bytes of lines 1-5
# that the close wrote are emptied again, and PCBOARD.SYS is converted.
expect_fatal_files() {
  expect_size "$1/VELTA.BAT" 0
  expect_size "$1/PCBOARD.SYS" 159
}

# --- DOSBox as the next program ---------------------------------------------

# dosbox_conf FILE [AUTOEXEC-LINE...]: a DOSBox configuration with the
# sound devices off and the display on a plain surface (run it with
# SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy), and with lines given, an
# [autoexec] section of them.
dosbox_conf() {
  local file=$1
  shift
  cat >"$file" <<'EOF'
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
  if (($#)); then printf '%s\n' '[autoexec]' "$@" >>"$file"; fi
}

# dosbox_session WORK: DOSBox, for 60 s at most, on WORK/dosbox.conf, with
# WORK/home as its home and its output in WORK/dosbox.log; a status other
# than 0 ends the test as failed, with that log.
dosbox_session() {
  local dir=$1 status=0
  mkdir -p "$dir/home"
  HOME=$dir/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 dosbox -conf "$dir/dosbox.conf" </dev/null \
    >"$dir/dosbox.log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "FAIL: dosbox ended with status $status (124: it did not exit)" >&2
    cat "$dir/dosbox.log" >&2
    exit 1
  fi
}

# dos_file NAME DIR [LOG]: sets dos_text to the file NAME that DOSBox wrote
# in DIR, without its CRs, whatever the case DOS gave its name. When there
# is none it fails the check (showing LOG) and returns 1. Call it outside
# $(...), or the failure would not be counted.
dos_file() {
  local found
  found=$(find "$2" -maxdepth 1 -iname "$1" -print -quit)
  if [[ -z $found ]]; then
    fail "DOSBox wrote no $1 in $2"
    if [[ -n ${3-} ]]; then cat "$3" >&2; fi
    return 1
  fi
  dos_text=$(tr -d '\r' <"$found")
}

# expect_settings WHAT DIR [LOG]: the DOS environment that DOSBox listed in
# DIR's env.txt holds every example setting, as VELTA.BAT sets them.
expect_settings() {
  local what=$1 setting missing=no
  dos_file env.txt "$2" "${3-}" || return 0
  for setting in "${example_settings[@]}"; do
    if ! grep -qxF -- "$setting" <<<"$dos_text"; then
      fail "$what: VELTA.BAT did not set $setting in DOSBox's environment"
      missing=yes
    fi
  done
  if [[ $missing == yes ]]; then printf '%s\n' "$dos_text" >&2; fi
}
