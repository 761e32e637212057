// Runs that strace holds or cuts short at a point it chooses, and runs a timeout kills. Killed
// while it reads (KilledWhileReading): streams that come in slowly (strace holds up each read) or
// at full speed (timeout kills it mid-run); its log holds whole lines, each one the check wrote,
// up to shortly before the kill. Killed in its first open (KilledInItsOpen): the log holds the
// announcement. A stream that ends before the compare length while it is read
// (StreamThatShrinks): the error verdict. Native builds only: strace and timeout run the native
// check.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_cases.h"

namespace {

// A runner's timeout kills a check whose fresh stream comes in slowly, as from a hung NFS
// server: strace holds up each read of it by READ_DELAY, and timeout sends SIGTERM partway.
constexpr auto READ_DELAY = std::chrono::milliseconds(200);

// How many bytes of the fresh stream the reads in the strace log (-f -ttt) had brought in
// `before` the first SIGTERM that it logs; -1 when it logs none.
int64_t bytes_read_before_sigterm(const std::string& trace, std::chrono::milliseconds before) {
  std::vector<std::pair<double, int64_t>> reads;  // when each began, and what it brought
  double killed_at = -1;
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    // "PID TIME read(FD, ...) = BYTES", " (DELAYED)" after it where strace held it up.
    double time = 0;
    int call = 0;
    if (sscanf(line.c_str(), "%*d %lf %n", &time, &call) != 1) {
      continue;
    }
    const std::string_view rest = std::string_view(line).substr(static_cast<size_t>(call));
    if (rest.starts_with("read(")) {
      const size_t result = rest.rfind(") = ");
      long long bytes = -1;
      if (result != std::string_view::npos &&
          sscanf(rest.data() + result + 4, "%lld", &bytes) == 1 && bytes >= 0) {
        reads.emplace_back(time, bytes);
      }
    } else if (killed_at < 0 && rest.starts_with("--- SIGTERM ")) {
      killed_at = time;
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
  const std::string zeros(static_cast<size_t>(24 * FIRST_BLOCK_SIZE), '\0');
  write_file(log.file(FRESH), zeros);
  write_file(log.file(REFERENCE), zeros);
  check_run whole;
  RUN_WITH_PRIVATE_LOG(log.path, check_options(), &whole);
  ASSERT_EQ(whole.exit_status, 0) << whole.output;

  check_options options;
  options.launcher = under_strace(
      STRACE,
      {"-f", "-ttt", "-s", "0", "-o", traces.file("trace"), "-e", "trace=read", "-e",
       "signal=SIGTERM", "-e",
       "inject=read:delay_enter=" + std::to_string(READ_DELAY / std::chrono::microseconds(1)), "-P",
       FILE1_PATH, "timeout", "-s", "TERM", "2"});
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
  int64_t point = PROGRESS_INTERVAL;
  for (std::string line; std::getline(rest, line); point += PROGRESS_INTERVAL) {
    // Not the line due here, or one that the end of the log cut short.
    if (rest.eof() || line + "\n" != progress_line(point, LONG_PAIR_SIZE, 0)) {
      return line;
    }
  }
  return "";
}

TEST(KilledWhileReading, FastStreamsLeaveALogOfWholeLines) {
  const temp_dir log(in_memory_parent());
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

// An open that hangs, as on a stalled FUSE or NFS mount: strace holds the open of the fresh
// stream for 5 s and timeout kills the check after 1 s. The announcement is in the log all the
// same.
TEST(KilledInItsOpen, LogHoldsTheAnnouncement) {
  const temp_dir log;
  write_file(log.file(FRESH), "x");
  write_file(log.file(REFERENCE), "x");
  check_options options;
  options.launcher = under_strace(STRACE, {"-f", "-o", "/dev/null", "-e", "trace=openat", "-e",
                                           "inject=openat:delay_enter=5000000", "-P", FILE1_PATH,
                                           "timeout", "-s", "TERM", "1"});
  check_run killed;
  RUN_WITH_PRIVATE_LOG(log.path, options, &killed);
  EXPECT_EQ(killed.exit_status, 124) << "not killed in its open: " << killed.output;
  EXPECT_EQ(killed.output, ANNOUNCEMENT);
}

// A stream that ends before the compare length announced from its size (the encoder cut or
// rewrote it while the check read): strace makes the third read of the fresh stream find its end.
// Bytes past that point were never compared, so the check gives the error verdict, not the pass.
TEST(StreamThatShrinks, WhileItIsComparedIsAnError) {
  const temp_dir log;
  const int64_t size = 4 * static_cast<int64_t>(FIRST_BLOCK_SIZE);
  const std::string zeros(static_cast<size_t>(size), '\0');
  write_file(log.file(FRESH), zeros);
  write_file(log.file(REFERENCE), zeros);
  check_options options;
  options.launcher = under_strace(STRACE, {"-f", "-o", "/dev/null", "-e", "trace=read", "-e",
                                           "inject=read:retval=0:when=3", "-P", FILE1_PATH});
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  const int64_t ended_at = 2 * static_cast<int64_t>(FIRST_BLOCK_SIZE);
  std::string report = size_lines(size, size);
  for (int64_t point = PROGRESS_INTERVAL; point < ended_at; point += PROGRESS_INTERVAL) {
    report += progress_line(point, size, 0);
  }
  report += "读取文件时出错 at position " + std::to_string(ended_at) +
            "\n\n比较完成！\n总比较字节数: " + std::to_string(ended_at) + "\n发现差异数: 0\n";
  expect_run_ends_as(run, is_an_error(report), log);
}

}  // namespace
