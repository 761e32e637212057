// Checks what the emulated board reported (parse_console.sh leaves one set of files a result in
// BOARD_RESULTS) against the same expected reports as the native end-to-end tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_id.h"
#include "expected_reports.h"
#include "test_files.h"

namespace {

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

// The 1 MiB of known bytes on flash whose sectors 600 to 700 fail, against a regular file of the
// same bytes but for byte 1000 (0x00 on the flash, 0x01 in the file): the report runs up to the
// first bad byte, then the error verdict. The difference line says which stream is on the flash.
std::string failing_flash_report(const std::string& difference) {
  return "文件 /log/gst_1216_864.h265 大小: 1048576 字节\n"
         "文件 /log/gst_1216_864_pre.h265 大小: 1048576 字节\n"
         "比较长度: 1048576 字节\n"
         "差异 #1 at 位置 1000 (0x3E8): " +
         difference +
         "\n"
         "已比较: 100000 字节 (9.5%)，发现差异: 1\n"
         "已比较: 200000 字节 (19.1%)，发现差异: 1\n"
         "已比较: 300000 字节 (28.6%)，发现差异: 1\n"
         "读取文件时出错 at position 307200\n"
         "\n比较完成！\n"
         "总比较字节数: 307200\n"
         "发现差异数: 1\n";
}
const std::string FRESH_ON_FLASH_REPORT = failing_flash_report("0x00 != 0x01");
const std::string REFERENCE_ON_FLASH_REPORT = failing_flash_report("0x01 != 0x00");

struct board_case {
  const char* name;  // as the board's init names the scenario
  int exit_status;
  std::string output;  // the whole standard output (through head -n 3 where the reader leaves)
  const char* marker;  // "absent" or "empty"
  bool errors;         // whether something is said on standard error
};

// Failures name the case rather than dump its bytes.
void PrintTo(const board_case& c, std::ostream* out) {
  *out << c.name;
}

const board_case BOARD_CASES[] = {
    {"identical_streams_pass", 0, ANNOUNCEMENT + std::string(PASS_REPORT), "absent", false},
    {"ten_differences_fail_and_leave_the_marker", 1,
     ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_CREATED, "empty", false},
    {"old_marker_stays_on_a_passing_run", 0, ANNOUNCEMENT + std::string(PASS_REPORT), "empty",
     false},
    // busybox touch says why on standard error.
    {"read_only_log_leaves_no_marker", 1, ANNOUNCEMENT + std::string(FAIL_REPORT) + MARKER_FAILED,
     "absent", true},
    {"io_error_in_fresh_stream", 1, ANNOUNCEMENT + FRESH_ON_FLASH_REPORT + ERROR_VERDICT, "absent",
     false},
    {"io_error_in_reference", 1, ANNOUNCEMENT + REFERENCE_ON_FLASH_REPORT + ERROR_VERDICT, "absent",
     false},
    {"fifo_as_fresh_stream_is_an_error", 1,
     ANNOUNCEMENT + std::string(FRESH_FIFO_REPORT) + ERROR_VERDICT, "absent", false},
    {"fifo_as_reference_is_an_error", 1,
     ANNOUNCEMENT + std::string(REFERENCE_FIFO_REPORT) + ERROR_VERDICT, "absent", false},
    {"long_failure_to_a_reader_that_leaves_leaves_the_marker", 1, FIRST_THREE_LINES, "empty",
     false},
};

class BoardScenario : public testing::TestWithParam<board_case> {};

TEST_P(BoardScenario, ReportsExitStatusAndMarker) {
  const board_case& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(result_path(c.name, "complete")))
      << "the board reported no whole result for " << c.name;
  ASSERT_EQ(result_field(c.name, "setup"), "0") << "the board could not set the scenario up";

  EXPECT_EQ(read_file(result_path(c.name, "stdout")), c.output);
  EXPECT_EQ(result_field(c.name, "status"), std::to_string(c.exit_status));
  EXPECT_EQ(result_field(c.name, "marker"), c.marker);
  const std::string errors = read_file(result_path(c.name, "stderr"));
  EXPECT_EQ(!errors.empty(), c.errors) << errors;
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

// The tests that the board leaves out (init.sh's filter): busybox sh runs its own touch applet
// whatever PATH says, so a stand-in touch cannot stand in there.
constexpr char LEFT_OUT_ON_THE_BOARD[] = "stand_in_touch";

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

// Every test the program lists ran on the board and passed; none skipped. (The board's output is
// never echoed here: its skip markers would make CTest take this test's failure for a skip.)
TEST_P(BoardTestProgram, RanEveryTestAndPassed) {
  const std::string name = "program_" + GetParam();
  ASSERT_TRUE(std::filesystem::exists(result_path(name, "complete")))
      << "the board reported no whole result for " << GetParam();
  const std::string output = read_file(result_path(name, "stdout"));
  const std::vector<std::string> listed = listed_tests(read_file(result_path(name, "listing")));
  const std::set<std::string> passed = tests_tagged(output, "[       OK ]");

  EXPECT_EQ(result_field(name, "status"), "0");
  ASSERT_FALSE(listed.empty()) << "the board listed no test of " << GetParam();
  for (const std::string& test : listed) {
    if (test.find(LEFT_OUT_ON_THE_BOARD) == std::string::npos) {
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
