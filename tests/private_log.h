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
  bool sigchld_ignored = false;       // start it with SIGCHLD ignored, as some supervisors do
  // No /log at all: the directory becomes the root of what the check sees, holding the machine's
  // own top-level folders bound in, but for /log. The machine's root is never written.
  bool log_absent = false;
};

struct check_run {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended the process, 0 when it exited
  bool hung = false;     // it had not ended within the bound and was killed
  std::string output;    // standard output as captured, or the lines a leaving reader took
  std::string errors;    // standard error
};

// Why no private /log could be had for a run; empty when the run took place.
struct private_log_setup {
  std::string why;
  bool lacks_privileges = false;  // only this may skip a test: no namespace can be made here
};

// Runs encode_check with log_dir on /log. A run that has not ended after a generous bound is
// killed and marked hung, so a hang fails its test instead of stalling the suite. Returns, when
// nothing ran, why not.
private_log_setup run_with_private_log(const std::string& log_dir, const check_options& options,
                                       check_run* run);

// Whether a missing private /log must fail the test rather than skip it (it must under CI).
bool private_log_required();

// Runs encode_check into `run`. A run that could not be set up fails the test, except where only
// the privileges for a namespace are missing: that skips it, but under CI fails it too.
#define RUN_WITH_PRIVATE_LOG(log_dir, options, run)                                    \
  do {                                                                                 \
    const private_log_setup setup = run_with_private_log((log_dir), (options), (run)); \
    if (!setup.why.empty()) {                                                          \
      if (!setup.lacks_privileges) {                                                   \
        FAIL() << "the test could not set the run up: " << setup.why;                  \
      }                                                                                \
      if (private_log_required()) {                                                    \
        FAIL() << "no private /log under CI: " << setup.why;                           \
      }                                                                                \
      GTEST_SKIP() << "skipped, no private /log can be made here: " << setup.why;      \
    }                                                                                  \
  } while (false)
