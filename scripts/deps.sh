#!/usr/bin/env bash
# Installs the Debian packages that building and testing velta need, when
# any is missing. Needs root (or sudo) only when something must be installed.
set -euo pipefail
packages=(cmake g++ make libgtest-dev tmux dosbox util-linux strace
          clang libclang-rt-14-dev clang-tidy clang-format dpkg-dev man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y "${missing[@]}"
