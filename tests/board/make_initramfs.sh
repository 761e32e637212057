#!/usr/bin/env bash
# Packs the emulated board's initramfs: busybox as the whole userland, the board's init, the
# configfs and null_blk modules, the aarch64 encode_check, the files that init reads, and the
# suite's own test programs.
#   make_initramfs.sh OUT BOARD_DIR INIT ENCODE_CHECK FIXTURE_DIR FILE... -- TEST_PROGRAM...
# encode_check sits in /bin, where the device's scripts find it, each FILE in / beside init, and
# the H.265 fixtures in /fixtures. Both also sit at the absolute paths built into the end-to-end test program, so that
# program finds them there too.
set -euo pipefail
umask 022
out=$(realpath -m "$1") board=$2 init=$3 check=$4 fixtures=$5
shift 5
init_files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  init_files+=("$1")
  shift
done
shift

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,log,tests,lib/modules}
install -m 0755 "$init" "$root/init"
install -m 0644 "${init_files[@]}" "$root/"
install -m 0755 "$board/busybox" "$root/bin/busybox"
cp "$board"/modules/*.ko "$root/lib/modules/"
install -m 0755 "$check" "$root/bin/encode_check"
install -D -m 0755 "$check" "$root$(realpath "$check")"
mkdir -p "$root/fixtures" "$root$(realpath "$fixtures")"
cp -r "$fixtures/." "$root/fixtures"
cp -r "$fixtures/." "$root$(realpath "$fixtures")"
for program in "$@"; do
  install -m 0755 "$program" "$root/tests/"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$out.part"
mv "$out.part" "$out"
