// How many reads encode_check makes of a pair of identical files, for each block size it may keep:
// the size it kept on a run is the one whose count that run's read(2) calls match. Its trials read
// in a fixed order, so each size kept gives a count of its own on a pair long enough to end them.
// Usage: block_reads PAIR_BYTES   prints a line "SIZE_KIB READS" for each size of the plan
#include <cstdio>
#include <cstdlib>

#include "compare_engine.h"
#include "trial_clock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PAIR_BYTES\n", argv[0]);
    return 2;
  }
  const int64_t length = strtoll(argv[1], nullptr, 10);
  for (int i = 0; i < COMPARE_BLOCK_PLAN.size_count; ++i) {
    // A block is one read of each file; a pair of local files never comes back short.
    const size_t blocks = schedule_blocks(COMPARE_BLOCK_PLAN, i, length).size();
    printf("%zu %zu\n", COMPARE_BLOCK_PLAN.sizes[i] / 1024, 2 * blocks);
  }
  return 0;
}
