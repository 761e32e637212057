// Finds the start codes of an H.265 Annex B stream fed in blocks of any size: each NAL unit begins
// with 00 00 01, or 00 00 00 01 (a zero_byte before it), and a start code may straddle two
// blocks. Emulation prevention keeps 00 00 01 out of every NAL unit's bytes, so each one found is
// a boundary.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Feeds the next size bytes of the stream and stores the start codes whose 01 byte lies in them,
// in order, into found (room for size of them); returns how many. A start code's zeros may lie in
// bytes fed earlier: its start is then before data.
size_t find_start_codes(start_code_finder* finder, const unsigned char* data, size_t size,
                        start_code* found);
