#!/usr/bin/env bash
# The test command (README.md says what it does and how it reports): installs what the tests
# need, runs every suite as its workflow preset (tests/README.md lists them), then the fuzzers
# (FUZZ_SECONDS sets the time of each), each even after one has failed, and names at the end the
# suites that failed and the tests that were skipped, with why.
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."
# Ctrl-C stops the whole command, not only the step it falls in (the fuzzer, say, ends by itself
# with a status of its own, after which the steps would otherwise go on).
trap 'echo "== interrupted" >&2; exit 130' INT TERM

bash scripts/install-deps.sh test

failed=()
skipped=()

# skip_reasons JUNIT: each skipped test's reason, counted ("2 x reason"), joined by ";": the line
# after GoogleTest's "<file>:<line>: Skipped", a script's own "skipped: ..." line, or what CTest
# says (a fixture it needs that failed, and which).
skip_reasons() {
  awk '{ line = $0; sub(/^[ \t]*(<system-out>)?/, "", line); sub(/<\/system-out>.*/, "", line) }
       /<testcase / { skipped = 0; reason = ""; message = "" }
       /<skipped message="/ { skipped = 1; message = $0
                              sub(/.*<skipped message="/, "", message); sub(/".*/, "", message) }
       skipped && reason == "" && previous ~ /: Skipped$/ { reason = line }
       skipped && reason == "" && line ~ /^skipped: / { reason = line }
       skipped && reason == "" && line ~ /^Failed test dependencies: / { reason = message ": " line }
       /<\/testcase>/ && skipped { print (reason != "" ? reason : message) }
       { previous = $0 }' "$1" |
    sed -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' |
    sort | uniq -c | sed 's/^ *\([0-9]*\) /\1 x /' | paste -sd ';'
}

# suite NAME BUILD_DIR TEST_PRESET: runs the workflow preset NAME; notes whether it failed and
# what its tests skipped.
suite() {
  local name=$1 junit=build/$2/$3.junit.xml count
  echo "== $name suite"
  rm -f "$junit"
  cmake --workflow --preset "$name" || failed+=("$name suite: see its output above")
  [ -f "$junit" ] || return 0
  count=$(grep -c '<skipped ' "$junit" || true)
  if [ "$count" -gt 0 ]; then
    skipped+=("$name suite: $count skipped ($(skip_reasons "$junit"))")
  fi
}

suite native default default
suite sanitized sanitize sanitize
suite qemu-user aarch64 qemu-user
suite board aarch64 board
suite release release release

echo "== fuzzing the engine against the model"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzzing: see its lines above")

if [ ${#skipped[@]} -gt 0 ]; then
  echo "== skipped tests: not all of the suite ran"
  printf '%s\n' "${skipped[@]}"
  if [[ "${skipped[*]}" == *"no private /log"* ]]; then
    echo "(the end-to-end tests skip where no mount namespace can be made: run this as root;"
    echo " ENCODE_CHECK_STRICT=1 makes such a skip a failure)"
  fi
else
  echo "== skipped tests: none"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED"
  printf '%s\n' "${failed[@]}"
  exit 1
fi
echo "== every step passed"
