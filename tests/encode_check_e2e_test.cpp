// The real encode_check end to end: report, exit status and marker, against a private /log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "expected_reports.h"
#include "private_log.h"
#include "test_files.h"

namespace {

const std::string FRESH = "gst_1216_864.h265";
const std::string REFERENCE = "gst_1216_864_pre.h265";
const std::string MARKER = "encode_test_error";

void identical_pair(const temp_dir& log) {
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), std::string(1000, '\0'));
}

void pair_with_ten_differences(const temp_dir& log) {
  std::string reference(1000, '\0');
  for (const int position : {100, 200, 300, 400, 500, 600, 700, 800, 900, 999}) {
    reference[position] = '\xFF';
  }
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), reference);
}

void identical_pair_with_old_marker(const temp_dir& log) {
  identical_pair(log);
  write_file(log.file(MARKER), "");
}

void fresh_missing(const temp_dir& log) {
  write_file(log.file(REFERENCE), "x");
}
void reference_missing(const temp_dir& log) {
  write_file(log.file(FRESH), "x");
}

void fresh_is_directory(const temp_dir& log) {
  std::filesystem::create_directory(log.file(FRESH));
  write_file(log.file(REFERENCE), std::string(5000, 'x'));
}

void reference_is_directory(const temp_dir& log) {
  write_file(log.file(FRESH), std::string(5000, 'x'));
  std::filesystem::create_directory(log.file(REFERENCE));
}

// A FIFO that nobody writes: opening it must not wait, and it cannot be sized.
void fresh_is_fifo(const temp_dir& log) {
  ASSERT_EQ(mkfifo(log.file(FRESH).c_str(), 0644), 0);
  write_file(log.file(REFERENCE), std::string(5000, 'x'));
}

