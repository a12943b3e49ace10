#!/usr/bin/env bash
# Builds the Debian package and proves it: lintian, pedantic tags and
# informational ones included, finds nothing in it, the listing holds /usr/bin/velta, the gzipped
# manual page, and the README, copyright, changelog.gz and examples in
# /usr/share/doc/velta; once installed, /usr/bin/velta converts a scratch
# copy of examples/node and `man -w velta` finds the page; then the package
# is removed again.
#
#   scripts/package-check.sh
#
# Builds in build-deb in the repository (Release, no tests, dpkg-buildflags'
# flags). Installing needs
# root (or sudo), cmake, g++, dpkg-dev (for dpkg-shlibdeps), man-db and
# lintian (scripts/deps.sh package installs them).
# Refuses to run when a velta package is installed already, so that it never
# removes one it did not install.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-deb
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

fail() {
  echo "package-check: $*" >&2
  exit 1
}

for tool in cmake cpack dpkg dpkg-buildflags dpkg-shlibdeps man lintian; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing"
done
if dpkg-query -W -f='${Status}' velta 2>/dev/null | grep -q 'ok installed'; then
  fail "a velta package is installed already; remove it first (dpkg -r velta)"
fi

echo "== building the package in $build"
# With the flags a Debian package gets (dpkg-buildflags, hardening=+all),
# given each time so that they hold for a build folder made before.
flag() { (cd "$repo" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$(flag CXXFLAGS)" -DVELTA_CPPFLAGS="$(flag CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/velta-*-cmake-*.deb
if ! cpack_log=$(cmake --build "$build" --target package 2>&1); then
  echo "$cpack_log" >&2
  fail "cpack failed"
fi
debs=("$build"/velta-*-cmake-*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one velta-*-cmake-*.deb in $build"
fi
deb=${debs[0]}
echo "== $(basename "$deb")"

listing=$(dpkg -c "$deb")
echo "$listing"
has() {  # has PATH-REGEX: the listing holds a regular file at that path
  grep -Eq "^-[^ ]+ +[^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ \./$1\$" <<<"$listing" ||
    fail "the package lacks ${1//\\/}"
}
has 'usr/bin/velta'
has 'usr/share/man/man1/velta\.1\.gz'
for doc in README.md copyright changelog.gz examples/node.sh \
  examples/node/PCBOARD.SYS examples/node/VELTA.DAT examples/node/VELTA.SET; do
  has "usr/share/doc/velta/${doc//./\\.}"
done
dpkg-deb -f "$deb" Package Version Section Maintainer Depends

# lintian as root warns that it should not be; the check itself is the same.
# Its scratch files go into a directory of their own, removed after it.
echo "== lintian $(basename "$deb")"
lintian_tmp=$(mktemp -d -t velta-lintian.XXXXXX)
lintian_status=0
TMPDIR=$lintian_tmp lintian --pedantic --display-info --info \
  --fail-on error,warning,info,pedantic "$deb" || lintian_status=$?
rm -rf "$lintian_tmp"
((lintian_status == 0)) || fail "lintian reports tags (lines above)"
echo "lintian: no tags"

scratch=$(mktemp -d -t velta-package.XXXXXX)
installed=0
cleanup() {
  if ((installed)); then
    echo "== removing the package"
    "${sudo[@]}" dpkg -r velta >/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== installing"
"${sudo[@]}" dpkg -i "$deb" >/dev/null
installed=1
[ -x /usr/bin/velta ] || fail "/usr/bin/velta is not installed"

echo "== running /usr/bin/velta on a copy of examples/node"
cp "$repo"/examples/node/* "$scratch/"
(cd "$scratch" && /usr/bin/velta >console.txt </dev/null)
expected=$'Reading Prodoors PCBOARD.SYS\r\nReading VELTA.DAT\r\nWriting 14.5 Format PCBOARD.SYS\r\nWriting VELTA.BAT\r'
if [ "$(cat "$scratch/console.txt")" != "$expected" ]; then
  cat -A "$scratch/console.txt" >&2
  fail "velta did not print the four progress lines"
fi
tr -d '\r' <"$scratch/console.txt"
size=$(wc -c <"$scratch/PCBOARD.SYS")
[ "$size" -eq 159 ] || fail "PCBOARD.SYS is $size bytes, not 159"
[ -s "$scratch/VELTA.BAT" ] || fail "VELTA.BAT was not written"
echo "PCBOARD.SYS: $size bytes; VELTA.BAT: $(wc -c <"$scratch/VELTA.BAT") bytes"

echo "== man -w velta"
page=$(man -w velta) || fail "man -w velta finds no page"
echo "$page"
case $page in
  /usr/share/man/man1/velta.1*) ;;
  *) fail "man -w velta found $page, not the packaged page" ;;
esac

echo "package-check: ok"
