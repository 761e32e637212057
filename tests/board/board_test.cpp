// Checks what the emulated board reported (parse_console.sh leaves one set of files a result in
// BOARD_RESULTS) against the same expected reports as the native end-to-end tests.
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_id.h"
#include "compare_model.h"
#include "expected_reports.h"
#include "test_files.h"

namespace {

// Where board.fetch could not fetch the board's parts (it said why), there is nothing to check:
// every test skips, or fails under ENCODE_CHECK_STRICT=1.
class BoardPartsFetched : public testing::Environment {
 public:
  void SetUp() override {
    if (std::filesystem::exists(BOARD_VERSIONS)) {
      return;
    }
    const char* strict = getenv("ENCODE_CHECK_STRICT");
    if (strict != nullptr && std::string(strict) == "1") {
      FAIL() << "the board's kernel and busybox were not fetched (board.fetch says why)";
    }
    GTEST_SKIP()
        << "skipped: the board's kernel and busybox were not fetched (board.fetch says why)";
  }
};
const testing::Environment* const BOARD_PARTS_FETCHED =
    testing::AddGlobalTestEnvironment(new BoardPartsFetched);

// One result's file: RESULTS/NAME.FIELD.
std::string result_path(const std::string& name, const std::string& field) {
  return std::string(BOARD_RESULTS) + "/" + name + "." + field;
}

// A field's value, without the line break the board wrote after it.
std::string result_field(const std::string& name, const std::string& field) {
  std::string text = read_file(result_path(name, field));
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// The flash that fails (board.env), against a regular file of the same bytes but for the marked
// byte (0x00 on the flash, 0x01 in the file): the model's report of the pair, which runs up to
// the first bad byte, where the read fails. The difference line says which stream is on the flash.
enum class on_the_flash { fresh, reference };

std::string failing_flash_report(on_the_flash which) {
  const int64_t first_bad_byte = int64_t{FLASH_BAD_FIRST_SECTOR} * 512;
  std::string flash(size_t{FLASH_MIB} << 20, '\0');
  std::string copy = flash;
  copy[FLASH_MARKED_BYTE] = '\x01';
  model_file fresh{FILE1_PATH, flash, {first_bad_byte, fault_kind::read_error}};
  model_file reference{FILE2_PATH, copy};
  if (which == on_the_flash::reference) {
    std::swap(fresh.bytes, reference.bytes);
    std::swap(fresh.fault, reference.fault);
  }
  return capture_report([&](FILE* report) { return model_compare(fresh, reference, report); })
      .report;
}

struct board_case {
  const char* name;  // as the board's init names the scenario
  int exit_status;
  std::string output;       // the whole standard output (through head -n 3 where the reader leaves)
  const char* marker;       // what stands at the marker's path afterwards
  std::string errors = "";  // the whole standard error
};

// Failures name the case rather than dump its bytes.
void PrintTo(const board_case& c, std::ostream* out) {
  *out << c.name;
}

const board_case BOARD_CASES[] = {
    {"identical_streams_pass", 0, ANNOUNCEMENT + PASS_REPORT, MARKER_ABSENT},
    {"pair_at_the_tolerance_fails_and_leaves_the_marker", 1,
     ANNOUNCEMENT + FAIL_REPORT + MARKER_CREATED, MARKER_EMPTY_FILE},
    {"old_marker_stays_on_a_passing_run", 0, ANNOUNCEMENT + PASS_REPORT, MARKER_EMPTY_FILE},
    // busybox touch says why on standard error, and nothing else does.
    {"read_only_log_says_the_marker_was_not_made", 1, ANNOUNCEMENT + FAIL_REPORT + MARKER_FAILED,
     MARKER_ABSENT, "touch: " + std::string(ERROR_FILE_PATH) + ": Read-only file system\n"},
    // touch follows the link and makes the file it leads to, which the check then finds.
    {"symlink_at_the_marker_path_is_followed", 1, ANNOUNCEMENT + FAIL_REPORT + MARKER_CREATED,
     MARKER_SYMLINK},
    // touch touches what stands there and exits 0, but no regular file is there.
    {"directory_at_the_marker_path_says_the_marker_was_not_made", 1,
     ANNOUNCEMENT + FAIL_REPORT + MARKER_FAILED, MARKER_DIRECTORY},
    {"fifo_at_the_marker_path_says_the_marker_was_not_made", 1,
     ANNOUNCEMENT + FAIL_REPORT + MARKER_FAILED, MARKER_FIFO},
    {"io_error_in_fresh_stream", 1,
     ANNOUNCEMENT + failing_flash_report(on_the_flash::fresh) + ERROR_VERDICT, MARKER_ABSENT},
    {"io_error_in_reference", 1,
     ANNOUNCEMENT + failing_flash_report(on_the_flash::reference) + ERROR_VERDICT, MARKER_ABSENT},
    {"fifo_as_fresh_stream_is_an_error", 1, ANNOUNCEMENT + FRESH_UNSIZED_REPORT + ERROR_VERDICT,
     MARKER_ABSENT},
    {"fifo_as_reference_is_an_error", 1, ANNOUNCEMENT + REFERENCE_UNSIZED_REPORT + ERROR_VERDICT,
     MARKER_ABSENT},
    {"reencoded_reference_fails", 1, ANNOUNCEMENT + REENCODE_REPORT + MARKER_CREATED,
     MARKER_EMPTY_FILE},
    {"long_failure_to_a_reader_that_leaves_leaves_the_marker", 1, FIRST_THREE_LINES,
     MARKER_EMPTY_FILE},
};

class BoardScenario : public testing::TestWithParam<board_case> {};

TEST_P(BoardScenario, ReportsExitStatusAndMarker) {
  const board_case& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(result_path(c.name, "complete")))
      << "the board reported no whole result for " << c.name;
  ASSERT_EQ(result_field(c.name, "setup"), "0")
      << "the board could not set the scenario up; its setup printed:\n"
      << read_file(result_path(c.name, "setup_log"));

  EXPECT_EQ(read_file(result_path(c.name, "stdout")), c.output);
  EXPECT_EQ(result_field(c.name, "status"), std::to_string(c.exit_status));
  EXPECT_EQ(result_field(c.name, "marker"), c.marker);
  EXPECT_EQ(read_file(result_path(c.name, "stderr")), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardScenario, testing::ValuesIn(BOARD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The suite's own test programs, run on the board's kernel.
std::vector<std::string> test_programs() {
  std::istringstream names(BOARD_TEST_PROGRAMS);
  std::vector<std::string> programs;
  for (std::string name; names >> name;) {
    programs.push_back(name);
  }
  return programs;
}

// The patterns of the tests that left_out_tests.txt leaves out on the board, as CMake read them.
std::vector<std::string> left_out_on_the_board() {
  std::istringstream joined(BOARD_LEFT_OUT);
  std::vector<std::string> patterns;
  for (std::string pattern; std::getline(joined, pattern, ':');) {
    patterns.push_back(pattern);
  }
  return patterns;
}

// Whether GoogleTest's filter pattern (* and ?) matches the test's whole name.
bool matches_any(const std::string& test, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), test.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

// The tests of a --gtest_list_tests listing, as Suite.Test: a suite's line ends in '.', each of its
// tests follows indented, perhaps with a comment after it.
std::vector<std::string> listed_tests(const std::string& listing) {
  std::vector<std::string> tests;
  std::istringstream lines(listing);
  std::string suite;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  ")) {
      std::istringstream words(line);
      std::string test;
      words >> test;
      tests.push_back(suite + test);
    } else if (!line.empty() && line.back() == '.') {
      suite = line;
    }
  }
  return tests;
}

// The tests whose line in GoogleTest's output starts with `tag` ("[       OK ]", say).
std::set<std::string> tests_tagged(const std::string& output, const std::string& tag) {
  std::set<std::string> tests;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(tag)) {
      std::istringstream words(line.substr(tag.size()));
      std::string test;
      words >> test;
      tests.insert(test);
    }
  }
  return tests;
}

