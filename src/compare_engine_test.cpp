// The comparison's report and result over small files, one row per behaviour.
#include "compare_engine.h"
#include "report_lines.h"

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "read_faults.h"
#include "test_files.h"
#include "trial_clock.h"

#if defined(__SANITIZE_ADDRESS__)
// A block that cannot be had must make posix_memalign fail with ENOMEM, as glibc's does, rather
// than end the process.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

struct byte_at {
  int64_t position;
  unsigned char value;
};

// A file of zero bytes with a few bytes set.
struct file_content {
  int64_t size;
  std::vector<byte_at> bytes;
};

std::string make_bytes(const file_content& content) {
  std::string bytes(static_cast<size_t>(content.size), '\0');
  for (const auto& [position, value] : content.bytes) {
    bytes[static_cast<size_t>(position)] = static_cast<char>(value);
  }
  return bytes;
}

// count bytes of 0x01, step apart from first on, then the bytes of `more`. Rows whose point is
// the tolerance or a progress point count and place them from MAX_DIFF_BYTES and
// PROGRESS_INTERVAL, so that a changed limit breaks their literal reports instead of leaving the
// limit untested.
std::vector<byte_at> ones(int64_t first, int64_t step, int count, std::vector<byte_at> more = {}) {
  std::vector<byte_at> bytes;
  for (int i = 0; i < count; ++i) {
    bytes.push_back({first + i * step, 0x01});
  }
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// The first nine difference lines when bytes 10, 20, ... 90 differ.
#define DIFFERENCES_AT_10_TO_90                   \
  "差异 #1 at 位置 10 (0xA): 0x00 != 0x01\n"  \
  "差异 #2 at 位置 20 (0x14): 0x00 != 0x01\n" \
  "差异 #3 at 位置 30 (0x1E): 0x00 != 0x01\n" \
  "差异 #4 at 位置 40 (0x28): 0x00 != 0x01\n" \
  "差异 #5 at 位置 50 (0x32): 0x00 != 0x01\n" \
  "差异 #6 at 位置 60 (0x3C): 0x00 != 0x01\n" \
  "差异 #7 at 位置 70 (0x46): 0x00 != 0x01\n" \
  "差异 #8 at 位置 80 (0x50): 0x00 != 0x01\n" \
  "差异 #9 at 位置 90 (0x5A): 0x00 != 0x01\n"

// The end of the report when bytes 0 to 9 differ: ten difference lines, the stop, the summary.
#define STOPPED_AFTER_BYTES_0_TO_9               \
  "差异 #1 at 位置 0 (0x0): 0x00 != 0x01\n"  \
  "差异 #2 at 位置 1 (0x1): 0x00 != 0x01\n"  \
  "差异 #3 at 位置 2 (0x2): 0x00 != 0x01\n"  \
  "差异 #4 at 位置 3 (0x3): 0x00 != 0x01\n"  \
  "差异 #5 at 位置 4 (0x4): 0x00 != 0x01\n"  \
  "差异 #6 at 位置 5 (0x5): 0x00 != 0x01\n"  \
  "差异 #7 at 位置 6 (0x6): 0x00 != 0x01\n"  \
  "差异 #8 at 位置 7 (0x7): 0x00 != 0x01\n"  \
  "差异 #9 at 位置 8 (0x8): 0x00 != 0x01\n"  \
  "差异 #10 at 位置 9 (0x9): 0x00 != 0x01\n" \
  "发现 10 个差异，停止比较\n"         \
  "\n比较完成！\n"                          \
  "总比较字节数: 9\n"                      \
  "发现差异数: 10\n"

struct compare_case {
  const char* name;
  file_content first;
  file_content second;
  read_fault faults[2];  // paths "$1" and "$2" stand for the two files; "" for none
  compare_result result;
  const char* report;  // "$1" and "$2" stand for the two paths
  int tolerance = MAX_DIFF_BYTES;
};

// The tolerance of the rows that show something else with several differences in a pass: the
// check's own where it passes them, so that they hold for any tolerance the check is built with.
constexpr int SEVERAL_DIFFERENCES_PASS = std::max(MAX_DIFF_BYTES, 5);

// Failures name the case rather than dump its bytes.
void PrintTo(const compare_case& c, std::ostream* out) {
  *out << c.name;
}

const compare_case COMPARE_CASES[] = {
    {"identical_files_report_progress_at_each_interval",
     {PROGRESS_INTERVAL * 5 / 2, {}},
     {PROGRESS_INTERVAL * 5 / 2, {}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 250000 字节\n"
     "文件 $2 大小: 250000 字节\n"
     "比较长度: 250000 字节\n"
     "已比较: 100000 字节 (40.0%)，发现差异: 0\n"
     "已比较: 200000 字节 (80.0%)，发现差异: 0\n"
     "\n比较完成！\n"
     "总比较字节数: 250000\n"
     "发现差异数: 0\n"},
    {"two_empty_files_compare_nothing",
     {0, {}},
     {0, {}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 0 字节\n"
     "文件 $2 大小: 0 字节\n"
     "比较长度: 0 字节\n"
     "\n比较完成！\n"
     "总比较字节数: 0\n"
     "发现差异数: 0\n"},
    {"empty_against_500_bytes_warns_and_counts_uncompared",
     {0, {}},
     {500, {}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 0 字节\n"
     "文件 $2 大小: 500 字节\n"
     "比较长度: 0 字节\n"
     "警告: 文件大小不同！\n"
     "文件大小不同，有 500 个字节未比较\n"
     "\n比较完成！\n"
     "总比较字节数: 0\n"
     "发现差异数: 0\n"},
    {"longer_first_file_compares_the_shorter_length",
     {120, {{16, 0xAB}, {110, 0x07}}},
     {100, {{3, 0x01}, {9, 0xFF}, {16, 0x0C}}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 120 字节\n"
     "文件 $2 大小: 100 字节\n"
     "比较长度: 100 字节\n"
     "警告: 文件大小不同！\n"
     "差异 #1 at 位置 3 (0x3): 0x00 != 0x01\n"
     "差异 #2 at 位置 9 (0x9): 0x00 != 0xFF\n"
     "差异 #3 at 位置 16 (0x10): 0xAB != 0x0C\n"
     "文件大小不同，有 20 个字节未比较\n"
     "\n比较完成！\n"
     "总比较字节数: 100\n"
     "发现差异数: 3\n",
     SEVERAL_DIFFERENCES_PASS},
    // Differences deep inside one block, several of the 256-byte strides that narrow a differing
    // block past the block's start and past the difference before: the walk steps over equal
    // strides to each (1000, 1774, 19999), and finds one exactly a stride past the one before
    // (2030).
    {"differences_strides_past_the_scan_point_inside_a_block",
     {20000, {}},
     {20000, {{1000, 0x01}, {1774, 0x03}, {2030, 0x04}, {19999, 0x05}}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 20000 字节\n"
     "文件 $2 大小: 20000 字节\n"
     "比较长度: 20000 字节\n"
     "差异 #1 at 位置 1000 (0x3E8): 0x00 != 0x01\n"
     "差异 #2 at 位置 1774 (0x6EE): 0x00 != 0x03\n"
     "差异 #3 at 位置 2030 (0x7EE): 0x00 != 0x04\n"
     "差异 #4 at 位置 19999 (0x4E1F): 0x00 != 0x05\n"
     "\n比较完成！\n"
     "总比较字节数: 20000\n"
     "发现差异数: 4\n",
     SEVERAL_DIFFERENCES_PASS},
    {"nine_differences_pass",
     {300, {}},
     {300, ones(10, 10, MAX_DIFF_BYTES - 1)},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 300 字节\n"
     "文件 $2 大小: 300 字节\n"
     "比较长度: 300 字节\n" DIFFERENCES_AT_10_TO_90 "\n比较完成！\n"
     "总比较字节数: 300\n"
     "发现差异数: 9\n"},
    {"tenth_difference_stops_at_its_index_without_uncompared_count",
     {300, {}},
     {250, ones(10, 10, MAX_DIFF_BYTES - 1, {{249, 0x01}})},
     {},
     COMPARE_STOPPED_AT_TOLERANCE,
     "文件 $1 大小: 300 字节\n"
     "文件 $2 大小: 250 字节\n"
     "比较长度: 250 字节\n"
     "警告: 文件大小不同！\n" DIFFERENCES_AT_10_TO_90 "差异 #10 at 位置 249 (0xF9): 0x00 != 0x01\n"
     "发现 10 个差异，停止比较\n"
     "\n比较完成！\n"
     "总比较字节数: 249\n"
     "发现差异数: 10\n"},
    {"eleventh_difference_is_never_reached",
     {300, {}},
     {300, ones(0, 1, MAX_DIFF_BYTES + 1)},
     {},
     COMPARE_STOPPED_AT_TOLERANCE,
     "文件 $1 大小: 300 字节\n"
     "文件 $2 大小: 300 字节\n"
     "比较长度: 300 字节\n" STOPPED_AFTER_BYTES_0_TO_9},
    {"difference_at_progress_point_comes_before_its_progress_line",
     {2 * PROGRESS_INTERVAL + 1, {{PROGRESS_INTERVAL, 0x80}}},
     {2 * PROGRESS_INTERVAL + 1, {{0, 0xFF}}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 200001 字节\n"
     "文件 $2 大小: 200001 字节\n"
     "比较长度: 200001 字节\n"
     "差异 #1 at 位置 0 (0x0): 0x00 != 0xFF\n"
     "差异 #2 at 位置 100000 (0x186A0): 0x80 != 0x00\n"
     "已比较: 100000 字节 (50.0%)，发现差异: 2\n"
     "已比较: 200000 字节 (100.0%)，发现差异: 2\n"
     "\n比较完成！\n"
     "总比较字节数: 200001\n"
     "发现差异数: 2\n",
     SEVERAL_DIFFERENCES_PASS},
    {"tenth_difference_at_progress_point_writes_no_progress_line",
     {PROGRESS_INTERVAL + 1, {}},
     {PROGRESS_INTERVAL + 1, ones(PROGRESS_INTERVAL - MAX_DIFF_BYTES + 1, 1, MAX_DIFF_BYTES)},
     {},
     COMPARE_STOPPED_AT_TOLERANCE,
     "文件 $1 大小: 100001 字节\n"
     "文件 $2 大小: 100001 字节\n"
     "比较长度: 100001 字节\n"
     "差异 #1 at 位置 99991 (0x18697): 0x00 != 0x01\n"
     "差异 #2 at 位置 99992 (0x18698): 0x00 != 0x01\n"
     "差异 #3 at 位置 99993 (0x18699): 0x00 != 0x01\n"
     "差异 #4 at 位置 99994 (0x1869A): 0x00 != 0x01\n"
     "差异 #5 at 位置 99995 (0x1869B): 0x00 != 0x01\n"
     "差异 #6 at 位置 99996 (0x1869C): 0x00 != 0x01\n"
     "差异 #7 at 位置 99997 (0x1869D): 0x00 != 0x01\n"
     "差异 #8 at 位置 99998 (0x1869E): 0x00 != 0x01\n"
     "差异 #9 at 位置 99999 (0x1869F): 0x00 != 0x01\n"
     "差异 #10 at 位置 100000 (0x186A0): 0x00 != 0x01\n"
     "发现 10 个差异，停止比较\n"
     "\n比较完成！\n"
     "总比较字节数: 100000\n"
     "发现差异数: 10\n"},
    {"percentage_is_computed_in_single_precision",
     {128123, {}},
     {128123, {}},
     {},
     COMPARE_WITHIN_TOLERANCE,
     "文件 $1 大小: 128123 字节\n"
     "文件 $2 大小: 128123 字节\n"
     "比较长度: 128123 字节\n"
     "已比较: 100000 字节 (78.1%)，发现差异: 0\n"
     "\n比较完成！\n"
     "总比较字节数: 128123\n"
     "发现差异数: 0\n"},
    {"file_that_shrinks_while_compared_is_an_error",
     {250000, {{7, 0x01}}},
     {250000, {}},
     {{"$2", 150000, fault_kind::shrink}},
     COMPARE_FAILED,
     "文件 $1 大小: 250000 字节\n"
     "文件 $2 大小: 250000 字节\n"
     "比较长度: 250000 字节\n"
     "差异 #1 at 位置 7 (0x7): 0x01 != 0x00\n"
     "已比较: 100000 字节 (40.0%)，发现差异: 1\n"
     "读取文件时出错 at position 150000\n"
     "\n比较完成！\n"
     "总比较字节数: 150000\n"
     "发现差异数: 1\n"},
    {"read_error_keeps_the_report_but_fails",
     {3000, {{500, 0x22}}},
     {3000, {}},
     {{"$1", 1000, fault_kind::read_error}},
     COMPARE_FAILED,
     "文件 $1 大小: 3000 字节\n"
     "文件 $2 大小: 3000 字节\n"
     "比较长度: 3000 字节\n"
     "差异 #1 at 位置 500 (0x1F4): 0x22 != 0x00\n"
     "读取文件时出错 at position 1000\n"
     "\n比较完成！\n"
     "总比较字节数: 1000\n"
     "发现差异数: 1\n"},
    {"read_error_at_start_with_sizes_differing_still_counts_uncompared",
     {10, {}},
     {40, {}},
     {{"$2", 0, fault_kind::read_error}},
     COMPARE_FAILED,
     "文件 $1 大小: 10 字节\n"
     "文件 $2 大小: 40 字节\n"
     "比较长度: 10 字节\n"
     "警告: 文件大小不同！\n"
     "读取文件时出错 at position 0\n"
     "文件大小不同，有 30 个字节未比较\n"
     "\n比较完成！\n"
     "总比较字节数: 0\n"
     "发现差异数: 0\n"},
    {"read_error_in_second_file_where_first_ends_still_fails",
     {2000, {}},
     {2000, {}},
     {{"$1", 700, fault_kind::end_of_file}, {"$2", 700, fault_kind::read_error}},
     COMPARE_FAILED,
     "文件 $1 大小: 2000 字节\n"
     "文件 $2 大小: 2000 字节\n"
     "比较长度: 2000 字节\n"
     "读取文件时出错 at position 700\n"
     "\n比较完成！\n"
     "总比较字节数: 700\n"
     "发现差异数: 0\n"},
    {"read_error_past_where_the_other_file_ended_is_never_reached",
     {2000, {}},
     {2000, {}},
     {{"$1", 700, fault_kind::end_of_file}, {"$2", 701, fault_kind::read_error}},
     COMPARE_FAILED,
     "文件 $1 大小: 2000 字节\n"
     "文件 $2 大小: 2000 字节\n"
     "比较长度: 2000 字节\n"
     "读取文件时出错 at position 700\n"
     "\n比较完成！\n"
     "总比较字节数: 700\n"
     "发现差异数: 0\n"},
    // A fault of one read, mid-block, the reads after it whole again: the bytes past it were never
    // compared, so the check ends there as it does on a lasting one, and reads on no further.
    {"end_found_once_mid_block_ends_the_comparison_there",
     {20000, {{15000, 0x01}}},
     {20000, {}},
     {{"$1", 7000, fault_kind::end_of_file_once}},
     COMPARE_FAILED,
     "文件 $1 大小: 20000 字节\n"
     "文件 $2 大小: 20000 字节\n"
     "比较长度: 20000 字节\n"
     "读取文件时出错 at position 7000\n"
     "\n比较完成！\n"
     "总比较字节数: 7000\n"
     "发现差异数: 0\n"},
    {"read_error_once_mid_block_ends_the_comparison_there",
     {20000, {}},
     {20000, {{15000, 0x01}}},
     {{"$2", 7000, fault_kind::read_error_once}},
     COMPARE_FAILED,
     "文件 $1 大小: 20000 字节\n"
     "文件 $2 大小: 20000 字节\n"
     "比较长度: 20000 字节\n"
     "读取文件时出错 at position 7000\n"
     "\n比较完成！\n"
     "总比较字节数: 7000\n"
     "发现差异数: 0\n"},
    {"tenth_difference_before_a_read_error_stops_first",
     {100, {}},
     {100, ones(0, 1, MAX_DIFF_BYTES)},
     {{"$1", MAX_DIFF_BYTES, fault_kind::read_error}},
     COMPARE_STOPPED_AT_TOLERANCE,
     "文件 $1 大小: 100 字节\n"
     "文件 $2 大小: 100 字节\n"
     "比较长度: 100 字节\n" STOPPED_AFTER_BYTES_0_TO_9},
};

class CompareFiles : public testing::TestWithParam<compare_case> {};

TEST_P(CompareFiles, WritesTheExactReportAndResult) {
  const compare_case& c = GetParam();
  const temp_dir dir;
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  write_file(first, make_bytes(c.first));
  write_file(second, make_bytes(c.second));
  std::vector<read_fault> faults;
  for (const read_fault& fault : c.faults) {
    if (!fault.path.empty()) {
      faults.push_back({fault.path == "$1" ? first : second, fault.fault});
    }
  }
  ASSERT_TRUE(set_read_faults(faults));

  const compare_outcome outcome = capture_report([&](FILE* report) {
    return compare_files(first.c_str(), second.c_str(),
                         {report, faulty_read, COMPARE_BLOCK_PLAN, steady_now, c.tolerance});
  });
  set_read_faults({});

  EXPECT_EQ(outcome.report, with_paths(c.report, first, second));
  EXPECT_EQ(outcome.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareFiles, testing::ValuesIn(COMPARE_CASES), case_name);

// Files that cannot be opened or sized: one message naming the file, no summary, COMPARE_FAILED.
struct unusable_case {
  const char* name;
  const char* first;  // "$ok" is a readable file, "$missing" a path that does not exist,
                      // "$folder" a directory, "$empty" an empty file, "$long" a path longer
                      // than most lines of the report (its name too long to open)
  const char* second;
  const char* report;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const unusable_case& c, std::ostream* out) {
  *out << c.name;
}

const unusable_case UNUSABLE_CASES[] = {
    {"first_missing_reports_only_the_first", "$missing", "$missing",
     "无法打开文件 $1: No such file or directory\n"},
    {"second_missing_reports_the_second", "$ok", "$missing",
     "无法打开文件 $2: No such file or directory\n"},
    {"first_without_a_size", "/proc/version", "$ok", "无法获取文件大小 $1: Invalid argument\n"},
    {"second_without_a_size", "$ok", "/proc/version", "无法获取文件大小 $2: Invalid argument\n"},
    // Some file systems size a directory: against an empty file it would pass unread.
    {"first_a_directory", "$folder", "$empty", "无法打开文件 $1: Is a directory\n"},
    {"second_a_directory", "$empty", "$folder", "无法打开文件 $2: Is a directory\n"},
    // A line too long for the report's usual copy is still written whole.
    {"second_named_by_a_long_path_is_named_whole", "$ok", "$long",
     "无法打开文件 $2: File name too long\n"},
};

class UnusableFile : public testing::TestWithParam<unusable_case> {};

TEST_P(UnusableFile, FailsWithOneMessage) {
  const unusable_case& c = GetParam();
  const temp_dir dir;
  write_file(dir.file("ok"), "some bytes");
  write_file(dir.file("empty"), "");
  std::filesystem::create_directory(dir.file("folder"));
  const auto resolve = [&](const std::string& path) {
    if (path == "$long") {
      return dir.file(std::string(600, 'n'));
    }
    return path[0] == '$' ? dir.file(path.substr(1)) : path;
  };
  const std::string first = resolve(c.first);
  const std::string second = resolve(c.second);

  const compare_outcome outcome = compare_captured(first, second);

  EXPECT_EQ(outcome.report, with_paths(c.report, first, second));
  EXPECT_EQ(outcome.result, COMPARE_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableFile, testing::ValuesIn(UNUSABLE_CASES), case_name);

// report_lines copies a text into 512 bytes before writing it, and writes a longer one as printf
// does: lines on either side of that size, one after another, come out whole and in order.
TEST(ReportLines, AroundTheSizeOfItsCopyAreWrittenWhole) {
  for (const size_t length : {size_t{510}, size_t{511}, size_t{512}, size_t{513}, size_t{514}}) {
    const std::string line = std::string(length - 1, 'x') + "\n";
    const compare_outcome outcome = capture_report([&](FILE* report) {
      report_lines(report, "%s", line.c_str());
      report_lines(report, "short %zu\n", length);
      report_lines(report, "%s", line.c_str());
      return 0;
    });
    EXPECT_EQ(outcome.report, line + "short " + std::to_string(length) + "\n" + line)
        << "a line of " << length << " bytes";
  }
}

// Where each read of a block was asked to put its bytes.
std::vector<uintptr_t> read_destinations;

ssize_t recording_read(int fd, void* buffer, size_t count) {
  read_destinations.push_back(reinterpret_cast<uintptr_t>(buffer));
  return read(fd, buffer, count);
}

// On some CPUs a read(2) into memory a few bytes off a cache line costs 1.5 to 3 times as much,
// and nothing else would notice: every block must be read into memory that starts a page.
// Local files return whole reads, so each read here is the first of its block.
TEST(CompareBlocks, ReadsEveryBlockToAPageBoundary) {
  const temp_dir dir;
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  const std::string bytes(FIRST_BLOCK_SIZE * 5 / 2, '\x47');
  write_file(first, bytes);
  write_file(second, bytes);
  read_destinations.clear();

  const compare_outcome outcome = compare_captured(first, second, recording_read);

  EXPECT_EQ(outcome.result, COMPARE_WITHIN_TOLERANCE);
  ASSERT_EQ(read_destinations.size(), 6u) << "three blocks from each file";
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const uintptr_t destination : read_destinations) {
    EXPECT_EQ(destination % page, 0u) << std::hex << "read into 0x" << destination;
  }
}

// How many bytes each read asked for.
std::vector<size_t> read_counts;

ssize_t counting_read(int fd, void* buffer, size_t count) {
  read_counts.push_back(count);
  return faulty_read(fd, buffer, count);
}

// The engine reads in the sizes its plan gives, in their order through the trials, then in the
// one the trials found fastest alone; its buffers hold the largest, wherever it stands in the
// plan. The trial clock makes each size in turn the fastest.
class ReadsAfterTheTrials : public testing::TestWithParam<int> {};

TEST_P(ReadsAfterTheTrials, AreOfTheSizeTheClockMadeFastest) {
  const temp_dir dir;
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  const std::string bytes(200000, '\x47');
  write_file(first, bytes);
  write_file(second, bytes);
  constexpr block_plan PLAN = {.sizes = {4096, 12288, 8192},
                               .size_count = 3,
                               .trials_from = 8192,
                               .trial_bytes = 16384,
                               .rounds = 1};
  const size_t kept = PLAN.sizes[GetParam()];
  ASSERT_TRUE(watch_reads(first));
  set_trial_clock(schedule_blocks(PLAN, GetParam(), static_cast<int64_t>(bytes.size())));
  read_counts.clear();

  const compare_outcome outcome = compare_captured(first, second, counting_read, PLAN, trial_clock);
  watch_reads("");

  EXPECT_EQ(outcome.result, COMPARE_WITHIN_TOLERANCE);
  // Local files return whole reads: a read of the first file, then of the second, a block.
  std::vector<size_t> first_file_reads;
  for (size_t i = 0; i + 1 < read_counts.size(); i += 2) {
    EXPECT_EQ(read_counts[i], read_counts[i + 1]) << "block " << i / 2;
    first_file_reads.push_back(read_counts[i]);
  }
  // Two blocks before the trials; in each trial a block to warm up and 16384 bytes timed.
  const std::vector<size_t> trials = {4096,  4096,  4096,  4096, 4096, 4096, 4096,
                                      12288, 12288, 12288, 8192, 8192, 8192};
  ASSERT_GT(first_file_reads.size(), trials.size() + 1);
  EXPECT_EQ(std::vector<size_t>(first_file_reads.begin(), first_file_reads.begin() + 13), trials);
  size_t read_in_all = 0;
  for (size_t i = 0; i < first_file_reads.size(); ++i) {
    read_in_all += first_file_reads[i];
    if (i >= trials.size() && i + 1 < first_file_reads.size()) {
      EXPECT_EQ(first_file_reads[i], kept) << "read " << i;
    }
  }
  EXPECT_EQ(read_in_all, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(KeptIndex, ReadsAfterTheTrials, testing::Values(0, 1, 2));

// What the report held as a read began: the text that had reached its file, and how much had
// been written in all, that and what still waited in the buffer.
struct report_at_read {
  std::chrono::steady_clock::time_point when;
  std::string in_file;
  size_t written;
};

FILE* watched_report;
std::vector<report_at_read> reports_at_reads;
int report_reads_failed;  // reads of the report's file that failed or came back short

// The comparison's clock while the slow stream is read: it moves only as the reads take their time.
std::chrono::steady_clock::time_point slow_clock_now;
std::chrono::steady_clock::time_point slow_clock() {
  return slow_clock_now;
}

// A stream that comes in slowly, as from a loaded NFS server: each read takes an eighth of the
// flush interval on slow_clock, and first notes what the report holds.
ssize_t slow_watched_read(int fd, void* buffer, size_t count) {
  struct stat status;
  std::string in_file;
  if (fstat(fileno(watched_report), &status) != 0) {
    ++report_reads_failed;
  } else {
    in_file.resize(static_cast<size_t>(status.st_size));
    if (pread(fileno(watched_report), in_file.data(), in_file.size(), 0) !=
        static_cast<ssize_t>(in_file.size())) {
      ++report_reads_failed;
    }
  }
  const size_t written = in_file.size() + __fpending(watched_report);
  reports_at_reads.push_back({slow_clock_now, std::move(in_file), written});
  slow_clock_now += REPORT_FLUSH_INTERVAL / 8;
  return read(fd, buffer, count);
}

// A run killed while it reads keeps in its log all it had written: the sizes before the first
// read, each difference at once, and the rest once it has waited REPORT_FLUSH_INTERVAL.
TEST(ReportFlushing, NoLineWaitsLongerThanTheIntervalWhileTheStreamsAreRead) {
  const temp_dir dir;
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  write_file(first, "\x01" + std::string(FIRST_BLOCK_SIZE * 12 - 1, '\0'));
  write_file(second, std::string(FIRST_BLOCK_SIZE * 12, '\0'));
  const std::unique_ptr<FILE, int (*)(FILE*)> report(tmpfile(), fclose);  // fully buffered
  ASSERT_NE(report, nullptr);
  watched_report = report.get();
  reports_at_reads.clear();
  report_reads_failed = 0;

  ASSERT_EQ(
      compare_files(first.c_str(), second.c_str(),
                    compare_io{report.get(), slow_watched_read, COMPARE_BLOCK_PLAN, slow_clock}),
      COMPARE_WITHIN_TOLERANCE);

  ASSERT_EQ(report_reads_failed, 0) << "the report's file could not be read back as it grew";
  ASSERT_EQ(reports_at_reads.size(), 24u) << "two reads a block";
  const report_at_read& first_read = reports_at_reads[0];
  EXPECT_EQ(first_read.in_file.size(), first_read.written) << "the sizes wait for the first read";
  EXPECT_NE(
      first_read.in_file.find("比较长度: " + std::to_string(FIRST_BLOCK_SIZE * 12) + " 字节\n"),
      std::string::npos);
  EXPECT_NE(reports_at_reads[2].in_file.find("差异 #1 at 位置 0 (0x0)"), std::string::npos)
      << "the difference found in the first block waits in the buffer";
  for (const report_at_read& earlier : reports_at_reads) {
    for (const report_at_read& later : reports_at_reads) {
      if (later.when - earlier.when >= REPORT_FLUSH_INTERVAL) {
        EXPECT_GE(later.in_file.size(), earlier.written)
            << "lines written " << (later.when - earlier.when) / std::chrono::milliseconds(1)
            << " ms earlier still wait in the buffer";
      }
    }
  }
}

// Each write that reached the report's file, as the stream made it.
std::vector<std::string> report_writes;

ssize_t note_report_write(void*, const char* data, size_t size) {
  report_writes.emplace_back(data, size);
  return static_cast<ssize_t>(size);
}

// Streams that come in at full speed but for one stall halfway, longer than the flush interval: a
// report flushed when it has waited, and whenever its buffer is full, is written a few times in
// all, each time in whole lines. Flushing at every read would show in either half. Writes are
// counted, never timed: the allowance for the interval's flushes follows from how long the run
// took, whatever the machine.
size_t reads_before_the_stall;

ssize_t read_stalling_halfway(int fd, void* buffer, size_t count) {
  if (reads_before_the_stall-- == 0) {
    std::this_thread::sleep_for(REPORT_FLUSH_INTERVAL + std::chrono::milliseconds(100));
  }
  return read(fd, buffer, count);
}

TEST(ReportFlushing, FastStreamsAreWrittenInWholeLinesOnlyAsOftenAsNeeded) {
  const temp_dir dir;
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  // 32 MiB in blocks of one size, so that the stall falls halfway whatever the shipped plan.
  constexpr size_t BLOCK = 256 << 10;
  constexpr block_plan ONE_SIZE = {
      .sizes = {BLOCK}, .size_count = 1, .trials_from = 0, .trial_bytes = 0, .rounds = 0};
  const size_t blocks = 128;
  const std::string bytes(BLOCK * blocks, '\0');
  write_file(first, bytes);
  write_file(second, bytes);
  constexpr size_t BUFFER = 4096;
  FILE* report = fopencookie(nullptr, "w", {nullptr, note_report_write, nullptr, nullptr});
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(setvbuf(report, nullptr, _IOFBF, BUFFER), 0);
  report_writes.clear();
  reads_before_the_stall = blocks;  // of two reads a block

  const auto start = std::chrono::steady_clock::now();
  const compare_result result =
      compare_files(first.c_str(), second.c_str(), {report, read_stalling_halfway, ONE_SIZE});
  const auto took = std::chrono::steady_clock::now() - start;
  fclose(report);

  EXPECT_EQ(result, COMPARE_WITHIN_TOLERANCE);
  size_t written = 0;
  for (const std::string& write : report_writes) {
    written += write.size();
    EXPECT_TRUE(write.ends_with('\n')) << "a write ends inside a line:\n" << write;
  }
  ASSERT_GT(written, 2 * BUFFER) << "too little report to fill the buffer";
  // Whole lines leave at most a line's room unused in a full buffer: twice the full buffers'
  // count is ample. Then the sizes before the first read, the close, and one flush for each
  // interval the run lasted, and one more.
  const size_t needed =
      2 * written / BUFFER + 2 + static_cast<size_t>(took / REPORT_FLUSH_INTERVAL) + 1;
  EXPECT_LE(report_writes.size(), needed)
      << "the report was written " << report_writes.size() << " times for " << written
      << " bytes in " << took / std::chrono::milliseconds(1) << " ms";
}

// The blocks of the comparisons below: 1 MiB, whatever the pair's length.
constexpr size_t NO_ROOM_BLOCK = 1 << 20;
constexpr block_plan NO_ROOM_PLAN = {
    .sizes = {NO_ROOM_BLOCK}, .size_count = 1, .trials_from = 0, .trial_bytes = 0, .rounds = 0};

// Limits this process's address space to what it maps now and one block and a half more, so
// that the first block can be had and the second cannot; *before gets the limit it replaced.
// Returns false where such a limit does not hold.
bool leave_room_for_one_block(rlimit* before) {
  size_t mapped_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages;
  if (mapped_pages == 0 || getrlimit(RLIMIT_AS, before) != 0) {
    return false;
  }
  rlimit limit = *before;
  limit.rlim_cur =
      mapped_pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + NO_ROOM_BLOCK * 3 / 2;
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    return false;
  }
  void* two_blocks =
      mmap(nullptr, 2 * NO_ROOM_BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (two_blocks != MAP_FAILED) {
    munmap(two_blocks, 2 * NO_ROOM_BLOCK);
    return false;
  }
  return true;
}

// Compares path with itself with no room for both blocks, then writes the report to standard
// error. Returns 0 when the result is COMPARE_FAILED and the report is `expected`, else 1.
int compare_without_room_for_both_blocks(const char* path, const std::string& expected) {
  FILE* report = tmpfile();  // unbuffered below: writing it needs no memory
  rlimit before{};
  if (report == nullptr || setvbuf(report, nullptr, _IONBF, 0) != 0 ||
      !leave_room_for_one_block(&before)) {
    return 1;
  }
  const compare_result result = compare_files(path, path, {report, ::read, NO_ROOM_PLAN});
  setrlimit(RLIMIT_AS, &before);  // what runs at exit (LeakSanitizer, say) needs room again
  char text[4096];
  rewind(report);
  const size_t length = fread(text, 1, sizeof text, report);
  fwrite(text, 1, length, stderr);
  return result == COMPARE_FAILED && std::string_view(text, length) == expected ? 0 : 1;
}

// Without memory for its blocks nothing can be read: the read message at position 0 and the
// error result, never a pass. It runs in a fresh copy of this test program (a death test run
// "threadsafe"), whose heap holds no freed block that could be handed out again.
TEST(CompareBlocks, WithoutMemoryForBothIsAReadErrorAtTheStart) {
  const pid_t probe = fork();
  if (probe == 0) {
    rlimit before{};
    _exit(leave_room_for_one_block(&before) ? 0 : 1);
  }
  int probe_status = 0;
  ASSERT_EQ(waitpid(probe, &probe_status, 0), probe);
  // qemu-user ignores the limit, to keep room for itself: the aarch64 test preset leaves this
  // test out there by name, and the board runs it.
  if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
    FAIL() << "an address-space limit does not hold here";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Paths the fresh copy finds as they are: this program, and an empty stream, which has
  // nothing to read yet gets no pass without its blocks either. The empty stream is made here
  // and named to the fresh copy through its environment.
  constexpr char EMPTY_STREAM_VARIABLE[] = "ENCODE_CHECK_TEST_EMPTY_STREAM";
  std::optional<temp_dir> dir;
  const char* const named = getenv(EMPTY_STREAM_VARIABLE);
  std::string empty_stream = named != nullptr ? named : "";
  if (named == nullptr) {
    dir.emplace();
    empty_stream = dir->file("empty.h265");
    write_file(empty_stream, "");
    setenv(EMPTY_STREAM_VARIABLE, empty_stream.c_str(), 1);
  }
  const std::pair<std::string, uintmax_t> streams[] = {
      {"/proc/self/exe", std::filesystem::file_size("/proc/self/exe")}, {empty_stream, 0}};
  for (const auto& [path, length] : streams) {
    SCOPED_TRACE(path);
    const std::string size = std::to_string(length);
    const std::string expected = "文件 " + path + " 大小: " + size + " 字节\n文件 " + path +
                                 " 大小: " + size + " 字节\n比较长度: " + size +
                                 " 字节\n读取文件时出错 at position 0\n"
                                 "\n比较完成！\n总比较字节数: 0\n发现差异数: 0\n";
    EXPECT_EXIT(exit(compare_without_room_for_both_blocks(path.c_str(), expected)),
                testing::ExitedWithCode(0), "");
  }
  if (dir) {
    unsetenv(EMPTY_STREAM_VARIABLE);
  }
}

TEST(CompareFilesPastFourGiB, ReportsExactDecimalAndHexadecimalPositions) {
  const temp_dir dir(in_memory_parent());
  const std::string first = dir.file("first.h265");
  const std::string second = dir.file("second.h265");
  const int64_t size = (int64_t{1} << 32) + 4096;
  write_sparse_file(first, size, {});
  write_sparse_file(second, size, {{(int64_t{1} << 32) + 10, '\x5A'}});

  const compare_outcome outcome = compare_captured(first, second);

  const std::string tail =
      "已比较: 4294900000 字节 (100.0%)，发现差异: 0\n"
      "差异 #1 at 位置 4294967306 (0x10000000A): 0x00 != 0x5A\n"
      "\n比较完成！\n"
      "总比较字节数: 4294971392\n"
      "发现差异数: 1\n";
  ASSERT_GE(outcome.report.size(), tail.size());
  EXPECT_EQ(outcome.report.substr(outcome.report.size() - tail.size()), tail);
  EXPECT_NE(outcome.report.find("已比较: 2100000000 字节 (48.9%)，发现差异: 0\n"),
            std::string::npos);
  EXPECT_EQ(outcome.result, COMPARE_WITHIN_TOLERANCE);
}

}  // namespace
