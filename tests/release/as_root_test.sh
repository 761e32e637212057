#!/usr/bin/env bash
# The release check as root beside other users, one case a run, in a mount namespace of the test's
# own with a tmpfs on /tmp, so that nothing here is the machine's (own_namespace.sh):
#   as_root_test.sh SOURCE CASE
# collects_as_nobody_reads: of a build folder of nobody's holding links to root's files, a planted
#   `env` and a package, root takes the package alone, reading as nobody, with an empty entry on
#   PATH and standing in that folder; root's files are untouched, the planted env never runs; a
#   name that is no plain file name is refused.
# refuses_a_planted_architecture: a package whose Architecture field is a path out of the check's
#   scratch folder fails debian-hardening; the folder it names is kept, and no setuid file is
#   unpacked anywhere.
set -euo pipefail
umask 022
source_tree=$1 case=$2
release_dir=$(dirname "$(realpath -e -- "$0")")
source "$release_dir/../own_namespace.sh"
failed=0
expect() {
  if ! eval "$1"; then
    echo "not so: $1" >&2
    failed=1
  fi
}

collects_as_nobody_reads() {
  local build=/tmp/build out=/tmp/out status=0
  mkdir -p /tmp/closed "$out" "$build"
  echo secret >/tmp/closed/secret
  chmod 700 /tmp/closed
  echo victim >/tmp/victim
  echo package >"$build/encode-check_1.0.0_all.deb"
  ln -s /tmp/closed/secret "$build/linked-secret.deb"
  ln -s /tmp/victim "$build/linked-victim.changes"
  printf '#!/bin/sh\ntouch /tmp/build/env-ran\nexec /usr/bin/env "$@"\n' >"$build/env"
  chmod 755 "$build/env"
  chown -R 65534:65534 "$build"
  (
    name=collect logs=/tmp/logs
    cd "$build"
    PATH=:$PATH
    source "$release_dir/helpers.sh"
    collect_as_nobody "$build" "$out" '*.deb' '*.changes'
  ) || status=$?
  expect '[ "$status" -eq 0 ]'
  expect '[ "$(cat "$out/encode-check_1.0.0_all.deb")" = package ]'
  expect '[ "$(ls "$out")" = encode-check_1.0.0_all.deb ]'
  expect '[ "$(cat /tmp/victim)" = victim ] && [ "$(cat /tmp/closed/secret)" = secret ]'
  expect '[ ! -e "$build/env-ran" ]'

  touch "$build/a name.deb"
  status=0
  (
    name=collect logs=/tmp/logs
    source "$release_dir/helpers.sh"
    collect_as_nobody "$build" "$out" '*.deb'
  ) 2>/tmp/refused || status=$?
  expect '[ "$status" -ne 0 ] && grep -q "no plain file name" /tmp/refused'
}

refuses_a_planted_architecture() {
  local work=/tmp/work planted=/tmp/planted build out status=0
  mkdir -p /tmp/victim "$planted/DEBIAN" "$planted/usr/bin"
  touch /tmp/victim/kept
  printf '#!/bin/sh\n' >"$planted/usr/bin/encode_check"
  chmod 4755 "$planted/usr/bin/encode_check"
  cat >"$planted/DEBIAN/control" <<CONTROL
Package: encode-check
Version: 1.0.0
Architecture: ../../../victim
Maintainer: Nobody <nobody@localhost>
Description: a package whose architecture is a path
CONTROL
  for build in debian-native debian-cross; do
    mkdir -p "$work/$build"
    dpkg-deb --nocheck -b --root-owner-group "$planted" "$work/$build/encode-check_1.0.0_arm64.deb" \
      >/dev/null
    echo arm64 >"$work/$build/architecture"
    touch "$work/$build/build.log"
  done
  out=$(bash "$release_dir/run.sh" "$source_tree" "$work" debian-hardening 2>&1) || status=$?
  expect '[ "$status" -ne 0 ] && grep -q "says its architecture is '"'"'../../../victim'"'"'" <<<"$out"'
  expect '[ -e /tmp/victim/kept ]'
  expect '[ -z "$(find /tmp -path "$planted" -prune -o -perm -4000 -print)" ]'
  [ "$failed" -eq 0 ] || echo "$out" >&2
}

case "$case" in
  collects_as_nobody_reads | refuses_a_planted_architecture) "$case" ;;
  *)
    echo "no case named $case" >&2
    exit 2
    ;;
esac
exit "$failed"
