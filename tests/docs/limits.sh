#!/usr/bin/env bash
# The limits and codes the documents state, against the one place that
# defines each: the README (whose Windows part is README.txt, made from it
# by a plain-text conversion that keeps every number), the manual page and
# velta --help.
# - the lock wait (kLockWaitSeconds), the text limit (kMaxTextLength), the
#   longest batch lines of cmd.exe and of DOSBox's shell (kLongestCmdLine,
#   kLongestDosBoxLine), and DOSBox's longest command tail (the dry run's
#   kLongestCommandTail), the last two also against what the DOSBox peer
#   test measures. Each document states each limit it speaks of in a phrase
#   of its own, and every such phrase gives the defined number.
# - every "Error N" and "error N" names a code of the ErrorCode enumeration,
#   and "Error N (TEXT)" the program's message for that code.
#
# usage: limits.sh <source-directory> <path-to-velta>
set -euo pipefail

root=${1:?usage: limits.sh <source-directory> <path-to-velta>}
velta=${2:?usage: limits.sh <source-directory> <path-to-velta>}
# shellcheck source=tests/docs/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# defined FILE NAME: the number NAME is defined as in FILE ("NAME = 123;").
defined() {
  local value
  value=$(grep -hoE "\\b$2 = [0-9]+;" "$root/$1" | grep -oE '[0-9]+' | head -n 1)
  [[ -n $value ]] || {
    echo "FAIL: no definition of $2 in $1" >&2
    exit 1
  }
  echo "$value"
}
lock_wait=$(defined src/platform/platform.h kLockWaitSeconds)
text_limit=$(defined src/text/text.h kMaxTextLength)
cmd_line=$(defined src/velta/batch.cpp kLongestCmdLine)
dosbox_line=$(defined src/velta/batch.cpp kLongestDosBoxLine)
dos_tail=$(defined src/velta/batch.h kLongestCommandTail)
measured_line=$(grep -oE '^longest_line=[0-9]+$' "$root/tests/peers/dos_limits.sh" | cut -d= -f2)
measured_tail=$(grep -oE '^longest_tail=[0-9]+$' "$root/tests/peers/dos_limits.sh" | cut -d= -f2)
[[ $measured_line == "$dosbox_line" ]] ||
  fail "DOSBox's longest line: the peer test measures $measured_line, the batch writer refuses past $dosbox_line"
[[ $measured_tail == "$dos_tail" ]] ||
  fail "DOSBox's longest command tail: the peer test measures $measured_tail, the dry run warns past $dos_tail"

# The documents as text, each on one line per paragraph so that a phrase
# broken over lines is still found; the manual page without its macros.
flat() { tr '\n' ' ' | tr -s ' '; }
readme=$(flat <"$root/README.md")
windows=$(sed -n '/^## Windows$/,$p' "$root/README.md" | flat)
manual=$(sed -E 's/^\.[A-Z]+ ?//; s/\\\(dq/"/g; s/\\-/-/g; s/\\\(em/-/g' \
  "$root/docs/velta.1.in" | tr -d '"' | flat)
help=$("$velta" --help | tr -d '\r' | flat)
declare -A documents=([README.md]=$readme [README.txt]=$windows
  [velta.1]=$manual [--help]=$help)

# A number as the documents spell it: digits grouped, or "ten".
number_of() {
  local n=${1//,/}
  case $n in ten) n=10 ;; esac
  echo "$n"
}

