#!/usr/bin/env bash
# Makes the release of the last commit in dist/ (`make release`):
#   velta-VERSION.tar.gz         the tracked files under velta-VERSION/, with
#                                source-date-epoch, so that it builds without
#                                git, to the same bytes
#   velta_VERSION_ARCH.deb       the Debian package (CPack), built from that
#                                tarball with dpkg-buildflags' flags
#   velta-VERSION-win64.zip      the Windows zip, built from that tarball
#   SHA256SUMS                   the three files' SHA-256 sums
# The same commit gives the same bytes whatever the clone's path, the umask,
# the time zone, the locale, the time and the order the file system lists
# files in (scripts/release-check.sh proves it): every time stamped is the
# source date, SOURCE_DATE_EPOCH, taken from the last commit when it is not
# set.
#
#   scripts/release.sh
#
# Refuses to run when a tracked file differs from the last commit, or when
# CHANGELOG.md or debian/changelog has no entry for the version in
# CMakeLists.txt. Builds in build-release (RELEASE_BUILD).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
work=$repo/${RELEASE_BUILD:-build-release}
dist=$repo/dist
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

fail() {
  echo "release: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(velta VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in CMakeLists.txt"
name=velta-$version
[[ $(git rev-parse --show-toplevel 2>/dev/null) == "$repo" ]] ||
  fail "$repo is not a git checkout (a release is made from a commit)"
git update-index -q --refresh
git diff-index --quiet HEAD -- ||
  fail "tracked files differ from the last commit; commit them first"
grep -q "^## $version - " CHANGELOG.md ||
  fail "CHANGELOG.md has no entry \"## $version - YYYY-MM-DD\""
[[ $(dpkg-parsechangelog -l debian/changelog -S Version) == "$version" ]] ||
  fail "debian/changelog's last entry is not for $version (dch -v $version)"

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
echo "== $name of $(git rev-parse --short HEAD), source date $SOURCE_DATE_EPOCH"
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"

# The tarball: git's own tar of the commit (modes 0644 and 0755 whatever
# the umask, every time the commit's), and the source date for builds
# without git.
printf '%s\n' "$SOURCE_DATE_EPOCH" >"$work/source-date-epoch"
git -c tar.umask=022 archive --format=tar --prefix="$name/" \
  --add-file="$work/source-date-epoch" HEAD | gzip -9 -n >"$dist/$name.tar.gz"
tar -xzf "$dist/$name.tar.gz" -C "$work"
source=$work/$name

# The Debian package, with the flags dpkg-buildflags gives a package built
# in $work (its -ffile-prefix-map keeps the build's paths out of velta).
echo "== the Debian package"
(
  cd "$work"
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  cmake -S "$source" -B "$work/deb" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/deb" -j "$jobs" >/dev/null
  # cpack gives the package's ar members the modes its files get from the
  # umask; dpkg-buildpackage sets 022 for the same reason.
  umask 022
  cmake --build "$work/deb" --target package >/dev/null
)
debs=("$work"/deb/velta_"$version"_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no velta_${version}_*.deb"
cp "${debs[0]}" "$dist/"

echo "== the Windows zip"
cmake -S "$source" -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/win" -j "$jobs" >/dev/null
cmake --build "$work/win" --target zip >/dev/null
"$source/scripts/check-dlls.sh" "$work/win/velta.exe"
cp "$work/win/$name-win64.zip" "$dist/"

cd "$dist"
files=()
while IFS= read -r file; do files+=("$file"); done < <(LC_ALL=C ls)
sha256sum -- "${files[@]}" >SHA256SUMS
echo "== $dist"
cat SHA256SUMS
