// The real encode_check end to end: its report, exit status and marker, each run against a
// private /log (e2e_cases.h). One table a behaviour, every row run and checked alike:
//   PairsInLog        what /log holds: pairs that pass or fail, streams missing, FIFOs or
//                     directories in their place, arguments on the command line;
//   ReportContract    whole reports written out as literal text, paths and all;
//   StandardStreams   what the check's standard streams are: closed, full, under a file-size
//                     limit, a reader gone or leaving, standard error with the output;
//   OneWriteFails     one write of the report failing, the later ones not (needs strace);
//   IgnoredSigchld    a parent that ignores SIGCHLD: the marker still confirmed truly;
//   MarkerNotMade     a failing check whose marker touch cannot make (a directory or a FIFO in
//                     its place among them);
//   MarkerPathLinked  a link at the marker's path, which touch follows.
// The aarch64 build runs this program under qemu-user and on the emulated board; the board
// leaves out the stand-in touch rows (busybox sh runs its own touch).
//
// A new case is a row in its behaviour's table: a name, what goes in /log, the options where
// they differ from a plain run, and what the run must end in (passes, fails_with_marker,
// is_an_error, ...). Every run is also checked for a hang and a signal (RUN_WITH_PRIVATE_LOG).
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e_cases.h"
#include "unique_fd.h"

