// encode_check: compares the encoder's fresh H.265 stream with its reference byte for byte and
// fails the encode test when MAX_DIFF_BYTES bytes differ. Takes no arguments; see README.md.
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "build_id.h"
#include "check_constants.h"
#include "compare_engine.h"
#include "report_lines.h"
#include "report_messages.h"

namespace {

// Which build this is, "@(#) encode_check <version> <commit>", for `strings encode_check | grep
// '@(#)'` on a device: the check takes no arguments, so it cannot be asked. Never printed.
[[gnu::used]] constexpr char WHAT_STRING[] = ENCODE_CHECK_WHAT;

// Creates the marker file that tells the test scripts the check failed, through the shell's
// touch so that an existing marker only has its times renewed, and writes whether a file is there
// now. The exit status is 1 either way, so nothing else follows from it.
void create_error_file() {
  char command[sizeof "touch " + sizeof ERROR_FILE_PATH];
  snprintf(command, sizeof command, "touch %s", ERROR_FILE_PATH);
  fflush(stdout);  // keep the report ahead of anything touch writes
  const int status = system(command);
  // A touch that says it succeeded is not taken at its word: the scripts look for a file
  // (`[ -f ]`), and touch succeeds on a directory standing at the marker's path too.
  struct stat marker;
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      stat(ERROR_FILE_PATH, &marker) != 0 || !S_ISREG(marker.st_mode)) {
    report_lines(stdout, MSG_MARKER_FAILED, ERROR_FILE_PATH);
    return;
  }
  report_lines(stdout, MSG_MARKER_CREATED, ERROR_FILE_PATH);
}

}  // namespace

int main() {
  // A reader of the report that goes away must not kill the check before its verdict and marker:
  // writes to it fail instead, and a pass whose report was lost then fails below.
  signal(SIGPIPE, SIG_IGN);
  // Nor must a file-size limit on the log (ulimit -f): past it a write fails (EFBIG) as on a full
  // disk, where the signal would end the check before its marker.
  signal(SIGXFSZ, SIG_IGN);
  // A parent that ignores SIGCHLD hands that on through exec, and then the kernel reaps touch
  // itself: system() could not wait for it and the marker line would say it failed.
  signal(SIGCHLD, SIG_DFL);
  report_lines(stdout, MSG_START);
  report_lines(stdout, MSG_FIRST_FILE, FILE1_PATH);
  report_lines(stdout, MSG_SECOND_FILE, FILE2_PATH);
  report_lines(stdout, MSG_TOLERANCE, MAX_DIFF_BYTES);
  // The announcement reaches the log before the first open, which can hang (a stream on a FUSE or
  // NFS mount): a run killed there still leaves it.
  fflush(stdout);

  const compare_result result = compare_files(FILE1_PATH, FILE2_PATH);
  if (result == COMPARE_STOPPED_AT_TOLERANCE) {
    report_lines(stdout, MSG_VERDICT_FAIL, MAX_DIFF_BYTES);
    create_error_file();
    report_lines(stdout, MSG_ABNORMAL_EXIT);
    exit(EXIT_FAILURE);
  }
  // Anything but a comparison that proved the pair within the tolerance is an error.
  if (result != COMPARE_WITHIN_TOLERANCE) {
    report_lines(stdout, MSG_VERDICT_ERROR);
    exit(EXIT_FAILURE);
  }
  report_lines(stdout, MSG_VERDICT_PASS, MAX_DIFF_BYTES);
  // A pass that never reached the caller is no pass: a report that could not be written fails.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
