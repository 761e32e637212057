#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every suite: native, under ASan and UBSan,
# for the aarch64 device under qemu-user and on the emulated board, the fuzzer for a short
# while, and two device builds of this commit in two folders, which must give the same bytes.
# The end-to-end tests need root (a private mount namespace for /log); without it they skip,
# except under CI=true, where they fail instead. The last lines say what each suite skipped, and
# why.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

# What each suite skipped, said again at the end, where a green run is read.
skipped=()
for preset in default sanitize aarch64; do
  echo "== $preset suite"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" | tee "build/$preset/ctest.out"
  count=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "build/$preset/ctest.out" || true)
  if [ "$count" -gt 0 ]; then
    # GoogleTest writes each skip's reason on the line after "<file>:<line>: Skipped".
    reasons=$(grep -A1 ': Skipped$' "build/$preset/Testing/Temporary/LastTest.log" |
      grep -v -e ': Skipped$' -e '^--$' | sort | uniq -c | sed 's/^ *\([0-9]*\) /\1 x /' |
      paste -sd ';' || true)
    skipped+=("$preset suite: $count skipped ($reasons)")
  fi
done

echo "== the device build, twice, in two folders"
bash scripts/check-device-rebuild.sh

echo "== fuzzing the engine against the model"
cmake --preset fuzz
cmake --build --preset fuzz
fuzz_dir=$(mktemp -d)
trap 'rm -rf "$fuzz_dir"' EXIT
mkdir "$fuzz_dir/corpus"
if ! build/fuzz/tests/compare_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
  "$fuzz_dir/corpus" >"$fuzz_dir/log" 2>&1; then
  tail -n 40 "$fuzz_dir/log"
  echo "fuzzing found a disagreement between the engine and the model" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$fuzz_dir/log"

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
