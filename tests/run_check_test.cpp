// scripts/run-check.sh, the last step of the first command, end to end: on /log's own streams it
// ends as the check alone (RunCheckOnLog, rows run by EncodeCheck.EndsAsExpected); where /log
// holds neither it shows the bundled samples in a root of its own, under an open umask, two runs
// at once, a run killed, a step that fails; and its fallback where no private /log can be had, and
// on a /log its user cannot search (RunCheck). Native builds only: it runs bash and the native
// check.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compare_engine.h"
#include "e2e_cases.h"
#include "unique_fd.h"

namespace {

// scripts/run-check.sh, with which the first command a newcomer types ends: the check on /log's
// own streams when either is there, else the bundled samples in a private /log of its own.
const check_options THROUGH_RUN_CHECK = {.launcher = {"/bin/bash", RUN_CHECK_SCRIPT}};

const e2e_case RUN_CHECK_ON_LOG[] = {
    {.name = "pair_in_log_passes_as_it_does_alone",
     .make_log = identical_pair,
     .expect = passes(PASS_REPORT),
     .options = THROUGH_RUN_CHECK},
    {.name = "pair_in_log_fails_as_it_does_alone",
     .make_log = pair_at_the_tolerance,
     .expect = fails_with_marker(FAIL_REPORT),
     .options = THROUGH_RUN_CHECK},
    // Half a pair (an encoder that wrote nothing) is the check's to report, never a sample run.
    {.name = "fresh_stream_alone_in_log_is_the_checks_error",
     .make_log = stream_replaced(stream::reference, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::reference, "No such file or directory")),
     .options = THROUGH_RUN_CHECK},
    {.name = "reference_alone_in_log_is_the_checks_error",
     .make_log = stream_replaced(stream::fresh, stand_in::nothing, 1),
     .expect = is_an_error(cannot_open(stream::fresh, "No such file or directory")),
     .options = THROUGH_RUN_CHECK},
};

INSTANTIATE_TEST_SUITE_P(RunCheckOnLog, EncodeCheck, testing::ValuesIn(RUN_CHECK_ON_LOG),
                         case_name);

// Writes dir/name, a stand-in for the check that runs the shell words first, then the real one.
std::string check_after(const temp_dir& dir, const std::string& name, const std::string& first) {
  write_stand_in(dir, name, "#!/bin/sh\n" + first + "\nexec " ENCODE_CHECK_PATH "\n");
  return dir.file(name);
}

// run-check.sh started with a stand-in for the check that notes the mount namespace each sample
// runs in (dir/samples) and runs `first`, then runs the real one; the shell that starts the
// script notes its own (dir/caller).
check_options through_run_check_noting_namespaces(const temp_dir& dir,
                                                  const std::string& first = "") {
  const std::string check = check_after(
      dir, "check", "readlink /proc/self/ns/mnt >>" + dir.file("samples") + "\n" + first);
  check_options options;
  options.launcher = {"/bin/sh", "-c",
                      "readlink /proc/self/ns/mnt >" + dir.file("caller") +
                          " && exec /bin/bash " RUN_CHECK_SCRIPT " " + check,
                      "sh"};
  return options;
}

// Both samples ran, each in a mount namespace other than that of whoever started the script:
// their /log must never reach the caller's.
void expect_samples_in_a_namespace_of_their_own(const temp_dir& dir) {
  const std::string caller = read_file(dir.file("caller"));
  const std::string samples = read_file(dir.file("samples"));
  ASSERT_NE(caller, "");
  ASSERT_EQ(std::count(samples.begin(), samples.end(), '\n'), 2) << samples;
  EXPECT_EQ(samples.find(caller), std::string::npos)
      << "a sample ran in the caller's mount namespace " << caller;
}

// Whether output holds what `ls -l /log/encode_test_error` prints for the empty marker, and the
// check never does: a line of a regular file's mode, the size 0 and the path.
bool lists_the_empty_marker(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, links, owner, group, size;
    fields >> mode >> links >> owner >> group >> size;
    if (mode.starts_with("-") && size == "0" &&
        line.ends_with(std::string(" ") + ERROR_FILE_PATH)) {
      return true;
    }
  }
  return false;
}

