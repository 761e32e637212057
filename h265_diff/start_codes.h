// Finds the start codes of an H.265 Annex B stream fed in blocks of any size: each NAL unit begins
// with 00 00 01, or 00 00 00 01 (a zero_byte before it), and a start code may straddle two
// blocks. Emulation prevention keeps 00 00 01 out of every NAL unit's bytes, so each one found is
// a boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// How many bytes zero_pair_in looks at past those it answers for.
inline constexpr size_t STRETCH = 64;

// Whether two zeros in a row begin among data[0, STRETCH) (it reads data[STRETCH] too). A stream
// holds two zeros in a row at its start codes alone, emulation prevention sees to that, and random
// bytes once in 64 KiB: most stretches have none.
inline bool zero_pair_in(const unsigned char* data) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i pairs = zero;
  for (size_t k = 0; k < STRETCH; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k + 1));
    pairs = _mm_or_si128(pairs, _mm_cmpeq_epi8(_mm_or_si128(here, next), zero));
  }
  return _mm_movemask_epi8(pairs) != 0;
#else
  unsigned char pair = 0;
  for (size_t k = 0; k < STRETCH; ++k) {
    pair |= (data[k] | data[k + 1]) == 0;
  }
  return pair != 0;
#endif
}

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
  // Past them, both zeros lie in data: the stretches without a zero pair are passed over whole.
  for (size_t at = 0; at + 2 < size;) {
    while (at + STRETCH + 1 <= size && !zero_pair_in(data + at)) {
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
