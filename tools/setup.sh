#!/usr/bin/env bash
# Installs what building and testing the toolchain needs, when missing.
# Debian packages, through apt-get (run as root, or with sudo at hand).
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev valgrind binutils groff-base pkg-config
          dpkg-dev file fakeroot  # the Debian packages
          libssl-dev libsodium-dev)  # the last two: benchmark peers only
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
