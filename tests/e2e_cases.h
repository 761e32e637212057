// What the end-to-end test programs share: the real encode_check run against a private /log
// (private_log.h), what goes in that /log, what a run must end in, and the row of a table of
// cases that EncodeCheck.EndsAsExpected runs. A program holds one subject, its tables each
// instantiated with INSTANTIATE_TEST_SUITE_P(Behaviour, EncodeCheck, ValuesIn(TABLE), case_name).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "case_names.h"
#include "expected_reports.h"
#include "private_log.h"
#include "test_files.h"

// The names of the streams and the marker inside the log directory that a run gets as /log.
inline const std::string FRESH = std::filesystem::path(FILE1_PATH).filename();
inline const std::string REFERENCE = std::filesystem::path(FILE2_PATH).filename();
inline const std::string MARKER = std::filesystem::path(ERROR_FILE_PATH).filename();

// ---- What goes in /log.

using log_maker = std::function<void(const temp_dir& log)>;

void identical_pair(const temp_dir& log);
// 1000 zero bytes against the same with MAX_DIFF_BYTES of them changed, the last the last byte
// (differences_at_the_tolerance in expected_reports.h): it fails on its last byte.
void pair_at_the_tolerance(const temp_dir& log);
void pair_at_the_tolerance_with_a_directory_at_the_marker(const temp_dir& log);
// A link at the marker's path to a file not yet there, which touch makes.
void pair_at_the_tolerance_with_a_symlink_at_the_marker(const temp_dir& log);
void pair_at_the_tolerance_with_a_fifo_at_the_marker(const temp_dir& log);
void identical_pair_with_old_marker(const temp_dir& log);

enum class stream { fresh, reference };

// What stands where a stream should be.
enum class stand_in {
  nothing,           // the stream is missing
  fifo,              // a FIFO that nobody writes: opening it must not wait, and it cannot be sized
  directory,         // a directory: some file systems size it, none reads it
  character_device,  // /dev/zero, through a link: lseek says 0 of it, which is no length
};

// `which` stream replaced by a stand-in, the other a file of other_length bytes.
log_maker stream_replaced(stream which, stand_in replacement, size_t other_length);

// A real H.265 stream of tests/fixtures, read whole.
std::string fixture(const char* name);
void real_stream_twice(const temp_dir& log);
void real_stream_cut_short(const temp_dir& log);
void real_stream_against_a_reencode(const temp_dir& log);
// 256 MiB of sparse zeros against the same with its last MAX_DIFF_BYTES bytes changed.
void long_report_failing_at_the_end(const temp_dir& log);

// ---- What a run must end in.

enum class output_is {
  whole,        // standard output is exactly the text
  first_lines,  // it starts with the text (a reader that leaves took a little more)
  cut_short,    // it is a beginning of the text, shorter than it (a write of it failed)
};

struct expectation {
  int exit_status;
  std::string output;
  std::string marker;  // what stands at the marker's path afterwards (MARKER_ABSENT, ...)
  output_is match = output_is::whole;
  std::string errors = "";  // the whole standard error: the check itself never writes there
};

// Whether the touch on PATH is busybox's (as on the board), found as the check's shell finds it.
bool touch_is_busybox();

// What touch says where /log is mounted read-only: GNU's words, or busybox's.
inline const std::string TOUCH_ON_A_READ_ONLY_LOG =
    touch_is_busybox()
        ? "touch: " + std::string(ERROR_FILE_PATH) + ": Read-only file system\n"
        : "touch: cannot touch '" + std::string(ERROR_FILE_PATH) + "': Read-only file system\n";

expectation passes(const std::string& report);
expectation passes_keeping_the_old_marker(const std::string& report);
expectation fails_with_marker(const std::string& report, const char* marker = MARKER_EMPTY_FILE);
// The report, the failure verdict, then the line saying that the marker was not made; touch's
// complaint, if any, on standard error; marker says what stands at the marker's path.
expectation fails_without_marker(const std::string& report, const std::string& errors = "",
                                 const char* marker = MARKER_ABSENT);
// The same with standard error in the same log (2>&1).
expectation fails_without_marker_in_one_log(const std::string& report,
                                            const std::string& complaint);
expectation is_an_error(const std::string& report);
// The report of a stream that could not be opened.
std::string cannot_open(stream which, const std::string& reason);
// A report nobody could read: only the exit status and the marker carry the verdict.
expectation unread_pass();
expectation unread_failure_with_marker();
expectation first_lines_then_failure_with_marker(const std::string& first_lines);
// A run whose report could not be written whole, as `whole` says it otherwise ends but with exit
// status 1: its log holds exactly the report's first `bytes` (cut_at), or some beginning of it
// (cut_short), never a part from further on after a gap.
expectation cut_at(expectation whole, size_t bytes);
expectation cut_short(expectation whole);

// Checks the run's exit status, output, standard error and what stands at the marker's path in
// log against expect.
void expect_run_ends_as(const check_run& run, const expectation& expect, const temp_dir& log);

// ---- The rows.

struct e2e_case {
  const char* name;
  log_maker make_log;
  expectation expect;
  check_options options = {};
  const char* touch = nullptr;  // a stand-in touch, first on PATH (options' path_prefix left empty)
  // /log in the working folder (CTest runs each test in the build tree; the board, in /tmp of its
  // root file system), on the disk's file system rather than in the temporary directory,
  // which may be tmpfs: ext4 sizes a directory (as 9223372036854775807 bytes with dir_index)
  // and then cannot read it, where tmpfs cannot size it at all.
  bool log_on_disk = false;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const e2e_case& c, std::ostream* out);

// The launcher words that run the check under the strace at `strace`, quiet (-qq), with these
// arguments: the trace, the faults it injects, the holds. LeakSanitizer, which a sanitized check
// runs at its exit, traces the process and cannot while strace does: it is turned off.
std::vector<std::string> under_strace(const char* strace, std::vector<std::string> arguments);

// Writes the executable script `name` into dir, to stand in for the command of that name when dir
// comes first on PATH.
void write_stand_in(const temp_dir& dir, const std::string& name, const std::string& script);

// Runs each row: its /log made, its stand-in touch first on PATH, the check run as its options
// say, and the run held to its expectation.
class EncodeCheck : public testing::TestWithParam<e2e_case> {};
