// parse_console.sh on consoles made wrong on purpose: whatever would make a result untrustworthy
// fails the parse with a line that names it, and a well-formed console gives its files.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "test_files.h"

namespace {

// One result as the board's init prints it: "hello\n" on standard output.
std::string result(const std::string& name) {
  return "@@@ begin " + name +
         "\n"
         "setup 0\n"
         "status 0\n"
         "marker absent\n"
         "@@@ stdout\n"
         "aGVsbG8K\n"
         "@@@ end " +
         name + "\n";
}

constexpr char DONE[] = "@@@ done\n";
constexpr char KERNEL_LINE[] = "[    3.020055] null_blk: disk flash created\n";

struct parse_run {
  int exit_status = -1;
  std::string errors;  // what the parser wrote on standard error
};

// Runs the parser on console, leaving its files in results.
parse_run parse(const temp_dir& dir, const std::string& console, const std::string& results) {
  write_file(dir.file("console.log"), console);
  const std::string command = "bash '" PARSE_CONSOLE "' '" + dir.file("console.log") + "' '" +
                              results + "' 2>'" + dir.file("errors") + "' >/dev/null";
  const int status = system(command.c_str());
  parse_run run;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = read_file(dir.file("errors"));
  return run;
}

struct console_case {
  const char* name;
  std::string console;
  const char* error;  // a line the parser must write, or null where the console is well formed
};

void PrintTo(const console_case& c, std::ostream* out) {
  *out << c.name;
}

const console_case CONSOLES[] = {
    {"well_formed_with_kernel_lines_between_results",
     KERNEL_LINE + result("first") + KERNEL_LINE + result("second") + DONE, nullptr},
    // The board's test then finds a result that no row of its claims.
    {"name_with_capitals_and_a_hyphen_is_kept", result("Extra-Scenario") + DONE, nullptr},
    {"result_printed_twice", result("first") + result("first") + DONE,
     "result first is printed twice"},
    {"stray_line_inside_a_result",
     "@@@ begin first\nstatus 0\nsomething the check printed\n@@@ end first\n" + std::string(DONE),
     "not part of result first: something the check printed"},
    {"result_without_its_end", "@@@ begin first\nstatus 0\n" + result("second") + DONE,
     "result first has no end: result second begins inside it"},
    {"console_cut_short_inside_a_result", result("first") + "@@@ begin second\nstatus 0\n",
     "result second has no end: the console was cut short"},
    {"console_cut_short_between_results", result("first"),
     "the console has no \"@@@ done\": the board was cut short"},
    {"end_with_another_name", "@@@ begin first\nstatus 0\n@@@ end second\n" + std::string(DONE),
     "result first ends with another name: @@@ end second"},
    {"name_that_is_no_file_name", "@@@ begin ../first\n@@@ end ../first\n" + std::string(DONE),
     "a result with no usable name: @@@ begin ../first"},
    {"result_line_outside_any_result", "@@@ stdout\n" + std::string(DONE),
     "an @@@ line outside any result: @@@ stdout"},
    // Padding amid the stream: Debian 13's base64 takes a stream whose padding is missing.
    {"stream_that_is_no_base64",
     "@@@ begin first\n@@@ stdout\naGVs=G8=\n@@@ end first\n" + std::string(DONE), "bad base64"},
};

class ParseConsole : public testing::TestWithParam<console_case> {};

TEST_P(ParseConsole, FailsNamingWhatIsWrong) {
  const console_case& c = GetParam();
  const temp_dir dir;
  const parse_run run = parse(dir, c.console, dir.file("results"));
  if (c.error == nullptr) {
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
  } else {
    EXPECT_EQ(run.exit_status, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Consoles, ParseConsole, testing::ValuesIn(CONSOLES),
                         [](const auto& info) { return std::string(info.param.name); });

// A well-formed console gives each field of each result its own file, the streams decoded.
TEST(ParseConsole, GivesEachFieldAFile) {
  const temp_dir dir;
  const std::string results = dir.file("results");
  ASSERT_EQ(parse(dir, KERNEL_LINE + result("Extra-Scenario") + DONE, results).exit_status, 0);
  EXPECT_EQ(read_file(results + "/Extra-Scenario.stdout"), "hello\n");
  EXPECT_EQ(read_file(results + "/Extra-Scenario.status"), "0\n");
  EXPECT_EQ(read_file(results + "/Extra-Scenario.marker"), "absent\n");
  EXPECT_TRUE(std::filesystem::exists(results + "/Extra-Scenario.complete"));
  EXPECT_TRUE(std::filesystem::exists(results + "/done"));
}

}  // namespace
