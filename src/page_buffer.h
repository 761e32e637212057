// A buffer that starts on a page boundary and frees itself. read(2) is cheapest into such a
// destination: on some CPUs the kernel's copy into one a few bytes off a cache line costs 1.5 to
// 3 times as much, and malloc puts a header in front of a large block.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

struct free_deleter {
  void operator()(unsigned char* memory) const { free(memory); }
};
using page_buffer = std::unique_ptr<unsigned char[], free_deleter>;

// Returns size bytes (not cleared) starting on a page boundary, or null when there is no memory.
inline page_buffer make_page_buffer(size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  void* memory = nullptr;
  if (posix_memalign(&memory, page > 0 ? static_cast<size_t>(page) : 4096, size) != 0) {
    return nullptr;
  }
  return page_buffer(static_cast<unsigned char*>(memory));
}
