#!/usr/bin/env bash
# Runs encode_check (the binary named first) on the streams in /log when either is there, or when
# this user cannot search /log (so may not see them), and ends with its exit status: with one of
# them missing or out of reach, that is the check's own error for it.
# Where /log has neither, it shows the check at work instead: the real, unmodified binary runs on
# the bundled H.265 samples in a private /log (a new mount namespace with a root of its own:
# private-root.sh), once on a pair within the tolerance and once on a failing pair, and this exits
# 0 when both end with the verdict they should. Nothing is made on the machine for the samples:
# the machine's /log, or its root where it has none, is left as it was however the run ends.
# Given h265_diff too, it shows after the failing sample where that pair differs, as h265_diff
# sees it (its exit status must be 1, they differ).
#   run-check.sh BUILD/encode_check [BUILD/h265_diff/h265_diff]
set -euo pipefail
check=$(realpath "$1")
companion=
[ $# -lt 2 ] || companion=$(realpath "$2")
scripts=$(dirname "$(realpath "$0")")
fixtures=$(realpath "$scripts/../tests/fixtures")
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

# A private /log: a new mount namespace (inside a new user namespace where this is not root)
# with a root of its own, whose /log lives in a tmpfs that only the namespace sees. Nothing is
# made on the machine, so no way out (Ctrl-C, a failed step, SIGKILL) leaves anything behind, and
# runs at once never share a /log.
private=(unshare --mount)
[ "$(id -u)" -eq 0 ] || private=(unshare --user --map-root-user --mount)
private+=(bash "$scripts/private-root.sh")
if ! why=$("${private[@]}" true 2>&1); then
  why=${why:-"${private[*]} true failed"}
  advice="Run this as root where new mount namespaces are allowed (a container may forbid them) to see them."
  [ "$(id -u)" -eq 0 ] || advice="Run this as root, or where user namespaces are allowed, to see them."
  status=0
  "$check" || status=$?
  echo "(The bundled samples would run in a private /log, but none can be made here: $why. $advice)"
  exit "$status"
fi

if [ -e /log ] || [ -L /log ]; then
  echo "/log holds neither $fresh nor $reference, so encode_check runs on the bundled samples in a private /log; the machine's /log is not touched."
else
  echo "There is no /log, so encode_check runs on the bundled samples in a private /log; none is made on the machine."
fi
"${private[@]}" bash -s "$check" "$fixtures" "$FILE1_PATH" "$FILE2_PATH" "$ERROR_FILE_PATH" \
  "$MAX_DIFF_BYTES" "$companion" <<'INNER'
set -uo pipefail
check=$1 fixtures=$2 fresh=$3 reference=$4 marker=$5 tolerance=$6 companion=$7
# run_sample FRESH REFERENCE HEADING [POSITION...]: the check on the two fixtures as its streams in
# the empty private /log, the fresh stream with the bytes at each POSITION taken from the
# re-encode; prints its exit status and whether it left the marker (status, marked), then empties
# /log again.
run_sample() {
  echo
  echo "=== $3"
  cp "$fixtures/$1" "$fresh" && cp "$fixtures/$2" "$reference" || exit 2
  for position in "${@:4}"; do
    dd if="$fixtures/stream_qp33.h265" of="$fresh" bs=1 skip="$position" seek="$position" count=1 \
      conv=notrunc status=none || exit 2
  done
  "$check"
  status=$?
  echo "--- exit status $status"
  marked=false
  if [ -e "$marker" ]; then
    marked=true
    echo "--- the marker, afterwards, in the private /log:"
    ls -l "$marker"
  fi
  companion_status=1
  if [ "$status" -eq 1 ] && [ -n "$companion" ]; then
    echo "--- where the two streams differ, as h265_diff (with no arguments, on /log) sees them:"
    companion_status=0
    "$companion" || companion_status=$?
  fi
  rm -f "$fresh" "$reference" "$marker" || exit 2
}
# Four of the positions where the streams differ, spread over them, the first and the last among
# them: as many as the tolerance lets pass.
taken=(90 35957 71817 107681)
taken=("${taken[@]:0:tolerance-1}")
run_sample stream_qp32.h265 stream_qp32.h265 "Sample 1, within the tolerance: the quantiser-32 stream with ${#taken[@]} bytes from a re-encode, against the stream itself" "${taken[@]}"
within=$status within_marked=$marked
run_sample stream_qp32.h265 stream_qp33.h265 "Sample 2, a failure: the quantiser-32 stream against its quantiser-33 re-encode"
failing=$status failing_marked=$marked

echo
if [ "$within" -eq 0 ] && [ "$within_marked" = false ] &&
  [ "$failing" -eq 1 ] && [ "$failing_marked" = true ] && [ "$companion_status" -eq 1 ]; then
  said=
  [ -z "$companion" ] || said="; h265_diff found that pair different"
  echo "Both samples ended as they should: exit status 0 for the pass; 1 and the marker for the failure$said."
  exit 0
fi
echo "A sample did not end as it should (pass: exit $within; failure: exit $failing;" \
  "h265_diff: exit $companion_status)." >&2
exit 1
INNER
