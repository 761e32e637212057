#!/usr/bin/env bash
# What another user could plant in the board's cache never reaches the board, and the cache is
# closed to other users whatever the umask. The cache is a copy of the build's (CACHE) in WORK,
# its folders made and then fetched into under umask 000, with:
# - busybox-static's package replaced by a planted one under the name and version that apt would
#   fetch: fetch_board.sh fetches the real one instead;
# - a FIFO under another version's name that gives the real package to the first read and a
#   planted one to the next: it is passed over;
# - a link at modules/configfs.ko to a file of root's: the module replaces the link, the file is
#   untouched.
#   fetch_board_test.sh FETCH_BOARD CACHE WORK
set -euo pipefail
umask 022
fetch=$1 cache=$(realpath "$2") work=$(realpath -m "$3")
feeder=
trap '[ -z "$feeder" ] || kill -KILL -- "-$feeder" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work/planted/DEBIAN" "$work/planted/bin"
# The cache's folders as an earlier run under umask 000 left them: open to all.
(umask 000 && mkdir -p "$work/cache/debs" "$work/cache/modules")
for deb in "$cache"/debs/*.deb; do
  case "${deb##*/}" in
    busybox-static_*) real_busybox=$deb ;;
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
mkfifo "$work/cache/debs/busybox-static_0.0-fifo_arm64.deb"
# In a process group of its own, so that the clean-up ends it with the cat it may be blocked in.
setsid bash -c 'while :; do cat "$1" >"$3"; cat "$2" >"$3"; done' feeder "$real_busybox" \
  "$work/cache/debs/busybox-static_${version#*:}_arm64.deb" \
  "$work/cache/debs/busybox-static_0.0-fifo_arm64.deb" >/dev/null 2>&1 &
feeder=$!
echo "root's own" >"$work/victim"
ln -s "$work/victim" "$work/cache/modules/configfs.ko"

(umask 000 && bash "$fetch" "$work/cache") >/dev/null
failed=0
if ! cmp -s "$work/cache/busybox" "$cache/busybox"; then
  echo "the board's busybox is not the one apt fetches:" >&2
  head -c 200 "$work/cache/busybox" | cat -v >&2
  failed=1
fi
if [ "$(cat "$work/victim")" != "root's own" ] || [ -L "$work/cache/modules/configfs.ko" ]; then
  echo "the module was written through the link planted in its place" >&2
  failed=1
fi
modes=$(find "$work/cache" \( -type f -o -type d \) -printf '%M %p\n')
if grep -v '^.....-..-. ' <<<"$modes" >&2; then
  echo "under umask 000 the cache has parts other users can write (above)" >&2
  failed=1
fi
[ "$failed" -eq 1 ] ||
  echo "the planted package, FIFO and link were passed over; busybox $version fetched from the archive"
exit "$failed"