// The quantiser-32 stream with bytes from the re-encode, against the stream itself: the bytes
// at four positions spread over the stream, or as many of them as the tolerance lets pass
// (scripts/run-check.sh takes them).
std::string within_the_tolerance_sample_report() {
  const std::vector<difference> taken = {
      {90, 0x44, 0xD0}, {35957, 0x15, 0x68}, {71817, 0x7B, 0x53}, {107681, 0x71, 0x91}};
  const int count = std::min(static_cast<int>(taken.size()), MAX_DIFF_BYTES - 1);
  constexpr int64_t length = 116226;
  std::string report = size_lines(length, length);
  int n = 0;
  for (int64_t point = PROGRESS_INTERVAL; point < length; point += PROGRESS_INTERVAL) {
    for (; n < count && taken[static_cast<size_t>(n)].position <= point; ++n) {
      report += difference_line(n + 1, taken[static_cast<size_t>(n)]);
    }
    report += progress_line(point, length, n);
  }
  for (; n < count; ++n) {
    report += difference_line(n + 1, taken[static_cast<size_t>(n)]);
  }
  return report + "\n比较完成！\n总比较字节数: " + std::to_string(length) +
         "\n发现差异数: " + std::to_string(count) + "\n" + PASS_VERDICT;
}

// The script's output holds both samples' reports, each ending as it should, and the marker
// listed after the failure.
void expect_both_samples_shown(const std::string& output) {
  EXPECT_NE(output.find(passes(within_the_tolerance_sample_report()).output), std::string::npos)
      << output;
  EXPECT_NE(output.find(fails_with_marker(REENCODE_REPORT).output), std::string::npos) << output;
  EXPECT_TRUE(lists_the_empty_marker(output)) << "the marker is listed afterwards";
  EXPECT_NE(output.find("Both samples ended as they should"), std::string::npos) << output;
}

TEST(RunCheck, EmptyLogShowsBothSamplesAndLeavesLogAsItWas) {
  const temp_dir log;
  const temp_dir bin;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, through_run_check_noting_namespaces(bin), &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_both_samples_shown(run.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(std::filesystem::is_empty(log.path)) << "the /log it was given stays empty";
  expect_samples_in_a_namespace_of_their_own(bin);
}

#ifdef H265_DIFF_PATH
// Given h265_diff, the script shows after the failing sample where that pair differs, and fails
// when h265_diff does not say the two differ.
TEST(RunCheck, ShowsWhereTheFailingSampleDiffers) {
  const temp_dir root;
  check_options options = THROUGH_RUN_CHECK;
  options.log = log_mount::absent;
  options.arguments = {H265_DIFF_PATH};
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);
  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_both_samples_shown(run.output);
  const size_t shown = run.output.find("--- where the two streams differ, as h265_diff");
  ASSERT_NE(shown, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("verdict:   the streams differ in slice data and length; 3 of 3 "
                            "paired pictures differ\n",
                            shown),
            std::string::npos)
      << run.output;

  const temp_dir another_root;
  const temp_dir bin;
  write_stand_in(bin, "h265_diff", "#!/bin/sh\nexit 0\n");
  options.arguments = {bin.file("h265_diff")};
  RUN_WITH_PRIVATE_LOG(another_root.path, options, &run);
  EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("h265_diff: exit 0)"), std::string::npos) << run.errors;
}
#endif

