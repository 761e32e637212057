/*
 * Checks one pair by writing both files into dir and running the engine on them, with read faults,
 * short reads and a scripted trial clock injected. It then runs the model on the same bytes and
 * compares report text and result. The engine's block sizes are checked twice: before the run,
 * each kept block must be the fastest size; after it, the watched reads of the first file are
 * matched against the schedule. The injection hooks are set before the engine call and cleared
 * after it, ahead of the model.
 */
#include "engine_vs_model.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "compare_model.h"
#include "test_files.h"

namespace {

// Returns the line holding the first differing byte in each text: "a\nb\n" against "a\nc\n" gives
// "b" and "c". If one text is a prefix of the other, it gives the last line they share.
std::string first_line_that_differs(const std::string& expected, const std::string& actual) {
  size_t line_start = 0;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i] != actual[i]) {
      break;
    }
    if (expected[i] == '\n') {
      line_start = i + 1;
    }
  }
  const auto line_at = [line_start](const std::string& text) {
    // With no newline after line_start, find gives npos and substr takes the rest of the text.
    return text.substr(line_start, text.find('\n', line_start) - line_start);
  };
  return "\n  model:  " + line_at(expected) + "\n  engine: " + line_at(actual);
}

}  // namespace

std::string engine_against_model(const pair_case& pair, const std::string& dir) {
  const std::string first_path = dir + "/first.h265";
  const std::string second_path = dir + "/second.h265";
  write_file(first_path, pair.first);
  write_file(second_path, pair.second);

  std::vector<read_fault> faults;
  // A negative offset means that file gets no fault.
  if (pair.first_fault.offset >= 0) {
    faults.push_back({first_path, pair.first_fault});
  }
  if (pair.second_fault.offset >= 0) {
    faults.push_back({second_path, pair.second_fault});
  }
  if (!set_read_faults(faults)) {
    return "the faults could not be set on " + first_path + " and " + second_path;
  }
  set_short_reads(pair.short_read_seed);
  const int64_t compare_length =
      static_cast<int64_t>(std::min(pair.first.size(), pair.second.size()));
  const std::vector<scheduled_block> schedule =
      schedule_blocks(pair.blocks, pair.kept_index, compare_length);
  // The schedule runs the engine's own sizer: held here to the size the pair's clock makes
  // fastest, every whole block after the trials is of that size.
  const int64_t fastest = static_cast<int64_t>(pair.blocks.sizes[pair.kept_index]);
  // The last scheduled block is left out, as it ends at compare_length and may be shorter.
  for (size_t i = 0; i + 1 < schedule.size(); ++i) {
    if (schedule[i].kept && schedule[i].bytes != fastest) {
      return "after the trials a block of " + std::to_string(schedule[i].bytes) + " bytes at " +
             std::to_string(schedule[i].start) + ", not the fastest size, " +
             std::to_string(fastest);
    }
  }
  if (!watch_reads(first_path)) {
    return "the reads of " + first_path + " cannot be watched";
  }
  set_trial_clock(schedule);
  const compare_outcome engine =
      compare_captured(first_path, second_path, faulty_read, pair.blocks, trial_clock);
  const std::string blocks_read =
      reads_against_schedule(schedule, engine.result == COMPARE_WITHIN_TOLERANCE);
  // Cleared before the model runs, so the watch, the short reads and the faults touch only the
  // engine's reads.
  watch_reads("");
  set_short_reads(0);
  set_read_faults({});

  const model_file first{first_path, pair.first, pair.first_fault};
  const model_file second{second_path, pair.second, pair.second_fault};
  const compare_outcome model =
      capture_report([&](FILE* report) { return model_compare(first, second, report); });

  // On agreement, the read check's text is returned, which is empty when the reads followed the
  // schedule.
  if (engine.report == model.report && engine.result == model.result) {
    return blocks_read;
  }
  return "results: model " + std::to_string(model.result) + ", engine " +
         std::to_string(engine.result) +
         "; first line that differs:" + first_line_that_differs(model.report, engine.report);
}
