// The real encode_check end to end: its report, exit status and marker, each run against a
// private /log (private_log.h). The suites, each a behaviour:
//
//   EncodeCheck           one table per behaviour, every row run and checked alike:
//     PairsInLog            what /log holds: pairs that pass or fail, streams missing, FIFOs or
//                           directories in their place, arguments on the command line;
//     ReportContract        whole reports written out as literal text, paths and all;
//     StandardStreams       what the check's standard streams are: closed, full, a reader gone or
//                           leaving, standard error with the output;
//     IgnoredSigchld        a parent that ignores SIGCHLD: the marker still confirmed truly;
//     MarkerNotMade         a failing check whose marker touch cannot make (a directory or a
//                           FIFO in its place among them);
//     MarkerPathLinked      a link at the marker's path, which touch follows;
//     RunCheck              scripts/run-check.sh, on /log's own streams (native builds only).
//   RunCheck              run-check.sh's samples in a root of their own (under an open umask,
//                         two runs at once, a run killed), its fallback and a /log its user
//                         cannot search (native only).
//   KilledWhileReading    a run killed by a timeout while its streams come in slowly or at full
//                         speed (native).
//   ShortReads, ReadErrors  libfiu's faults in the check's reads (native, not sanitized).
//
// The aarch64 suite runs this program under qemu-user and on the emulated board, without the
// native-only suites; the board also leaves out the stand-in touch rows (busybox sh runs its own
// touch).
//
// A new case is a row in its behaviour's table: a name, what goes in /log, the options where
// they differ from a plain run, and what the run must end in (passes, fails_with_marker,
// is_an_error, ...). Every run is also checked for a hang and a signal (RUN_WITH_PRIVATE_LOG).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "expected_reports.h"
#include "private_log.h"
#include "test_files.h"

namespace {

// The names of the streams and the marker inside the log directory that a run gets as /log.
const std::string FRESH = std::filesystem::path(FILE1_PATH).filename();
const std::string REFERENCE = std::filesystem::path(FILE2_PATH).filename();
const std::string MARKER = std::filesystem::path(ERROR_FILE_PATH).filename();

// ---- What goes in /log.

using log_maker = std::function<void(const temp_dir& log)>;

void identical_pair(const temp_dir& log) {
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), std::string(1000, '\0'));
}

// 0xFF at 100, 200, ... and at 999, the last byte: MAX_DIFF_BYTES differences in all.
void pair_with_ten_differences(const temp_dir& log) {
  std::string reference(1000, '\0');
  for (int n = 1; n < MAX_DIFF_BYTES; ++n) {
    reference[static_cast<size_t>(n) * 100] = '\xFF';
  }
  reference[999] = '\xFF';
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), reference);
}

void pair_with_ten_differences_and_a_directory_at_the_marker(const temp_dir& log) {
  pair_with_ten_differences(log);
  std::filesystem::create_directory(log.file(MARKER));
}

// A link at the marker's path to a file not yet there, which touch makes.
void pair_with_ten_differences_and_a_symlink_at_the_marker(const temp_dir& log) {
  pair_with_ten_differences(log);
  std::filesystem::create_symlink("marker_target", log.file(MARKER));
}

void pair_with_ten_differences_and_a_fifo_at_the_marker(const temp_dir& log) {
  pair_with_ten_differences(log);
  ASSERT_EQ(mkfifo(log.file(MARKER).c_str(), 0644), 0);
}

void identical_pair_with_old_marker(const temp_dir& log) {
  identical_pair(log);
  write_file(log.file(MARKER), "");
}

enum class stream { fresh, reference };

const std::string& name_of(stream which) {
  return which == stream::fresh ? FRESH : REFERENCE;
}

// What stands where a stream should be.
enum class stand_in {
  nothing,    // the stream is missing
  fifo,       // a FIFO that nobody writes: opening it must not wait, and it cannot be sized
  directory,  // a directory: some file systems size it, none reads it
};

// `which` stream replaced by a stand-in, the other a file of other_length bytes.
log_maker stream_replaced(stream which, stand_in replacement, size_t other_length) {
  return [=](const temp_dir& log) {
    const std::string path = log.file(name_of(which));
    if (replacement == stand_in::fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (replacement == stand_in::directory) {
      std::filesystem::create_directory(path);
    }
    write_file(log.file(name_of(which == stream::fresh ? stream::reference : stream::fresh)),
               std::string(other_length, 'x'));
  };
}

// Real H.265 streams (tests/fixtures/make_h265_fixtures.sh): the same pictures encoded at
// quantisers 32 and 33.
std::string fixture(const char* name) {
  return read_file(std::string(FIXTURE_DIR) + "/" + name);
}

void real_stream_twice(const temp_dir& log) {
  write_file(log.file(FRESH), fixture("stream_qp32.h265"));
  write_file(log.file(REFERENCE), fixture("stream_qp32.h265"));
}

void real_stream_cut_short(const temp_dir& log) {
  write_file(log.file(FRESH), fixture("stream_qp32.h265").substr(0, 116000));
  write_file(log.file(REFERENCE), fixture("stream_qp32.h265"));
}

void real_stream_against_a_reencode(const temp_dir& log) {
  write_file(log.file(FRESH), fixture("stream_qp32.h265"));
  write_file(log.file(REFERENCE), fixture("stream_qp33.h265"));
}

// 256 MiB of sparse zeros against the same with its last ten bytes changed: about 2700 progress
// lines, far more report than a pipe holds, before the tenth difference fails the check.
void long_report_failing_at_the_end(const temp_dir& log) {
  const int64_t size = int64_t{256} << 20;
  std::vector<std::pair<int64_t, char>> last_ten;
  for (int64_t position = size - MAX_DIFF_BYTES; position < size; ++position) {
    last_ten.emplace_back(position, '\x01');
  }
  write_sparse_file(log.file(FRESH), size, {});
  write_sparse_file(log.file(REFERENCE), size, last_ten);
}

// ---- What a run must end in.

enum class output_is {
  whole,        // standard output is exactly the text
  first_lines,  // it starts with the text (a reader that leaves took a little more)
};

struct expectation {
  int exit_status;
  std::string output;
  std::string marker;  // what stands at the marker's path afterwards (MARKER_ABSENT, ...)
  output_is match = output_is::whole;
  std::string errors = "";  // the whole standard error: the check itself never writes there
};

// Whether the touch on PATH is busybox's (as on the board), found as the check's shell finds it.
bool touch_is_busybox() {
  std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');) {
    std::error_code error;
    const auto touch = std::filesystem::canonical(folder + "/touch", error);
    if (!error) {
      return touch.filename() == "busybox";
    }
  }
  return false;
}