// Where the machine has no /log, none is made in its root, not even while the samples run (the
// stand-in looks at the root from inside, by its path on the machine). The run sees a root of
// its own without /log (the harness's, which the machine's root never is).
TEST(RunCheck, NoLogShowsTheSamplesAndMakesNoneOnTheMachine) {
  const temp_dir root;
  const temp_dir bin;
  check_options options = through_run_check_noting_namespaces(
      bin, "[ ! -e " + root.file("log") + " ] || echo made >>" + bin.file("made"));
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_TRUE(
      run.output.starts_with("There is no /log, so encode_check runs on the bundled "
                             "samples in a private /log; none is made on the machine.\n"))
      << run.output;
  expect_both_samples_shown(run.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_FALSE(std::filesystem::exists(bin.file("made"))) << "a /log was made while a sample ran";
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
  expect_samples_in_a_namespace_of_their_own(bin);
}

// Root's umask, however open, never opens the samples' /log to other users: had it, one of them
// could plant a link at the marker's path for the check, run by root, to follow.
TEST(RunCheck, UmaskOpenToAllLeavesTheSamplesLogRootsAlone) {
  const temp_dir root;
  const temp_dir bin;
  check_options options;
  options.launcher = {
      "/bin/sh", "-c",
      "umask 000 && exec /bin/bash " RUN_CHECK_SCRIPT " " +
          check_after(bin, "check", "stat -c '%a %u' /log >>" + bin.file("log_modes")),
      "sh"};
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  EXPECT_EQ(read_file(bin.file("log_modes")), "755 0\n755 0\n")
      << "the mode and owner of /log as each sample saw it";
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// A shell function that waits, for ten seconds at the most, until the file named is there. A wait
// that runs out notes the file in `missed` and fails: a test never passes without the
// interleaving it arranged. The text of wait_until.sh goes before it: the stand-ins run where the
// source tree may not be.
std::string wait_for(const std::string& missed) {
  return read_file(WAIT_UNTIL_SCRIPT) +
         "wait_for() {\n"
         "  wait_until 10 test -e \"$1\" || { echo \"$1\" >>" +
         missed + "; return 1; }\n}\n";
}

// A bash script, with wait_for noting in `missed`, as run-check.sh's caller in the harness's root
// of its own with no /log; its arguments are run-check.sh, then those given.
check_options run_check_callers(const std::string& script, const std::string& missed,
                                std::vector<std::string> arguments) {
  check_options options;
  options.launcher = {"/bin/bash", "-c", "set -u\n" + wait_for(missed) + script, "bash",
                      RUN_CHECK_SCRIPT};
  options.launcher.insert(options.launcher.end(), arguments.begin(), arguments.end());
  options.log = log_mount::absent;
  return options;
}

// Two runs at once, as two users or two CI jobs on one machine would start them, each end as if
// alone. The second starts once the first runs a sample; the first's samples wait until the
// second runs one, and the second's until the first has ended altogether, so that each holds its
// /log while the other sets up or clears its own. Each run's output and exit status land in the
// folder given ($4).
constexpr char TWO_RUNS_AT_ONCE[] = R"(
run_check=$1 first=$2 second=$3 out=$4
(bash "$run_check" "$first" >"$out/first.out" 2>&1; echo $? >"$out/first.status"
  touch "$out/first_ended") &
wait_for "$out/first_running"
bash "$run_check" "$second" >"$out/second.out" 2>&1; echo $? >"$out/second.status"
wait
)";

TEST(RunCheck, TwoRunsAtOnceEachEndAsAlone) {
  const temp_dir root;
  const temp_dir bin;
  const std::string missed = bin.file("missed");
  const std::string first = check_after(bin, "first",
                                        wait_for(missed) + "touch " + bin.file("first_running") +
                                            "\nwait_for " + bin.file("second_running"));
  const std::string second = check_after(bin, "second",
                                         wait_for(missed) + "touch " + bin.file("second_running") +
                                             "\nwait_for " + bin.file("first_ended"));
  check_run run;
  RUN_WITH_PRIVATE_LOG(
      root.path, run_check_callers(TWO_RUNS_AT_ONCE, missed, {first, second, bin.path}), &run);

  ASSERT_FALSE(std::filesystem::exists(missed)) << "waited in vain for " << read_file(missed);

  ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
  for (const std::string name : {"first", "second"}) {
    SCOPED_TRACE(name + " run");
    EXPECT_EQ(read_file(bin.file(name + ".status")), "0\n") << read_file(bin.file(name + ".out"));
    expect_both_samples_shown(read_file(bin.file(name + ".out")));
  }
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// A run killed by SIGKILL, with all its processes, while a sample runs ($2, a check that hangs
// once it has made the file $3) leaves nothing behind: no /log, nothing in its temporary folder
// ($4); and the next run, of the real check ($5), ends as if it had been the first.
constexpr char KILLED_THEN_RUN_AGAIN[] = R"(
run_check=$1 hanging=$2 running=$3 scratch=$4 check=$5
TMPDIR=$scratch setsid bash "$run_check" "$hanging" >/dev/null 2>&1 &
killed=$!
wait_for "$running"
kill -KILL -- "-$killed"
wait "$killed"
echo "killed: $?"
exec bash "$run_check" "$check"
)";

TEST(RunCheck, KilledRunLeavesNothingAndTheNextEndsAsAlone) {
  const temp_dir root;
  const temp_dir bin;
  const temp_dir scratch;
  const std::string hanging =
      check_after(bin, "hanging", "touch " + bin.file("running") + "\nsleep 20");
  check_run run;
  const std::string missed = bin.file("missed");
  RUN_WITH_PRIVATE_LOG(
      root.path,
      run_check_callers(KILLED_THEN_RUN_AGAIN, missed,
                        {hanging, bin.file("running"), scratch.path, ENCODE_CHECK_PATH}),
      &run);

  ASSERT_FALSE(std::filesystem::exists(missed)) << "waited in vain for " << read_file(missed);

  EXPECT_TRUE(run.output.starts_with("killed: 137\n")) << run.output;
  EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_both_samples_shown(run.output);
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "a temporary folder is left behind";
}

// A step that fails inside the private root (a cp that cannot copy, first on PATH) fails the
// script, saying why, and leaves nothing behind.
TEST(RunCheck, FailedStepFailsAndLeavesNothing) {
  const temp_dir root;
  const temp_dir bin;
  write_stand_in(bin, "cp", "#!/bin/sh\necho 'cp: cannot copy' >&2\nexit 1\n");
  check_options options = THROUGH_RUN_CHECK;
  options.path_prefix = bin.path;
  options.log = log_mount::absent;
  check_run run;
  RUN_WITH_PRIVATE_LOG(root.path, options, &run);

  EXPECT_NE(run.exit_status, 0) << run.output;
  EXPECT_NE(run.errors.find("cp: cannot copy"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("Both samples ended as they should"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(root.file("log"))) << "a /log is left behind";
}

// The first temporary folder (TMPDIR, then /tmp, /var/tmp, /dev/shm) that every user can reach:
// it and each folder above it searchable by others. A TMPDIR under /root, or made by mktemp -d,
// is not. "" where there is none.
std::string folder_anyone_can_reach() {
  std::vector<std::filesystem::path> candidates;
  if (const char* tmpdir = getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    candidates.emplace_back(tmpdir);
  }
  candidates.insert(candidates.end(), {"/tmp", "/var/tmp", "/dev/shm"});
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(candidate, error);
    bool reachable = !error;
    for (; reachable; folder = folder.parent_path()) {
      struct stat status;
      reachable = stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                  (status.st_mode & S_IXOTH) != 0;
      if (folder == folder.root_path()) {
        break;
      }
    }
    if (reachable) {
      return std::filesystem::canonical(candidate).string();
    }
  }
  return "";
}

// Every entry under dir (dir included) that a user other than its owner may write, one a line.
std::string writable_by_others(const std::filesystem::path& dir) {
  std::string writable;
  auto note = [&writable](const std::filesystem::path& entry) {
    const std::filesystem::perms perms = std::filesystem::symlink_status(entry).permissions();
    if ((perms & (std::filesystem::perms::group_write | std::filesystem::perms::others_write)) !=
        std::filesystem::perms::none) {
      writable += entry.string() + "\n";
    }
  };
  note(dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    note(entry.path());
  }
  return writable;
}

// A user who cannot search /log cannot tell whether it holds the streams: the script runs the
// real check, which says what stops it, rather than show the samples as if /log held neither.
// /log is the test's directory (root's, mode 700) holding a failing pair; the script and the check
// run as a user of their own, from copies in a folder that user can reach whatever the build
// tree's parents, and that no other user can write, whatever umask the test started with.
TEST(RunCheck, LogTheUserCannotSearchGetsTheChecksOwnError) {
  const temp_dir log;
  pair_at_the_tolerance(log);
  const std::string reachable = folder_anyone_can_reach();
  ASSERT_NE(reachable, "") << "no temporary folder that another user can reach: TMPDIR, /tmp, "
                              "/var/tmp and /dev/shm each lie under a folder closed to others";
  const temp_dir copies(reachable);
  std::filesystem::permissions(copies.path, std::filesystem::perms::all ^
                                                std::filesystem::perms::group_write ^
                                                std::filesystem::perms::others_write);
  const std::filesystem::path source = std::filesystem::path(RUN_CHECK_SCRIPT).parent_path() / "..";
  std::filesystem::create_directory(copies.file("scripts"));
  std::filesystem::copy(source / "scripts", copies.file("scripts"));
  std::filesystem::create_directory(copies.file("src"));
  std::filesystem::copy_file(source / "src/check_constants.env",
                             copies.file("src/check_constants.env"));
  std::filesystem::create_directories(copies.file("tests/fixtures"));
  std::filesystem::copy(FIXTURE_DIR, copies.file("tests/fixtures"));
  std::filesystem::copy_file(ENCODE_CHECK_PATH, copies.file("encode_check"));
  // Copies keep their sources' modes, and a source exported by git archive is group-writable.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(copies.path)) {
    std::filesystem::permissions(
        entry.path(), std::filesystem::perms::group_write | std::filesystem::perms::others_write,
        std::filesystem::perm_options::remove);
  }
  ASSERT_EQ(writable_by_others(copies.path), "") << "another user could replace what runs";
  check_options options;
  options.launcher = {
      "/bin/sh", "-c",
      "exec /bin/bash " + copies.file("scripts/run-check.sh") + " " + copies.file("encode_check"),
      "sh"};
  options.user = unused_user_id();
  ASSERT_NE(options.user, 0U) << "no unused user id could be had";
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  expect_run_ends_as(run, is_an_error(cannot_open(stream::fresh, "Permission denied")), log);
}

// What runs as another user shares nothing with the test that starts it: a session of its own
// (so no controlling terminal), standard input from /dev/null, and no descriptor but its three
// streams, though the test holds one open that its children would inherit. A child of the
// launcher notes what the launcher has, in a folder of that user's.
TEST(RunCheck, AnotherUsersRunSharesNoSessionOrDescriptor) {
  const temp_dir log;
  identical_pair(log);
  std::filesystem::permissions(
      log.path, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add);
  // The check runs from a copy in that folder, which that user can reach whatever the build
  // tree's parents (a checkout in /root, say).
  const std::string reachable = folder_anyone_can_reach();
  ASSERT_NE(reachable, "") << "no temporary folder that another user can reach";
  const temp_dir notes(reachable);
  std::filesystem::copy_file(ENCODE_CHECK_PATH, notes.file("encode_check"));
  const unique_fd inheritable(open(notes.file("held").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_GE(inheritable.fd, 0);
  check_options options;
  options.user = unused_user_id();
  ASSERT_NE(options.user, 0U) << "no unused user id could be had";
  // Without root this fails, and the run below skips for want of a mount namespace.
  [[maybe_unused]] const int given = chown(notes.path.c_str(), options.user, options.user);
  write_file(notes.file("observe"),
             "exec >\"$2\"\n"
             "echo \"session $(sed 's/.*) //' /proc/$1/stat | cut -d ' ' -f 4) $1\"\n"
             "ls -l /proc/$1/fd | awk '{ for (i = 2; i < NF; i++) if ($i == \"->\") "
             "print \"fd\", $(i - 1), $(i + 1) }'\n");
  options.launcher = {"/bin/sh", "-c", "sh \"$0/observe\" $$ \"$0/seen\"; exec \"$0/encode_check\"",
                      notes.path};
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  expect_run_ends_as(run, passes(PASS_REPORT), log);
  const std::string seen = read_file(notes.file("seen"));
  std::istringstream lines(seen);
  std::string word;
  long session = -1, process = -2;
  lines >> word >> session >> process;
  EXPECT_EQ(session, process) << "not a session of its own:\n" << seen;
  std::map<int, std::string> descriptors;
  for (int fd; lines >> word >> fd >> word;) {
    descriptors[fd] = word;
  }
  EXPECT_EQ(descriptors[0], "/dev/null") << seen;
  EXPECT_EQ(descriptors.lower_bound(3), descriptors.end()) << "a descriptor of the test's:\n"
                                                           << seen;
}

// Where no namespace can be made (a stand-in unshare that fails, first on PATH), the check runs
// on the real, empty /log and says so honestly; one line then says why there are no samples.
TEST(RunCheck, NoPrivateLogGivesTheHonestErrorAndSaysWhy) {
  const temp_dir log;
  const temp_dir bin;
  write_stand_in(bin, "unshare",
                 "#!/bin/sh\necho 'unshare: Operation not permitted' >&2\nexit 1\n");
  check_options options = THROUGH_RUN_CHECK;
  options.path_prefix = bin.path;
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);

  const std::string report =
      is_an_error(cannot_open(stream::fresh, "No such file or directory")).output;
  ASSERT_GT(run.output.size(), report.size()) << run.output;
  EXPECT_EQ(run.output.substr(0, report.size()), report);
  const std::string why = run.output.substr(report.size());
  EXPECT_NE(why.find("unshare: Operation not permitted"), std::string::npos) << why;
  EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << why;
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(log.path));
}

}  // namespace
