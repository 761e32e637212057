#include "private_log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// The command that starts encode_check: the emulator first when the build is for another machine.
std::vector<std::string> check_command() {
  std::vector<std::string> command;
  std::istringstream emulator(ENCODE_CHECK_EMULATOR);
  for (std::string word; emulator >> word;) {
    command.push_back(word);
  }
  command.push_back(ENCODE_CHECK_PATH);
  return command;
}

// What the child reports through the pipe when it cannot start the check.
struct child_failure {
  int step;
  int error;
};

const char* const CHILD_STEPS[] = {
    "unshare(CLONE_NEWNS)",      "making mounts private", "bind-mounting the directory on /log",
    "remounting /log read-only", "redirecting output",    "starting encode_check"};

// Failures from this step on are faults of the test or the build, never a reason to skip.
constexpr int FIRST_STEP_AFTER_NAMESPACE = 4;

[[noreturn]] void fail_child(int pipe_fd, int step) {
  const child_failure failure{step, errno};
  [[maybe_unused]] const ssize_t written = write(pipe_fd, &failure, sizeof failure);
  _exit(127);
}

// In the forked child: enter a private mount namespace with log_dir on /log, then exec.
[[noreturn]] void start_check(int pipe_fd, const std::string& log_dir, const check_options& options,
                              int out_fd, int err_fd, char* const argv[]) {
  if (unshare(CLONE_NEWNS) != 0) {
    fail_child(pipe_fd, 0);
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail_child(pipe_fd, 1);
  }
  if (mount(log_dir.c_str(), "/log", nullptr, MS_BIND, nullptr) != 0) {
    fail_child(pipe_fd, 2);
  }
  if (options.read_only_log &&
      mount("none", "/log", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    fail_child(pipe_fd, 3);
  }
  if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
    fail_child(pipe_fd, 4);
  }
  execv(argv[0], argv);
  fail_child(pipe_fd, 5);
}

std::string read_all(FILE* file) {
  std::string text;
  rewind(file);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, n);
  }
  return text;
}

struct file_closer {
  void operator()(FILE* file) const { fclose(file); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

}  // namespace

bool private_log_required() {
  const char* ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

std::string run_with_private_log(const std::string& log_dir, const check_options& options,
                                 check_run* run) {
  if (mkdir("/log", 0755) != 0 && errno != EEXIST) {
    return std::string("cannot create the mount point /log: ") + strerror(errno);
  }
  std::vector<std::string> command = check_command();
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  const unique_file out(
      options.standard_output.empty() ? tmpfile() : fopen(options.standard_output.c_str(), "w"));
  const unique_file err(tmpfile());
  int pipe_fds[2];
  if (!out || !err || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::string("cannot set up the child's output: ") + strerror(errno);
  }
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    start_check(pipe_fds[1], log_dir, options, fileno(out.get()), fileno(err.get()), argv.data());
  }
  close(pipe_fds[1]);
  child_failure failure{};
  const ssize_t got = child < 0 ? 0 : read(pipe_fds[0], &failure, sizeof failure);
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    return std::string("cannot start a child: ") + strerror(errno);
  }
  const std::string why =
      got == static_cast<ssize_t>(sizeof failure)
          ? std::string(CHILD_STEPS[failure.step]) + " failed: " + strerror(failure.error)
          : "";
  if (!why.empty() && failure.step < FIRST_STEP_AFTER_NAMESPACE) {
    return why;
  }
  run->exit_status = WIFEXITED(status) && why.empty() ? WEXITSTATUS(status) : -1;
  run->output = options.standard_output.empty() ? read_all(out.get()) : "";
  run->errors = why.empty() ? read_all(err.get()) : why;
  return "";
}
