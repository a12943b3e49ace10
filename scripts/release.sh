#!/usr/bin/env bash
# Makes the release of the last commit in dist/ (`make release`):
#   velta-VERSION.tar.gz         the tracked files under velta-VERSION/, with
#                                source-date-epoch, so that it builds without
#                                git, to the same bytes
#   velta_VERSION_ARCH.deb       the Debian package, built from that
#                                tarball by the source package in its
#                                debian/ (dpkg-buildpackage), ARCH the build
#                                machine's
#   velta-VERSION-win64.zip      the Windows zip, built from that tarball
#   BUILDINFO                    the toolchain it was built with: the
#                                versions of the compilers, binutils,
#                                mingw-w64, the C library and the tools
#   SHA256SUMS                   the four files' SHA-256 sums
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

# The Debian package, as a distribution builds it: dpkg-buildpackage in
# the unpacked tarball, with the distribution's flags (dpkg-buildflags; its
# -ffile-prefix-map keeps the build's paths out of velta). The tests are
# left to the release check, which builds the same tarball and runs them
# all; no debugging symbols package. Flags in the environment would go
# before dpkg-buildflags' (debhelper keeps them), so they are dropped.
echo "== the Debian package (dpkg-buildpackage)"
if ! (cd "$source" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
  DEB_BUILD_OPTIONS="nocheck noautodbgsym" \
  dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/deb.log" 2>&1; then
  tail -n 40 "$work/deb.log" >&2
  fail "dpkg-buildpackage failed (log: $work/deb.log)"
fi
deb=$work/velta_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "dpkg-buildpackage made no $(basename "$deb")"
cp "$deb" "$dist/"

echo "== the Windows zip"
cmake -S "$source" -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/win" -j "$jobs" >/dev/null
cmake --build "$work/win" --target zip >/dev/null
"$source/scripts/check-dlls.sh" "$work/win/velta.exe"
cp "$work/win/$name-win64.zip" "$dist/"

# The toolchain: the same commit gives the same bytes with the same
# versions of these.
{
  echo "velta $version, source date $SOURCE_DATE_EPOCH"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  gcc=$(g++ -dumpversion | cut -d. -f1)
  for package in g++ "gcc-$gcc" binutils libc6-dev "libstdc++-$gcc-dev" \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
    cmake dpkg-dev debhelper gzip xz-utils zip; do
    dpkg-query -W -f='${Package} ${Version}\n' "$package" 2>/dev/null ||
      echo "$package (not installed)"
  done
} >"$dist/BUILDINFO"

cd "$dist"
files=()
while IFS= read -r file; do files+=("$file"); done < <(LC_ALL=C ls)
sha256sum -- "${files[@]}" >SHA256SUMS
echo "== $dist"
cat SHA256SUMS
