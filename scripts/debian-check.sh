#!/usr/bin/env bash
# Builds the Debian source package from the tracked files of the working
# tree and proves it: `dpkg-buildpackage -us -uc` builds it (and runs the
# tests in dh_auto_test), lintian --pedantic on the .changes reports no
# error or warning but initial-upload-closes-no-bugs (the package was never
# uploaded), and its binary package holds the same paths, modes, documents
# and control fields as the CPack package of scripts/package-check.sh
# (build-deb), whose velta is built from the same sources with other flags;
# only its README is gzipped, as Debian's policy has it. The source package
# adds velta-dbgsym, velta's debugging symbols. Last, autopkgtest runs the
# package's smoke test (debian/tests) on the installed package.
#
#   scripts/debian-check.sh
#
# Builds in build-debian in the repository. Needs dpkg-dev, debhelper,
# lintian and the Build-Depends (scripts/deps.sh debian).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-debian
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

fail() {
  echo "debian-check: $*" >&2
  exit 1
}

for tool in git dpkg-buildpackage dh lintian autopkgtest; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing"
done
cpack_debs=("$repo"/build-deb/velta-*-cmake-*.deb)
[ -f "${cpack_debs[0]}" ] || fail "no CPack package in build-deb: run scripts/package-check.sh first"

version=$(sed -n 's/^project(velta VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
source=$build/velta-$version
rm -rf "$build"
mkdir -p "$source"
echo "== the tracked files into $source"
(cd "$repo" && git ls-files -z | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -xf - -C "$source"

echo "== dpkg-buildpackage -us -uc"
log=$build/build.log
if ! (cd "$source" && dpkg-buildpackage -us -uc -j"$jobs") >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  fail "dpkg-buildpackage failed (whole log: $log)"
fi
grep -E '^ *[0-9]+% tests passed|tests passed,' "$log" || true

changes=("$build"/velta_"$version"_*.changes)
[ -f "${changes[0]}" ] || fail "no .changes in $build"
echo "== lintian --pedantic $(basename "${changes[0]}")"
lintian_tmp=$(mktemp -d -t velta-lintian.XXXXXX)
lintian_status=0
TMPDIR=$lintian_tmp lintian --pedantic --display-info \
  --suppress-tags initial-upload-closes-no-bugs \
  --fail-on error,warning "${changes[0]}" || lintian_status=$?
rm -rf "$lintian_tmp"
((lintian_status == 0)) || fail "lintian reports errors or warnings (lines above)"
echo "lintian: no error or warning"

deb=$build/velta_${version}_$(dpkg --print-architecture).deb
cpack=${cpack_debs[0]}
echo "== $(basename "$deb") against the CPack package"
# dh_compress compresses the README as Debian's policy asks for documents
# over 4 kB; the CPack package keeps it as it is. Else the members are the
# same (dpkg-deb lists the top folder ./ too).
listing() {  # the modes, owners and paths of a package's members
  dpkg-deb -c "$1" | awk '$6 != "./" {sub(/README\.md\.gz$/, "README.md", $6); print $1, $2, $6}' |
    LC_ALL=C sort
}
if ! diff <(listing "$cpack") <(listing "$deb"); then
  fail "the packages' members differ (lines above: < CPack, > dpkg-buildpackage)"
fi
fields=(Package Version Architecture Maintainer Section Priority Depends Description)
for field in "${fields[@]}"; do
  [ "$(dpkg-deb -f "$cpack" "$field")" = "$(dpkg-deb -f "$deb" "$field")" ] ||
    fail "the field $field differs: $(dpkg-deb -f "$cpack" "$field") / $(dpkg-deb -f "$deb" "$field")"
done
unpacked=$build/compare
mkdir -p "$unpacked/cpack" "$unpacked/debian"
dpkg-deb -x "$cpack" "$unpacked/cpack"
dpkg-deb -x "$deb" "$unpacked/debian"
gunzip "$unpacked/debian/usr/share/doc/velta/README.md.gz"
diff -r -x velta "$unpacked/cpack/usr/share" "$unpacked/debian/usr/share" ||
  fail "the documents differ (lines above)"
"$unpacked/debian/usr/bin/velta" --version | head -n 1 | grep -q " $version\$" ||
  fail "the package's velta does not say version $version"
rm -rf "$unpacked"
echo "same members, modes, documents and fields (${fields[*]})"

# The package's own smoke test (debian/tests), on this machine (null):
# autopkgtest installs the package, and it is removed again after.
echo "== autopkgtest $(basename "$deb") -- null"
if dpkg-query -W -f='${Status}' velta 2>/dev/null | grep -q 'ok installed'; then
  fail "a velta package is installed already; remove it first (dpkg -r velta)"
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
autopkgtest_status=0
"${sudo[@]}" autopkgtest --output-dir "$build/autopkgtest" "$deb" "$source" -- null \
  >"$build/autopkgtest.log" 2>&1 || autopkgtest_status=$?
if dpkg-query -W -f='${Status}' velta 2>/dev/null | grep -q 'ok installed'; then
  "${sudo[@]}" dpkg -r velta >/dev/null
fi
grep -E '^smoke ' "$build/autopkgtest.log" || true
((autopkgtest_status == 0)) ||
  { tail -n 40 "$build/autopkgtest.log" >&2; fail "autopkgtest failed (log: $build/autopkgtest.log)"; }
echo "debian-check: ok"
