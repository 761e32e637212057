#!/usr/bin/env bash
# What another user could plant in the board's cache never reaches the board or root, and the
# cache is closed to other users whatever the umask. The cache is a copy of the build's (CACHE)
# in WORK, its folders made and then fetched into under umask 000, with an empty entry on PATH,
# holding what uid 65534 planted while it was open:
# - busybox-static's package replaced by a planted one under the name and version that apt would
#   fetch, and a dangling link at the name apt downloads it to, into a folder of root's: the real
#   package is fetched, and nothing is made through the link;
# - a FIFO under another version's name that gives the real package to the first read and a
#   planted one to the next: it is passed over;
# - a link at modules/configfs.ko to a file of root's: the file is untouched;
# - an executable `cut` among the packages: it never runs;
# then, in a second fetch, `modules` itself a link to a folder of root's, open to all: that folder
# keeps its mode and its file. The copies that a killed fetch left are removed, and a cache that
# is itself a link is refused.
#   fetch_board_test.sh FETCH_BOARD CACHE WORK
set -euo pipefail
umask 022
fetch=$1 cache=$(realpath "$2") work=$(realpath -m "$3")
feeder=
trap '[ -z "$feeder" ] || kill -KILL -- "-$feeder" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work/planted/DEBIAN" "$work/planted/bin" "$work/closed"
chmod 700 "$work/closed"
failed=0
not_so() {
  echo "not so: $*" >&2
  failed=1
}
# fetch_as_root: the fetch into the planted cache, as root under umask 000 with an empty entry on
# PATH.
fetch_as_root() { (umask 000 && PATH=:$PATH bash "$fetch" "$work/cache") >/dev/null; }

# The cache's folders as an earlier run under umask 000 left them: open to all.
(umask 000 && mkdir -p "$work/cache/debs" "$work/cache/modules")
for deb in "$cache"/debs/*.deb; do
  case "${deb##*/}" in
    busybox-static_*) real_busybox=$deb ;;
    *) ln "$deb" "$work/cache/debs/" 2>/dev/null || cp "$deb" "$work/cache/debs/" ;;
  esac
done
version=$(apt-cache policy busybox-static:arm64 | awk '$1 == "Candidate:" { print $2 }')
download_name=$(apt-get download --print-uris "busybox-static:arm64=$version" | cut -d ' ' -f 2)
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
ln -s "$work/closed/created" "$work/cache/debs/$download_name"
echo "root's own" >"$work/victim"
ln -s "$work/victim" "$work/cache/modules/configfs.ko"
printf '#!/bin/sh\ntouch %s/cut-ran\nexec /usr/bin/cut "$@"\n' "$work" >"$work/cache/debs/cut"
chmod 755 "$work/cache/debs/cut"
chown -h 65534:65534 "$work/cache/debs"/busybox-static_* "$work/cache/debs/$download_name" \
  "$work/cache/debs/cut" "$work/cache/modules/configfs.ko"
# What a fetch killed with SIGKILL left: root's.
mkdir "$work/cache/fetch.killed"
head -c 1048576 /dev/zero >"$work/cache/fetch.killed/kernel.deb"

fetch_as_root || not_so "the fetch failed"
cmp -s "$work/cache/busybox" "$cache/busybox" ||
  not_so "the board's busybox is not the one apt fetches: $(head -c 200 "$work/cache/busybox" | cat -v)"
[ ! -e "$work/closed/created" ] || not_so "apt's download went through the link into root's folder"
[ "$(cat "$work/victim")" = "root's own" ] && [ ! -L "$work/cache/modules/configfs.ko" ] ||
  not_so "the module was written through the link planted in its place"
[ ! -e "$work/cut-ran" ] || not_so "root ran the cut planted among the packages"
[ ! -e "$work/cache/fetch.killed" ] || not_so "the copies a killed fetch left are still there"

# The modules folder a link to a folder of root's, open to all.
mkdir "$work/roots"
echo "root's own" >"$work/roots/configfs.ko"
chmod 777 "$work/roots"
chmod 777 "$work/cache"
rm -rf "$work/cache/modules"
ln -s "$work/roots" "$work/cache/modules"
chown -h 65534:65534 "$work/cache/modules"
fetch_as_root || not_so "the second fetch failed"
[ "$(stat -c %a "$work/roots")" = 777 ] || not_so "root changed the mode of the folder linked at modules"
[ "$(cat "$work/roots/configfs.ko")" = "root's own" ] ||
  not_so "root replaced a module in the folder linked at modules"
[ -d "$work/cache/modules" ] && [ ! -L "$work/cache/modules" ] ||
  not_so "modules is not a folder of the cache's own"

modes=$(find "$work/cache" \( -type f -o -type d \) -printf '%M %p\n')
if grep -v '^.....-..-. ' <<<"$modes" >&2; then
  not_so "under umask 000 the cache has parts other users can write (above)"
fi

# A cache that is a link is refused, and nothing is made through it.
ln -s "$work/roots" "$work/linked-cache"
if bash "$fetch" "$work/linked-cache" >/dev/null 2>&1; then not_so "a linked cache was fetched into"; fi
[ ! -e "$work/roots/debs" ] || not_so "the fetch made its folders through a linked cache"

[ "$failed" -eq 1 ] ||
  echo "the planted package, FIFO, links and cut were passed over; busybox $version fetched"
exit "$failed"
