#!/usr/bin/env bash
# A package planted in the board's cache, under the name and version that apt would fetch, never
# reaches the board: fetch_board.sh fetches the real one instead. The cache is a copy of the
# build's (CACHE), with busybox-static's package replaced by a planted one.
#   fetch_board_test.sh FETCH_BOARD CACHE
set -euo pipefail
fetch=$1 cache=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache/debs" "$work/planted/DEBIAN" "$work/planted/bin"
for deb in "$cache"/debs/*.deb; do
  case "${deb##*/}" in
    busybox-static_*) ;;
    *) ln -s "$deb" "$work/cache/debs/" ;;
  esac
done
version=$(apt-cache policy busybox-static:arm64 | awk '$1 == "Candidate:" { print $2 }')
printf '#!/bin/sh\necho planted\n' >"$work/planted/bin/busybox"
chmod 755 "$work/planted/bin/busybox"
cat >"$work/planted/DEBIAN/control" <<CONTROL
Package: busybox-static
Version: $version
Architecture: arm64
Maintainer: Nobody <nobody@localhost>
Description: a busybox planted in the board's cache
CONTROL
dpkg-deb -b --root-owner-group "$work/planted" \
  "$work/cache/debs/busybox-static_${version#*:}_arm64.deb" >/dev/null

bash "$fetch" "$work/cache" >/dev/null
if ! cmp -s "$work/cache/busybox" "$cache/busybox"; then
  echo "the board's busybox is not the one apt fetches:" >&2
  head -c 200 "$work/cache/busybox" | cat -v >&2
  exit 1
fi
echo "the planted package was passed over; busybox $version fetched from the archive"