namespace {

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
// One makes the marker and says it failed.
constexpr char FAILING_TOUCH[] = "#!/bin/sh\n/usr/bin/touch \"$@\"\nexit 1\n";

const e2e_case PAIRS_IN_LOG[] = {
    {.name = "identical_streams_pass", .make_log = identical_pair, .expect = passes(PASS_REPORT)},
    {.name = "arguments_change_nothing",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.arguments = {"--help", FILE1_PATH}}},
    {.name = "old_marker_stays_on_a_passing_run",
     .make_log = identical_pair_with_old_marker,
     .expect = passes_keeping_the_old_marker(PASS_REPORT)},
    {.name = "pair_at_the_tolerance_fails_and_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = fails_with_marker(FAIL_REPORT)},
    {.name = "real_stream_against_itself_passes",
     .make_log = real_stream_twice,
     .expect = passes(size_lines(116226, 116226) +
                      "已比较: 100000 字节 (86.0%)，发现差异: 0\n"
                      "\n比较完成！\n"
                      "总比较字节数: 116226\n"
                      "发现差异数: 0\n" +
                      PASS_VERDICT)},
    {.name = "recording_cut_short_passes_with_a_warning",
     .make_log = real_stream_cut_short,
     .expect = passes(size_lines(116000, 116226) +
                      "警告: 文件大小不同！\n"
                      "已比较: 100000 字节 (86.2%)，发现差异: 0\n"
                      "文件大小不同，有 226 个字节未比较\n"
                      "\n比较完成！\n"
                      "总比较字节数: 116000\n"
                      "发现差异数: 0\n" +
                      PASS_VERDICT)},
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
     .expect = is_an_error(FRESH_UNSIZED_REPORT)},
    {.name = "fifo_as_reference_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::fifo, 5000),
     .expect = is_an_error(REFERENCE_UNSIZED_REPORT)},
    // Only a regular file or a block device has a length: /dev/zero as a stream would otherwise
    // be sized 0 and pass over nothing compared.
    {.name = "character_device_as_fresh_stream_is_an_error",
     .make_log = stream_replaced(stream::fresh, stand_in::character_device, 100),
     .expect = is_an_error(FRESH_UNSIZED_REPORT)},
    {.name = "character_device_as_reference_is_an_error",
     .make_log = stream_replaced(stream::reference, stand_in::character_device, 100),
     .expect = is_an_error(REFERENCE_UNSIZED_REPORT)},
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
     .make_log = pair_at_the_tolerance,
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
     .make_log = pair_at_the_tolerance,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.input_closed = true}},
    {.name = "pass_with_standard_input_and_error_closed",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.errors = error_sink::closed, .input_closed = true}},
    {.name = "failure_with_standard_input_and_error_closed_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.errors = error_sink::closed, .input_closed = true}},
    {.name = "pass_with_standard_output_closed_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_closed{}}},
    {.name = "failure_with_standard_output_closed_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = unread_failure_with_marker(),
     .options = {.output = output_closed{}}},
    {.name = "pass_to_a_full_device_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_to_path{"/dev/full"}}},
    {.name = "failure_to_a_full_device_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = unread_failure_with_marker(),
     .options = {.output = output_to_path{"/dev/full"}}},
    // A log under a file-size limit (ulimit -f): past it each write fails, as on a full disk, and
    // the log holds exactly the report's first bytes up to the limit.
    {.name = "pass_under_a_file_size_limit_fails",
     .make_log = identical_pair,
     .expect = cut_at(passes(PASS_REPORT), 200),
     .options = {.file_size_limit = 200}},
    {.name = "failure_under_a_file_size_limit_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = cut_at(fails_with_marker(FAIL_REPORT), 400),
     .options = {.file_size_limit = 400}},
    {.name = "pass_to_a_reader_already_gone_fails",
     .make_log = identical_pair,
     .expect = unread_pass(),
     .options = {.output = output_reader_gone{}}},
    {.name = "failure_to_a_reader_already_gone_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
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

#ifdef STRACE
// One write of the report fails (ENOSPC, injected by strace into the Nth write), the later ones
// would succeed, as on a full disk with room left in its last block: the log is still the
// report's beginning, with no gap, and the verdict, marker and exit status stand. A passing pair's
// report takes 3 writes; a failing pair's one a difference and four more, the verdict's the third
// of those (14 and 13 for a tolerance of 10).
check_options with_write_failing(int write) {
  return {.launcher =
              under_strace(STRACE, {"-o", "/dev/null", "-e", "trace=write", "-e",
                                    "inject=write:error=ENOSPC:when=" + std::to_string(write)})};
}

const e2e_case ONE_WRITE_FAILS[] = {
    {.name = "pass_whose_first_write_fails_fails",
     .make_log = identical_pair,
     .expect = cut_short(passes(PASS_REPORT)),
     .options = with_write_failing(1)},
    {.name = "pass_whose_second_write_fails_fails",
     .make_log = identical_pair,
     .expect = cut_short(passes(PASS_REPORT)),
     .options = with_write_failing(2)},
    {.name = "pass_whose_last_write_fails_fails",
     .make_log = identical_pair,
     .expect = cut_short(passes(PASS_REPORT)),
     .options = with_write_failing(3)},
    {.name = "failure_whose_first_write_fails_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = cut_short(fails_with_marker(FAIL_REPORT)),
     .options = with_write_failing(1)},
    {.name = "failure_whose_second_write_fails_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = cut_short(fails_with_marker(FAIL_REPORT)),
     .options = with_write_failing(2)},
    {.name = "failure_whose_write_of_a_difference_fails_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = cut_short(fails_with_marker(FAIL_REPORT)),
     .options = with_write_failing(4)},
    {.name = "failure_whose_verdict_write_fails_leaves_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = cut_short(fails_with_marker(FAIL_REPORT)),
     .options = with_write_failing(MAX_DIFF_BYTES + 3)},
};

INSTANTIATE_TEST_SUITE_P(OneWriteFails, EncodeCheck, testing::ValuesIn(ONE_WRITE_FAILS), case_name);
#endif

// Started by a parent that ignores SIGCHLD (a supervisor, a Python harness, bash after
// trap '' CHLD), which the check inherits through exec: it must still wait for touch, and its
// marker line say what touch did.
const e2e_case IGNORED_SIGCHLD[] = {
    {.name = "pass_under_an_ignored_sigchld",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = {.sigchld_ignored = true}},
    {.name = "failure_under_an_ignored_sigchld_confirms_the_marker",
     .make_log = pair_at_the_tolerance,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = {.sigchld_ignored = true}},
    {.name = "read_only_log_under_an_ignored_sigchld_says_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT, TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only, .sigchld_ignored = true}},
};

INSTANTIATE_TEST_SUITE_P(IgnoredSigchld, EncodeCheck, testing::ValuesIn(IGNORED_SIGCHLD),
                         case_name);

// A failing check whose marker touch could not make says so, and still exits 1.
const e2e_case MARKER_NOT_MADE[] = {
    {.name = "read_only_log_says_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT, TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only}},
    // One log for both streams, as `encode_check >log 2>&1` keeps.
    {.name = "combined_log_keeps_touchs_complaint_between_verdict_and_marker_line",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker_in_one_log(FAIL_REPORT, TOUCH_ON_A_READ_ONLY_LOG),
     .options = {.log = log_mount::read_only, .errors = error_sink::with_output}},
    // A killed touch says nothing; the shell that ran it says how it ended (dash: "Killed"),
    // unless it is killed too. The check adds nothing of its own.
    {.name = "stand_in_touch_killed_says_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT, "Killed\n"),
     .touch = KILLED_TOUCH},
    {.name = "stand_in_touch_and_its_shell_killed_say_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT),
     .touch = KILLED_TOUCH_AND_SHELL},
    // touch succeeds on a directory, yet the scripts' `[ -f ]` finds no marker there.
    {.name = "directory_at_the_marker_path_says_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance_with_a_directory_at_the_marker,
     .expect = fails_without_marker(FAIL_REPORT, "", MARKER_DIRECTORY)},
    {.name = "stand_in_touch_exiting_0_without_a_marker_says_it_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT),
     .touch = IDLE_TOUCH},
    // A touch that fails is not confirmed, whatever it left: the scripts read the marker line too.
    {.name = "stand_in_touch_failing_after_making_the_marker_says_it_was_not_made",
     .make_log = pair_at_the_tolerance,
     .expect = fails_without_marker(FAIL_REPORT, "", MARKER_EMPTY_FILE),
     .touch = FAILING_TOUCH},
    // touch opens no FIFO that nobody reads, but touches it and exits 0: no marker all the same.
    {.name = "fifo_at_the_marker_path_says_the_marker_was_not_made",
     .make_log = pair_at_the_tolerance_with_a_fifo_at_the_marker,
     .expect = fails_without_marker(FAIL_REPORT, "", MARKER_FIFO)},
};

INSTANTIATE_TEST_SUITE_P(MarkerNotMade, EncodeCheck, testing::ValuesIn(MARKER_NOT_MADE), case_name);

// A link planted at the marker's path is followed: touch makes the file it leads to, which the
// check finds there, and the link stays.
const e2e_case MARKER_PATH_LINKED[] = {
    {.name = "symlink_at_the_marker_path_is_followed",
     .make_log = pair_at_the_tolerance_with_a_symlink_at_the_marker,
     .expect = fails_with_marker(FAIL_REPORT, MARKER_SYMLINK)},
};

INSTANTIATE_TEST_SUITE_P(MarkerPathLinked, EncodeCheck, testing::ValuesIn(MARKER_PATH_LINKED),
                         case_name);

// A loop device over backing, detached by the kernel once its last descriptor here closes
// (autoclear); `why` says what stopped it when there is none.
class loop_device {
 public:
  explicit loop_device(const std::string& backing) {
    const unique_fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const unique_fd file(open(backing.c_str(), O_RDWR | O_CLOEXEC));
    if (control.fd < 0 || file.fd < 0) {
      why = std::string("cannot open /dev/loop-control or the backing file: ") + strerror(errno);
      return;
    }
    // Another process may take the free device first: then the next one is tried.
    for (int tries = 0; tries < 5 && device_.fd < 0; ++tries) {
      const int number = ioctl(control.fd, LOOP_CTL_GET_FREE);
      path = "/dev/loop" + std::to_string(number);
      device_.fd = number < 0 ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (device_.fd >= 0 && ioctl(device_.fd, LOOP_SET_FD, file.fd) != 0) {
        device_.reset();
      }
    }
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (device_.fd < 0) {
      why = std::string("no loop device could be had: ") + strerror(errno);
    } else if (ioctl(device_.fd, LOOP_SET_STATUS64, &info) != 0) {
      why = std::string("the loop device could not be set to detach itself: ") + strerror(errno);
      ioctl(device_.fd, LOOP_CLR_FD);
    }
  }
  std::string path;
  std::string why;

 private:
  unique_fd device_;
};

// A block device standing in for the fresh stream is read as a file is: its size and its bytes,
// one of which differs from the reference.
TEST(BlockDevice, IsReadLikeAFile) {
  const temp_dir log;
  const temp_dir backing;
  std::string bytes(4096, '\0');
  bytes[2000] = '\x5A';
  write_file(backing.file("device"), bytes);
  const loop_device device(backing.file("device"));
  if (!device.why.empty()) {
    if (private_log_required()) {
      FAIL() << device.why;
    }
    GTEST_SKIP() << "skipped, " << device.why;
  }
  std::filesystem::create_symlink(device.path, log.file(FRESH));
  write_file(log.file(REFERENCE), std::string(4096, '\0'));
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, check_options(), &run);

  expect_run_ends_as(run,
                     passes(size_lines(4096, 4096) + difference_line(1, {2000, 0x5A, 0x00}) +
                            "\n比较完成！\n总比较字节数: 4096\n发现差异数: 1\n" + PASS_VERDICT),
                     log);
}

}  // namespace
