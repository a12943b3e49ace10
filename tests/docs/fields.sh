#!/usr/bin/env bash
# The README's two tables of the 159-byte door file (the Linux table and
# README.txt's block) give each field the offset, length and name that the
# dry run's report decodes it with (kFields in src/velta/report.cpp); a
# README name may add a note after the report's name, in brackets or after
# a comma, or the form HH:MM of a time.
#
# usage: fields.sh <source-dir>
set -euo pipefail
root=$1
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

declare -A name_at length_at
while IFS='|' read -r offset length name; do
  name_at[$offset]=$name
  length_at[$offset]=$length
done < <(sed -n '/^constexpr Field kFields\[\] = {$/,/^};$/p' \
  "$root/src/velta/report.cpp" | tr '\n' ' ' |
  grep -oE '\{[0-9]+, *[0-9]+, *"[^"]*"' |
  sed -E 's/^\{([0-9]+), *([0-9]+), *"([^"]*)"$/\1|\2|\3/')
((${#name_at[@]} > 30)) || fail "found no fields in src/velta/report.cpp"

# check WHERE OFFSET LENGTH NAME
check() {
  local where=$1 offset=$2 length=$3 name=$4
  local known=${name_at[$offset]:-}
  if [[ -z $known ]]; then
    fail "$where: no field of the report starts at $offset"
    return
  fi
  [[ $length == "${length_at[$offset]}" ]] ||
    fail "$where: offset $offset has $length bytes, the report's ${length_at[$offset]}"
  case $name in
  "$known" | "$known ("* | "$known, "* | "$known HH:MM") ;;
  *) fail "$where: offset $offset is \"$name\", the report's \"$known\"" ;;
  esac
}

rows=0
while IFS='|' read -r offset length name; do
  check "README.md's table" "$offset" "$length" "$name"
  rows=$((rows + 1))
done < <(sed -n '/^| Offset | Length | Field | Kind | Taken from |$/,/^$/p' \
  "$root/README.md" | grep -E '^\| [0-9]+ \| [0-9]+ \| ' |
  sed -E 's/^\| ([0-9]+) \| ([0-9]+) \| ([^|]*[^ |]) +\|.*$/\1|\2|\3/')
while IFS='|' read -r offset length name; do
  check "README.txt's table" "$offset" "$length" "$name"
  rows=$((rows + 1))
done < <(sed -n '/^offset  bytes  field  *taken from$/,/^```$/p' "$root/README.md" |
  grep -E '^ +[0-9]+ +[0-9]+  [a-zA-Z]' |
  awk -F '  +' '{ print $2 "|" $3 "|" $4 }')
((rows >= 2 * ${#name_at[@]})) ||
  fail "found $rows rows in the README's two tables, for ${#name_at[@]} fields"

((status == 0)) && echo "PASS: ${#name_at[@]} fields, $rows rows"
exit "$status"
