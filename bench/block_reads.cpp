// How many reads encode_check makes of a pair of identical files, for each block size it may keep:
// the size it kept on a run is the one whose count that run's read(2) calls match. Its trials read
// in a fixed order, so each size kept gives a count of its own on a pair long enough to end them.
// Usage: block_reads PAIR_BYTES   prints a line "SIZE_KIB READS" for each size of the plan
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "compare_engine.h"

namespace {

// Counts the blocks of a pair of `length` bytes with each byte at `kept` costing less than at any
// other size, so that the trials keep it.
int64_t blocks_when_kept(int64_t length, size_t kept) {
  block_sizer sizer = start_block_sizes(COMPARE_BLOCK_PLAN);
  int64_t blocks = 0;
  for (int64_t compared = 0; compared < length; ++blocks) {
    const size_t size = next_block_size(sizer);
    const int64_t bytes = std::min<int64_t>(static_cast<int64_t>(size), length - compared);
    block_compared(&sizer, static_cast<size_t>(bytes),
                   std::chrono::nanoseconds(size == kept ? bytes : 2 * bytes));
    compared += bytes;
  }
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PAIR_BYTES\n", argv[0]);
    return 2;
  }
  const int64_t length = strtoll(argv[1], nullptr, 10);
  for (int i = 0; i < COMPARE_BLOCK_PLAN.size_count; ++i) {
    const size_t size = COMPARE_BLOCK_PLAN.sizes[i];
    // A block is one read of each file; a pair of local files never comes back short.
    printf("%zu %lld\n", size / 1024, static_cast<long long>(2 * blocks_when_kept(length, size)));
  }
  return 0;
}
