#!/usr/bin/env bash
# debian/copyright is the copyright file the build makes from LICENSE and
# docs/licenses (cmake/docs.cmake), so that the source package's binary
# package carries the same one as the CPack package.
#   debian_copyright.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source=${1:?usage: debian_copyright.sh SOURCE-DIR BUILD-DIR}
build=${2:?}
if ! diff -u "$source/debian/copyright" "$build/copyright"; then
  echo "FAIL: debian/copyright differs from the one the build makes;" \
    "copy $build/copyright to debian/copyright" >&2
  exit 1
fi
echo PASS