// What touch says where /log is mounted read-only: GNU's words, or busybox's.
const std::string TOUCH_ON_A_READ_ONLY_LOG =
    touch_is_busybox()
        ? "touch: " + std::string(ERROR_FILE_PATH) + ": Read-only file system\n"
        : "touch: cannot touch '" + std::string(ERROR_FILE_PATH) + "': Read-only file system\n";

expectation passes(const std::string& report) {
  return {.exit_status = 0, .output = ANNOUNCEMENT + report, .marker = MARKER_ABSENT};
}

expectation passes_keeping_the_old_marker(const std::string& report) {
  return {.exit_status = 0, .output = ANNOUNCEMENT + report, .marker = MARKER_EMPTY_FILE};
}

expectation fails_with_marker(const std::string& report, const char* marker = MARKER_EMPTY_FILE) {
  return {.exit_status = 1, .output = ANNOUNCEMENT + report + MARKER_CREATED, .marker = marker};
}

// The failure verdict, then the line saying that the marker was not made; touch's complaint, if
// any, on standard error.
expectation fails_without_marker(const std::string& errors = "",
                                 const char* marker = MARKER_ABSENT) {
  return {.exit_status = 1,
          .output = ANNOUNCEMENT + FAIL_REPORT + MARKER_FAILED,
          .marker = marker,
          .errors = errors};
}

// The same with standard error in the same log (2>&1): touch's complaint between the verdict and
// the marker line, which is written after touch has run.
expectation fails_without_marker_in_one_log(const std::string& complaint) {
  return {.exit_status = 1,
          .output = ANNOUNCEMENT + FAIL_REPORT + complaint + MARKER_FAILED,
          .marker = MARKER_ABSENT};
}

expectation is_an_error(const std::string& report) {
  return {
      .exit_status = 1, .output = ANNOUNCEMENT + report + ERROR_VERDICT, .marker = MARKER_ABSENT};
}

// The report of a stream that could not be opened.
std::string cannot_open(stream which, const std::string& reason) {
  return "无法打开文件 " + std::string(which == stream::fresh ? FILE1_PATH : FILE2_PATH) + ": " +
         reason + "\n";
}

// A report nobody could read: only the exit status and the marker carry the verdict.
expectation unread_pass() {
  return {.exit_status = 1, .output = "", .marker = MARKER_ABSENT};
}

expectation unread_failure_with_marker() {
  return {.exit_status = 1, .output = "", .marker = MARKER_EMPTY_FILE};
}

expectation first_lines_then_failure_with_marker(const std::string& first_lines) {
  return {.exit_status = 1,
          .output = first_lines,
          .marker = MARKER_EMPTY_FILE,
          .match = output_is::first_lines};
}

// What stands at path, itself and not what a link there leads to: one of the MARKER_ kinds, or
// "nonempty" (a regular file with bytes in it) or "other".
std::string marker_kind(const std::string& path) {
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
      return MARKER_ABSENT;
    case std::filesystem::file_type::symlink:
      return MARKER_SYMLINK;
    case std::filesystem::file_type::directory:
      return MARKER_DIRECTORY;
    case std::filesystem::file_type::fifo:
      return MARKER_FIFO;
    case std::filesystem::file_type::regular:
      return std::filesystem::file_size(path) == 0 ? MARKER_EMPTY_FILE : "nonempty";
    default:
      return "other";
  }
}

void expect_run_ends_as(const check_run& run, const expectation& expect, const temp_dir& log) {
  EXPECT_EQ(run.exit_status, expect.exit_status) << run.output;
  if (expect.match == output_is::whole) {
    EXPECT_EQ(run.output, expect.output);
  } else {
    EXPECT_TRUE(run.output.starts_with(expect.output)) << run.output;
  }
  EXPECT_EQ(run.errors, expect.errors);
  EXPECT_EQ(marker_kind(log.file(MARKER)), expect.marker);
}

// ---- The tables.

// Stand-ins for touch, put first on the PATH that the check's shell searches.
// One is killed by a signal; the shell reports that as a failed command.
constexpr char KILLED_TOUCH[] = "#!/bin/sh\nkill -KILL $$\n";
// One takes the shell that started it along, so the shell itself ends by the signal.
constexpr char KILLED_TOUCH_AND_SHELL[] =
    "#!/bin/sh\n"
    "read -r parent </proc/$PPID/comm\n"
    "[ \"$parent\" = sh ] && kill -KILL $PPID\n"
    "kill -KILL $$\n";
// One says it succeeded and makes nothing.
constexpr char IDLE_TOUCH[] = "#!/bin/sh\nexit 0\n";

struct e2e_case {
  const char* name;
  log_maker make_log;
  expectation expect;
  check_options options = {};
  const char* touch = nullptr;  // a stand-in touch, first on PATH
  // /log in the build tree, on the disk's file system rather than in the temporary directory,
  // which may be tmpfs: ext4 sizes a directory (as 9223372036854775807 bytes with dir_index)
  // and then cannot read it, where tmpfs cannot size it at all.
  bool log_on_disk = false;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const e2e_case& c, std::ostream* out) {
  *out << c.name;
}

