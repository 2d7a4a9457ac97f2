#!/usr/bin/env bash
# Installs the Debian packages ARCHEX needs to build and test, when they are missing. As root it
# runs apt-get itself; otherwise it prints the exact apt-get line and stops.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libarchive-dev libclamav-dev libasound2-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev 7zip ncompress lzip
  tmux python3 clang libclang-rt-14-dev clang-tidy clang-format
  sox zip unzip clamav clamav-daemon clamdscan
  dpkg-dev file debhelper lintian jq binutils zsh iproute2 util-linux
  screen ncurses-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing. Install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
