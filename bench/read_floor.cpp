// The read floor: the least work any check must do, reading both files to their ends with large
// read(2) calls, in step, into page-aligned buffers, and looking at nothing.
// Usage: read_floor FILE1 FILE2 [BLOCK_BYTES]   The block size defaults to encode_check's first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "compare_engine.h"
#include "page_buffer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE1 FILE2 [BLOCK_BYTES]\n", argv[0]);
    return 2;
  }
  const size_t block = argc > 3 ? strtoul(argv[3], nullptr, 10) : FIRST_BLOCK_SIZE;
  const int first = open(argv[1], O_RDONLY);
  const int second = open(argv[2], O_RDONLY);
  // Each buffer on a page boundary, as encode_check's blocks are: a floor read into a worse
  // destination would hide the very cost it is there to show.
  const page_buffer first_buffer = make_page_buffer(block);
  const page_buffer second_buffer = make_page_buffer(block);
  if (first < 0 || second < 0 || block == 0 || !first_buffer || !second_buffer) {
    perror("read_floor");
    return 2;
  }
  bool first_open = true;
  bool second_open = true;
  while (first_open || second_open) {
    first_open = first_open && read(first, first_buffer.get(), block) > 0;
    second_open = second_open && read(second, second_buffer.get(), block) > 0;
  }
  return 0;
}
