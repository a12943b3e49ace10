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