std::string case_name(const testing::TestParamInfo<e2e_case>& info) {
  return info.param.name;
}

// Writes the executable script `name` into dir, to stand in for the command of that name when dir
// comes first on PATH.
void write_stand_in(const temp_dir& dir, const std::string& name, const std::string& script) {
  write_file(dir.file(name), script);
  std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
}

class EncodeCheck : public testing::TestWithParam<e2e_case> {};

TEST_P(EncodeCheck, EndsAsExpected) {
  const e2e_case& c = GetParam();
  const temp_dir log(c.log_on_disk ? std::filesystem::current_path().string() : "");
  c.make_log(log);
  const temp_dir bin;
  check_options options = c.options;
  if (c.touch != nullptr) {
    write_stand_in(bin, "touch", c.touch);
    options.path_prefix = bin.path;
  }
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);
  expect_run_ends_as(run, c.expect, log);
}

const e2e_case PAIRS_IN_LOG[] = {
    {.name = "identical_streams_pass", .make_log = identical_pair, .expect = passes(PASS_REPORT)},
    {.name = "arguments_change_nothing",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.arguments = {"--help", FILE1_PATH}}},
    {.name = "old_marker_stays_on_a_passing_run",
     .make_log = identical_pair_with_old_marker,
     .expect = passes_keeping_the_old_marker(PASS_REPORT)},
    {.name = "ten_differences_fail_and_leave_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = fails_with_marker(FAIL_REPORT)},
    {.name = "real_stream_against_itself_passes",
     .make_log = real_stream_twice,
     .expect = passes(size_lines(116226, 116226) + "已比较: 100000 字节 (86.0%)，发现差异: 0\n"
                                                   "\n比较完成！\n"
                                                   "总比较字节数: 116226\n"
                                                   "发现差异数: 0\n"
                                                   "\n文件差异在允许范围内（少于 10 个字节）\n")},
    {.name = "recording_cut_short_passes_with_a_warning",
     .make_log = real_stream_cut_short,
     .expect = passes(size_lines(116000, 116226) + "警告: 文件大小不同！\n"
                                                   "已比较: 100000 字节 (86.2%)，发现差异: 0\n"
                                                   "文件大小不同，有 226 个字节未比较\n"
                                                   "\n比较完成！\n"
                                                   "总比较字节数: 116000\n"
                                                   "发现差异数: 0\n"
                                                   "\n文件差异在允许范围内（少于 10 个字节）\n")},
    {.name = "reencoded_reference_fails",
     .make_log = real_stream_against_a_reencode,
     .expect = fails_with_marker(REENCODE_REPORT)},
    {.name = "missing_fresh_stream_is_an_error",
     .make_log = stream_replaced(stream::fresh, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::fresh, "No such file or directory"))},
    {.name = "missing_reference_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::reference, "No such file or directory"))},
    {.name = "fifo_as_fresh_stream_is_an_error",
     .make_log = stream_replaced(stream::fresh, stand_in::fifo, 5000),
     .expect = is_an_error(FRESH_FIFO_REPORT)},
    {.name = "fifo_as_reference_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::fifo, 5000),
     .expect = is_an_error(REFERENCE_FIFO_REPORT)},
    // A directory is refused where it is opened: against an empty stream, a file system that
    // sizes it would otherwise compare nothing and pass.
    {.name = "directory_as_fresh_stream_against_an_empty_reference_is_an_error",
     .make_log = stream_replaced(stream::fresh, stand_in::directory, 0),
     .expect = is_an_error(cannot_open(stream::fresh, "Is a directory")),
     .log_on_disk = true},
    {.name = "directory_as_fresh_stream_is_an_error",
     .make_log = stream_replaced(stream::fresh, stand_in::directory, 5000),
     .expect = is_an_error(cannot_open(stream::fresh, "Is a directory")),
     .log_on_disk = true},
    {.name = "directory_as_reference_against_an_empty_fresh_stream_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::directory, 0),
     .expect = is_an_error(cannot_open(stream::reference, "Is a directory")),
     .log_on_disk = true},
    {.name = "directory_as_reference_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::directory, 5000),
     .expect = is_an_error(cannot_open(stream::reference, "Is a directory")),
     .log_on_disk = true},
};

INSTANTIATE_TEST_SUITE_P(PairsInLog, EncodeCheck, testing::ValuesIn(PAIRS_IN_LOG), case_name);

// The report's bytes as the device's scripts read them, written out whole: every other expected
// text takes its paths from check_constants.h, so a changed path (or message) shows here as the
// change of contract it is.
constexpr char CONTRACT_ANNOUNCEMENT[] =
    "开始比较文件:\n"
    "文件1: /log/gst_1216_864.h265\n"
    "文件2: /log/gst_1216_864_pre.h265\n"
    "最大允许差异: 10 个字节\n"
    "\n";

