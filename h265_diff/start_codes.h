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
  const auto found_at = [&](size_t one) {
    const int zeros = zeros_before(data, one, finder->zeros);
    const int64_t one_at = finder->position + static_cast<int64_t>(one);
    found(start_code{one_at - zeros, one_at + 1});
  };
  // A 01 in the first two bytes may end a start code whose zeros were fed before.
  for (size_t one = 0; one < size && one < 2; ++one) {
    if (data[one] == 1 && zeros_before(data, one, finder->zeros) >= 2) {
      found_at(one);
    }
  }
  // Past them, both zeros lie in data. A stream holds two zeros in a row at its start codes
  // alone (emulation prevention sees to that), and random bytes once in 64 KiB: the stretches
  // without a zero pair are passed over 64 bytes at a time, in a loop the compiler vectorizes.
  constexpr size_t STRETCH = 64;
  for (size_t at = 0; at + 2 < size;) {
    while (at + STRETCH + 1 <= size) {
      unsigned char pair = 0;
      for (size_t k = 0; k < STRETCH; ++k) {
        pair |= (data[at + k] | data[at + k + 1]) == 0;
      }
      if (pair != 0) {
        break;
      }
      at += STRETCH;
    }
    for (const size_t end = std::min(size - 2, at + STRETCH); at < end; ++at) {
      if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
        found_at(at + 2);
        at += 2;
      }
    }
  }
  finder->zeros = zeros_before(data, size, finder->zeros);
  finder->position += static_cast<int64_t>(size);
}
