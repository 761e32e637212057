// The end-to-end test programs' shared vocabulary (e2e_cases.h), and the body that runs every
// row of their tables.
#include "e2e_cases.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// ---- What goes in /log.

void identical_pair(const temp_dir& log) {
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), std::string(1000, '\0'));
}

void pair_at_the_tolerance(const temp_dir& log) {
  std::string reference(1000, '\0');
  for (const difference& at : differences_at_the_tolerance()) {
    reference[static_cast<size_t>(at.position)] = static_cast<char>(at.second);
  }
  write_file(log.file(FRESH), std::string(1000, '\0'));
  write_file(log.file(REFERENCE), reference);
}

void pair_at_the_tolerance_with_a_directory_at_the_marker(const temp_dir& log) {
  pair_at_the_tolerance(log);
  std::filesystem::create_directory(log.file(MARKER));
}

// A link at the marker's path to a file not yet there, which touch makes.
void pair_at_the_tolerance_with_a_symlink_at_the_marker(const temp_dir& log) {
  pair_at_the_tolerance(log);
  std::filesystem::create_symlink("marker_target", log.file(MARKER));
}

void pair_at_the_tolerance_with_a_fifo_at_the_marker(const temp_dir& log) {
  pair_at_the_tolerance(log);
  ASSERT_EQ(mkfifo(log.file(MARKER).c_str(), 0644), 0);
}

void identical_pair_with_old_marker(const temp_dir& log) {
  identical_pair(log);
  write_file(log.file(MARKER), "");
}

const std::string& name_of(stream which) {
  return which == stream::fresh ? FRESH : REFERENCE;
}

// `which` stream replaced by a stand-in, the other a file of other_length bytes.
log_maker stream_replaced(stream which, stand_in replacement, size_t other_length) {
  return [=](const temp_dir& log) {
    const std::string path = log.file(name_of(which));
    if (replacement == stand_in::fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (replacement == stand_in::directory) {
      std::filesystem::create_directory(path);
    } else if (replacement == stand_in::character_device) {
      // A link to it: the check opens what the link names, and making a device node needs
      // privileges a package build's tests do not have.
      std::filesystem::create_symlink("/dev/zero", path);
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

// 256 MiB of sparse zeros against the same with its last MAX_DIFF_BYTES bytes changed: about 2700
// progress lines, far more report than a pipe holds, before the last difference fails the check.
void long_report_failing_at_the_end(const temp_dir& log) {
  const int64_t size = int64_t{256} << 20;
  std::vector<std::pair<int64_t, char>> last_bytes_changed;
  for (int64_t position = size - MAX_DIFF_BYTES; position < size; ++position) {
    last_bytes_changed.emplace_back(position, '\x01');
  }
  write_sparse_file(log.file(FRESH), size, {});
  write_sparse_file(log.file(REFERENCE), size, last_bytes_changed);
}

// ---- What a run must end in.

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

expectation passes(const std::string& report) {
  return {.exit_status = 0, .output = ANNOUNCEMENT + report, .marker = MARKER_ABSENT};
}

expectation passes_keeping_the_old_marker(const std::string& report) {
  return {.exit_status = 0, .output = ANNOUNCEMENT + report, .marker = MARKER_EMPTY_FILE};
}

expectation fails_with_marker(const std::string& report, const char* marker) {
  return {.exit_status = 1, .output = ANNOUNCEMENT + report + MARKER_CREATED, .marker = marker};
}

// The failure verdict, then the line saying that the marker was not made; touch's complaint, if
// any, on standard error.
expectation fails_without_marker(const std::string& report, const std::string& errors,
                                 const char* marker) {
  return {.exit_status = 1,
          .output = ANNOUNCEMENT + report + MARKER_FAILED,
          .marker = marker,
          .errors = errors};
}

// The same with standard error in the same log (2>&1): touch's complaint between the verdict and
// the marker line, which is written after touch has run.
expectation fails_without_marker_in_one_log(const std::string& report,
                                            const std::string& complaint) {
  return {.exit_status = 1,
          .output = ANNOUNCEMENT + report + complaint + MARKER_FAILED,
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

expectation cut_at(expectation whole, size_t bytes) {
  whole.exit_status = 1;
  whole.output.resize(std::min(bytes, whole.output.size()));
  return whole;
}

expectation cut_short(expectation whole) {
  whole.exit_status = 1;
  whole.match = output_is::cut_short;
  return whole;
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
  switch (expect.match) {
    case output_is::whole:
      EXPECT_EQ(run.output, expect.output);
      break;
    case output_is::first_lines:
      EXPECT_TRUE(run.output.starts_with(expect.output)) << run.output;
      break;
    case output_is::cut_short:
      EXPECT_LT(run.output.size(), expect.output.size()) << run.output;
      EXPECT_TRUE(expect.output.starts_with(run.output)) << "not the report's beginning:\n"
                                                         << run.output;
      break;
  }
  EXPECT_EQ(run.errors, expect.errors);
  EXPECT_EQ(marker_kind(log.file(MARKER)), expect.marker);
}

// Failures name the case rather than dump its bytes.
void PrintTo(const e2e_case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> under_strace(const char* strace, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", strace, "-qq"});
  return arguments;
}

// Writes the executable script `name` into dir, to stand in for the command of that name when dir
// comes first on PATH.
void write_stand_in(const temp_dir& dir, const std::string& name, const std::string& script) {
  write_file(dir.file(name), script);
  std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
}

// Not every end-to-end program has a table of rows.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EncodeCheck);

TEST_P(EncodeCheck, EndsAsExpected) {
  const e2e_case& c = GetParam();
  const temp_dir log(c.log_on_disk ? std::filesystem::current_path().string() : "");
  c.make_log(log);
  const temp_dir bin;
  check_options options = c.options;
  if (c.touch != nullptr) {
    ASSERT_EQ(options.path_prefix, "") << "a row with a stand-in touch puts its folder on PATH";
    write_stand_in(bin, "touch", c.touch);
    options.path_prefix = bin.path;
  }
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);
  expect_run_ends_as(run, c.expect, log);
}
