#!/usr/bin/env bash
# Checks that every #include "..." of velta's sources runs downward through
# the layers, and that nothing in src/ includes the tests:
#
#   src/platform/   includes nothing of ours; a platform folder
#                   (src/platform/posix/, src/platform/win32/, ...) may
#                   include src/platform/
#   src/text/       src/platform/
#   src/runtime/    src/text/, src/platform/
#   src/velta/      src/runtime/, src/text/, src/platform/
#
# A quoted include names a path from src/ ("runtime/errors.h") or, in a
# platform folder, one of its own headers. Prints each include that breaks
# the rule and exits non-zero when there is any.
#
#   scripts/check-layers.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# The layers each layer may include (its own folder always).
allowed() {
  case $1 in
    platform) echo "platform" ;;
    text) echo "text platform" ;;
    runtime) echo "runtime text platform" ;;
    velta) echo "velta runtime text platform" ;;
    *) echo "" ;;
  esac
}

status=0
count=0
while IFS= read -r file; do
  rel=${file#src/}
  layer=${rel%%/*}
  dir=$(dirname "$rel")
  if [[ -z $(allowed "$layer") ]]; then
    echo "$file: not in a known layer (platform, text, runtime, velta)"
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    count=$((count + 1))
    target=${target#*\"}
    target=${target%%\"*}
    # A header beside the file (a platform folder's own headers).
    if [[ $target != */* && -e src/$dir/$target ]]; then continue; fi
    case $target in
      tests/* | support/* | e2e/* | fuzz/* | unit/*)
        echo "$file:$line: includes the tests: \"$target\""
        status=1
        continue
        ;;
    esac
    to=${target%%/*}
    if [[ $target != */* || ! -e src/$target ]]; then
      echo "$file:$line: \"$target\" is no header under src/"
      status=1
      continue
    fi
    # Within platform: only a platform folder may include platform/ itself;
    # platform/ never includes a platform folder, nor one folder another.
    if [[ $layer == platform && $to == platform ]]; then
      sub=$(dirname "${target#platform/}")
      if [[ $sub != . && $dir != "platform/$sub" ]]; then
        echo "$file:$line: includes another platform's \"$target\""
        status=1
      fi
      continue
    fi
    if [[ " $(allowed "$layer") " != *" $to "* ]]; then
      echo "$file:$line: $layer includes $to upward: \"$target\""
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if ((status)); then
  echo "check-layers.sh: includes above run against the layers" >&2
else
  echo "check-layers.sh: $count includes run downward"
fi
exit "$status"
