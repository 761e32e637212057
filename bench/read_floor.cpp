// The read floor: the least work any check must do, reading both files to their ends with large
// read(2) calls, in step, and looking at nothing. Usage: read_floor FILE1 FILE2 [BLOCK_BYTES]
// The block size defaults to the one encode_check reads with.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compare_engine.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE1 FILE2 [BLOCK_BYTES]\n", argv[0]);
    return 2;
  }
  const size_t block = argc > 3 ? strtoul(argv[3], nullptr, 10) : COMPARE_BLOCK_SIZE;
  const int first = open(argv[1], O_RDONLY);
  const int second = open(argv[2], O_RDONLY);
  if (first < 0 || second < 0 || block == 0) {
    perror("read_floor");
    return 2;
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(2 * block);
  bool first_open = true;
  bool second_open = true;
  while (first_open || second_open) {
    first_open = first_open && read(first, buffer.get(), block) > 0;
    second_open = second_open && read(second, buffer.get() + block, block) > 0;
  }
  return 0;
}
