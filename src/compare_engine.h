// The comparison engine: compares two files byte for byte over the shorter
// length and writes the report of what it finds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "block_sizes.h"
#include "check_constants.h"

// A progress line is written every this many byte positions.
inline constexpr long PROGRESS_INTERVAL = 100000;
// The longest the report's lines wait in the output buffer while the streams are read, so that a
// log cut by a kill holds all but the last moment. Flushing every block instead cost 20 % on a
// 1 GiB pair into a pipe, each write waking the reader; twice a second costs nothing measurable.
inline constexpr auto REPORT_FLUSH_INTERVAL = std::chrono::milliseconds(500);
// The sizes the blocks are read in and when each is timed; bench/README.md tells why these. The
// benchmark also builds one fixed size (-DCOMPARE_BLOCK_KIB=N).
#ifdef COMPARE_BLOCK_KIB
inline constexpr block_plan COMPARE_BLOCK_PLAN = {.sizes = {size_t{COMPARE_BLOCK_KIB} * 1024},
                                                  .size_count = 1,
                                                  .trials_from = 0,
                                                  .trial_bytes = 0,
                                                  .rounds = 0};
#else
inline constexpr block_plan COMPARE_BLOCK_PLAN = {
    .sizes = {64 << 10, 256 << 10, 512 << 10, 1024 << 10},
    .size_count = 4,
    .trials_from = 16 << 20,
    .trial_bytes = 4 << 20,
    .rounds = 3};
#endif
// Each block is read into memory that starts a page, and a block of 0 would never move on.
static_assert(COMPARE_BLOCK_PLAN.sizes[0] > 0 && COMPARE_BLOCK_PLAN.sizes[0] % 4096 == 0,
              "COMPARE_BLOCK_KIB must be a positive multiple of 4 (KiB, the smallest page)");
// The size a comparison starts with, and the whole of a pair the size of a real recording.
inline constexpr size_t FIRST_BLOCK_SIZE = COMPARE_BLOCK_PLAN.sizes[0];

// Has the shape of read(2). Tests put their own here to make reads fail or end early.
using read_function = ssize_t (*)(int fd, void* buffer, size_t count);

// Has the shape of steady_clock::now. Tests put their own here to choose the size the trials keep.
using clock_function = std::chrono::steady_clock::time_point (*)();

inline std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}

struct compare_io {
  FILE* report;                            // where the report is written
  read_function read;                      // how the bytes are read
  block_plan blocks = COMPARE_BLOCK_PLAN;  // the sizes they are read in
  clock_function now = steady_now;         // what times the blocks' trials and the report's flushes
  int tolerance = MAX_DIFF_BYTES;          // the count of differences that stops the comparison
};

// What a comparison found, as compare_files returns it; the values are those its callers and
// earlier versions have always seen.
enum compare_result : int {
  // Fewer than io.tolerance (MAX_DIFF_BYTES) bytes differ over the whole compare length (also
  // when the sizes differ).
  COMPARE_WITHIN_TOLERANCE = 0,
  // The comparison stopped at the io.tolerance-th (MAX_DIFF_BYTES-th) difference.
  COMPARE_STOPPED_AT_TOLERANCE = 1,
  // A file could not be opened, sized or read, or ended before the compare length.
  COMPARE_FAILED = -1,
};

// Returns the index of the first byte in [from, count) where first and second differ, or count:
// the rest at once, then strides up to the difference. The engine's walk through a block, and
// h265_diff's.
size_t first_difference(const unsigned char* first, const unsigned char* second, size_t from,
                        size_t count);

// Compares the files at first_path and second_path, writing the report to standard output.
compare_result compare_files(const char* first_path, const char* second_path);

// The same, with the report and the reading chosen by the caller.
compare_result compare_files(const char* first_path, const char* second_path, const compare_io& io);
