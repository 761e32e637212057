#!/usr/bin/env bash
# Installs, from Debian's archive, what building, testing or benchmarking encode_check needs.
# Usage: install-deps.sh [build|device|test|bench]   (default: test)
#   build: the native build; device: the aarch64 device build and its release archive alone;
#   test: everything the test suites need; bench: the native build and the benchmark's tools.
set -euo pipefail
umask 022
usage="usage: bash scripts/install-deps.sh [build|device|test|bench]   (default: test)"
mode=${1:-test}
case "$mode" in
  build | device | test | bench) ;;
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "$usage" >&2
  exit 2
fi

# git tells the build which commit it is (the binary's what-string, the archive's time stamps);
# FFmpeg's libavcodec and libavutil (found by pkg-config) make the companion, h265_diff.
packages=(cmake ninja-build g++ git pkg-config libavcodec-dev libavutil-dev)
if [ "$mode" = device ]; then
  packages=(cmake ninja-build g++-aarch64-linux-gnu git)
elif [ "$mode" = test ]; then
  # GoogleTest; libfiu's fiu-run for short reads in the real executable, and strace to count or hold
  # up the reads; locales for the German locale that one run compiles with localedef; man-db to
  # render the manual page as lintian does; clang with libFuzzer (libclang-rt-dev follows the
  # release's default clang), and llvm's llvm-symbolizer, without which libFuzzer cannot name the
  # functions it covered (scripts/fuzz.sh requires the engine's); the aarch64 cross toolchain and
  # qemu-user for the device suite; qemu-system-arm and cpio for the emulated board, whose arm64
  # kernel and busybox the build downloads from the arm64 package lists added below, and xz and zstd
  # for the kernel modules, which newer releases ship compressed; ffmpeg and ffprobe, the oracles
  # of h265_diff's tests.
  packages+=(libgtest-dev googletest fiu-utils strace locales man-db clang libclang-rt-dev llvm
    g++-aarch64-linux-gnu qemu-user qemu-system-arm cpio xz-utils zstd ffmpeg)
  # The release check's Debian packaging: debhelper and dpkg-buildpackage (build-essential), and
  # lintian, blhc and devscripts' hardening-check to judge the result; the cross package's
  # dpkg-shlibdeps needs the arm64 runtime libraries its binary links.
  packages+=(build-essential debhelper lintian blhc devscripts
    libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64)
elif [ "$mode" = bench ]; then
  # hyperfine times the runs, GNU time the peak RSS, python3 counts reads and sums up; cmp is the
  # peer.
  packages+=(hyperfine time python3 diffutils)
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
need_update=false
if [ "$mode" = test ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
  fi
  apt-cache show linux-image-arm64:arm64 >/dev/null 2>&1 || need_update=true
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = true ]; then
  "${sudo_cmd[@]}" apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  # Through env, since sudo resets the environment it is given.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi
