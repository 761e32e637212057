#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test suite.
# The end-to-end tests need root (a private mount namespace for /log); without it they skip,
# except under CI=true, where they fail instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

cmake --preset default
cmake --build --preset default
ctest --preset default

# The engine against the model, driven by libFuzzer for a short while.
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