const e2e_case REPORT_CONTRACT[] = {
    {.name = "pass",
     .make_log = identical_pair,
     .expect = {.exit_status = 0,
                .output = std::string(CONTRACT_ANNOUNCEMENT) +
                          "文件 /log/gst_1216_864.h265 大小: 1000 字节\n"
                          "文件 /log/gst_1216_864_pre.h265 大小: 1000 字节\n"
                          "比较长度: 1000 字节\n"
                          "\n"
                          "比较完成！\n"
                          "总比较字节数: 1000\n"
                          "发现差异数: 0\n"
                          "\n"
                          "文件差异在允许范围内（少于 10 个字节）\n",
                .marker = MARKER_ABSENT}},
    {.name = "failure_with_its_marker",
     .make_log = pair_with_ten_differences,
     .expect = {.exit_status = 1,
                .output = std::string(CONTRACT_ANNOUNCEMENT) +
                          "文件 /log/gst_1216_864.h265 大小: 1000 字节\n"
                          "文件 /log/gst_1216_864_pre.h265 大小: 1000 字节\n"
                          "比较长度: 1000 字节\n"
                          "差异 #1 at 位置 100 (0x64): 0x00 != 0xFF\n"
                          "差异 #2 at 位置 200 (0xC8): 0x00 != 0xFF\n"
                          "差异 #3 at 位置 300 (0x12C): 0x00 != 0xFF\n"
                          "差异 #4 at 位置 400 (0x190): 0x00 != 0xFF\n"
                          "差异 #5 at 位置 500 (0x1F4): 0x00 != 0xFF\n"
                          "差异 #6 at 位置 600 (0x258): 0x00 != 0xFF\n"
                          "差异 #7 at 位置 700 (0x2BC): 0x00 != 0xFF\n"
                          "差异 #8 at 位置 800 (0x320): 0x00 != 0xFF\n"
                          "差异 #9 at 位置 900 (0x384): 0x00 != 0xFF\n"
                          "差异 #10 at 位置 999 (0x3E7): 0x00 != 0xFF\n"
                          "发现 10 个差异，停止比较\n"
                          "\n"
                          "比较完成！\n"
                          "总比较字节数: 999\n"
                          "发现差异数: 10\n"
                          "\n"
                          "发现超过 10 个字节差异！\n"
                          "已创建错误日志文件: /log/encode_test_error\n"
                          "程序异常退出\n",
                .marker = MARKER_EMPTY_FILE}},
    {.name = "missing_fresh_stream",
     .make_log = stream_replaced(stream::fresh, stand_in::nothing, 1),
     .expect = {.exit_status = 1,
                .output = std::string(CONTRACT_ANNOUNCEMENT) +
                          "无法打开文件 /log/gst_1216_864.h265: No such file or directory\n"
                          "\n"
                          "比较过程中发生错误\n",
                .marker = MARKER_ABSENT}},
};

INSTANTIATE_TEST_SUITE_P(ReportContract, EncodeCheck, testing::ValuesIn(REPORT_CONTRACT),
                         case_name);

// Whatever the check's standard streams are, its verdict reaches the exit status and the marker,
// and it is never killed for writing its report. Started by cron or an init script, it may find
// descriptors 0 and 2 free, and the streams are then opened on them.
const e2e_case STANDARD_STREAMS[] = {
    {.name = "pass_with_standard_input_closed",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.input_closed = true}},
    {.name = "failure_with_standard_input_closed_leaves_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.input_closed = true}},
    {.name = "pass_with_standard_input_and_error_closed",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.errors = error_sink::closed, .input_closed = true}},
    {.name = "failure_with_standard_input_and_error_closed_leaves_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.errors = error_sink::closed, .input_closed = true}},
    {.name = "pass_with_standard_output_closed_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_closed{}}},
    {.name = "failure_with_standard_output_closed_leaves_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = unread_failure_with_marker(),
     .options = {.output = output_closed{}}},
    {.name = "pass_to_a_full_device_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_to_path{"/dev/full"}}},
    {.name = "failure_to_a_full_device_leaves_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = unread_failure_with_marker(),
     .options = {.output = output_to_path{"/dev/full"}}},
    {.name = "pass_to_a_reader_already_gone_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_reader_gone{}}},
    {.name = "failure_to_a_reader_already_gone_leaves_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = unread_failure_with_marker(),
     .options = {.output = output_reader_gone{}}},
    // As `encode_check | head -n 3`.
    {.name = "long_failure_to_a_reader_that_leaves_leaves_the_marker",
     .make_log = long_report_failing_at_the_end,
     .expect = first_lines_then_failure_with_marker(FIRST_THREE_LINES),
     .options = {.output = output_reader_takes{3}}},
};

INSTANTIATE_TEST_SUITE_P(StandardStreams, EncodeCheck, testing::ValuesIn(STANDARD_STREAMS),
                         case_name);

// Started by a parent that ignores SIGCHLD (a supervisor, a Python harness, bash after
// trap '' CHLD), which the check inherits through exec: it must still wait for touch, and its
// marker line say what touch did.
const e2e_case IGNORED_SIGCHLD[] = {
    {.name = "pass_under_an_ignored_sigchld",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.sigchld_ignored = true}},
    {.name = "failure_under_an_ignored_sigchld_confirms_the_marker",
     .make_log = pair_with_ten_differences,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.sigchld_ignored = true}},
    {.name = "read_only_log_under_an_ignored_sigchld_says_the_marker_was_not_made",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker(TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only, .sigchld_ignored = true}},
};

INSTANTIATE_TEST_SUITE_P(IgnoredSigchld, EncodeCheck, testing::ValuesIn(IGNORED_SIGCHLD),
                         case_name);

// A failing check whose marker touch could not make says so, and still exits 1.
const e2e_case MARKER_NOT_MADE[] = {
    {.name = "read_only_log_says_the_marker_was_not_made",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker(TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only}},
    // One log for both streams, as `encode_check >log 2>&1` keeps.
    {.name = "combined_log_keeps_touchs_complaint_between_verdict_and_marker_line",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker_in_one_log(TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only, .errors = error_sink::with_output}},
    // A killed touch says nothing; the shell that ran it says how it ended (dash: "Killed"),
    // unless it is killed too. The check adds nothing of its own.
    {.name = "stand_in_touch_killed_says_the_marker_was_not_made",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker("Killed\n"),
     .touch = KILLED_TOUCH},
    {.name = "stand_in_touch_and_its_shell_killed_say_the_marker_was_not_made",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker(),
     .touch = KILLED_TOUCH_AND_SHELL},
    // touch succeeds on a directory, yet the scripts' `[ -f ]` finds no marker there.
    {.name = "directory_at_the_marker_path_says_the_marker_was_not_made",
     .make_log = pair_with_ten_differences_and_a_directory_at_the_marker,
     .expect = fails_without_marker("", MARKER_DIRECTORY)},
    {.name = "stand_in_touch_exiting_0_without_a_marker_says_it_was_not_made",
     .make_log = pair_with_ten_differences,
     .expect = fails_without_marker(),
     .touch = IDLE_TOUCH},
    // touch opens no FIFO that nobody reads, but touches it and exits 0: no marker all the same.
    {.name = "fifo_at_the_marker_path_says_the_marker_was_not_made",
     .make_log = pair_with_ten_differences_and_a_fifo_at_the_marker,
     .expect = fails_without_marker("", MARKER_FIFO)},
};

INSTANTIATE_TEST_SUITE_P(MarkerNotMade, EncodeCheck, testing::ValuesIn(MARKER_NOT_MADE), case_name);

// A link planted at the marker's path is followed: touch makes the file it leads to, which the
// check finds there, and the link stays.
const e2e_case MARKER_PATH_LINKED[] = {
    {.name = "symlink_at_the_marker_path_is_followed",
     .make_log = pair_with_ten_differences_and_a_symlink_at_the_marker,
     .expect = fails_with_marker(FAIL_REPORT, MARKER_SYMLINK)},
};

INSTANTIATE_TEST_SUITE_P(MarkerPathLinked, EncodeCheck, testing::ValuesIn(MARKER_PATH_LINKED),
                         case_name);

// ---- Suites with runs of their own.

#ifdef STRACE
// A runner's timeout kills a check whose fresh stream comes in slowly, as from a hung NFS
// server: strace holds up each read of it by READ_DELAY, and timeout sends SIGTERM partway.
constexpr auto READ_DELAY = std::chrono::milliseconds(200);

// How many bytes of the fresh stream the reads in the strace log (-f -ttt) had brought in
// `before` the first SIGTERM that it logs; -1 when it logs none.
int64_t bytes_read_before_sigterm(const std::string& trace, std::chrono::milliseconds before) {
  const std::regex read_line(R"(^\d+ +(\d+\.\d+) read\(\d+, .*\) = (\d+)( \(DELAYED\))?$)");
  const std::regex sigterm_line(R"(^\d+ +(\d+\.\d+) --- SIGTERM )");
  std::vector<std::pair<double, int64_t>> reads;  // when each began, and what it brought
  double killed_at = -1;
  std::istringstream lines(read_file(trace));
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, read_line)) {
      reads.emplace_back(std::stod(match[1]), std::stoll(match[2]));
    } else if (killed_at < 0 && std::regex_search(line, match, sigterm_line)) {
      killed_at = std::stod(match[1]);
    }
  }
  if (killed_at < 0) {
    return -1;
  }
  const double deadline = killed_at - std::chrono::duration<double>(before + READ_DELAY).count();
  int64_t bytes = 0;
  for (const auto& [began, got] : reads) {
    bytes += began <= deadline ? got : 0;
  }
  return bytes;
}

