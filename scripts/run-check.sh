#!/usr/bin/env bash
# Runs encode_check (the binary named first) on the streams in /log when either is there, or when
# this user cannot search /log (so may not see them), and ends with its exit status: with one of
# them missing or out of reach, that is the check's own error for it.
# Where /log has neither, it shows the check at work instead: the real, unmodified binary runs on
# the bundled H.265 samples in a private /log (a new mount namespace with a temporary directory
# bound on /log), once on a pair within the tolerance and once on a failing pair, and this exits
# 0 when both end with the verdict they should. The machine's /log is left as it was, on every way
# out: where there is none, the mount point made for the samples is removed again.
#   run-check.sh BUILD/encode_check
set -euo pipefail
check=$(realpath "$1")
scripts=$(dirname "$(realpath "$0")")
fixtures=$(realpath "$scripts/../tests/fixtures")
source "$scripts/log-mount-point.sh"
# FILE1_PATH, FILE2_PATH and ERROR_FILE_PATH: the check's own paths.
source "$scripts/../src/check_constants.env"
fresh=$(basename "$FILE1_PATH") reference=$(basename "$FILE2_PATH")

# A /log this user cannot search may hold the streams for all it can tell: the check runs, and
# says what stops it.
if [ -d /log ] && [ ! -x /log ]; then
  exec "$check"
fi
# A link counts even where it leads nowhere: the check then says what is wrong with it.
for stream in "$FILE1_PATH" "$FILE2_PATH"; do
  if [ -e "$stream" ] || [ -L "$stream" ]; then
    exec "$check"
  fi
done

# A private /log: as root a new mount namespace, otherwise one inside a new user namespace.
# Either needs the mount point /log; only root can create it.
root=false
[ "$(id -u)" -ne 0 ] || root=true
private=(unshare --mount)
[ "$root" = true ] || private=(unshare --user --map-root-user --mount)
why=
if [ ! -d /log ] && [ "$root" = false ]; then
  why="there is no /log, and only root can make the mount point"
  advice="Run this as root to see them."
elif ! why=$("${private[@]}" true 2>&1); then
  why=${why:-"${private[*]} failed"}
  advice="Run this as root where new mount namespaces are allowed (a container may forbid them) to see them."
  [ "$root" = true ] || advice="Run this as root, or where user namespaces are allowed, to see them."
fi
if [ -n "$why" ]; then
  status=0
  "$check" || status=$?
  echo "(The bundled samples would run in a private /log, but none can be made here: $why. $advice)"
  exit "$status"
fi

echo "/log holds neither $fresh nor $reference, so encode_check runs on the bundled samples in a private /log; the machine's /log is not touched."
# Set before anything is made, so that no way out (a failed step, Ctrl-C) leaves it behind.
work=
cleanup() {
  [ -z "$work" ] || rm -rf "$work"
  remove_log_mount_point
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
make_log_mount_point
work=$(mktemp -d)
mkdir "$work/within" "$work/failing"
cp "$fixtures/stream_qp32_four_bytes_off.h265" "$work/within/$fresh"
cp "$fixtures/stream_qp32.h265" "$work/within/$reference"
cp "$fixtures/stream_qp32.h265" "$work/failing/$fresh"
cp "$fixtures/stream_qp33.h265" "$work/failing/$reference"
marker=$(basename "$ERROR_FILE_PATH")

"${private[@]}" bash -s "$work" "$check" "$ERROR_FILE_PATH" "$marker" <<'INNER'
set -uo pipefail
work=$1 check=$2 marker_path=$3 marker=$4
# unshare makes the mounts private already; a bind on /log must never reach the machine's /log.
mount --make-rprivate / || exit 2
# run_sample DIR HEADING: the check on DIR as /log; prints its exit status and whether it left
# the marker.
run_sample() {
  echo
  echo "=== $2"
  mount --bind "$1" /log || exit 2
  "$check"
  status=$?
  echo "--- exit status $status"
  if [ -e "$marker_path" ]; then
    echo "--- the marker, afterwards, in the private /log:"
    ls -l "$marker_path"
  fi
  umount /log
  return $status
}
run_sample "$work/within" "Sample 1, within the tolerance: the quantiser-32 stream with four bytes from a re-encode, against the stream itself"
within=$?
run_sample "$work/failing" "Sample 2, a failure: the quantiser-32 stream against its quantiser-33 re-encode"
failing=$?

echo
if [ "$within" -eq 0 ] && [ ! -e "$work/within/$marker" ] &&
  [ "$failing" -eq 1 ] && [ -e "$work/failing/$marker" ]; then
  echo "Both samples ended as they should: exit status 0 for the pass; 1 and the marker for the failure."
  exit 0
fi
echo "A sample did not end as it should (pass: exit $within; failure: exit $failing)." >&2
exit 1
INNER
