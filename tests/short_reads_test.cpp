// libfiu's faults in the real check's reads: reads cut short, as NFS, CIFS, 9p or FUSE give,
// change nothing (ShortReads), and reads that fail end in the error verdict (ReadErrors). Only a
// native, dynamically linked build takes libfiu's preload, and not under the sanitizers.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "e2e_cases.h"

namespace {

// The real executable with libfiu's preload library in its C library calls (only the native,
// dynamically linked build can take a preload).
check_options under_fiu(const std::string& command) {
  check_options options;
  // -f "": no control FIFOs, which fiu-run would otherwise leave in /tmp.
  options.launcher = {FIU_RUN, "-x", "-f", "", "-c", command};
  return options;
}

// Reads that return less than they were asked for and more on the next call, as NFS, CIFS, 9p
// or FUSE give: every read is cut to a random count from one byte to all that was asked.
const std::string SHORT_READS = "enable name=posix/io/rw/read/reduce";

// Runs the check under strace, which logs to trace every read of the two streams.
check_options traced(const std::string& trace, const check_options& options) {
  check_options traced = options;
  traced.launcher =
      under_strace(STRACE, {"-o", trace, "-e", "trace=read", "-P", FILE1_PATH, "-P", FILE2_PATH});
  traced.launcher.insert(traced.launcher.end(), options.launcher.begin(), options.launcher.end());
  return traced;
}

// How many reads of the streams strace logged.
long reads_in(const std::string& trace) {
  const std::string log = read_file(trace);
  long reads = log.starts_with("read(") ? 1 : 0;
  for (size_t at = 0; (at = log.find("\nread(", at)) != std::string::npos; ++at) {
    ++reads;
  }
  return reads;
}

// Seeded random bytes, twelve blocks and at least 3 MiB (past the progress points below),
// against the same with the bytes at `changed` altered: any read of any block may come back short.
constexpr int64_t BLOCK = FIRST_BLOCK_SIZE;
constexpr int64_t MULTI_BLOCK_SIZE = std::max<int64_t>(12 * BLOCK, 3 << 20);

void multi_block_pair(const temp_dir& log, const std::vector<int64_t>& changed) {
  std::string fresh(static_cast<size_t>(MULTI_BLOCK_SIZE), '\0');
  std::mt19937 random(1216864);
  for (char& byte : fresh) {
    byte = static_cast<char>(random());
  }
  std::string reference = fresh;
  for (const int64_t position : changed) {
    reference[static_cast<size_t>(position)] ^= '\x5A';
  }
  write_file(log.file(FRESH), fresh);
  write_file(log.file(REFERENCE), reference);
}

// At the first and last byte, on both sides of block edges, and at and next to progress points,
// the likeliest to show a cut read first, then, for a tolerance above ten, bytes inside the eighth
// block: the first MAX_DIFF_BYTES - 1 of them leave the pair one difference short of the
// tolerance.
std::vector<int64_t> one_short_of_the_tolerance() {
  std::vector<int64_t> positions = {0,
                                    MULTI_BLOCK_SIZE - 1,
                                    BLOCK - 1,
                                    BLOCK,
                                    3 * PROGRESS_INTERVAL,
                                    2 * BLOCK,
                                    10 * PROGRESS_INTERVAL - 1,
                                    4 * BLOCK,
                                    20 * PROGRESS_INTERVAL};
  for (int64_t k = 0; positions.size() < size_t{MAX_DIFF_BYTES - 1}; ++k) {
    positions.push_back(7 * BLOCK + 3 + k * 1021);
  }
  positions.resize(size_t{MAX_DIFF_BYTES - 1});
  return positions;
}

void multi_block_pair_one_short_of_the_tolerance(const temp_dir& log) {
  multi_block_pair(log, one_short_of_the_tolerance());
}

void multi_block_pair_at_the_tolerance(const temp_dir& log) {
  std::vector<int64_t> changed = one_short_of_the_tolerance();
  changed.push_back(10 * BLOCK);
  multi_block_pair(log, changed);
}

// The quantiser-32 stream against itself with MAX_DIFF_BYTES bytes changed, the last its last: it
// fails only once every byte has been read. (Against the re-encode it would fail at byte 99, which
// nearly every cut of the first read reaches, so cuts there would show nothing.)
void real_stream_failing_at_its_last_byte(const temp_dir& log) {
  const std::string stream = fixture("stream_qp32.h265");
  std::string changed = stream;
  for (size_t n = 1; n <= size_t{MAX_DIFF_BYTES}; ++n) {
    changed[n * stream.size() / MAX_DIFF_BYTES - 1] ^= '\x5A';
  }
  write_file(log.file(FRESH), stream);
  write_file(log.file(REFERENCE), changed);
}

// Each pair turns on its last bytes, so a cut read taken for the end of a stream changes its
// report.
struct short_read_case {
  const char* name;
  void (*make_log)(const temp_dir& log);
  int exit_status;  // of both runs
};

void PrintTo(const short_read_case& c, std::ostream* out) {
  *out << c.name;
}

const short_read_case SHORT_READ_CASES[] = {
    {"real_stream_against_itself", real_stream_twice, 0},
    {"real_stream_cut_short", real_stream_cut_short, 0},
    {"real_stream_failing_at_its_last_byte", real_stream_failing_at_its_last_byte, 1},
    {"one_short_of_the_tolerance_over_many_blocks", multi_block_pair_one_short_of_the_tolerance, 0},
    {"at_the_tolerance_over_many_blocks", multi_block_pair_at_the_tolerance, 1},
};

class ShortReads : public testing::TestWithParam<short_read_case> {};

TEST_P(ShortReads, ChangeNothing) {
  const short_read_case& c = GetParam();
  const temp_dir whole_log;
  const temp_dir short_log;
  const temp_dir traces;
  c.make_log(whole_log);
  c.make_log(short_log);

  check_run whole;
  RUN_WITH_PRIVATE_LOG(whole_log.path, traced(traces.file("whole"), check_options()), &whole);
  check_run short_reads;
  RUN_WITH_PRIVATE_LOG(short_log.path, traced(traces.file("short"), under_fiu(SHORT_READS)),
                       &short_reads);

  ASSERT_NE(whole.output, "") << "the run with whole reads reported nothing to compare with";
  ASSERT_EQ(whole.exit_status, c.exit_status) << whole.output;
  // Every cut read is read on, so a run with cuts reads more often than one without.
  ASSERT_GT(reads_in(traces.file("short")), reads_in(traces.file("whole")))
      << "no read was cut, so the run shows nothing";
  EXPECT_EQ(short_reads.output, whole.output);
  EXPECT_EQ(short_reads.errors, "");
  EXPECT_EQ(short_reads.exit_status, whole.exit_status);
  EXPECT_EQ(std::filesystem::exists(short_log.file(MARKER)),
            std::filesystem::exists(whole_log.file(MARKER)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortReads, testing::ValuesIn(SHORT_READ_CASES), case_name);

// The same preload, with every read failing with EIO: shows that it reaches the check's reads.
TEST(ReadErrors, EveryReadFailingEndsInTheErrorVerdict) {
  const temp_dir log;
  identical_pair(log);
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, under_fiu("enable name=posix/io/rw/read,failinfo=5"), &run);

  expect_run_ends_as(run,
                     is_an_error(size_lines(1000, 1000) + "读取文件时出错 at position 0\n"
                                                          "\n比较完成！\n"
                                                          "总比较字节数: 0\n"
                                                          "发现差异数: 0\n"),
                     log);
}

}  // namespace