TEST(KilledWhileReading, LogHoldsEverythingWrittenASecondBefore) {
  const temp_dir log;
  const temp_dir traces;
  const std::string zeros(static_cast<size_t>(24 * COMPARE_BLOCK_SIZE), '\0');
  write_file(log.file(FRESH), zeros);
  write_file(log.file(REFERENCE), zeros);
  check_run whole;
  RUN_WITH_PRIVATE_LOG(log.path, check_options(), &whole);
  ASSERT_EQ(whole.exit_status, 0) << whole.output;

  check_options options;
  options.launcher = {
      STRACE,
      "-f",
      "-ttt",
      "-qq",
      "-s",
      "0",
      "-o",
      traces.file("trace"),
      "-e",
      "trace=read",
      "-e",
      "signal=SIGTERM",
      "-e",
      "inject=read:delay_enter=" + std::to_string(READ_DELAY / std::chrono::microseconds(1)),
      "-P",
      FILE1_PATH,
      "timeout",
      "-s",
      "TERM",
      "2"};
  check_run killed;
  RUN_WITH_PRIVATE_LOG(log.path, options, &killed);

  EXPECT_EQ(killed.exit_status, 124) << "timeout's status for a command it had to kill";
  EXPECT_FALSE(std::filesystem::exists(log.file(MARKER)));
  EXPECT_TRUE(whole.output.starts_with(killed.output)) << killed.output;
  const int64_t compared = bytes_read_before_sigterm(traces.file("trace"), std::chrono::seconds(1));
  ASSERT_GT(compared, PROGRESS_INTERVAL) << "killed before a second's worth of reads";
  const int64_t last_point = (compared - 1) / PROGRESS_INTERVAL * PROGRESS_INTERVAL;
  EXPECT_NE(killed.output.find("已比较: " + std::to_string(last_point) + " 字节 ("),
            std::string::npos)
      << "the log lacks the progress at " << last_point << ", compared a second before the kill:\n"
      << killed.output;
}
#endif

#ifdef TIMEOUT
// A run killed while its streams come in at full speed: the report's buffer fills and goes out
// many times a second, so a kill may fall anywhere. Whatever ends it, its log holds whole lines
// only, each one the check wrote. 64 GiB of sparse zeros each, in tmpfs where there is one: no
// memory, and seconds of reading, so every kill falls mid-run.
constexpr int64_t LONG_PAIR_SIZE = int64_t{64} << 30;

void long_identical_pair(const temp_dir& log) {
  write_sparse_file(log.file(FRESH), LONG_PAIR_SIZE, {});
  write_sparse_file(log.file(REFERENCE), LONG_PAIR_SIZE, {});
}

