// The choice of block size: the first size until the trials, then each size timed in turn over
// the rounds, then the size whose best round read and compared a byte the fastest.
#include "block_sizes.h"

#include <algorithm>
#include <limits>

block_sizer start_block_sizes(const block_plan& plan) {
  block_sizer sizer{.plan = plan};
  std::fill(sizer.best_per_byte, sizer.best_per_byte + MAX_BLOCK_SIZES,
            std::numeric_limits<double>::infinity());
  return sizer;
}

size_t next_block_size(const block_sizer& sizer) {
  return sizer.phase == sizing_phase::first_size ? sizer.plan.sizes[0]
                                                 : sizer.plan.sizes[sizer.size_index];
}

size_t kept_block_size(const block_sizer& sizer) {
  return sizer.phase == sizing_phase::kept ? sizer.plan.sizes[sizer.size_index] : 0;
}

namespace {

// Starts timing the size at index in round, or, past the last round, keeps the fastest size (of
// equally fast ones, the one listed first).
void start_trial(block_sizer* sizer, int round, int index) {
  const block_plan& plan = sizer->plan;
  sizer->warmed_up = false;
  sizer->timed_bytes = 0;
  sizer->timed = std::chrono::nanoseconds(0);
  if (round < plan.rounds) {
    sizer->phase = sizing_phase::trials;
    sizer->round = round;
    sizer->size_index = index;
    return;
  }
  const double* fastest =
      std::min_element(sizer->best_per_byte, sizer->best_per_byte + plan.size_count);
  sizer->phase = sizing_phase::kept;
  sizer->size_index = static_cast<int>(fastest - sizer->best_per_byte);
}

}  // namespace

void block_compared(block_sizer* sizer, size_t bytes, std::chrono::nanoseconds took) {
  const block_plan& plan = sizer->plan;
  sizer->compared += static_cast<int64_t>(bytes);
  switch (sizer->phase) {
    case sizing_phase::first_size:
      if (sizer->compared >= plan.trials_from) {
        start_trial(sizer, 0, 0);
      }
      return;
    case sizing_phase::kept:
      return;
    case sizing_phase::trials:
      break;
  }
  // A trial's first block pays for what the size before it left behind: pages not yet faulted in,
  // lines of the other size in the caches. The size is timed from its second block on.
  if (!sizer->warmed_up) {
    sizer->warmed_up = true;
    return;
  }
  sizer->timed += took;
  sizer->timed_bytes += static_cast<int64_t>(bytes);
  if (sizer->timed_bytes >= plan.trial_bytes) {
    const int index = sizer->size_index;
    const double per_byte =
        static_cast<double>(sizer->timed.count()) / static_cast<double>(sizer->timed_bytes);
    sizer->best_per_byte[index] = std::min(sizer->best_per_byte[index], per_byte);
    const bool round_over = index + 1 == plan.size_count;
    start_trial(sizer, round_over ? sizer->round + 1 : sizer->round, round_over ? 0 : index + 1);
  }
}
