#include "start_codes.h"

#include <cstring>

namespace {

// The zero bytes (up to 3) that end data[0, end), counting those fed before data when data's own
// run of zeros reaches its start.
int zeros_before(const unsigned char* data, size_t end, int zeros_fed_before) {
  int zeros = 0;
  while (zeros < 3 && static_cast<size_t>(zeros) < end && data[end - 1 - zeros] == 0) {
    ++zeros;
  }
  if (zeros < 3 && static_cast<size_t>(zeros) == end) {
    zeros += zeros_fed_before;
  }
  return zeros < 3 ? zeros : 3;
}

}  // namespace

size_t find_start_codes(start_code_finder* finder, const unsigned char* data, size_t size,
                        start_code* found) {
  size_t count = 0;
  // A 01 byte is a start code's end where two zeros come before it; memchr finds the candidates
  // at the speed of memory.
  for (size_t at = 0; at < size;) {
    const void* one = memchr(data + at, 0x01, size - at);
    if (one == nullptr) {
      break;
    }
    const size_t index = static_cast<size_t>(static_cast<const unsigned char*>(one) - data);
    const int zeros = zeros_before(data, index, finder->zeros);
    if (zeros >= 2) {
      const int64_t one_at = finder->position + static_cast<int64_t>(index);
      found[count++] = {one_at - zeros, one_at + 1};
    }
    at = index + 1;
  }
  finder->zeros = zeros_before(data, size, finder->zeros);
  finder->position += static_cast<int64_t>(size);
  return count;
}
