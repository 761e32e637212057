// The comparison engine: compares two files byte for byte over the shorter
// length and writes the report of what it finds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

#include "check_constants.h"

// A progress line is written every this many byte positions.
inline constexpr long PROGRESS_INTERVAL = 100000;
// The longest the report's lines wait in the output buffer while the streams are read, so that a
// log cut by a kill holds all but the last moment. Flushing every block instead cost 20 % on a
// 1 GiB pair into a pipe, each write waking the reader; twice a second costs nothing measurable.
inline constexpr auto REPORT_FLUSH_INTERVAL = std::chrono::milliseconds(500);
// Bytes read from each file at a time; memory use is two such blocks whatever the file sizes.
// 256 KiB: the best on the Intel VMs here, where larger blocks are evicted from the caches before
// they are compared and cost more to fault in on a short pair; an AMD VM, where each read seems to
// cost far more, did better with 512 KiB and 1 MiB (bench/README.md). The benchmark builds
// other sizes (-DCOMPARE_BLOCK_KIB=N).
#ifndef COMPARE_BLOCK_KIB
#define COMPARE_BLOCK_KIB 256
#endif
inline constexpr size_t COMPARE_BLOCK_SIZE = size_t{COMPARE_BLOCK_KIB} * 1024;
// Each block is read into memory that starts a page, and a block of 0 would never move on.
static_assert(COMPARE_BLOCK_SIZE > 0 && COMPARE_BLOCK_SIZE % 4096 == 0,
              "COMPARE_BLOCK_KIB must be a positive multiple of 4 (KiB, the smallest page)");

// Has the shape of read(2). Tests put their own here to make reads fail or end early.
using read_function = ssize_t (*)(int fd, void* buffer, size_t count);

struct compare_io {
  FILE* report;        // where the report is written
  read_function read;  // how the bytes are read
};

// What a comparison found, as compare_files returns it; the values are those its callers and
// earlier versions have always seen.
enum compare_result : int {
  // Fewer than MAX_DIFF_BYTES bytes differ (also when the sizes differ or a file ended early).
  COMPARE_WITHIN_TOLERANCE = 0,
  // The comparison stopped at the MAX_DIFF_BYTES-th difference.
  COMPARE_STOPPED_AT_TOLERANCE = 1,
  // A file could not be opened, sized or read.
  COMPARE_FAILED = -1,
};

// Compares the files at first_path and second_path, writing the report to standard output.
compare_result compare_files(const char* first_path, const char* second_path);

// The same, with the report and the reading chosen by the caller.
compare_result compare_files(const char* first_path, const char* second_path, const compare_io& io);