class BoardTestProgram : public testing::TestWithParam<std::string> {};

// Every test of the program, as this host listed it when it was built (BOARD_TEST_LISTS), ran on
// the board and passed, but for those left out there; none was skipped, and the board listed the
// same tests. The board's own account of what it should run is never the measure: a filter set
// there would narrow it too. (The board's output is never echoed here: its skip markers would
// make CTest take this test's failure for a skip.)
TEST_P(BoardTestProgram, RanEveryTestAndPassed) {
  const std::string name = "program_" + GetParam();
  ASSERT_TRUE(std::filesystem::exists(result_path(name, "complete")))
      << "the board reported no whole result for " << GetParam();
  const std::vector<std::string> listed =
      listed_tests(read_file(std::string(BOARD_TEST_LISTS) + "/" + GetParam() + ".tests"));
  ASSERT_FALSE(listed.empty()) << "the host listed no test of " << GetParam();
  const std::vector<std::string> listed_there =
      listed_tests(read_file(result_path(name, "listing")));
  for (const std::string& test : listed) {
    EXPECT_NE(std::find(listed_there.begin(), listed_there.end(), test), listed_there.end())
        << test << " is listed here, not on the board";
  }
  EXPECT_EQ(listed_there.size(), listed.size()) << "the board listed other tests than the host";
  const std::string output = read_file(result_path(name, "stdout"));
  const std::set<std::string> passed = tests_tagged(output, "[       OK ]");

  EXPECT_EQ(result_field(name, "status"), "0");
  const std::vector<std::string> left_out = left_out_on_the_board();
  for (const std::string& test : listed) {
    if (!matches_any(test, left_out)) {
      EXPECT_EQ(passed.count(test), 1u) << test << " did not pass on the board";
    }
  }
  for (const std::string& test : tests_tagged(output, "[  SKIPPED ]")) {
    ADD_FAILURE() << test << " was skipped on the board";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, BoardTestProgram, testing::ValuesIn(test_programs()),
                         [](const auto& info) { return info.param; });

// The board is the Cortex-A53 it is meant to be, on both of its cores: ARM's (implementer 0x41)
// part 0xd03, as the kernel reads it from the core itself.
TEST(Board, RanOnTwoCortexA53Cores) {
  ASSERT_TRUE(std::filesystem::exists(result_path("cpuinfo", "complete")));
  std::istringstream lines(read_file(result_path("cpuinfo", "stdout")));
  std::vector<std::string> implementers;
  std::vector<std::string> parts;
  for (std::string line; std::getline(lines, line);) {
    const std::string value = line.substr(line.find(':') + 1);
    if (line.starts_with("CPU implementer")) {
      implementers.push_back(value);
    } else if (line.starts_with("CPU part")) {
      parts.push_back(value);
    }
  }
  EXPECT_EQ(implementers, std::vector<std::string>(2, " 0x41"));
  EXPECT_EQ(parts, std::vector<std::string>(2, " 0xd03"));
}

// busybox strings finds which build this is, as it would on the device.
TEST(Board, BinaryCarriesItsWhatString) {
  ASSERT_TRUE(std::filesystem::exists(result_path("what_string", "complete")));
  EXPECT_EQ(read_file(result_path("what_string", "stdout")), std::string(ENCODE_CHECK_WHAT) + "\n");
}

// The board ran the kernel and busybox that were fetched for it: each line of the versions file
// starts with what the board itself says ("kernel <release>", "busybox <version>").
TEST(Board, RanTheFetchedKernelAndBusybox) {
  ASSERT_TRUE(std::filesystem::exists(result_path("versions", "complete")));
  std::istringstream fetched(read_file(BOARD_VERSIONS));
  std::string expected;
  for (std::string line; std::getline(fetched, line);) {
    std::istringstream words(line);
    std::string component;
    std::string version;
    words >> component >> version;
    expected += component + " " + version + "\n";
  }
  EXPECT_EQ(read_file(result_path("versions", "stdout")), expected);
}

// The board reported exactly the results checked here: a scenario added to init.sh without its
// row here, or a row whose scenario the board never ran, fails.
TEST(Board, ReportedEveryResultCheckedHereAndNoOther) {
  std::set<std::string> checked = {"cpuinfo", "versions", "what_string"};
  for (const board_case& c : BOARD_CASES) {
    checked.insert(c.name);
  }
  for (const std::string& program : test_programs()) {
    checked.insert("program_" + program);
  }
  std::set<std::string> reported;
  for (const auto& entry : std::filesystem::directory_iterator(BOARD_RESULTS)) {
    const std::string file = entry.path().filename().string();
    if (file != "done") {
      reported.insert(file.substr(0, file.find('.')));
    }
  }
  EXPECT_EQ(reported, checked);
}

TEST(Board, GotThroughEverythingAndPoweredOff) {
  EXPECT_TRUE(std::filesystem::exists(std::string(BOARD_RESULTS) + "/done"));
}

}  // namespace
