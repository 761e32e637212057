// A file descriptor that closes itself once, on every way out.
#pragma once

#include <unistd.h>

struct unique_fd {
  int fd;
  explicit unique_fd(int descriptor = -1) : fd(descriptor) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }
  // Closes it now, say to let the reader at the other end of a pipe see it go.
  void reset() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
};
