// The comparison alone: memcmp of two equal blocks, as encode_check makes of every block pair it
// reads, over as many bytes as both files hold, with nothing read. The blocks stay in the caches
// from one pass to the next, so this is what comparing costs when the kernel's copy has left
// nothing to miss; encode_check's time less the read floor's, at the same size, is what it costs
// after a read.
// Usage: compare_pass TOTAL_BYTES [BLOCK_BYTES]   The block size defaults to encode_check's first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compare_engine.h"
#include "page_buffer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s TOTAL_BYTES [BLOCK_BYTES]\n", argv[0]);
    return 2;
  }
  const unsigned long long total = strtoull(argv[1], nullptr, 10);
  const size_t block = argc > 2 ? strtoul(argv[2], nullptr, 10) : FIRST_BLOCK_SIZE;
  const page_buffer first = make_page_buffer(block);
  const page_buffer second = make_page_buffer(block);
  if (block == 0 || !first || !second) {
    perror("compare_pass");
    return 2;
  }
  memset(first.get(), 0x5A, block);
  memset(second.get(), 0x5A, block);
  unsigned long long differing_blocks = 0;
  for (unsigned long long done = 0; done < total; done += block) {
    // Through a volatile pointer, so that the compiler cannot fold the equal blocks' comparison.
    int (*volatile compare)(const void*, const void*, size_t) = memcmp;
    differing_blocks += compare(first.get(), second.get(), block) != 0;
  }
  return differing_blocks == 0 ? 0 : 1;
}
