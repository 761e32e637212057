// Runs the real encode_check, unmodified, against a private /log: in a new mount namespace a
// test's own directory is bind-mounted on /log, so the machine's /log is never touched.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Where the check's standard output goes.
enum class report_sink {
  captured,       // a file read back into check_run::output
  path,           // the file at check_options::standard_output, say /dev/full
  reader_gone,    // a pipe whose reader left before the check started
  reader_leaves,  // a pipe whose reader takes check_options::lines_read lines, then leaves
  closed,         // no standard output at all, as after >&-
};

// Where the check's standard error goes.
enum class error_sink {
  captured,     // a file read back into check_run::errors
  with_output,  // wherever standard output goes, as after 2>&1
  closed,       // no standard error at all, as under some daemons
};

struct check_options {
  std::vector<std::string> arguments;  // passed on the command line
  bool read_only_log = false;          // mount the directory read-only on /log
  report_sink sink = report_sink::captured;
  std::string standard_output;  // with report_sink::path
  int lines_read = 0;           // with report_sink::reader_leaves
  error_sink errors = error_sink::captured;
  bool input_closed = false;  // no standard input, as when cron or an init script starts it
  std::string path_prefix;    // a directory searched before PATH (by the check's shell, say)
  std::vector<std::string> launcher;  // words run before the check's own, say a preloader
};

struct check_run {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended the process, 0 when it exited
  bool hung = false;     // it had not ended within the bound and was killed
  std::string output;    // standard output as captured, or the lines a leaving reader took
  std::string errors;    // standard error
};

// Runs encode_check with log_dir on /log. A run that has not ended after a generous bound is
// killed and marked hung, so a hang fails its test instead of stalling the suite. Returns ""
// after the run, or why no private /log could be made (then nothing ran).
std::string run_with_private_log(const std::string& log_dir, const check_options& options,
                                 check_run* run);

// Whether a missing private /log must fail the test rather than skip it (it must under CI).
bool private_log_required();

// Runs encode_check into `run`; skips the test, or fails it under CI, when no namespace can be
// made.
#define RUN_WITH_PRIVATE_LOG(log_dir, options, run)                                \
  do {                                                                             \
    const std::string why_not = run_with_private_log((log_dir), (options), (run)); \
    if (!why_not.empty()) {                                                        \
      if (private_log_required()) {                                                \
        FAIL() << "no private /log under CI: " << why_not;                         \
      }                                                                            \
      GTEST_SKIP() << "skipped, no private /log can be made here: " << why_not;    \
    }                                                                              \
  } while (false)
