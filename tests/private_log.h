// Runs the real encode_check, unmodified, against a private /log: in a new mount namespace a
// test's own directory is bind-mounted on /log, so nothing is ever written into the machine's
// /log. Where the machine has no /log at all, the run gets a root of its own instead (the
// machine's top-level folders bound into a temporary directory, and the test's directory as its
// /log), so nothing is made in the machine's root either.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

// Where the check's standard output goes; each kind carries what it needs.
struct output_captured {};  // a file, read back into check_run::output
struct output_to_path {     // the file at path, say /dev/full
  std::string path;
};
struct output_reader_gone {};  // a pipe whose reader left before the check started
struct output_reader_takes {   // a pipe whose reader takes this many lines (one or more), then
  int lines;                   // leaves, as head -n does; check_run::output holds what it took
};
struct output_closed {};  // no standard output at all, as after >&-
using output_sink = std::variant<output_captured, output_to_path, output_reader_gone,
                                 output_reader_takes, output_closed>;

// Where the check's standard error goes.
enum class error_sink {
  captured,     // a file read back into check_run::errors
  with_output,  // wherever standard output goes, as after 2>&1
  closed,       // no standard error at all, as under some daemons
};

// What the run's directory becomes.
enum class log_mount {
  bound,      // /log
  read_only,  // /log, mounted read-only
  // No /log at all: the directory becomes the root of what the check sees, holding the machine's
  // own top-level folders bound in, but for /log. The machine's root is never written.
  absent,
};

struct check_options {
  std::vector<std::string> arguments = {};  // passed on the command line
  log_mount log = log_mount::bound;
  output_sink output = output_captured{};
  error_sink errors = error_sink::captured;
  bool input_closed = false;     // no standard input, as when cron or an init script starts it
  std::string path_prefix = {};  // a directory searched before PATH (by the check's shell, say)
  std::vector<std::string> launcher = {};  // words run before the check's own, say a preloader
  bool sigchld_ignored = false;            // start it with SIGCHLD ignored, as some supervisors do
  uid_t user = 0;  // run it as this user, with the group of the same number, rather than root
  long file_size_limit = -1;  // the bytes a file it writes may grow to (ulimit -f); -1: none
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

// Runs encode_check with log_dir on /log, as options say. A run that has not ended after a
// generous bound is killed and marked hung. Returns, when nothing ran, why not: options that
// cannot be set up are refused before anything runs.
private_log_setup run_with_private_log(const std::string& log_dir, const check_options& options,
                                       check_run* run);

// Whether a missing private /log must fail the test rather than skip it: it must under the
// project's own strictness, ENCODE_CHECK_STRICT=1, as .ci/run sets it. A runner's generic CI=true
// is no such demand: a package built there as a plain user skips these tests.
bool private_log_required();

// A user and group id for check_options::user that no account, group or process on the machine
// has (tests/own_user.sh picks it), so that no other process can reach the run; 0 when none could
// be had.
uid_t unused_user_id();

// Runs encode_check into `run`, and fails the test when it hung or a signal ended it. A run that
// could not be set up fails the test, except where only the privileges for a namespace are
// missing: that skips it, but under ENCODE_CHECK_STRICT=1 fails it too.
#define RUN_WITH_PRIVATE_LOG(log_dir, options, run)                                    \
  do {                                                                                 \
    const private_log_setup setup = run_with_private_log((log_dir), (options), (run)); \
    if (!setup.why.empty()) {                                                          \
      if (!setup.lacks_privileges) {                                                   \
        FAIL() << "the test could not set the run up: " << setup.why;                  \
      }                                                                                \
      if (private_log_required()) {                                                    \
        FAIL() << "no private /log under ENCODE_CHECK_STRICT: " << setup.why;          \
      }                                                                                \
      GTEST_SKIP() << "skipped, no private /log can be made here: " << setup.why;      \
    }                                                                                  \
    ASSERT_FALSE((run)->hung) << "still running after the bound, and killed";          \
    ASSERT_EQ((run)->signal, 0) << "killed by " << strsignal((run)->signal);           \
  } while (false)
