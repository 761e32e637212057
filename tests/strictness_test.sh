#!/usr/bin/env bash
# Where no private /log can be had (a user namespace without privileges: a package build as a
# plain user, say), an end-to-end test skips, saying why, even with CI=true as GitLab's and
# Salsa's runners set it; with the project's own ENCODE_CHECK_STRICT=1 (.ci/run's) it fails.
#   strictness_test.sh E2E_TEST_PROGRAM
set -euo pipefail
program=$1
if ! unshare --user true 2>/dev/null; then
  echo "skipped: no user namespace can be made here to take the privileges away"
  exit 77
fi
filter=--gtest_filter=PairsInLog/EncodeCheck.EndsAsExpected/identical_streams_pass
# run ENV...: the one test in a user namespace where this user has no privileges.
run() { env -u ENCODE_CHECK_STRICT "$@" unshare --user "$program" "$filter" 2>&1; }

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
