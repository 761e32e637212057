// The comparison engine: opens and sizes the two streams, reads them front to back in blocks,
// and writes the report of every difference, the progress and the summary. Equal stretches go
// through one memcmp; only a block that differs is walked to its differing bytes.
#include "compare_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "page_buffer.h"
#include "report_lines.h"
#include "report_messages.h"
#include "unique_fd.h"

static_assert(sizeof(long) == sizeof(int64_t), "the report prints 64-bit counts with %ld");

namespace {

// The report's output buffer, as the streams are read.
struct report_flush {
  FILE* report;
  clock_function now;
  std::chrono::steady_clock::time_point last;  // when it was last flushed
};

// Flushes the report when it has waited REPORT_FLUSH_INTERVAL since its last flush. Called before
// every read: a run killed in a read, however slow, has logged all but the lines of the last
// REPORT_FLUSH_INTERVAL before that read began.
void flush_when_due(report_flush* flush) {
  const auto now = flush->now();
  if (now - flush->last >= REPORT_FLUSH_INTERVAL) {
    fflush(flush->report);
    flush->last = now;
  }
}

// Reads count bytes of fd into buffer, retrying short reads, with the report flushed when due.
// Returns how many bytes arrived: fewer than count when the file ended or a read failed.
size_t read_block(read_function read, int fd, unsigned char* buffer, size_t count,
                  report_flush* flush) {
  size_t got = 0;
  while (got < count) {
    flush_when_due(flush);
    const ssize_t n = read(fd, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return got;
}

// Opens path for reading without waiting: a FIFO that nobody writes would block a plain open
// for ever. The descriptor stays non-blocking until measure_size has shown it is a file.
// Returns the descriptor, or -1 with errno set; a directory is refused with EISDIR, as cmp
// refuses it: ext4 gives one a size yet no bytes, which would pass over nothing compared.
int open_stream(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status;
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// Finds the length of the file behind fd, puts its offset back at the start and makes its reads
// blocking again. Returns the length, or -1 with errno set when the file has none: only a regular
// file or a block device has a length to compare. A FIFO cannot be positioned (ESPIPE), and what
// lseek says of a character device (0 for /dev/zero) is no length, so it is refused the same way.
int64_t measure_size(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return -1;
  }
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    errno = ESPIPE;
    return -1;
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return -1;
  }
  return end;
}

// Where the walk through the compared bytes stands.
struct scan_state {
  int64_t position;  // index of the next byte pair; the index reached once the walk ends
  int differences;
};

// Length of the stretches compared at once while narrowing down a block that differs. On a
// failing 4 MiB pair with its ten differences spread over it, a whole run, touch included, took
// 4.1 to 4.4 ms with it and 4.7 to 4.9 ms walking each block byte by byte to its difference
// (hyperfine, 3 rounds of 400 runs, the Intel development VM, 2026-12-13).
constexpr size_t STRIDE = 256;

}  // namespace

size_t first_difference(const unsigned char* first, const unsigned char* second, size_t from,
                        size_t count) {
  // Fast path: the rest of the block is equal, as nearly all of a good stream is.
  if (from == count || memcmp(first + from, second + from, count - from) == 0) {
    return count;
  }
  while (count - from > STRIDE && memcmp(first + from, second + from, STRIDE) == 0) {
    from += STRIDE;
  }
  while (first[from] == second[from]) {
    ++from;
  }
  return from;
}

namespace {

// Writes the progress line of every multiple of PROGRESS_INTERVAL in [from, to), except 0.
void report_progress(int64_t from, int64_t to, int64_t compare_length, int differences,
                     FILE* report) {
  int64_t point = (from + PROGRESS_INTERVAL - 1) / PROGRESS_INTERVAL * PROGRESS_INTERVAL;
  for (point = std::max<int64_t>(point, PROGRESS_INTERVAL); point < to;
       point += PROGRESS_INTERVAL) {
    // Single precision on purpose: the percentages in existing reports were computed so.
    const float percent = static_cast<float>(point) / static_cast<float>(compare_length) * 100.0f;
    report_lines(report, MSG_PROGRESS, point, static_cast<double>(percent), differences);
  }
}

// Walks count byte pairs that start at state->position, reporting each difference and, after
// it, each progress point. Returns COMPARE_STOPPED_AT_TOLERANCE when the tolerance-th
// difference stopped the walk (position then holds its index), else COMPARE_WITHIN_TOLERANCE with
// position advanced past the block.
compare_result scan_block(const unsigned char* first, const unsigned char* second, size_t count,
                          int64_t compare_length, int tolerance, scan_state* state, FILE* report) {
  const int64_t start = state->position;
  size_t from = 0;  // the first index whose progress line is still due
  while (from < count) {
    const size_t at = first_difference(first, second, from, count);
    report_progress(start + static_cast<int64_t>(from), start + static_cast<int64_t>(at),
                    compare_length, state->differences, report);
    if (at == count) {
      break;
    }
    const int64_t position = start + static_cast<int64_t>(at);
    ++state->differences;
    report_lines(report, MSG_DIFFERENCE, state->differences, position,
                 static_cast<unsigned long>(position), first[at], second[at]);
    fflush(report);  // each difference reaches the log as soon as it is found
    if (state->differences >= tolerance) {
      report_lines(report, MSG_STOPPED, state->differences);
      state->position = position;
      return COMPARE_STOPPED_AT_TOLERANCE;
    }
    // The differing byte's own progress point, if it is one, comes after its difference line
    // and counts it; the next search starts past it.
    report_progress(position, position + 1, compare_length, state->differences, report);
    from = at + 1;
  }
  state->position = start + static_cast<int64_t>(count);
  return COMPARE_WITHIN_TOLERANCE;
}

// The two streams of one comparison, open and sized.
struct stream_pair {
  unique_fd first;
  unique_fd second;
  int64_t first_size = 0;
  int64_t second_size = 0;
};

// Opens and sizes both streams into *pair and writes the size lines (and the warning when the
// sizes differ). Returns 0, or -1 after writing why a stream could not be opened or sized.
int open_streams(const char* first_path, const char* second_path, stream_pair* pair, FILE* report) {
  pair->first.fd = open_stream(first_path);
  if (pair->first.fd < 0) {
    report_lines(report, MSG_OPEN_FAILED, first_path, strerror(errno));
    return -1;
  }
  pair->second.fd = open_stream(second_path);
  if (pair->second.fd < 0) {
    report_lines(report, MSG_OPEN_FAILED, second_path, strerror(errno));
    return -1;
  }

  // A size that cannot be had would let the check pass over nothing compared.
  pair->first_size = measure_size(pair->first.fd);
  if (pair->first_size < 0) {
    report_lines(report, MSG_SIZE_FAILED, first_path, strerror(errno));
    return -1;
  }
  pair->second_size = measure_size(pair->second.fd);
  if (pair->second_size < 0) {
    report_lines(report, MSG_SIZE_FAILED, second_path, strerror(errno));
    return -1;
  }
  posix_fadvise(pair->first.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(pair->second.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  report_lines(report, MSG_FILE_SIZE, first_path, pair->first_size);
  report_lines(report, MSG_FILE_SIZE, second_path, pair->second_size);
  report_lines(report, MSG_COMPARE_LENGTH, std::min(pair->first_size, pair->second_size));
  if (pair->first_size != pair->second_size) {
    report_lines(report, MSG_SIZE_WARNING);
  }
  return 0;
}

// Reads both streams block by block over the shorter length, in the sizes io.blocks gives,
// reporting each difference and progress point, and a position where either stream has no byte.
// Returns COMPARE_STOPPED_AT_TOLERANCE when the io.tolerance-th difference stopped it,
// COMPARE_FAILED when a read failed or a stream ended before the compare length, else
// COMPARE_WITHIN_TOLERANCE; *state holds the position reached and the differences found.
compare_result compare_blocks(const stream_pair& pair, const compare_io& io, scan_state* state) {
  FILE* const report = io.report;
  const int64_t compare_length = std::min(pair.first_size, pair.second_size);
  const size_t buffer = buffer_size(io.blocks, compare_length);
  const page_buffer first_block = make_page_buffer(buffer);
  const page_buffer second_block = make_page_buffer(buffer);
  if (first_block == nullptr || second_block == nullptr) {
    // Without memory to read into nothing can be read: an error, never a pass.
    report_lines(report, MSG_READ_FAILED, state->position);
    return COMPARE_FAILED;
  }
  // The sizes reach the log before the first read, however long that takes.
  fflush(report);
  report_flush flush{report, io.now, io.now()};
  block_sizer sizer = start_block_sizes(io.blocks);
  auto block_start = flush.last;
  while (state->position < compare_length) {
    const size_t wanted = static_cast<size_t>(
        std::min<int64_t>(next_block_size(sizer), compare_length - state->position));
    const size_t first_got = read_block(io.read, pair.first.fd, first_block.get(), wanted, &flush);
    const size_t second_got =
        read_block(io.read, pair.second.fd, second_block.get(), wanted, &flush);
    const size_t both_got = std::min(first_got, second_got);
    if (scan_block(first_block.get(), second_block.get(), both_got, compare_length, io.tolerance,
                   state, report) == COMPARE_STOPPED_AT_TOLERANCE) {
      return COMPARE_STOPPED_AT_TOLERANCE;
    }
    if (both_got < wanted) {
      // The first position where either file has no byte: it failed, or it ended before the
      // compare length announced from its size (it shrank while being compared). Either way the
      // bytes past it were never compared, so there is no verdict on them.
      report_lines(report, MSG_READ_FAILED, state->position);
      return COMPARE_FAILED;
    }
    const auto block_done = io.now();
    block_compared(&sizer, both_got, block_done - block_start);
    block_start = block_done;
  }
  return COMPARE_WITHIN_TOLERANCE;
}

// Writes the summary: the count of bytes left uncompared (not after the comparison stopped at
// the tolerance-th difference), then the position reached and the differences found.
void write_summary(const stream_pair& pair, compare_result result, const scan_state& state,
                   FILE* report) {
  if (result != COMPARE_STOPPED_AT_TOLERANCE && pair.first_size != pair.second_size) {
    report_lines(report, MSG_UNCOMPARED,
                 pair.first_size > pair.second_size ? pair.first_size - pair.second_size
                                                    : pair.second_size - pair.first_size);
  }
  report_lines(report, MSG_DONE);
  report_lines(report, MSG_TOTAL_COMPARED, state.position);
  report_lines(report, MSG_DIFFERENCES_FOUND, state.differences);
}

}  // namespace

compare_result compare_files(const char* first_path, const char* second_path) {
  return compare_files(first_path, second_path, compare_io{stdout, ::read});
}

compare_result compare_files(const char* first_path, const char* second_path,
                             const compare_io& io) {
  stream_pair pair;
  if (open_streams(first_path, second_path, &pair, io.report) != 0) {
    return COMPARE_FAILED;
  }
  scan_state state{0, 0};
  const compare_result result = compare_blocks(pair, io, &state);
  write_summary(pair, result, state, io.report);
  return result;
}
