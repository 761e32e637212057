#!/usr/bin/env bash
# Fetches the emulated board's kernel and userland from Debian's arm64 archive, without
# installing anything here: the kernel image that linux-image-arm64 depends on, its configfs and
# null_blk modules, and busybox-static.
#   fetch_board.sh DIR   ->  DIR/vmlinuz  DIR/busybox  DIR/modules/*.ko  DIR/versions
# The packages stay in DIR/debs, so a rerun downloads nothing. The arm64 package lists come from
# scripts/install-deps.sh test.
set -euo pipefail
dir=$(realpath -m "$1")
mkdir -p "$dir/debs" "$dir/modules"
cd "$dir/debs"

kernel=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:arm64$/, "", $2); print $2; exit }')
if [ -z "$kernel" ]; then
  echo "no arm64 kernel in the package lists: run 'bash scripts/install-deps.sh test' first" >&2
  exit 1
fi
for package in "$kernel" busybox-static; do
  if ! compgen -G "${package}_*_arm64.deb" >/dev/null; then
    apt-get download -q -o APT::Sandbox::User=root "$package:arm64"
  fi
done
kernel_deb=$(ls "${kernel}"_*_arm64.deb | tail -n 1)
busybox_deb=$(ls busybox-static_*_arm64.deb | tail -n 1)

# Only the few members the board needs: the modules tree alone is some 300 MB.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --fsys-tarfile "$kernel_deb" |
  tar -x -C "$unpacked" --wildcards './boot/vmlinuz-*' '*/kernel/fs/configfs/configfs.ko' \
    '*/kernel/drivers/block/null_blk/null_blk.ko'
dpkg-deb --fsys-tarfile "$busybox_deb" | tar -x -C "$unpacked" ./bin/busybox
cp "$unpacked"/boot/vmlinuz-* "$dir/vmlinuz"
find "$unpacked" -name '*.ko' -exec cp {} "$dir/modules/" \;
cp "$unpacked/bin/busybox" "$dir/busybox"
for deb in "$kernel_deb" "$busybox_deb"; do
  dpkg-deb -f "$deb" Package Version | sed 's/^[^:]*: //' | paste -sd ' '
done >"$dir/versions"
cat "$dir/versions"
