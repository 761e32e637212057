#!/usr/bin/env bash
# check-fresh-debian.sh takes release names only: a path among its arguments is refused before
# anything is made or run, so the removal of each release's root at the end can never reach a
# folder outside its work folder. A stand-in mmdebstrap, first on PATH, notes whether it ran;
# TMPDIR puts the work folder three levels below the folder a path would escape to.
#   check_fresh_debian_test.sh CHECK_FRESH_DEBIAN
set -euo pipefail
umask 022
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tmp/deeper" "$work/victim"
touch "$work/victim/kept"
printf '#!/bin/sh\ntouch %s/mmdebstrap_ran\nexit 1\n' "$work" >"$work/bin/mmdebstrap"
chmod 755 "$work/bin/mmdebstrap"

failed=0
for name in ../../../victim "$work/victim" bookworm/../../../../victim ""; do
  status=0
  PATH="$work/bin:$PATH" TMPDIR="$work/tmp/deeper" bash "$script" "$name" >"$work/out" 2>&1 ||
    status=$?
  if [ "$status" -ne 2 ] || ! grep -qF "takes Debian release names" "$work/out" ||
    [ -e "$work/mmdebstrap_ran" ] || [ ! -e "$work/victim/kept" ]; then
    echo "'$name' was not refused as it should be (exit $status):" >&2
    cat "$work/out" >&2
    failed=1
  fi
  mkdir -p "$work/victim"
  touch "$work/victim/kept"
  rm -f "$work/mmdebstrap_ran"
done
exit "$failed"
