#!/usr/bin/env bash
# DOSBox's limits, measured with the real DOSBox, each with a line just
# within and just past it:
# - the longest batch line its shell reads whole: 4,094 bytes before the
#   line end. Of a longer line it runs the first 4,094 bytes and drops the
#   rest unseen; the next line runs as usual.
# - the longest command tail a DOS program receives: 126 bytes, the blank
#   after the program's name included. The rest of a longer tail is cut.
# velta refuses the caller line that DOSBox would cut and writes the longest
# one it reads whole, which then runs in DOSBox with its end.
#
# usage: dos_limits.sh <path-to-velta>
# Exits 77 (skipped) when dosbox or setsid is missing outside CI.
set -euo pipefail

velta=$(realpath "${1:?usage: dos_limits.sh <path-to-velta>}")

# shellcheck source=tests/peers/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools dosbox setsid

longest_line=4094
longest_tail=126

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_dosbox DIR BATCH: DOSBox mounts DIR as C: and calls the batch file.
run_dosbox() {
  dosbox_conf "$work/dosbox.conf" "mount c \"$1\"" c: "call $2" exit
  dosbox_session "$work"
}

# exists_in DIR NAME: DIR holds NAME, in any case.
exists_in() { [[ -n $(find "$1" -maxdepth 1 -iname "$2" -print -quit) ]]; }

# repeat COUNT CHAR
repeat() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# --- the shell's line ----------------------------------------------------------------

# Each line of LENGTH bytes echoes to L<LENGTH>.TXT, named at the line's
# very end: the file is made with its whole name only when the shell read
# the whole line. The line after it makes N<LENGTH>.TXT.
lines=$work/lines
mkdir "$lines"
for length in $((longest_line - 1)) "$longest_line" $((longest_line + 1)) \
  $((longest_line + 2)); do
  redirect=">L$length.TXT"
  printf 'ECHO %s%s\r\nECHO next>N%s.TXT\r\n' \
    "$(repeat $((length - 5 - ${#redirect})) A)" "$redirect" "$length"
done >"$lines/LINES.BAT"
run_dosbox "$lines" lines.bat
for length in $((longest_line - 1)) "$longest_line" $((longest_line + 1)) \
  $((longest_line + 2)); do
  exists_in "$lines" "N$length.TXT" ||
    fail "the line after the $length-byte line did not run"
  if ((length <= longest_line)); then
    exists_in "$lines" "L$length.TXT" ||
      fail "a $length-byte line was not read whole"
  else
    ! exists_in "$lines" "L$length.TXT" ||
      fail "a $length-byte line was read whole: the limit is past $longest_line"
  fi
done
# The cut line ran without its end: its redirection lost its last bytes.
exists_in "$lines" "L$((longest_line + 1)).TX" ||
  fail "a line one byte too long did not run its first $longest_line bytes"

# --- a DOS program's command tail -------------------------------------------------

# TAIL.COM writes the tail's length byte and the tail (offset 80h of its
# program segment prefix) to standard output:
#   mov ah,40h / mov bx,1 / xor cx,cx / mov cl,[80h] / inc cx
#   mov dx,80h / int 21h / mov ax,4C00h / int 21h
tails=$work/tails
mkdir "$tails"
printf '\xb4\x40\xbb\x01\x00\x31\xc9\x8a\x0e\x80\x00\x41\xba\x80\x00\xcd\x21\xb8\x00\x4c\xcd\x21' \
  >"$tails/TAIL.COM"
for length in $((longest_tail - 1)) "$longest_tail" $((longest_tail + 1)); do
  # The tail is the blank after TAIL and the B's: LENGTH bytes.
  printf 'TAIL %s>T%s.TXT\r\n' "$(repeat $((length - 1)) B)" "$length"
done >"$tails/TAILS.BAT"
run_dosbox "$tails" tails.bat
for length in $((longest_tail - 1)) "$longest_tail" $((longest_tail + 1)); do
  got=$(find "$tails" -maxdepth 1 -iname "T$length.TXT" -print -quit)
  if [[ -z $got ]]; then
    fail "TAIL.COM wrote no T$length.TXT"
    continue
  fi
  received=$((length <= longest_tail ? length : longest_tail))
  expected=$(
    printf '%b' "\\x$(printf %02x "$received")"
    printf ' '
    repeat $((received - 1)) B
  )
  if ! cmp -s <(printf '%s' "$expected") "$got"; then
    fail "a tail of $length bytes: the program did not receive its first $received"
    od -c "$got" | head -3 >&2
  fi
done

# --- velta writes the longest caller line DOSBox reads whole -----------------------

# Settings line 8 is ECHO and line 7 ends with a redirection to W.TXT: the
# caller line "ECHO /USERSYS;KIM;Example;PWRD:Secret;TPA:" (42 bytes) and
# line 7. Of the longest line, DOSBox runs the end too; one byte more and
# velta refuses it.
caller_start=42
for extra in 0 1; do
  node=$work/node$extra
  make_node "$node"
  line7_length=$((longest_line - caller_start + extra))
  {
    printf '%s\r\n' "${example_settings[@]}"
    printf '%s>W.TXT\r\nECHO\r\n' "$(repeat $((line7_length - 6)) x)"
  } >"$node/VELTA.SET"
  status=0
  (cd "$node" && setsid -w "$velta" </dev/null >"$work/velta.out" \
    2>"$work/velta.err") || status=$?
  if ((extra == 0)); then
    ((status == 0)) ||
      fail "velta refused a caller line of $longest_line bytes: $(cat "$work/velta.err")"
    run_dosbox "$node" velta.bat
    exists_in "$node" W.TXT ||
      fail "DOSBox did not run the end of velta's $longest_line-byte caller line"
  else
    ((status == 5)) || fail "velta wrote a caller line of $((longest_line + 1)) bytes (status $status)"
    grep -qF "makes a batch line of 4,095 bytes, longer than the 4,094 that DOSBox's shell reads" \
      "$work/velta.err" || fail "no diagnostic for the long line: $(cat "$work/velta.err")"
    expect_size "$node/VELTA.BAT" 0
  fi
done

finish
