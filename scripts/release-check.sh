#!/usr/bin/env bash
# Proves the release reproducible and the tarball sound (`make
# release-check`, run by CI):
#   1. two clones of the last commit make their release (make release),
#      the second under other conditions: another, deeper path; umask 002
#      against 022; a time zone 13:45 hours east of UTC against UTC;
#      C.UTF-8 with LANGUAGE=fr against the C locale; checked-out files
#      dated hours back; its files listed in another order (shuffled by
#      disorderfs where FUSE works, else each folder's entries made anew in
#      reverse order); the build machine's flags in the environment
#      (which the cross build must leave alone, and the Debian package's
#      build replaces with dpkg-buildflags'); and later. Every file of
#      dist/ must be the same bytes.
#   2. the first release's tarball, unpacked where no git can be run,
#      builds with its tests, which all pass, and velta knows its version.
# Works in build-release-check, removed when every check passes.
# RELEASE_CHECK_NO_FUSE=1 takes the way without FUSE for the file order.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
base=$repo/build-release-check
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=$([[ -n ${CI:-} ]] && echo ON || echo OFF)

fail() {
  echo "release-check: $*" >&2
  exit 1
}

head=$(git -C "$repo" rev-parse HEAD)
version=$(git -C "$repo" show HEAD:CMakeLists.txt |
  sed -n 's/^project(velta VERSION \([0-9.]*\) .*/\1/p')
[[ -n $version ]] || fail "no version in CMakeLists.txt"

mounted=
cleanup() {
  if [[ -n $mounted ]]; then fusermount3 -u "$mounted" 2>/dev/null || fusermount -u "$mounted" || true; fi
}
trap cleanup EXIT
if [[ -d $base ]]; then
  # A mount left by an interrupted run.
  for m in "$base"/b/*/mnt; do fusermount3 -u "$m" 2>/dev/null || true; done
  rm -rf "$base"
fi
mkdir -p "$base"

clone() {  # clone DIR: the last commit, checked out in DIR
  git clone -q "$repo" "$1"
  git -C "$1" checkout -q --detach "$head"
}

echo "== release A: umask 022, TZ=UTC, LC_ALL=C"
a=$base/a/velta
(
  umask 022
  clone "$a"
  cd "$a"
  env -u LANGUAGE TZ=UTC LC_ALL=C make release JOBS="$jobs" >"$base/a.log" 2>&1
) || { tail -n 40 "$base/a.log" >&2; fail "release A failed (log: $base/a.log)"; }

echo "== release B: umask 002, TZ 13:45 east, C.UTF-8 with LANGUAGE=fr, files dated back, listed in another order, LDFLAGS=-Wl,-z,relro"
real=$base/b/a/much/deeper/path/velta-clone
(
  umask 002
  clone "$real"
  find "$real" -exec touch -h -d '-5 hours' {} +
)
b=$base/b/order/mnt
mkdir -p "$b"
if [[ ${RELEASE_CHECK_NO_FUSE:-} != 1 ]] && command -v disorderfs >/dev/null 2>&1 &&
  disorderfs -q --shuffle-dirents=yes --multi-user=yes "$real" "$b" </dev/null >/dev/null 2>&1; then
  mounted=$b
  echo "file order: disorderfs, shuffled"
else
  # No FUSE: every folder's entries are made anew, in reverse name order,
  # so that a listing in the order of creation lists them reversed.
  rmdir "$b"
  b=$base/b/order/copy
  mkdir -p "$b"
  (cd "$real" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort -r) |
    while IFS= read -r entry; do
      if [[ -d $real/$entry && ! -L $real/$entry ]]; then
        mkdir -p "$b/$entry"
      else
        mkdir -p "$b/$(dirname "$entry")"
        cp -P -p "$real/$entry" "$b/$entry"
      fi
    done
  echo "file order: no FUSE here; folders' entries made in reverse order"
fi
(
  umask 002
  cd "$b"
  env TZ=XYZ-13:45 LANG=C.UTF-8 LC_ALL= LANGUAGE=fr CXXFLAGS=-O0 CPPFLAGS=-DNOT_FOR_WINDOWS \
    LDFLAGS=-Wl,-z,relro make release JOBS="$jobs" >"$base/b.log" 2>&1
) || { tail -n 40 "$base/b.log" >&2; fail "release B failed (log: $base/b.log)"; }

echo "== dist/ of A against B"
names_a=$(cd "$a/dist" && LC_ALL=C ls)
names_b=$(cd "$b/dist" && LC_ALL=C ls)
[[ $names_a == "$names_b" ]] || fail "the releases hold other files: $names_a / $names_b"
expected=$(printf '%s\n' BUILDINFO SHA256SUMS "velta-$version-win64.zip" "velta-$version.tar.gz" \
  "velta_${version}_$(dpkg --print-architecture).deb" | LC_ALL=C sort)
[[ $names_a == "$expected" ]] || fail "dist/ holds $names_a, not $expected"
differ=0
for file in $names_a; do
  if cmp -s "$a/dist/$file" "$b/dist/$file"; then
    echo "same: $file"
  else
    echo "DIFFERENT: $file" >&2
    differ=1
    case $file in
      *.zip) diff <(unzip -Z -l "$a/dist/$file") <(unzip -Z -l "$b/dist/$file") >&2 || true ;;
      *.deb) diff <(dpkg-deb -c "$a/dist/$file") <(dpkg-deb -c "$b/dist/$file") >&2 || true ;;
      *.tar.gz) diff <(tar -tvzf "$a/dist/$file") <(tar -tvzf "$b/dist/$file") >&2 || true ;;
    esac
    cmp "$a/dist/$file" "$b/dist/$file" >&2 || true
  fi
done
((differ == 0)) || fail "the releases differ (lines above; the trees are in $base)"
cleanup
mounted=

echo "== the tarball without git: build, tests"
t=$base/tarball
mkdir -p "$t" "$base/no-git"
printf '#!/bin/sh\necho "git is not here" >&2\nexit 127\n' >"$base/no-git/git"
chmod +x "$base/no-git/git"
tar -xzf "$a/dist/velta-$version.tar.gz" -C "$t"
[[ $(ls "$t") == "velta-$version" ]] || fail "the tarball's top folder is not velta-$version/"
src=$t/velta-$version
[[ ! -e $src/.git ]] || fail "the tarball holds .git"
(
  export PATH=$base/no-git:$PATH
  if git --version >/dev/null 2>&1; then exit 1; fi
  cmake -S "$src" -B "$t/build" -DBUILD_TESTING=ON -DVELTA_WERROR="$werror" >"$t/configure.log"
  grep -q "Source date: $(cat "$src/source-date-epoch") (source-date-epoch)" "$t/configure.log"
  cmake --build "$t/build" -j "$jobs" >/dev/null
  ctest --test-dir "$t/build" -j "$jobs" --output-on-failure | grep -E 'tests passed'
) || fail "the tarball did not build or pass its tests without git (in $t)"
"$t/build/velta" --version | head -n 1 | grep -q " $version\$" ||
  fail "the tarball's velta does not say version $version"
echo "velta --version: $("$t/build/velta" --version | head -n 1)"

rm -rf "$base"
echo "release-check: ok"
