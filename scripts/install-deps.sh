#!/usr/bin/env bash
# Installs, from Debian's archive, what building, testing or benchmarking encode_check needs.
# Usage: install-deps.sh [build|test|bench]   (default: test)
set -euo pipefail

packages=(cmake ninja-build g++)
if [ "${1:-test}" = test ]; then
  # GoogleTest; clang with libFuzzer; the aarch64 cross toolchain and qemu-user for the device suite.
  packages+=(libgtest-dev googletest clang libclang-rt-14-dev g++-aarch64-linux-gnu qemu-user)
elif [ "${1:-test}" = bench ]; then
  # hyperfine times the runs, GNU time the peak RSS, python3 sums up; cmp is the peer.
  packages+=(hyperfine time python3 diffutils)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
