#!/usr/bin/env bash
# The error codes in the documents: the README's tables and the manual
# page's DIAGNOSTICS list the same codes, each with the same meaning and on
# the same side (can or cannot arise on Linux), and each meaning is the
# message the program prints for that code.
#
# usage: error_codes.sh <source-directory>
set -euo pipefail

root=${1:?usage: error_codes.sh <source-directory>}
# shellcheck source=tests/docs/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
readme=$root/README.md
manual=$root/docs/velta.1.in

# "CODE|MEANING|SIDE" per row of the README's two error tables.
readme_codes=$(awk '
  /^## Console output and error codes/ { inside = 1; next }
  /^## / { inside = 0 }
  !inside { next }
  /^\| Code \| Meaning \| When \|/ { side = "linux"; next }
  /^\| Code \| Meaning \| Why not \|/ { side = "never"; next }
  side != "" && /^\| [0-9]+ \| / {
    split($0, cell, / \| /)
    sub(/^\| /, "", cell[1])
    print cell[1] "|" cell[2] "|" side
    next
  }
  !/^\|/ { side = "" }
' "$readme" | sort -n)

# The same from the manual page's ".B CODE \(em MEANING" entries.
manual_codes=$(awk '
  /^\.SS "Codes that can arise on Linux"/ { side = "linux"; next }
  /^\.SS "Codes that cannot arise on Linux"/ { side = "never"; next }
  /^\.S[SH] / { side = "" }
  side != "" && /^\.B [0-9]+ \\\(em / {
    code = $2
    meaning = $0
    sub(/^\.B [0-9]+ \\\(em /, "", meaning)
    print code "|" meaning "|" side
  }
' "$manual" | sort -n)

# The program's message for each code, from its catalogue.
read_error_codes "$root"

status=0
if [[ -z $readme_codes || -z $manual_codes ]] || ((${#message_of[@]} == 0)); then
  echo "FAIL: found no error table in the README, the manual page or the sources" >&2
  exit 1
fi
if [[ $readme_codes != "$manual_codes" ]]; then
  echo "FAIL: the README and the manual page list different codes:" >&2
  diff <(echo "$readme_codes") <(echo "$manual_codes") \
    --label README.md --label docs/velta.1.in -u >&2 || true
  status=1
fi
while IFS='|' read -r code meaning _; do
  message=${message_of[$code]:-}
  if [[ $message != "$meaning" ]]; then
    echo "FAIL: code $code is \"$meaning\" in the README, the program says \"$message\"" >&2
    status=1
  fi
done <<<"$readme_codes"
((status == 0)) && echo "PASS: $(wc -l <<<"$readme_codes") codes agree"
exit "$status"
