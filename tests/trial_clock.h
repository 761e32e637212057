// A clock for the engine's block-size trials that runs by the bytes read, not by the time they
// take, so that a test chooses the size the trials keep and knows where every block begins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "block_sizes.h"

// One block a comparison reads, and what the trial clock says it took.
struct scheduled_block {
  int64_t start;
  int64_t bytes;
  std::chrono::nanoseconds took;
  bool kept;  // read in the size the trials kept, once they are over
};

// The blocks a comparison of `length` bytes reads by plan when a byte read in a block of the size
// at kept_index takes 1 ns and in a block of any other size 2 ns: the trials keep that size.
std::vector<scheduled_block> schedule_blocks(const block_plan& plan, int kept_index,
                                             int64_t length);

// Where the blocks of schedule start, 0 first.
std::vector<int64_t> block_starts(const std::vector<scheduled_block>& schedule);

// From now on, trial_clock reads the time at which the schedule has read the watched file
// (watch_reads) as far as it has been read.
void set_trial_clock(const std::vector<scheduled_block>& schedule);

// The clock for compare_io: what the schedule says the reads of the watched file so far took. It
// knows how far the file has been read only through faulty_read (read_faults.h), which notes it:
// with another read function it stays at 0, and every size ties.
std::chrono::steady_clock::time_point trial_clock();

// Returns "" when the reads of the watched file asked, block after block, for the blocks of
// schedule, all of them when `whole` or else the first few, and otherwise what they asked for.
std::string reads_against_schedule(const std::vector<scheduled_block>& schedule, bool whole);
