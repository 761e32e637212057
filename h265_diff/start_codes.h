// Finds the start codes of an H.265 Annex B stream fed in blocks of any size: each NAL unit begins
// with 00 00 01, or 00 00 00 01 (a zero_byte before it), and a start code may straddle two
// blocks. Emulation prevention keeps 00 00 01 out of every NAL unit's bytes, so each one found is
// a boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct start_code_finder {
  int64_t position = 0;  // the stream offset of the next byte fed
  int zeros = 0;         // how many zero bytes (at most 3) end what was fed so far
};

// Where a NAL unit starts: the offset of its start code's first byte (its zero_byte when it has
// four), and the offset of its two-byte header, right after the start code.
struct start_code {
  int64_t start;
  int64_t header;
};

// The zero bytes (up to 3) that end data[0, end), counting those fed before data when data's own
// run of zeros reaches its start.
inline int zeros_before(const unsigned char* data, size_t end, int zeros_fed_before) {
  int zeros = 0;
  while (zeros < 3 && static_cast<size_t>(zeros) < end && data[end - 1 - zeros] == 0) {
    ++zeros;
  }
  if (zeros < 3 && static_cast<size_t>(zeros) == end) {
    zeros += zeros_fed_before;
  }
  return zeros < 3 ? zeros : 3;
}

// Feeds the next size bytes of the stream and calls found(start_code) for each start code whose
// 01 byte lies in them, in order. A start code's zeros may lie in bytes fed earlier: its start is
// then before data.
template <typename on_start_code>
void find_start_codes(start_code_finder* finder, const unsigned char* data, size_t size,
                      on_start_code&& found) {
  // A 01 byte ends a start code where two zeros come before it; memchr finds the candidates at
  // the speed of memory.
  for (size_t at = 0; at < size;) {
    const void* one = memchr(data + at, 0x01, size - at);
    if (one == nullptr) {
      break;
    }
    const size_t index = static_cast<size_t>(static_cast<const unsigned char*>(one) - data);
    const int zeros = zeros_before(data, index, finder->zeros);
    if (zeros >= 2) {
      const int64_t one_at = finder->position + static_cast<int64_t>(index);
      found(start_code{one_at - zeros, one_at + 1});
    }
    at = index + 1;
  }
  finder->zeros = zeros_before(data, size, finder->zeros);
  finder->position += static_cast<int64_t>(size);
}
