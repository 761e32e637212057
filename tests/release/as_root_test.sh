#!/usr/bin/env bash
# The release check as root beside other users, one case a run, in a mount namespace of the test's
# own with a tmpfs on /tmp, so that nothing here is the machine's (own_namespace.sh):
#   as_root_test.sh SOURCE CASE
# own_user_shares_nothing: started from a terminal, with a descriptor of root's open and a process
#   of nobody's running, what as_own_user runs has an id that no other process has, no
#   controlling terminal, standard input from /dev/null and no descriptor but its three streams.
# collects_as_its_user_reads: of a build folder of its user's holding links to root's files, a
#   planted `env` and a package, root takes the package alone, reading as that user, with an empty
#   entry on PATH and standing in that folder; root's files are untouched, the planted env never
#   runs; a name that is no plain file name is refused, and so is a file past the byte limit
#   (a sparse 64 GiB one), of which root keeps no more than the limit.
# refuses_a_planted_architecture: a package whose Architecture field is a path out of the check's
#   scratch folder fails debian-hardening; the folder it names is kept, and no setuid file is
#   unpacked anywhere.
set -euo pipefail
umask 022
source_tree=$1 case=$2
release_dir=$(dirname "$(realpath -e -- "$0")")
source "$release_dir/../own_namespace.sh"
source "$release_dir/../wait_until.sh"
failed=0
expect() {
  if ! eval "$1"; then
    echo "not so: $1" >&2
    failed=1
  fi
}

# in_helpers COMMAND...: COMMAND with the release helpers, as a unit named "case" sees them.
in_helpers() {
  (
    name=case logs=/tmp/logs
    source "$release_dir/helpers.sh"
    "$@"
  )
}

own_user_shares_nothing() {
  local seen descriptors status=0 taken=1879048192
  setpriv --reuid=65534 --regid=65534 --clear-groups sleep 30 &
  setpriv --reuid="$taken" --regid="$taken" --clear-groups sleep 30 &
  wait_until 10 grep -qs "^Uid:.*$taken" /proc/$!/status || {
    echo "the process of id $taken never ran" >&2
    return 1
  }
  # An id that a process or an account has is never picked.
  status=0
  in_helpers eval "own_user_first_id=$taken own_user_id_count=1 unused_id" 2>/dev/null || status=$?
  expect '[ "$status" -ne 0 ]'
  status=0
  in_helpers eval "own_user_first_id=65534 own_user_id_count=1 unused_id" 2>/dev/null || status=$?
  expect '[ "$status" -ne 0 ]'
  expect '[ "$(in_helpers eval "own_user_first_id=$((taken + 1)) own_user_id_count=1 unused_id")" \
    = $((taken + 1)) ]'
  # What the user's command sees of itself, and each process's real uid and session while it runs;
  # started from a terminal (script), with descriptor 3 open on a file of root's.
  cat >/tmp/seen.sh <<'SEEN'
echo "ids $(id -u) $(id -g) $(id -G)"
echo "session $(sed 's/.*) //' /proc/$$/stat | cut -d ' ' -f 4) $$"
echo "stdin $(readlink /proc/$$/fd/0)"
if (exec 4</dev/tty) 2>/dev/null; then echo "tty open"; else echo "tty none"; fi
for process in /proc/[0-9]*; do
  echo "process $(awk '$1 == "Uid:" { print $2 }' "$process/status" 2>/dev/null)" \
    "$(sed 's/.*) //' "$process/stat" 2>/dev/null | cut -d ' ' -f 4)"
done
SEEN
  mkdir /tmp/seen-home
  SEEN_ID=$(in_helpers unused_id)
  chown "$SEEN_ID" /tmp/seen-home
  export SEEN_ID release_dir
  status=0
  SHELL=/bin/bash script -qec 'exec 3>/tmp/root-file; source "$release_dir/helpers.sh"
    name=case; as_own_user "$SEEN_ID" /tmp/seen-home /tmp sh /tmp/seen.sh &&
    as_own_user "$SEEN_ID" /tmp/seen-home /tmp ls -l /proc/self/fd' /dev/null \
    </dev/null >/tmp/seen 2>&1 || status=$?
  kill %1 %2
  seen=$(tr -d '\r' </tmp/seen)
  local session
  session=$(sed -n 's/^session \([0-9]*\) \1$/\1/p' <<<"$seen")
  expect '[ "$status" -eq 0 ]'
  expect 'grep -qx "ids $SEEN_ID $SEEN_ID $SEEN_ID" <<<"$seen"'
  expect '[ -n "$session" ]'
  expect '[ -z "$(grep "^process $SEEN_ID " <<<"$seen" | grep -v " $session$")" ]'
  expect 'grep -qx "stdin /dev/null" <<<"$seen"'
  # What ls, started as that user, holds: its three streams and the folder it lists.
  descriptors=$(awk '{ for (i = 2; i < NF; i++) if ($i == "->") print $(i - 1), $(i + 1) }' \
    <<<"$seen")
  expect 'grep -qx "0 /dev/null" <<<"$descriptors"'
  expect '[ -z "$(grep -v -e "^[012] " -e "^[0-9]* /proc/[0-9]*/fd$" <<<"$descriptors")" ]'
  expect 'grep -qx "tty none" <<<"$seen"'
  [ "$failed" -eq 0 ] || echo "$seen" | grep -v '^process' >&2
}

collects_as_its_user_reads() {
  local build=/tmp/build out=/tmp/out status=0 user
  user=$(in_helpers unused_id)
  mkdir -p /tmp/closed "$out" "$build"
  echo secret >/tmp/closed/secret
  chmod 700 /tmp/closed
  echo victim >/tmp/victim
  echo package >"$build/encode-check_1.0.0_all.deb"
  ln -s /tmp/closed/secret "$build/linked-secret.deb"
  ln -s /tmp/victim "$build/linked-victim.changes"
  printf '#!/bin/sh\ntouch /tmp/build/env-ran\nexec /usr/bin/env "$@"\n' >"$build/env"
  chmod 755 "$build/env"
  chown -R "$user:$user" "$build"
  (
    cd "$build"
    PATH=:$PATH
    in_helpers collect_as_user "$user" "$build" "$out" '*.deb' '*.changes'
  ) || status=$?
  expect '[ "$status" -eq 0 ]'
  expect '[ "$(cat "$out/encode-check_1.0.0_all.deb")" = package ]'
  expect '[ "$(ls "$out")" = encode-check_1.0.0_all.deb ]'
  expect '[ "$(cat /tmp/victim)" = victim ] && [ "$(cat /tmp/closed/secret)" = secret ]'
  expect '[ ! -e "$build/env-ran" ]'

  touch "$build/a name.deb"
  status=0
  in_helpers collect_as_user "$user" "$build" "$out" '*.deb' 2>/tmp/refused || status=$?
  expect '[ "$status" -ne 0 ] && grep -q "no plain file name" /tmp/refused'
  rm "$build/a name.deb"

  truncate -s 64G "$build/grown.buildinfo"
  chown "$user:$user" "$build/grown.buildinfo"
  status=0
  in_helpers collect_as_user "$user" "$build" "$out" '*.buildinfo' 2>/tmp/refused || status=$?
  expect '[ "$status" -ne 0 ] && grep -q "could not be taken whole" /tmp/refused'
  expect '[ "$(stat -c %s "$out/grown.buildinfo")" -le $((64 * 1024 * 1024)) ]'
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
  own_user_shares_nothing | collects_as_its_user_reads | refuses_a_planted_architecture) "$case" ;;
  *)
    echo "no case named $case" >&2
    exit 2
    ;;
esac
exit "$failed"