void reference_is_fifo(const temp_dir& log) {
  write_file(log.file(FRESH), std::string(5000, 'x'));
  ASSERT_EQ(mkfifo(log.file(REFERENCE).c_str(), 0644), 0);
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

// Options for the tables below: the defaults, but for what each names.
check_options with_arguments(std::vector<std::string> arguments) {
  check_options options;
  options.arguments = std::move(arguments);
  return options;
}

check_options with_input_closed(error_sink errors) {
  check_options options;
  options.input_closed = true;
  options.errors = errors;
  return options;
}

check_options with_read_only_log(error_sink errors) {
  check_options options;
  options.read_only_log = true;
  options.errors = errors;
  return options;
}

struct e2e_case {
  const char* name;
  void (*make_log)(const temp_dir& log);
  check_options options;  // the command line and the standard streams
  int exit_status;
  std::string output;  // the whole standard output, or its ending when output_is_tail
  bool output_is_tail;
  bool marker_after;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const e2e_case& c, std::ostream* out) {
  *out << c.name;
}

const e2e_case E2E_CASES[] = {
    {"identical_streams_pass",
     identical_pair,
     {},
     0,
     ANNOUNCEMENT + std::string(PASS_REPORT),
     false,
     false},
    {"arguments_change_nothing", identical_pair, with_arguments({"--help", "/log/other.h265"}), 0,
     ANNOUNCEMENT + std::string(PASS_REPORT), false, false},
    {"old_marker_stays_on_a_passing_run",
     identical_pair_with_old_marker,
     {},
     0,
     ANNOUNCEMENT + std::string(PASS_REPORT),
     false,
     true},
    {"ten_differences_fail_and_leave_the_marker",
     pair_with_ten_differences,
     {},
     1,
     ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED,
     false,
     true},
    {"missing_fresh_stream_is_an_error",
     fresh_missing,
     {},
     1,
     ANNOUNCEMENT +
         std::string("无法打开文件 /log/gst_1216_864.h265: No such file or directory\n") +
         ERROR_VERDICT,
     false,
     false},
    {"missing_reference_is_an_error",
     reference_missing,
     {},
     1,
     ANNOUNCEMENT +
         std::string("无法打开文件 /log/gst_1216_864_pre.h265: No such file or directory\n") +
         ERROR_VERDICT,
     false,
     false},
    {"real_stream_against_itself_passes",
     real_stream_twice,
     {},
     0,
     ANNOUNCEMENT + std::string("文件 /log/gst_1216_864.h265 大小: 116226 字节\n"
                                "文件 /log/gst_1216_864_pre.h265 大小: 116226 字节\n"
                                "比较长度: 116226 字节\n"
                                "已比较: 100000 字节 (86.0%)，发现差异: 0\n"
                                "\n比较完成！\n"
                                "总比较字节数: 116226\n"
                                "发现差异数: 0\n"
                                "\n文件差异在允许范围内（少于 10 个字节）\n"),
     false,
     false},
    {"recording_cut_short_passes_with_a_warning",
     real_stream_cut_short,
     {},
     0,
     ANNOUNCEMENT + std::string("文件 /log/gst_1216_864.h265 大小: 116000 字节\n"
                                "文件 /log/gst_1216_864_pre.h265 大小: 116226 字节\n"
                                "比较长度: 116000 字节\n"
                                "警告: 文件大小不同！\n"
                                "已比较: 100000 字节 (86.2%)，发现差异: 0\n"
                                "文件大小不同，有 226 个字节未比较\n"
                                "\n比较完成！\n"
                                "总比较字节数: 116000\n"
                                "发现差异数: 0\n"
                                "\n文件差异在允许范围内（少于 10 个字节）\n"),
     false,
     false},
    {"reencoded_reference_fails",
     real_stream_against_a_reencode,
     {},
     1,
     ANNOUNCEMENT + std::string(REENCODE_REPORT) + MARKER_CREATED,
     false,
     true},
    {"fifo_as_fresh_stream_is_an_error",
     fresh_is_fifo,
     {},
     1,
     ANNOUNCEMENT + std::string(FRESH_FIFO_REPORT) + ERROR_VERDICT,
     false,
     false},
    {"fifo_as_reference_is_an_error",
     reference_is_fifo,
     {},
     1,
     ANNOUNCEMENT + std::string(REFERENCE_FIFO_REPORT) + ERROR_VERDICT,
     false,
     false},
    {"directory_as_fresh_stream_is_an_error",
     fresh_is_directory,
     {},
     1,
     ERROR_VERDICT,
     true,
     false},
    {"directory_as_reference_is_an_error",
     reference_is_directory,
     {},
     1,
     ERROR_VERDICT,
     true,
     false},
    // Started by cron or an init script, the check may find descriptors 0 and 2 free, and the
    // streams are opened on them.
    {"pass_with_standard_input_closed", identical_pair, with_input_closed(error_sink::captured), 0,
     ANNOUNCEMENT + std::string(PASS_REPORT), false, false},
    {"failure_with_standard_input_closed_leaves_the_marker", pair_with_ten_differences,
     with_input_closed(error_sink::captured), 1,
     ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED, false, true},
    {"pass_with_standard_input_and_error_closed", identical_pair,
     with_input_closed(error_sink::closed), 0, ANNOUNCEMENT + std::string(PASS_REPORT), false,
     false},
    {"failure_with_standard_input_and_error_closed_leaves_the_marker", pair_with_ten_differences,
     with_input_closed(error_sink::closed), 1,
     ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED, false, true},
};

class EncodeCheck : public testing::TestWithParam<e2e_case> {};

TEST_P(EncodeCheck, ReportsExitStatusAndMarker) {
  const e2e_case& c = GetParam();
  const temp_dir log;
  c.make_log(log);

  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, c.options, &run);

  ASSERT_FALSE(run.hung) << "still running after the bound";
  EXPECT_EQ(run.signal, 0);
  if (c.output_is_tail) {
    ASSERT_GE(run.output.size(), c.output.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - c.output.size()), c.output) << run.output;
  } else {
    EXPECT_EQ(run.output, c.output);
  }
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_status, c.exit_status);
  EXPECT_EQ(std::filesystem::exists(log.file(MARKER)), c.marker_after);
  if (c.marker_after) {
    EXPECT_EQ(std::filesystem::file_size(log.file(MARKER)), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeCheck, testing::ValuesIn(E2E_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes the executable script `name` into dir, to stand in for the command of that name when dir
// comes first on PATH.
void write_stand_in(const temp_dir& dir, const std::string& name, const std::string& script) {
  write_file(dir.file(name), script);
  std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
}

// Stand-ins for touch, put first on the PATH that the check's shell searches.
// One is killed by a signal; the shell reports that as a failed command.
constexpr char KILLED_TOUCH[] = "#!/bin/sh\nkill -KILL $$\n";
// One takes the shell that started it along, so the shell itself ends by the signal.
constexpr char KILLED_TOUCH_AND_SHELL[] =
    "#!/bin/sh\n"
    "read -r parent </proc/$PPID/comm\n"
    "[ \"$parent\" = sh ] && kill -KILL $PPID\n"
    "kill -KILL $$\n";

// A failing check whose marker touch could not make.
struct marker_failure_case {
  const char* name;
  check_options options;
  const char* fake_touch;    // the touch the shell finds first, or nullptr for the real one
  bool complaint_in_output;  // touch's complaint stands between the verdict and the marker line
};

void PrintTo(const marker_failure_case& c, std::ostream* out) {
  *out << c.name;
}

const marker_failure_case MARKER_FAILURE_CASES[] = {
    {"read_only_log_says_the_marker_was_not_made", with_read_only_log(error_sink::captured),
     nullptr, false},
    // One log for both streams, as `encode_check >log 2>&1` keeps.
    {"combined_log_keeps_touchs_complaint_between_verdict_and_marker_line",
     with_read_only_log(error_sink::with_output), nullptr, true},
    {"killed_touch_says_the_marker_was_not_made", {}, KILLED_TOUCH, false},
    {"killed_touch_and_shell_say_the_marker_was_not_made", {}, KILLED_TOUCH_AND_SHELL, false},
};

class MarkerFailure : public testing::TestWithParam<marker_failure_case> {};

TEST_P(MarkerFailure, SaysSoAndFails) {
  const marker_failure_case& c = GetParam();
  const temp_dir log;
  pair_with_ten_differences(log);
  const temp_dir bin;
  check_options options = c.options;
  if (c.fake_touch != nullptr) {
    write_stand_in(bin, "touch", c.fake_touch);
    options.path_prefix = bin.path;
  }
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  ASSERT_FALSE(run.hung) << "still running after the bound";
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(log.file(MARKER)));
  const std::string head = ANNOUNCEMENT + std::string(FAIL_REPORT);
  const std::string tail = MARKER_FAILED;
  ASSERT_GE(run.output.size(), head.size() + tail.size()) << run.output;
  EXPECT_EQ(run.output.substr(0, head.size()), head);
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  const std::string between =
      run.output.substr(head.size(), run.output.size() - head.size() - tail.size());
  if (c.complaint_in_output) {
    EXPECT_NE(between.find("/log/encode_test_error"), std::string::npos) << between;
  } else {
    EXPECT_EQ(between, "");
  }
  if (c.options.read_only_log && !c.complaint_in_output) {
    EXPECT_NE(run.errors, "") << "touch says why on standard error";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkerFailure, testing::ValuesIn(MARKER_FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// 256 MiB of sparse zeros against the same with its last ten bytes changed: about 2700 progress
// lines, far more report than a pipe holds, before the tenth difference fails the check.
void long_report_failing_at_the_end(const temp_dir& log) {
  const int64_t size = int64_t{256} << 20;
  std::vector<std::pair<int64_t, char>> last_ten;
  for (int64_t position = size - 10; position < size; ++position) {
    last_ten.emplace_back(position, '\x01');
  }
  write_sparse_file(log.file(FRESH), size, {});
  write_sparse_file(log.file(REFERENCE), size, last_ten);
}

// A report nobody can read: the verdict must still reach the exit status and the marker, and
// the check is never killed for writing it.
struct lost_report_case {
  const char* name;
  void (*make_log)(const temp_dir& log);
  report_sink sink;
  int exit_status;
  bool marker_after;
};

void PrintTo(const lost_report_case& c, std::ostream* out) {
  *out << c.name;
}

const lost_report_case LOST_REPORT_CASES[] = {
    {"failure_to_a_reader_already_gone_leaves_the_marker", pair_with_ten_differences,
     report_sink::reader_gone, 1, true},
    {"pass_to_a_reader_already_gone_fails", identical_pair, report_sink::reader_gone, 1, false},
    {"long_failure_to_a_reader_that_leaves_leaves_the_marker", long_report_failing_at_the_end,
     report_sink::reader_leaves, 1, true},
    {"failure_with_standard_output_closed_leaves_the_marker", pair_with_ten_differences,
     report_sink::closed, 1, true},
    {"pass_with_standard_output_closed_fails", identical_pair, report_sink::closed, 1, false},
    {"failure_to_a_full_device_leaves_the_marker", pair_with_ten_differences, report_sink::path, 1,
     true},
    {"pass_to_a_full_device_fails", identical_pair, report_sink::path, 1, false},
};

class LostReport : public testing::TestWithParam<lost_report_case> {};

TEST_P(LostReport, VerdictStillReachesExitStatusAndMarker) {
  const lost_report_case& c = GetParam();
  const temp_dir log;
  c.make_log(log);

  check_options options;
  options.sink = c.sink;
  options.standard_output = "/dev/full";  // where report_sink::path sends it
  options.lines_read = 3;                 // as `encode_check | head -n 3`
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  ASSERT_FALSE(run.hung) << "still running after the bound";
  EXPECT_EQ(run.signal, 0) << "killed by " << strsignal(run.signal);
  EXPECT_EQ(run.exit_status, c.exit_status);
  EXPECT_EQ(std::filesystem::exists(log.file(MARKER)), c.marker_after);
  EXPECT_EQ(run.errors, "");
  if (c.sink == report_sink::reader_leaves) {
    const std::string first_lines = FIRST_THREE_LINES;
    EXPECT_EQ(run.output.substr(0, first_lines.size()), first_lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LostReport, testing::ValuesIn(LOST_REPORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef RUN_CHECK_SCRIPT
// scripts/run-check.sh, with which the first command a newcomer types ends: the check on /log's
// own pair when both streams are there, else the bundled samples in a private /log of its own.
check_options through_run_check() {
  check_options options;
  options.launcher = {"/bin/bash", RUN_CHECK_SCRIPT};
  return options;
}

const e2e_case RUN_CHECK_CASES[] = {
    {"pair_in_log_passes_as_it_does_alone", identical_pair, through_run_check(), 0,
     ANNOUNCEMENT + std::string(PASS_REPORT), false, false},
    {"pair_in_log_fails_as_it_does_alone", pair_with_ten_differences, through_run_check(), 1,
     ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED, false, true},
};

INSTANTIATE_TEST_SUITE_P(RunCheck, EncodeCheck, testing::ValuesIn(RUN_CHECK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunCheck, EmptyLogShowsBothSamplesAndLeavesLogAsItWas) {
  const temp_dir log;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, through_run_check(), &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  const std::string within = ANNOUNCEMENT + std::string(FOUR_BYTES_OFF_REPORT);
  const std::string failing = ANNOUNCEMENT + std::string(REENCODE_REPORT) + MARKER_CREATED;
  EXPECT_NE(run.output.find(within), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(failing), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" /log/encode_test_error\n"), std::string::npos)
      << "the marker is shown afterwards";
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(std::filesystem::is_empty(log.path)) << "the /log it was given stays empty";
}

// Where no namespace can be made (a stand-in unshare that fails, first on PATH), the check runs
// on the real, empty /log and says so honestly; one line then says why there are no samples.
TEST(RunCheck, NoPrivateLogGivesTheHonestErrorAndSaysWhy) {
  const temp_dir log;
  const temp_dir bin;
  write_stand_in(bin, "unshare",
                 "#!/bin/sh\necho 'unshare: Operation not permitted' >&2\nexit 1\n");
  check_options options = through_run_check();
  options.path_prefix = bin.path;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  const std::string report =
      ANNOUNCEMENT +
      std::string("无法打开文件 /log/gst_1216_864.h265: No such file or directory\n") +
      ERROR_VERDICT;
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
  options.launcher = {FIU_RUN, "-x", "-c", command};
  return options;
}

// Reads that return less than they were asked for and more on the next call, as NFS, CIFS, 9p
// or FUSE give: half of them are cut to a random count.
const std::string SHORT_READS = "enable_random name=posix/io/rw/read/reduce,probability=0.5";

// 3 MiB of seeded random bytes against the same with the bytes at `changed` altered: twelve
// blocks, any read of which may come back short.
void multi_block_pair(const temp_dir& log, const std::vector<int64_t>& changed) {
  std::string fresh(3 << 20, '\0');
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

// At the first and last byte, block edges and progress points.
const std::vector<int64_t> NINE_CHANGES = {0,      262143,  262144,  300000, 524288,
                                           999999, 1048576, 2000000, 3145727};

void multi_block_pair_with_nine_differences(const temp_dir& log) {
  multi_block_pair(log, NINE_CHANGES);
}

void multi_block_pair_with_ten_differences(const temp_dir& log) {
  std::vector<int64_t> changed = NINE_CHANGES;
  changed.insert(changed.end() - 1, 2621440);
  multi_block_pair(log, changed);
}

struct short_read_case {
  const char* name;
  void (*make_log)(const temp_dir& log);
};

void PrintTo(const short_read_case& c, std::ostream* out) {
  *out << c.name;
}

const short_read_case SHORT_READ_CASES[] = {
    {"real_stream_against_itself", real_stream_twice},
    {"real_stream_cut_short", real_stream_cut_short},
    {"real_stream_against_a_reencode", real_stream_against_a_reencode},
    {"nine_differences_over_many_blocks", multi_block_pair_with_nine_differences},
    {"ten_differences_over_many_blocks", multi_block_pair_with_ten_differences},
};

class ShortReads : public testing::TestWithParam<short_read_case> {};

TEST_P(ShortReads, ChangeNothing) {
  const short_read_case& c = GetParam();
  const temp_dir whole_log;
  const temp_dir short_log;
  c.make_log(whole_log);
  c.make_log(short_log);

  check_run whole;
  RUN_WITH_PRIVATE_LOG(whole_log.path, check_options(), &whole);
  check_run short_reads;
  RUN_WITH_PRIVATE_LOG(short_log.path, under_fiu(SHORT_READS), &short_reads);

  ASSERT_NE(whole.output, "") << "the run with whole reads reported nothing to compare with";
  ASSERT_FALSE(short_reads.hung) << "still running after the bound";
  EXPECT_EQ(short_reads.signal, 0);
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

  EXPECT_EQ(run.output, ANNOUNCEMENT +
                            std::string("文件 /log/gst_1216_864.h265 大小: 1000 字节\n"
                                        "文件 /log/gst_1216_864_pre.h265 大小: 1000 字节\n"
                                        "比较长度: 1000 字节\n"
                                        "读取文件时出错 at position 0\n"
                                        "\n比较完成！\n"
                                        "总比较字节数: 0\n"
                                        "发现差异数: 0\n") +
                            ERROR_VERDICT);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(log.file(MARKER)));
}
#endif

}  // namespace