// Whether report is the start of the long identical pair's report, cut at the end of a line:
// the announcement and the sizes, then the progress lines in order. Returns "" when it is, else
// the first line that is not what the check writes there.
std::string not_whole_lines_of_the_long_pair(const std::string& report) {
  const std::string head = ANNOUNCEMENT + size_lines(LONG_PAIR_SIZE, LONG_PAIR_SIZE);
  if (!report.starts_with(head)) {
    return report.substr(0, head.size());
  }
  std::istringstream rest(report.substr(head.size()));
  const std::regex progress(R"(已比较: (\d+) 字节 \(\d+\.\d%\)，发现差异: 0)");
  std::smatch match;
  int64_t point = PROGRESS_INTERVAL;
  for (std::string line; std::getline(rest, line); point += PROGRESS_INTERVAL) {
    // Not the line due here, or one that the end of the log cut short.
    if (rest.eof() || !std::regex_match(line, match, progress) ||
        match[1] != std::to_string(point)) {
      return line;
    }
  }
  return "";
}

TEST(KilledWhileReading, FastStreamsLeaveALogOfWholeLines) {
  const temp_dir log(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
  long_identical_pair(log);
  const struct {
    const char* signal;
    const char* after;  // seconds
    int exit_status;    // timeout's, for a command it had to kill
  } kills[] = {{"TERM", "0.2", 124}, {"KILL", "0.4", 137}, {"TERM", "0.6", 124}};
  for (const auto& kill : kills) {
    SCOPED_TRACE(std::string("SIG") + kill.signal + " after " + kill.after + " s");
    check_options options;
    options.launcher = {TIMEOUT, "--foreground", "-s", kill.signal, kill.after};
    check_run killed;
    RUN_WITH_PRIVATE_LOG(log.path, options, &killed);

    EXPECT_EQ(killed.exit_status, kill.exit_status) << "not killed while it read";
    EXPECT_FALSE(std::filesystem::exists(log.file(MARKER)));
    ASSERT_NE(killed.output.find("已比较: "), std::string::npos)
        << "killed before a progress line went out, so the run shows nothing:\n"
        << killed.output;
    EXPECT_EQ(not_whole_lines_of_the_long_pair(killed.output), "")
        << "a line the check never wrote, or one cut short";
  }
}
#endif

#ifdef RUN_CHECK_SCRIPT
// scripts/run-check.sh, with which the first command a newcomer types ends: the check on /log's
// own streams when either is there, else the bundled samples in a private /log of its own.
const check_options THROUGH_RUN_CHECK = {.launcher = {"/bin/bash", RUN_CHECK_SCRIPT}};

const e2e_case RUN_CHECK_ON_LOG[] = {
    {.name = "pair_in_log_passes_as_it_does_alone",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = THROUGH_RUN_CHECK},
    {.name = "pair_in_log_fails_as_it_does_alone",
     .make_log = pair_with_ten_differences,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = THROUGH_RUN_CHECK},
    // Half a pair (an encoder that wrote nothing) is the check's to report, never a sample run.
    {.name = "fresh_stream_alone_in_log_is_the_checks_error",
     .make_log = stream_replaced(stream::reference, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::reference, "No such file or directory")),
     .options = THROUGH_RUN_CHECK},
    {.name = "reference_alone_in_log_is_the_checks_error",
     .make_log = stream_replaced(stream::fresh, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::fresh, "No such file or directory")),
     .options = THROUGH_RUN_CHECK},
};

INSTANTIATE_TEST_SUITE_P(RunCheck, EncodeCheck, testing::ValuesIn(RUN_CHECK_ON_LOG), case_name);

// Writes dir/name, a stand-in for the check that runs the shell words first, then the real one.
std::string check_after(const temp_dir& dir, const std::string& name, const std::string& first) {
  write_stand_in(dir, name, "#!/bin/sh\n" + first + "\nexec " ENCODE_CHECK_PATH "\n");
  return dir.file(name);
}

// run-check.sh started with a stand-in for the check that notes the mount namespace each sample
// runs in (dir/samples) and runs `first`, then runs the real one; the shell that starts the
// script notes its own (dir/caller).
check_options through_run_check_noting_namespaces(const temp_dir& dir,
                                                  const std::string& first = "") {
  const std::string check = check_after(
      dir, "check", "readlink /proc/self/ns/mnt >>" + dir.file("samples") + "\n" + first);
  check_options options;
  options.launcher = {"/bin/sh", "-c",
                      "readlink /proc/self/ns/mnt >" + dir.file("caller") +
                          " && exec /bin/bash " RUN_CHECK_SCRIPT " " + check,
                      "sh"};
  return options;
}

// Both samples ran, each in a mount namespace other than that of whoever started the script:
// their /log must never reach the caller's.
void expect_samples_in_a_namespace_of_their_own(const temp_dir& dir) {
  const std::string caller = read_file(dir.file("caller"));
  const std::string samples = read_file(dir.file("samples"));
  ASSERT_NE(caller, "");
  ASSERT_EQ(std::count(samples.begin(), samples.end(), '\n'), 2) << samples;
  EXPECT_EQ(samples.find(caller), std::string::npos)
      << "a sample ran in the caller's mount namespace " << caller;
}

