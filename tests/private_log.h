// Runs the real encode_check, unmodified, against a private /log: in a new mount namespace a
// test's own directory is bind-mounted on /log, so the machine's /log is never touched.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct check_options {
  std::vector<std::string> arguments;  // passed on the command line
  bool read_only_log = false;          // mount the directory read-only on /log
  std::string standard_output;         // a path that receives standard output, else captured
};

struct check_run {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string output;    // standard output, when captured
  std::string errors;    // standard error
};

// Runs encode_check with log_dir on /log. Returns "" after the run, or why no private /log
// could be made (then nothing ran).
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
