// The choice of block size: the first size until the trials, then each size timed in turn over
// the rounds, then the size whose best round read and compared a byte the fastest.
#include "block_sizes.h"

#include <algorithm>
#include <limits>

block_sizer start_block_sizes(const block_plan& plan) {
  block_sizer sizer{.plan = plan};
  std::fill(sizer.best_per_byte, sizer.best_per_byte + MAX_BLOCK_SIZES,
            std::numeric_limits<double>::infinity());
  sizer.chosen = plan.sizes[0];
  return sizer;
}

size_t next_block_size(const block_sizer& sizer) {
  if (sizer.trial < 0) {
    return sizer.plan.sizes[0];
  }
  if (sizer.trial < sizer.plan.rounds * sizer.plan.size_count) {
    return sizer.plan.sizes[sizer.trial % sizer.plan.size_count];
  }
  return sizer.chosen;
}

namespace {

// Ends the trial under way and starts the next; after the last, keeps the fastest size (of
// equally fast ones, the one listed first).
void next_trial(block_sizer* sizer) {
  ++sizer->trial;
  sizer->warmed_up = false;
  sizer->timed_bytes = 0;
  sizer->timed = std::chrono::nanoseconds(0);
  const block_plan& plan = sizer->plan;
  if (sizer->trial == plan.rounds * plan.size_count) {
    const double* fastest =
        std::min_element(sizer->best_per_byte, sizer->best_per_byte + plan.size_count);
    sizer->chosen = plan.sizes[fastest - sizer->best_per_byte];
  }
}

}  // namespace

void block_compared(block_sizer* sizer, size_t bytes, std::chrono::nanoseconds took) {
  const block_plan& plan = sizer->plan;
  sizer->compared += static_cast<int64_t>(bytes);
  if (sizer->trial < 0) {
    if (sizer->compared >= plan.trials_from) {
      next_trial(sizer);
    }
    return;
  }
  if (sizer->trial >= plan.rounds * plan.size_count) {
    return;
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
    const int index = sizer->trial % plan.size_count;
    const double per_byte =
        static_cast<double>(sizer->timed.count()) / static_cast<double>(sizer->timed_bytes);
    sizer->best_per_byte[index] = std::min(sizer->best_per_byte[index], per_byte);
    next_trial(sizer);
  }
}
