#!/usr/bin/env bash
# Fuzzes the comparison engine against the byte-at-a-time model for SECONDS (60 by default): builds
# the fuzz preset and runs libFuzzer from an empty corpus on inputs of at most 256 bytes, room for
# more than ten changed bytes, with none of the minute spent growing inputs slowly
# (-len_control=0). Fails when the engine and the model disagree, and when the run did not cover
# every function of the engine that it drives: a fuzzer blind to the engine finds nothing.
# Its files (the corpus, the log, an input that found a disagreement) stay in build/fuzz/run,
# which the next run clears.
# The build's log is build/fuzz/run/build.log; a failed build shows its last lines.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."
seconds=${1:-60}
# libFuzzer takes 0 for "for ever": only a positive whole number is a time.
if [[ $# -gt 1 || ! "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS]   (SECONDS: a positive whole number, 60 by default)" >&2
  exit 2
fi

run=build/fuzz/run
rm -rf "$run"
mkdir -p "$run/corpus"
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >"$run/build.log" 2>&1; then
  tail -n 30 "$run/build.log"
  echo "the fuzz build failed; its whole log: $run/build.log" >&2
  exit 1
fi

# Ctrl-C reaches libFuzzer too, which then ends with its status for an interrupt (72); an
# interrupt sent to this script alone is passed on. Either way it is told as an interrupt.
interrupted=false
trap 'interrupted=true; kill -INT "$fuzzer" 2>/dev/null || true' INT TERM
build/fuzz/tests/compare_fuzz -max_total_time="$seconds" -max_len=256 -len_control=0 \
  -print_final_stats=1 -print_coverage=1 -artifact_prefix="$run/" "$run/corpus" \
  >"$run/log" 2>&1 &
fuzzer=$!
status=0
wait "$fuzzer" || status=$?
if [ "$interrupted" = true ]; then
  wait "$fuzzer" 2>/dev/null || true
fi
trap - INT TERM
if [ "$interrupted" = true ] || [ "$status" -eq 72 ]; then
  echo "the fuzzer was interrupted before its $seconds s were up; its log: $run/log" >&2
  exit 130
fi
if [ "$status" -ne 0 ]; then
  grep -v -e '^COVERED_FUNC' -e '^UNCOVERED_FUNC' -e '^  UNCOVERED_PC' "$run/log" | tail -n 30
  echo "the fuzzer stopped with status $status: the engine and the model disagree, or the" \
    "engine crashed; the log and the input are in $run" >&2
  exit 1
fi

# libFuzzer lists each instrumented function it reached (COVERED_FUNC) at exit.
missing=()
for function in compare_files open_streams open_stream measure_size compare_blocks read_block \
  flush_when_due scan_block first_difference report_progress write_summary start_block_sizes \
  next_block_size block_compared start_trial; do
  if ! grep -q -E \
    "^COVERED_FUNC: .* (\(anonymous namespace\)::)?$function\(.*(compare_engine|block_sizes)\.cpp" \
    "$run/log"; then
    missing+=("$function")
  fi
done
if ! grep -q '^COVERED_FUNC: ' "$run/log"; then
  echo "libFuzzer named no function it covered: it needs llvm-symbolizer (Debian's llvm)" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "the fuzzer never reached these functions of the engine: ${missing[*]} (log: $run/log)" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|new_units_added)' "$run/log"
grep -E "^COVERED_FUNC: .*(compare_engine|block_sizes)\.cpp" "$run/log" |
  sed -E 's/^COVERED_FUNC: hits: [0-9]+ edges: ([0-9]+\/[0-9]+) (\(anonymous namespace\)::)?([^(]+)\(.*/  \3: \1 edges/'
echo "the engine and the model agreed for $seconds s, and every function of the engine was reached"