// What `ls -l /log/encode_test_error` prints for the empty marker, and the check never does: a
// mode, the size 0 and the path.
const std::regex MARKER_LISTING(R"((^|\n)-[-rwxsStT]{9}[.+]? [^\n]* 0 [^\n]* )" +
                                std::regex_replace(ERROR_FILE_PATH,
                                                   std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                "\n");

// The script's output holds both samples' reports, each ending as it should, and the marker
// listed after the failure.
void expect_both_samples_shown(const std::string& output) {
  EXPECT_NE(output.find(passes(FOUR_BYTES_OFF_REPORT).output), std::string::npos) << output;
  EXPECT_NE(output.find(fails_with_marker(REENCODE_REPORT).output), std::string::npos) << output;
  EXPECT_TRUE(std::regex_search(output, MARKER_LISTING)) << "the marker is listed afterwards";
  EXPECT_NE(output.find("Both samples ended as they should"), std::string::npos) << output;
}

TEST(RunCheck, EmptyLogShowsBothSamplesAndLeavesLogAsItWas) {
  const temp_dir log;
  const temp_dir bin;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, through_run_check_noting_namespaces(bin), &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_both_samples_shown(run.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(std::filesystem::is_empty(log.path)) << "the /log it was given stays empty";
  expect_samples_in_a_namespace_of_their_own(bin);
}

// Where the machine has no /log, none is made in its root, not even while the samples run (the
// stand-in looks at the root from inside, by its path on the machine). The run sees a root of
// its own without /log (the harness's, which the machine's root never is).
TEST(RunCheck, NoLogShowsTheSamplesAndMakesNoneOnTheMachine) {
  const temp_dir root;
  const temp_dir bin;
  check_options options = through_run_check_noting_namespaces(
      bin, "[ ! -e " + root.file("log") + " ] || echo made >>" + bin.file("made"));
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_TRUE(
      run.output.starts_with("There is no /log, so encode_check runs on the bundled "
                             "samples in a private /log; none is made on the machine.\n"))
      << run.output;
  expect_both_samples_shown(run.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_FALSE(std::filesystem::exists(bin.file("made"))) << "a /log was made while a sample ran";
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
  expect_samples_in_a_namespace_of_their_own(bin);
}

// Root's umask, however open, never opens the samples' /log to other users: had it, one of them
// could plant a link at the marker's path for the check, run by root, to follow.
TEST(RunCheck, UmaskOpenToAllLeavesTheSamplesLogRootsAlone) {
  const temp_dir root;
  const temp_dir bin;
  check_options options;
  options.launcher = {
      "/bin/sh", "-c",
      "umask 000 && exec /bin/bash " RUN_CHECK_SCRIPT " " +
          check_after(bin, "check", "stat -c '%a %u' /log >>" + bin.file("log_modes")),
      "sh"};
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_EQ(read_file(bin.file("log_modes")), "755 0\n755 0\n")
      << "the mode and owner of /log as each sample saw it";
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// A shell function that waits, for ten seconds at the most, until the file named is there.
constexpr char WAIT_FOR[] =
    "wait_for() {\n"
    "  i=0\n"
    "  until [ -e \"$1\" ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i + 1)); done\n"
    "}\n";

// A bash script, with WAIT_FOR, as run-check.sh's caller in the harness's root of its own with
// no /log; its arguments are run-check.sh, then those given.
check_options run_check_callers(const std::string& script, std::vector<std::string> arguments) {
  check_options options;
  options.launcher = {"/bin/bash", "-c", std::string("set -u\n") + WAIT_FOR + script, "bash",
                      RUN_CHECK_SCRIPT};
  options.launcher.insert(options.launcher.end(), arguments.begin(), arguments.end());
  options.log = log_mount::absent;
  return options;
}

// Two runs at once, as two users or two CI jobs on one machine would start them, each end as if
// alone. The second starts once the first runs a sample; the first's samples wait until the
// second runs one, and the second's until the first has ended altogether, so that each holds its
// /log while the other sets up or clears its own. Each run's output and exit status land in the
// folder given ($4).
constexpr char TWO_RUNS_AT_ONCE[] = R"(
run_check=$1 first=$2 second=$3 out=$4
(bash "$run_check" "$first" >"$out/first.out" 2>&1; echo $? >"$out/first.status"
  touch "$out/first_ended") &
wait_for "$out/first_running"
bash "$run_check" "$second" >"$out/second.out" 2>&1; echo $? >"$out/second.status"
wait
)";

TEST(RunCheck, TwoRunsAtOnceEachEndAsAlone) {
  const temp_dir root;
  const temp_dir bin;
  const std::string first = check_after(bin, "first",
                                        WAIT_FOR + ("touch " + bin.file("first_running") +
                                                    "\nwait_for " + bin.file("second_running")));
  const std::string second = check_after(
      bin, "second",
      WAIT_FOR + ("touch " + bin.file("second_running") + "\nwait_for " + bin.file("first_ended")));
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, run_check_callers(TWO_RUNS_AT_ONCE, {first, second, bin.path}),
                       &run);

  ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
  for (const std::string name : {"first", "second"}) {
    SCOPED_TRACE(name + " run");
    EXPECT_EQ(read_file(bin.file(name + ".status")), "0\n") << read_file(bin.file(name + ".out"));
    expect_both_samples_shown(read_file(bin.file(name + ".out")));
  }
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// A run killed by SIGKILL, with all its processes, while a sample runs ($2, a check that hangs
// once it has made the file $3) leaves nothing behind: no /log, nothing in its temporary folder
// ($4); and the next run, of the real check ($5), ends as if it had been the first.
constexpr char KILLED_THEN_RUN_AGAIN[] = R"(
run_check=$1 hanging=$2 running=$3 scratch=$4 check=$5
TMPDIR=$scratch setsid bash "$run_check" "$hanging" >/dev/null 2>&1 &
killed=$!
wait_for "$running"
kill -KILL -- "-$killed"
wait "$killed"
echo "killed: $?"
exec bash "$run_check" "$check"
)";

TEST(RunCheck, KilledRunLeavesNothingAndTheNextEndsAsAlone) {
  const temp_dir root;
  const temp_dir bin;
  const temp_dir scratch;
  const std::string hanging =
      check_after(bin, "hanging", "touch " + bin.file("running") + "\nsleep 20");
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path,
                       run_check_callers(KILLED_THEN_RUN_AGAIN, {hanging, bin.file("running"),
                                                                 scratch.path, ENCODE_CHECK_PATH}),
                       &run);

  EXPECT_TRUE(run.output.starts_with("killed: 137\n")) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_both_samples_shown(run.output);
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "a temporary folder is left behind";
}

// A step that fails inside the private root (a cp that cannot copy, first on PATH) fails the
// script, saying why, and leaves nothing behind.
TEST(RunCheck, FailedStepFailsAndLeavesNothing) {
  const temp_dir root;
  const temp_dir bin;
  write_stand_in(bin, "cp", "#!/bin/sh\necho 'cp: cannot copy' >&2\nexit 1\n");
  check_options options = THROUGH_RUN_CHECK;
  options.path_prefix = bin.path;
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_NE(run.exit_status, 0) << run.output;
  EXPECT_NE(run.errors.find("cp: cannot copy"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("Both samples ended as they should"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// The first temporary folder (TMPDIR, then /tmp, /var/tmp, /dev/shm) that every user can reach:
// it and each folder above it searchable by others. A TMPDIR under /root, or made by mktemp -d,
// is not. "" where there is none.
std::string folder_anyone_can_reach() {
  std::vector<std::filesystem::path> candidates;
  if (const char* tmpdir = getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    candidates.emplace_back(tmpdir);
  }
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp", "/dev/shm"});
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(candidate, error);
    bool reachable = !error;
    for (; reachable; folder = folder.parent_path()) {
      struct stat status;
      reachable = stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                  (status.st_mode & S_IXOTH) != 0;
      if (folder == folder.root_path()) {
        break;
      }
    }
    if (reachable) {
      return std::filesystem::canonical(candidate).string();
    }
  }
  return "";
}

// A user who cannot search /log cannot tell whether it holds the streams: the script runs the
// real check, which says what stops it, rather than show the samples as if /log held neither.
// /log is the test's directory (root's, mode 700) holding a failing pair; the script and the check
// run as nobody, from copies in a folder that nobody can reach whatever the build tree's parents.
TEST(RunCheck, LogTheUserCannotSearchGetsTheChecksOwnError) {
  const temp_dir log;
  pair_with_ten_differences(log);
  const std::string reachable = folder_anyone_can_reach();
  ASSERT_NE(reachable, "") << "no temporary folder that uid 65534 can reach: TMPDIR, /tmp, "
                              "/var/tmp and /dev/shm each lie under a folder closed to others";
  const temp_dir copies(reachable);
  std::filesystem::permissions(copies.path, std::filesystem::perms::all ^
                                                std::filesystem::perms::group_write ^
                                                std::filesystem::perms::others_write);
  const std::filesystem::path source = std::filesystem::path(RUN_CHECK_SCRIPT).parent_path() / "..";
  std::filesystem::create_directory(copies.file("scripts"));
  std::filesystem::copy(source / "scripts", copies.file("scripts"));
  std::filesystem::create_directory(copies.file("src"));
  std::filesystem::copy_file(source / "src/check_constants.env",
                             copies.file("src/check_constants.env"));
  std::filesystem::create_directories(copies.file("tests/fixtures"));
  std::filesystem::copy(FIXTURE_DIR, copies.file("tests/fixtures"));
  std::filesystem::copy_file(ENCODE_CHECK_PATH, copies.file("encode_check"));
  check_options options;
  options.launcher = {
      "/bin/sh", "-c",
      "exec /bin/bash " + copies.file("scripts/run-check.sh") + " " + copies.file("encode_check"),
      "sh"};
  options.user = 65534;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  expect_run_ends_as(run, is_an_error(cannot_open(stream::fresh, "Permission denied")), log);
}

// Where no namespace can be made (a stand-in unshare that fails, first on PATH), the check runs
// on the real, empty /log and says so honestly; one line then says why there are no samples.
TEST(RunCheck, NoPrivateLogGivesTheHonestErrorAndSaysWhy) {
  const temp_dir log;
  const temp_dir bin;
  write_stand_in(bin, "unshare",
                 "#!/bin/sh\necho 'unshare: Operation not permitted' >&2\nexit 1\n");
  check_options options = THROUGH_RUN_CHECK;
  options.path_prefix = bin.path;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  const std::string report =
      is_an_error(cannot_open(stream::fresh, "No such file or directory")).output;
  ASSERT_GT(run.output.size(), report.size()) << run.output;
  EXPECT_EQ(run.output.substr(0, report.size()), report);
  const std::string why = run.output.substr(report.size());
  EXPECT_NE(why.find("unshare: Operation not permitted"), std::string::npos) << why;
  EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << why;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(log.path));
}
#endif

#ifdef FIU_RUN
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
  traced.launcher = {STRACE,       "-qq", "-o",       trace, "-e",
                     "trace=read", "-P",  FILE1_PATH, "-P",  FILE2_PATH};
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
constexpr int64_t BLOCK = COMPARE_BLOCK_SIZE;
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

// At the first and last byte, on both sides of block edges, and at and next to progress points.
constexpr int64_t NINE_CHANGES[] = {0,
                                    BLOCK - 1,
                                    BLOCK,
                                    3 * PROGRESS_INTERVAL,
                                    2 * BLOCK,
                                    10 * PROGRESS_INTERVAL - 1,
                                    4 * BLOCK,
                                    20 * PROGRESS_INTERVAL,
                                    MULTI_BLOCK_SIZE - 1};
static_assert(std::size(NINE_CHANGES) == MAX_DIFF_BYTES - 1, "one change short of the tolerance");

void multi_block_pair_with_nine_differences(const temp_dir& log) {
  multi_block_pair(log, {std::begin(NINE_CHANGES), std::end(NINE_CHANGES)});
}

void multi_block_pair_with_ten_differences(const temp_dir& log) {
  std::vector<int64_t> changed(std::begin(NINE_CHANGES), std::end(NINE_CHANGES));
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
    {"nine_differences_over_many_blocks", multi_block_pair_with_nine_differences, 0},
    {"ten_differences_over_many_blocks", multi_block_pair_with_ten_differences, 1},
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

INSTANTIATE_TEST_SUITE_P(Cases, ShortReads, testing::ValuesIn(SHORT_READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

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
#endif

}  // namespace
