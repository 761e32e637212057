// The size of the blocks a comparison reads: the first size of a plan until the trials are due,
// then each size timed in turn, then the fastest of them (bench/README.md tells why).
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
// when the trials never begin, else the largest; no more than the pair needs, as a larger buffer
// costs its own mapping.
constexpr size_t buffer_size(const block_plan& plan, int64_t length) {
  return length <= plan.trials_from ? plan.sizes[0] : largest_block_size(plan);
}

// The stages of the choice, in their order.
enum class sizing_phase {
  first_size,  // reading in the first size until trials_from bytes are compared
  trials,      // timing each size in turn, round after round
  kept,        // reading in the size the trials found fastest
};

// Where the choice of block size stands as a comparison goes on.
struct block_sizer {
  block_plan plan;
  sizing_phase phase = sizing_phase::first_size;
  int round = 0;         // in the trials, the round under way
  int size_index = 0;    // in the trials, the index of the size timed; once kept, of the size kept
  int64_t compared = 0;  // bytes compared so far
  bool warmed_up = false;   // the trial's first block, which faults pages in, is done
  int64_t timed_bytes = 0;  // bytes timed in the trial under way
  std::chrono::nanoseconds timed{0};
  // Each size's fastest round so far, in ns a byte; infinity until one is over.
  double best_per_byte[MAX_BLOCK_SIZES] = {};
};

// Returns a sizer at the start of a comparison read by plan.
block_sizer start_block_sizes(const block_plan& plan);

// Returns the size of the next block to read.
size_t next_block_size(const block_sizer& sizer);

// Returns the size the trials kept, or 0 while they are not over.
size_t kept_block_size(const block_sizer& sizer);

// Takes note of a block of `bytes` compared in `took`, reading included, and moves the trials on.
void block_compared(block_sizer* sizer, size_t bytes, std::chrono::nanoseconds took);
