// The real encode_check end to end: report, exit status and marker, against a private /log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

const std::string FRESH = "gst_1216_864.h265";
const std::string REFERENCE = "gst_1216_864_pre.h265";
const std::string MARKER = "encode_test_error";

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

// Started by a parent that ignores SIGCHLD (a supervisor, a Python harness, bash after
// trap '' CHLD), which the check inherits through exec.
check_options with_sigchld_ignored(bool read_only_log = false) {
  check_options options;
  options.sigchld_ignored = true;
  options.read_only_log = read_only_log;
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
    {"pass_under_an_ignored_sigchld", identical_pair, with_sigchld_ignored(), 0,
     ANNOUNCEMENT + std::string(PASS_REPORT), false, false},
    {"failure_under_an_ignored_sigchld_confirms_the_marker", pair_with_ten_differences,
     with_sigchld_ignored(), 1, ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED, false,
     true},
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

// A directory in place of a stream. tmpfs cannot size one, but ext4 sizes it (as
// 9223372036854775807 bytes with dir_index) and then cannot read it: against an empty stream
// that would compare nothing and pass. So these run on the file system of the working directory,
// the build tree on disk, rather than in the temporary directory, which may be tmpfs.
struct directory_case {
  const char* name;
  bool fresh_is_directory;     // else the reference is
  size_t other_stream_length;  // the bytes of the stream that is a file
};

void PrintTo(const directory_case& c, std::ostream* out) {
  *out << c.name;
}

const directory_case DIRECTORY_CASES[] = {
    {"fresh_stream_against_an_empty_reference", true, 0},
    {"fresh_stream_against_a_reference", true, 5000},
    {"reference_against_an_empty_fresh_stream", false, 0},
    {"reference_against_a_fresh_stream", false, 5000},
};

class DirectoryAsStream : public testing::TestWithParam<directory_case> {};

TEST_P(DirectoryAsStream, IsRefusedWhereItIsOpened) {
  const directory_case& c = GetParam();
  const temp_dir log(std::filesystem::current_path().string());
  const std::string& directory = c.fresh_is_directory ? FRESH : REFERENCE;
  std::filesystem::create_directory(log.file(directory));
  write_file(log.file(c.fresh_is_directory ? REFERENCE : FRESH),
             std::string(c.other_stream_length, 'x'));

  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, check_options(), &run);

  EXPECT_EQ(run.output,
            ANNOUNCEMENT + "无法打开文件 /log/" + directory + ": Is a directory\n" + ERROR_VERDICT);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(log.file(MARKER)));
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryAsStream, testing::ValuesIn(DIRECTORY_CASES),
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
// One says it succeeded and makes nothing.
constexpr char IDLE_TOUCH[] = "#!/bin/sh\nexit 0\n";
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
    {"stand_in_touch_killed_says_the_marker_was_not_made", {}, KILLED_TOUCH, false},
    {"stand_in_touch_and_its_shell_killed_say_the_marker_was_not_made",
     {},
     KILLED_TOUCH_AND_SHELL,
     false},
    {"stand_in_touch_exiting_0_without_a_marker_says_it_was_not_made", {}, IDLE_TOUCH, false},
    {"read_only_log_under_an_ignored_sigchld_says_the_marker_was_not_made",
     with_sigchld_ignored(true), nullptr, false},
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
      "/log/" + FRESH,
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
    // Half a pair (an encoder that wrote nothing) is the check's to report, never a sample run.
    {"fresh_stream_alone_in_log_is_the_checks_error", reference_missing, through_run_check(), 1,
     ANNOUNCEMENT +
         std::string("无法打开文件 /log/gst_1216_864_pre.h265: No such file or directory\n") +
         ERROR_VERDICT,
     false, false},
    {"reference_alone_in_log_is_the_checks_error", fresh_missing, through_run_check(), 1,
     ANNOUNCEMENT +
         std::string("无法打开文件 /log/gst_1216_864.h265: No such file or directory\n") +
         ERROR_VERDICT,
     false, false},
};

INSTANTIATE_TEST_SUITE_P(RunCheck, EncodeCheck, testing::ValuesIn(RUN_CHECK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// run-check.sh started with a stand-in for the check that notes the mount namespace each sample
// runs in (dir/samples), then runs the real one; the shell that starts the script notes its own
// (dir/caller).
check_options through_run_check_noting_namespaces(const temp_dir& dir) {
  write_stand_in(dir, "check",
                 "#!/bin/sh\nreadlink /proc/self/ns/mnt >>" + dir.file("samples") + "\nexec " +
                     ENCODE_CHECK_PATH + "\n");
  check_options options;
  options.launcher = {"/bin/sh", "-c",
                      "readlink /proc/self/ns/mnt >" + dir.file("caller") +
                          " && exec /bin/bash " RUN_CHECK_SCRIPT " " + dir.file("check"),
                      "sh"};
  return options;
}

// Both samples ran, each in a mount namespace other than that of whoever started the script:
// their bind mounts on /log must never reach the caller's.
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
const std::regex MARKER_LISTING(
    R"((^|\n)-[-rwxsStT]{9}[.+]? [^\n]* 0 [^\n]* /log/encode_test_error\n)");

TEST(RunCheck, EmptyLogShowsBothSamplesAndLeavesLogAsItWas) {
  const temp_dir log;
  const temp_dir bin;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, through_run_check_noting_namespaces(bin), &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  const std::string within = ANNOUNCEMENT + std::string(FOUR_BYTES_OFF_REPORT);
  const std::string failing = ANNOUNCEMENT + std::string(REENCODE_REPORT) + MARKER_CREATED;
  EXPECT_NE(run.output.find(within), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(failing), std::string::npos) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, MARKER_LISTING)) << "the marker is listed afterwards";
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(std::filesystem::is_empty(log.path)) << "the /log it was given stays empty";
  expect_samples_in_a_namespace_of_their_own(bin);
}

// Where the machine has no /log, the script makes the mount point and removes it at the end.
// The run sees a root of its own without /log (the machine's root is never written).
TEST(RunCheck, NoLogMakesTheMountPointAndRemovesIt) {
  const temp_dir root;
  const temp_dir bin;
  check_options options = through_run_check_noting_namespaces(bin);
  options.log_absent = true;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("(/log did not exist: an empty /log was made as the mount point and "
                            "is removed at the end.)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(ANNOUNCEMENT + std::string(REENCODE_REPORT) + MARKER_CREATED),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.errors, "");
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "the mount point is left behind";
  expect_samples_in_a_namespace_of_their_own(bin);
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
// or FUSE give: every read is cut to a random count from one byte to all that was asked.
const std::string SHORT_READS = "enable name=posix/io/rw/read/reduce";

// Runs the check under strace, which logs to trace every read of the two streams.
check_options traced(const std::string& trace, const check_options& options) {
  check_options traced = options;
  traced.launcher = {STRACE, "-qq",
                     "-o",   trace,
                     "-e",   "trace=read",
                     "-P",   "/log/" + FRESH,
                     "-P",   "/log/" + REFERENCE};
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
