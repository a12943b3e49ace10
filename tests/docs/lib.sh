# shellcheck shell=bash
# Shared by the document tests (sourced, not run, and not a test itself):
# the program's error codes and their messages, as its sources define them.

# read_error_codes ROOT: code_of, the number of each name of the ErrorCode
# enumeration (ROOT/src/runtime/errors.h), and message_of, the message of
# each code in the program's catalogue, whose entries in
# ROOT/src/runtime/*.cpp name their code by the enumeration ("?" for a name
# it lacks). A code with more than one entry has all their messages, one a
# line, so that it matches no single text.
declare -A code_of message_of
read_error_codes() {
  local root=$1 name number message
  while read -r name number; do
    code_of[$name]=$number
  done < <(grep -hoE '^ +[A-Za-z]+ = [0-9]+,' "$root/src/runtime/errors.h" |
    sed -E 's/^ +([A-Za-z]+) = ([0-9]+),$/\1 \2/')
  while IFS='|' read -r name message; do
    number=${code_of[$name]:-?}
    message_of[$number]+=${message_of[$number]+$'\n'}$message
  done < <(cat "$root"/src/runtime/*.cpp | tr '\n' ' ' |
    grep -oE 'KeyOfCode\(ErrorCode::[A-Za-z]+\), *"[^"]*"' |
    sed -E 's/^KeyOfCode\(ErrorCode::([A-Za-z]+)\), *"([^"]*)"$/\1|\2/')
}
