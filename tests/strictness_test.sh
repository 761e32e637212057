#!/usr/bin/env bash
# Where no private /log can be had (root without CAP_SYS_ADMIN, as in some package builders, or a
# plain user), an end-to-end test skips, saying why, even with CI=true as GitLab's and Salsa's
# runners set it; with the project's own ENCODE_CHECK_STRICT=1 (.ci/run's) it fails.
#   strictness_test.sh E2E_TEST_PROGRAM
set -euo pipefail
umask 022
program=$1
filter=--gtest_filter=PairsInLog/EncodeCheck.EndsAsExpected/identical_streams_pass
# run ENV...: the one test without CAP_SYS_ADMIN, which a new mount namespace needs: root gives
# it up (a plain user, as in a package build, has none to give).
without_sys_admin=()
[ "$(id -u)" -ne 0 ] || without_sys_admin=(setpriv --bounding-set=-sys_admin)
run() { env -u ENCODE_CHECK_STRICT "$@" "${without_sys_admin[@]}" "$program" "$filter" 2>&1; }

failed=0
if ! out=$(run CI=true) || ! grep -q '^\[  SKIPPED \] .*identical_streams_pass' <<<"$out" ||
  ! grep -q 'no private /log can be made here' <<<"$out"; then
  echo "with CI=true and no privileges the test did not skip, saying why:" >&2
  echo "$out" >&2
  failed=1
fi
if out=$(run ENCODE_CHECK_STRICT=1) || ! grep -q 'no private /log under ENCODE_CHECK_STRICT' <<<"$out"; then
  echo "with ENCODE_CHECK_STRICT=1 and no privileges the test did not fail, saying why:" >&2
  echo "$out" >&2
  failed=1
fi
exit "$failed"
