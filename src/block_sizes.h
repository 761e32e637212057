// The size of the blocks a comparison reads. A pair the size of a real recording is read fastest
// in small blocks, each block's pages faulted in once; a long pair in larger ones, by how much
// depends on the CPU. So the comparison starts small and, on a long pair, times each size in turn
// and keeps the fastest: the reading, not the answer, adapts to the machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// At most this many sizes take part in a plan.
inline constexpr int MAX_BLOCK_SIZES = 4;

// The sizes a comparison may read its blocks in, and when and how long each is timed.
struct block_plan {
  size_t sizes[MAX_BLOCK_SIZES];  // the first, the size a comparison starts with; each above 0
  int size_count;                 // how many of sizes are taken
  int64_t trials_from;            // bytes compared in blocks of the first size before the trials
  int64_t trial_bytes;            // bytes timed at each size in each round of the trials
  int rounds;                     // rounds of the trials; a size's best round is what counts
};

// Returns the largest of plan's sizes: what each of the comparison's two buffers must hold.
constexpr size_t largest_block_size(const block_plan& plan) {
  size_t largest = 0;
  for (int i = 0; i < plan.size_count; ++i) {
    largest = plan.sizes[i] > largest ? plan.sizes[i] : largest;
  }
  return largest;
}

// Returns what each of the two buffers must hold to compare `length` bytes by plan: the first size
// when the trials never begin, else the largest. A larger buffer than a pair needs costs its own
// mapping: 1 MiB buffers made a 4 MiB pair read in 64 KiB blocks 5 % slower.
constexpr size_t buffer_size(const block_plan& plan, int64_t length) {
  return length <= plan.trials_from ? plan.sizes[0] : largest_block_size(plan);
}

// Where the choice of block size stands as a comparison goes on.
struct block_sizer {
  block_plan plan;
  int64_t compared = 0;  // bytes compared so far
  // The trial under way: -1 before the trials, round * size_count + the size's index during them,
  // rounds * size_count once a size is chosen.
  int trial = -1;
  bool warmed_up = false;   // the trial's first block, which faults pages in, is done
  int64_t timed_bytes = 0;  // bytes timed in the trial under way
  std::chrono::nanoseconds timed{0};
  // Each size's fastest round so far, in ns a byte; infinity until one is over.
  double best_per_byte[MAX_BLOCK_SIZES] = {};
  size_t chosen = 0;  // the size kept once the trials are over
};

// Returns a sizer at the start of a comparison read by plan.
block_sizer start_block_sizes(const block_plan& plan);

// Returns the size of the next block to read.
size_t next_block_size(const block_sizer& sizer);

// Takes note of a block of `bytes` compared in `took`, reading included, and moves the trials on.
void block_compared(block_sizer* sizer, size_t bytes, std::chrono::nanoseconds took);
