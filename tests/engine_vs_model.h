// Runs the engine and the byte-at-a-time model on the same pair of files and compares them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compare_engine.h"
#include "read_faults.h"
#include "trial_clock.h"

struct pair_case {
  std::string first;
  std::string second;
  file_fault first_fault;
  file_fault second_fault;
  uint64_t short_read_seed = 0;            // reads return part of what was asked; 0 for whole reads
  block_plan blocks = COMPARE_BLOCK_PLAN;  // the sizes the engine reads in
  int kept_index = 0;  // of the size its trials keep (the trial clock makes it the fastest)
};

// Plans whose block size changes within a few kilobytes, so that small pairs cross every change:
// growing sizes, and sizes of no particular shape that shrink too.
inline constexpr block_plan CHANGING_BLOCK_PLANS[] = {
    {.sizes = {4096, 8192, 16384, 32768},
     .size_count = 4,
     .trials_from = 8192,
     .trial_bytes = 16384,
     .rounds = 2},
    {.sizes = {1000, 333, 4099},
     .size_count = 3,
     .trials_from = 1000,
     .trial_bytes = 2000,
     .rounds = 2},
};

// Writes the pair into dir and compares it with the engine (faults and short reads applied
// through faulty_read, its trials timed by trial_clock) and with the model. Returns "" when
// reports and results agree and the engine read the first file in the blocks schedule_blocks
// gives, else what differs.
std::string engine_against_model(const pair_case& pair, const std::string& dir);
