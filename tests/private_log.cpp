#include "private_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <variant>

#include "test_files.h"
#include "unique_fd.h"

namespace {

// Far above any run of the suite, emulated or sanitized, yet short enough to fail a hang soon.
constexpr auto HANG_BOUND = std::chrono::seconds(30);

// The command that starts encode_check: the emulator first when the build is for another machine.
// ENCODE_CHECK_EMULATOR in the environment replaces the built-in one; the emulated board sets it
// empty, since there the aarch64 build runs natively.
std::vector<std::string> check_command() {
  const char* chosen = getenv("ENCODE_CHECK_EMULATOR");
  std::istringstream emulator(chosen != nullptr ? chosen : ENCODE_CHECK_EMULATOR);
  std::vector<std::string> command;
  for (std::string word; emulator >> word;) {
    command.push_back(word);
  }
  command.push_back(ENCODE_CHECK_PATH);
  return command;
}

// The child's steps from fork to the check, in the order they run.
enum class child_step {
  new_mount_namespace,
  private_mounts,
  log_bound,        // the directory bound on /log; or, instead of it:
  root_of_its_own,  // where the machine has no /log, or the run asks for none
  log_read_only,
  standard_streams,
  session,  // another user's run: a session of its own, nothing of the test's inherited
  file_size_limit,
  user,
  signals,
  exec,
};

const char* describe(child_step step) {
  switch (step) {
    case child_step::new_mount_namespace:
      return "unshare(CLONE_NEWNS)";
    case child_step::private_mounts:
      return "making mounts private";
    case child_step::log_bound:
      return "bind-mounting the directory on /log";
    case child_step::root_of_its_own:
      return "making a root of its own";
    case child_step::log_read_only:
      return "remounting /log read-only";
    case child_step::standard_streams:
      return "redirecting the standard streams";
    case child_step::session:
      return "leaving the test's session and descriptors";
    case child_step::file_size_limit:
      return "setting the file-size limit asked for";
    case child_step::user:
      return "switching to the user asked for";
    case child_step::signals:
      return "starting with SIGCHLD ignored or at its default, as asked";
    case child_step::exec:
      return "starting encode_check";
  }
  return "an unknown step";
}

// What the child reports through the pipe when it cannot start the check.
struct child_failure {
  child_step step;
  int error;
};

[[noreturn]] void fail_child(int pipe_fd, child_step step) {
  const child_failure failure{step, errno};
  [[maybe_unused]] const ssize_t written = write(pipe_fd, &failure, sizeof failure);
  _exit(127);
}

// In the forked child, inside its private mount namespace: makes root a mount point holding
// every top-level folder of the machine's root bound in and every top-level link made again, all
// but /log, then log_dir bound on root/log unless log_dir is empty, and enters it. Returns false,
// with errno set, when it cannot.
bool enter_root_of_its_own(const std::string& root, const std::string& log_dir) {
  if (mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return false;
  }
  DIR* top = opendir("/");
  if (top == nullptr) {
    return false;
  }
  bool made = true;
  for (const dirent* entry; made && (entry = readdir(top)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "log") {
      continue;
    }
    const std::string from = "/" + name;
    const std::string to = root + "/" + name;
    struct stat status;
    char target[4096];
    if (lstat(from.c_str(), &status) != 0) {
      made = false;
    } else if (S_ISLNK(status.st_mode)) {
      const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
      made = length > 0 &&
             symlink(std::string(target, static_cast<size_t>(length)).c_str(), to.c_str()) == 0;
    } else if (S_ISDIR(status.st_mode)) {
      made = mkdir(to.c_str(), 0755) == 0 &&
             mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
  }
  closedir(top);
  if (made && !log_dir.empty()) {
    const std::string log = root + "/log";
    made = mkdir(log.c_str(), 0755) == 0 &&
           mount(log_dir.c_str(), log.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  return made && chroot(root.c_str()) == 0 && chdir("/") == 0;
}

bool input_from_dev_null() {
  const unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  return null.fd >= 0 && dup2(null.fd, STDIN_FILENO) == STDIN_FILENO;
}

// In the forked child: enter a private mount namespace with log_dir on /log (or, with
// log_mount::absent, log_dir as a root without /log; or, where the machine has no /log to mount
// on, the empty directory root as a root whose /log is log_dir), then exec with out_fd as
// standard output (closed when it is -1), standard error and input as options say, as the user
// options name, and envp as the environment.
[[noreturn]] void start_check(int pipe_fd, const std::string& log_dir, const std::string& root,
                              const check_options& options, int out_fd, int err_fd,
                              char* const argv[], char* const envp[]) {
  if (unshare(CLONE_NEWNS) != 0) {
    fail_child(pipe_fd, child_step::new_mount_namespace);
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail_child(pipe_fd, child_step::private_mounts);
  }
  if (options.log == log_mount::absent) {
    if (!enter_root_of_its_own(log_dir, "")) {
      fail_child(pipe_fd, child_step::root_of_its_own);
    }
  } else if (!root.empty()) {
    if (!enter_root_of_its_own(root, log_dir)) {
      fail_child(pipe_fd, child_step::root_of_its_own);
    }
  } else if (mount(log_dir.c_str(), "/log", nullptr, MS_BIND, nullptr) != 0) {
    fail_child(pipe_fd, child_step::log_bound);
  }
  if (options.log == log_mount::read_only &&
      mount("none", "/log", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    fail_child(pipe_fd, child_step::log_read_only);
  }
  const int out_done = out_fd < 0 ? close(STDOUT_FILENO) : dup2(out_fd, STDOUT_FILENO);
  const int err_done = options.errors == error_sink::closed ? close(STDERR_FILENO)
                       : options.errors == error_sink::with_output
                           ? dup2(STDOUT_FILENO, STDERR_FILENO)
                           : dup2(err_fd, STDERR_FILENO);
  const int in_done = options.input_closed ? close(STDIN_FILENO) : 0;
  if (out_done < 0 || err_done < 0 || in_done < 0) {
    fail_child(pipe_fd, child_step::standard_streams);
  }
  // Another user shares nothing with the test: no controlling terminal, standard input from
  // /dev/null unless it has none, and no descriptor past the three (the failure pipe closes as
  // the check starts).
  if (options.user != 0 && (setsid() < 0 || (!options.input_closed && !input_from_dev_null()) ||
                            close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)) {
    fail_child(pipe_fd, child_step::session);
  }
  const rlimit file_size{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
  if (options.file_size_limit >= 0 && setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    fail_child(pipe_fd, child_step::file_size_limit);
  }
  // Its group first, while there is still the right to change it.
  if (options.user != 0 &&
      (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0)) {
    fail_child(pipe_fd, child_step::user);
  }
  // As a shell starts it: a reader that leaves must be able to kill the check with SIGPIPE,
  // whatever the test runner did with that signal.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGCHLD, options.sigchld_ignored ? SIG_IGN : SIG_DFL);
  // What the check inherits, read back: a run asked for with SIGCHLD ignored that would start
  // without it shows nothing, so it fails instead.
  struct sigaction child_signal;
  if (sigaction(SIGCHLD, nullptr, &child_signal) != 0) {
    fail_child(pipe_fd, child_step::signals);
  }
  if ((child_signal.sa_handler == SIG_IGN) != options.sigchld_ignored) {
    errno = EINVAL;
    fail_child(pipe_fd, child_step::signals);
  }
  execve(argv[0], argv, envp);
  fail_child(pipe_fd, child_step::exec);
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

using clock_type = std::chrono::steady_clock;

// Reads from fd until `lines` line breaks have come, the writer closed it, or the deadline passed;
// returns what was read. Like head -n, it may take a little past the last line break.
std::string read_lines(int fd, int lines, clock_type::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (lines > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      lines -= buffer[i] == '\n' ? 1 : 0;
    }
  }
  return text;
}

// Waits for child until the deadline, then kills it. Returns true with its wait status in
// *status (*hung says whether it had to be killed), or false, with errno set, when it could not
// be waited for: then nothing is known of how it ended.
bool wait_bounded(pid_t child, clock_type::time_point deadline, int* status, bool* hung) {
  for (;;) {
    const pid_t waited = waitpid(child, status, WNOHANG);
    if (waited != 0) {
      return waited == child;
    }
    if (clock_type::now() >= deadline) {
      *hung = true;
      kill(child, SIGKILL);
      return waitpid(child, status, 0) == child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct file_closer {
  void operator()(FILE* file) const { fclose(file); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Opens a pipe whose two ends close themselves. Returns false, with errno set, when it cannot.
bool open_pipe(unique_fd (&ends)[2]) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  ends[0].fd = fds[0];
  ends[1].fd = fds[1];
  return true;
}

// The words as the NULL-terminated array that exec takes; it points into words.
std::vector<char*> as_null_terminated(std::vector<std::string>& words) {
  std::vector<char*> array;
  for (std::string& word : words) {
    array.push_back(word.data());
  }
  array.push_back(nullptr);
  return array;
}

// This process's environment in the C locale, with prefix put first in PATH when it is not empty.
std::vector<std::string> check_environment(const std::string& prefix) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  // The C locale, whatever the developer's: the report is the same in any, but what touch says
  // when it fails follows it, and the rows hold GNU's English.
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=");
  });
  environment.emplace_back("LC_ALL=C");
  if (!prefix.empty()) {
    const char* path = getenv("PATH");
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("PATH="); });
    environment.push_back("PATH=" + prefix + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  }
  return environment;
}

// Why options cannot be set up as asked, or "" when they can.
std::string unusable(const check_options& options) {
  if (const auto* reader = std::get_if<output_reader_takes>(&options.output);
      reader != nullptr && reader->lines < 1) {
    return "a reader that takes no line is a reader already gone: use output_reader_gone";
  }
  if (options.errors == error_sink::with_output &&
      std::holds_alternative<output_closed>(options.output)) {
    return "standard error cannot go where a closed standard output goes: use error_sink::closed";
  }
  return "";
}

// Where standard output goes, as the child takes it: a file (*file), or the write end of a pipe
// whose read end the test holds (or has already closed); -1 for none. Returns false, with errno
// set, when it cannot be had.
bool open_output(const output_sink& sink, unique_file* file, unique_fd (&pipe_ends)[2], int* fd) {
  *fd = -1;
  if (std::holds_alternative<output_closed>(sink)) {
    return true;
  }
  if (std::holds_alternative<output_reader_gone>(sink) ||
      std::holds_alternative<output_reader_takes>(sink)) {
    if (!open_pipe(pipe_ends)) {
      return false;
    }
    if (std::holds_alternative<output_reader_gone>(sink)) {
      pipe_ends[0].reset();
    }
    *fd = pipe_ends[1].fd;
    return true;
  }
  const auto* to_path = std::get_if<output_to_path>(&sink);
  file->reset(to_path != nullptr ? fopen(to_path->path.c_str(), "w") : tmpfile());
  if (*file == nullptr) {
    return false;
  }
  *fd = fileno(file->get());
  return true;
}

}  // namespace

bool private_log_required() {
  const char* strict = getenv("ENCODE_CHECK_STRICT");
  return strict != nullptr && strcmp(strict, "1") == 0;
}

uid_t unused_user_id() {
  const std::unique_ptr<FILE, int (*)(FILE*)> picked(popen("/bin/bash " OWN_USER_SCRIPT, "r"),
                                                     pclose);
  unsigned long id = 0;
  if (picked == nullptr || fscanf(picked.get(), "%lu", &id) != 1) {
    return 0;
  }
  return static_cast<uid_t>(id);
}

private_log_setup run_with_private_log(const std::string& log_dir, const check_options& options,
                                       check_run* run) {
  if (const std::string why = unusable(options); !why.empty()) {
    return {why};
  }
  // Where the machine has no /log to mount on, the run gets a root of its own that has one:
  // nothing is made in the machine's root.
  std::unique_ptr<temp_dir> root;
  struct stat log_status;
  if (options.log != log_mount::absent && stat("/log", &log_status) != 0) {
    root = std::make_unique<temp_dir>();
    if (chmod(root->path.c_str(), 0755) != 0) {  // a root every user can enter
      return {std::string("cannot open up a root of its own: ") + strerror(errno)};
    }
  }
  std::vector<std::string> command = options.launcher;
  const std::vector<std::string> check = check_command();
  command.insert(command.end(), check.begin(), check.end());
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv = as_null_terminated(command);
  std::vector<std::string> environment = check_environment(options.path_prefix);
  std::vector<char*> envp = as_null_terminated(environment);

  unique_file out_file;
  unique_fd report_pipe[2];
  int out_fd = -1;
  if (!open_output(options.output, &out_file, report_pipe, &out_fd)) {
    return {std::string("cannot set up the check's standard output: ") + strerror(errno)};
  }
  const unique_file err(tmpfile());
  if (err == nullptr) {
    return {std::string("cannot set up the check's standard error: ") + strerror(errno)};
  }
  unique_fd failure_pipe[2];
  if (!open_pipe(failure_pipe)) {
    return {std::string("cannot open the pipe for the child's failures: ") + strerror(errno)};
  }

  // A test program started with SIGCHLD ignored would have its children reaped for it, and
  // waitpid would then know nothing of how the check ended.
  signal(SIGCHLD, SIG_DFL);
  fflush(nullptr);
  const auto deadline = clock_type::now() + HANG_BOUND;
  const pid_t child = fork();
  if (child < 0) {
    return {std::string("cannot start a child: ") + strerror(errno)};
  }
  if (child == 0) {
    start_check(failure_pipe[1].fd, log_dir, root != nullptr ? root->path : "", options, out_fd,
                fileno(err.get()), argv.data(), envp.data());
  }
  failure_pipe[1].reset();
  report_pipe[1].reset();  // the child holds the only write end
  child_failure failure{};
  const ssize_t got = read(failure_pipe[0].fd, &failure, sizeof failure);
  if (const auto* reader = std::get_if<output_reader_takes>(&options.output)) {
    run->output = read_lines(report_pipe[0].fd, reader->lines, deadline);
    report_pipe[0].reset();
  }
  int status = 0;
  if (!wait_bounded(child, deadline, &status, &run->hung)) {
    return {std::string("cannot wait for the check: ") + strerror(errno)};
  }

  if (got == static_cast<ssize_t>(sizeof failure)) {
    // Without the privileges for a namespace nothing can run here; anything else is a fault of
    // the test, the build or the machine, and fails.
    return {std::string(describe(failure.step)) + " failed: " + strerror(failure.error),
            failure.step == child_step::new_mount_namespace && failure.error == EPERM};
  }
  run->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run->signal = WIFSIGNALED(status) && !run->hung ? WTERMSIG(status) : 0;
  if (std::holds_alternative<output_captured>(options.output)) {
    run->output = read_all(out_file.get());
  }
  run->errors = read_all(err.get());
  return {};
}
