#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, when any is
# missing. Needs root (or sudo) only when something must be installed.
#
#   scripts/deps.sh [GROUP...]
#
# Groups: build (make demo, make install: cmake and g++), test (make test,
# make asan: the build, Google Test, the peers, and strace for the kill
# points), fuzz (clang and its libFuzzer run-time), lint (clang-tidy,
# clang-format, and Google Test for the tests it reads), package (make
# package: dpkg-shlibdeps, man, lintian, and for the Debian source package
# build-essential, debhelper and its Build-Depends, and autopkgtest for its
# smoke test), windows (make
# windows, make windows-test: the mingw-w64 cross compiler in its posix
# thread model, its run-time's package (the zip's licences), zip,
# GoogleTest's sources for it, Wine, the native build of the end-to-end
# tables with setpriv and flock, and tmux for the console test), arch
# (make test-arch: the cross compilers for i386, armhf and arm64 with their
# C libraries, qemu-user, GoogleTest's sources, and setpriv, flock and
# strace for the end-to-end tests), bench
# (make bench: the build, the static C library, strace, and mawk for awk),
# release (make release: git, dpkg-buildpackage with build-essential and
# debhelper, file for the package's tools, zip and the cross compiler), release-check (what only make
# release-check adds: disorderfs with FUSE to list files in another
# order). No group: all of them, as CI installs.
set -euo pipefail

declare -A group=(
  [build]="cmake g++"
  [test]="cmake g++ libgtest-dev tmux dosbox util-linux strace"
  [fuzz]="cmake g++ clang libclang-rt-14-dev"
  [lint]="cmake g++ libgtest-dev clang-tidy clang-format"
  [package]="cmake g++ dpkg-dev man-db lintian build-essential debhelper libgtest-dev strace git autopkgtest"
  [windows]="cmake g++ g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev zip googletest wine64 wine libgtest-dev util-linux tmux"
  [arch]="cmake g++-i686-linux-gnu g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user googletest util-linux strace"
  [bench]="cmake g++ libc6-dev strace mawk"
  [release]="cmake g++ git dpkg-dev build-essential debhelper file zip g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev"
  [release-check]="disorderfs fuse3"
)
(($#)) || set -- build test fuzz lint package windows arch bench release release-check

packages=()
for name in "$@"; do
  [[ -v group[$name] ]] || { echo "deps.sh: no group $name" >&2; exit 2; }
  read -ra members <<<"${group[$name]}"
  packages+=("${members[@]}")
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: not root and no sudo; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
  sudo -v  # asks for the password, if any, before apt's output is hidden
fi
# apt's own lines go to a log, shown only when it fails.
log=$(mktemp -t velta-deps.XXXXXX)
trap 'rm -f "$log"' EXIT
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q)
if ! { "${apt[@]}" update && "${apt[@]}" install -y "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "deps.sh: installing ${missing[*]} failed" >&2
  exit 1
fi
echo "installed: ${missing[*]}"
