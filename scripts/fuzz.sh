#!/usr/bin/env bash
# Fuzzes the comparison engine against the byte-at-a-time model for SECONDS (60 by default), then
# h265_diff's map against a plain count for as long: builds the fuzz preset and runs libFuzzer
# from an empty corpus on inputs of at most 256 bytes, room for more than ten changed bytes, with
# none of the time spent growing inputs slowly (-len_control=0). Fails when the engine and the
# model disagree (or the map and the count), and when a run did not cover every function it
# drives: a fuzzer blind to its code finds nothing.
# Its files (each target's corpus, log, and an input that found a disagreement) stay in
# build/fuzz/run, which the next run clears.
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
mkdir -p "$run"
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >"$run/build.log" 2>&1; then
  tail -n 30 "$run/build.log"
  echo "the fuzz build failed; its whole log: $run/build.log" >&2
  exit 1
fi

# fuzz TARGET FILE FUNCTION...: runs TARGET for the seconds, its files in $run/TARGET; fails when
# it stops on a finding or did not reach each FUNCTION of the source file FILE (a regex).
fuzz() {
  local target=$1 file=$2 function fuzzer status=0 interrupted=false
  shift 2
  local files=$run/$target missing=()
  mkdir -p "$files/corpus"
  # Ctrl-C reaches libFuzzer too, which then ends with its status for an interrupt (72); an
  # interrupt sent to this script alone is passed on. Either way it is told as an interrupt.
  trap 'interrupted=true; kill -INT "$fuzzer" 2>/dev/null || true' INT TERM
  "build/fuzz/tests/$target" -max_total_time="$seconds" -max_len=256 -len_control=0 \
    -print_final_stats=1 -print_coverage=1 -artifact_prefix="$files/" "$files/corpus" \
    >"$files/log" 2>&1 &
  fuzzer=$!
  wait "$fuzzer" || status=$?
  if [ "$interrupted" = true ]; then
    wait "$fuzzer" 2>/dev/null || true
  fi
  trap - INT TERM
  if [ "$interrupted" = true ] || [ "$status" -eq 72 ]; then
    echo "$target was interrupted before its $seconds s were up; its log: $files/log" >&2
    exit 130
  fi
  if [ "$status" -ne 0 ]; then
    grep -v -e '^COVERED_FUNC' -e '^UNCOVERED_FUNC' -e '^  UNCOVERED_PC' "$files/log" | tail -n 30
    echo "$target stopped with status $status: what it holds against each other disagree, or" \
      "it crashed; the log and the input are in $files" >&2
    exit 1
  fi
  # libFuzzer lists each instrumented function it reached (COVERED_FUNC) at exit.
  if ! grep -q '^COVERED_FUNC: ' "$files/log"; then
    echo "libFuzzer named no function it covered: it needs llvm-symbolizer (Debian's llvm)" >&2
    exit 1
  fi
  for function in "$@"; do
    if ! grep -q -E "^COVERED_FUNC: .* (\(anonymous namespace\)::)?([a-z_]+::)?$function\(.*$file" \
      "$files/log"; then
      missing+=("$function")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$target never reached these functions: ${missing[*]} (log: $files/log)" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$files/log"
  grep -E "^COVERED_FUNC: .*$file" "$files/log" |
    sed -E 's/^COVERED_FUNC: hits: [0-9]+ edges: ([0-9]+\/[0-9]+) (\(anonymous namespace\)::)?([^(]+)\(.*/  \3: \1 edges/'
}

fuzz compare_fuzz '(compare_engine|block_sizes)\.cpp' compare_files open_streams open_stream \
  measure_size compare_blocks read_block flush_when_due scan_block first_difference \
  report_progress write_summary start_block_sizes next_block_size block_compared start_trial
echo "the engine and the model agreed for $seconds s, and every function of the engine was reached"
fuzz stream_map_fuzz 'stream_map\.cpp' map_streams read_block keep_bytes end_access_unit end_unit \
  begin_unit count_difference compare_run walk_block give_lines
echo "h265_diff's map and the plain count agreed for $seconds s, and every function of the map" \
  "was reached"
