#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every suite: native, under ASan and UBSan,
# for the aarch64 device under qemu-user and on the emulated board, the release check (device
# builds of this commit in two folders and from its tarball, which must give the same bytes,
# looked inside, and builds as firmware build systems make them; scripts/check-device-rebuild.sh,
# whose failed checks are named at the end), and a minute of fuzzing (scripts/fuzz.sh;
# FUZZ_SECONDS sets another time). Every step runs, even after one has failed; the last lines say
# which failed and which tests were skipped, and why, and the exit status is 1 when any step
# failed. Each suite must run tests at all (the presets' CTest fails on none), so a board that was
# left out fails the command.
# The end-to-end tests need root (a private mount namespace for /log); without it they skip,
# except under CI=true, where they fail instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Ctrl-C stops the whole command, not only the step it falls in (the fuzzer, say, ends by itself
# with a status of its own, after which the steps would otherwise go on).
trap 'echo "== interrupted" >&2; exit 130' INT TERM

bash scripts/install-deps.sh test

failed=()
skipped=()

# suite NAME PRESET [CTEST OPTION...]: builds PRESET and runs its tests, logging them to
# build/PRESET/NAME.log; notes whether it failed and what it skipped.
suite() {
  local name=$1 preset=$2
  shift 2
  echo "== $name suite"
  if ! cmake --preset "$preset" || ! cmake --build --preset "$preset"; then
    failed+=("$name suite: the build failed")
    return
  fi
  local log=build/$preset/$name.log
  if ! ctest --preset "$preset" --output-log "$log" "$@"; then
    failed+=("$name suite: see $log")
  fi
  local count reasons
  count=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$log" || true)
  if [ "$count" -gt 0 ]; then
    # GoogleTest writes each skip's reason on the line after "<file>:<line>: Skipped".
    reasons=$(grep -A1 ': Skipped$' "build/$preset/Testing/Temporary/LastTest.log" |
      grep -v -e ': Skipped$' -e '^--$' | sort | uniq -c | sed 's/^ *\([0-9]*\) /\1 x /' |
      paste -sd ';' || true)
    skipped+=("$name suite: $count skipped ($reasons)")
  fi
}

suite native default
suite sanitized sanitize
suite qemu-user aarch64 -LE board
suite board aarch64 -L board

echo "== the release check: the device's release and firmware builds, each check by name"
if ! bash scripts/check-device-rebuild.sh 2>&1 | tee build/release-check.txt; then
  checks=$(sed -n 's/^failed checks: //p' build/release-check.txt)
  failed+=("the release check: ${checks:-it stopped before its end} (see above; one alone:" \
    "bash scripts/check-device-rebuild.sh NAME; logs in build/release-check)")
fi

echo "== fuzzing the engine against the model"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzzing: see its lines above")

if [ ${#skipped[@]} -gt 0 ]; then
  echo "== skipped tests: not all of the suite ran"
  printf '%s\n' "${skipped[@]}"
  if [[ "${skipped[*]}" == *"no private /log"* ]]; then
    echo "(the end-to-end tests skip where no mount namespace can be made: run this as root;"
    echo " CI=true makes such a skip a failure)"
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