# check DOCUMENT WHAT VALUE REQUIRED PATTERN...: each ERE pattern holds
# one number (a group of digits and commas, or "ten") as its NUMBER part;
# every match must give VALUE, and with REQUIRED=yes at least one must
# match.
check() {
  local document=$1 what=$2 value=$3 required=$4
  shift 4
  local text=${documents[$document]} pattern found=0 match n
  for pattern in "$@"; do
    local ere=${pattern//NUMBER/([0-9][0-9,]*|ten)}
    while IFS= read -r match; do
      [[ -n $match ]] || continue
      found=$((found + 1))
      n=$(number_of "$(grep -oE '[0-9][0-9,]*|ten' <<<"$match" | head -n 1)")
      [[ $n == "$value" ]] ||
        fail "$document: \"$match\" gives $n for $what; the program's is $value"
    done < <(grep -oE "$ere" <<<"$text" || true)
  done
  if [[ $required == yes ]] && ((found == 0)); then
    fail "$document states no $what (the program's is $value)"
  fi
}

lock=("after NUMBER seconds" "for NUMBER seconds")
text=("NUMBER bytes or more" "passes NUMBER bytes" "pass NUMBER bytes")
cmd=("cmd.exe reads at most NUMBER" "the NUMBER that cmd.exe reads"
  "longer than NUMBER bytes: the run" "may be at most NUMBER bytes long")
dosbox=("DOSBox's shell reads NUMBER bytes" "the NUMBER that DOSBox's shell reads"
  "the NUMBER bytes DOSBox's shell reads" "longer than NUMBER bytes with")
tail=("at most NUMBER bytes of its command tail")

# The caller's fields on line 7 of VELTA.BAT: the first and the last name
# share the full name's width less the blank between them; with the
# password and the 22 bytes of " /USERSYS;", ";", ";PWRD:" and ";TPA:",
# the room left for settings lines 7 and 8 under each shell's limit.
full_name=$(grep -oE 'kFullNameWidth = [0-9]+' "$root/src/velta/batch.h" | grep -oE '[0-9]+$')
password=$(defined src/velta/batch.h kPasswordWidth)
fields=$((full_name - 1 + password))
linux_part=$(sed '/^## Windows$/,$d' "$root/README.md" | flat)
documents[README.md-linux]=$linux_part
room=("together at most NUMBER bytes long, it fits for every caller")
caller=("the caller's fields \\(NUMBER bytes at most")
check README.md-linux "caller's fields" "$fields" yes "${caller[@]}"
check README.txt "caller's fields" "$fields" yes "${caller[@]}"
check README.md-linux "room for settings lines 7 and 8" \
  "$((dosbox_line - fields - 22))" yes "${room[@]}"
check README.txt "room for settings lines 7 and 8" \
  "$((cmd_line - fields - 22))" yes "${room[@]}"

for document in README.md README.txt velta.1 --help; do
  required=$([[ $document == --help ]] && echo no || echo yes)
  check "$document" "lock wait" "$lock_wait" yes "${lock[@]}"
  check "$document" "text limit" "$text_limit" "$required" "${text[@]}"
  check "$document" "cmd.exe line limit" "$cmd_line" "$required" "${cmd[@]}"
  if [[ $document == README.txt || $document == --help ]]; then
    required=no # the Windows part speaks of cmd.exe only
  fi
  check "$document" "DOSBox line limit" "$dosbox_line" "$required" "${dosbox[@]}"
  check "$document" "DOS command tail" "$dos_tail" "$required" "${tail[@]}"
done

# --- the codes ------------------------------------------------------------------------

read_error_codes "$root"
declare -A is_code
for name in "${!code_of[@]}"; do is_code[${code_of[$name]}]=yes; done
((${#is_code[@]} > 20)) || fail "found no ErrorCode enumeration"

codes=0
for document in README.md velta.1 --help; do
  said=${documents[$document]}
  while IFS= read -r match; do
    [[ -n $match ]] || continue
    codes=$((codes + 1))
    n=$(grep -oE '[0-9]+' <<<"$match" | head -n 1)
    [[ ${is_code[$n]:-} == yes ]] || fail "$document: \"$match\" is no code of the program"
    if [[ $match =~ \((.*)\)$ ]] && [[ ${BASH_REMATCH[1]} != "${message_of[$n]:-}" ]]; then
      fail "$document: \"$match\": the program's message for $n is \"${message_of[$n]:-}\""
    fi
  done < <(grep -oE '\b[Ee]rror +[0-9]+( \([A-Z][A-Za-z/ -]*\))?' <<<"$said" || true)
done
((codes > 20)) || fail "found only $codes codes in the documents"

((status == 0)) && echo "PASS: lock $lock_wait s, text $text_limit, cmd.exe $cmd_line," \
  "DOSBox $dosbox_line and tail $dos_tail; $codes codes named"
exit "$status"
