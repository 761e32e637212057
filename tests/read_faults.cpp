#include "read_faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace {

struct armed_fault {
  read_fault fault;  // of the file that device and inode name
  dev_t device;
  ino_t inode;
  bool spent = false;  // a fault of one read has had it
};

std::vector<armed_fault> armed;

// The file whose reads are noted, and what was noted.
struct watched_file {
  bool on = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<int64_t> read_ends;
  int64_t position = 0;
};

watched_file watched;

bool short_reads_on = false;
std::mt19937_64 short_reads;

// How much of count one read returns while short reads are on.
size_t short_read_count(size_t count) {
  if (!short_reads_on || count <= 1) {
    return count;
  }
  switch (short_reads() % 4) {
    case 0:
      return 1;
    case 1:
      return std::min<size_t>(count, 1 + 2 * (short_reads() % 2048));  // odd, below 4 KiB
    case 2:
      return count - short_reads() % count;
    default:
      return count;
  }
}

armed_fault* fault_for(const struct stat& info) {
  for (armed_fault& candidate : armed) {
    if (candidate.device == info.st_dev && candidate.inode == info.st_ino) {
      return &candidate;
    }
  }
  return nullptr;
}

// read(2) of count bytes at offset, with the fault on the file, if there is one, applied.
ssize_t read_with_fault(armed_fault* armed_fault, int fd, void* buffer, size_t count,
                        off_t offset) {
  if (armed_fault == nullptr || armed_fault->spent) {
    return read(fd, buffer, count);
  }
  const file_fault& fault = armed_fault->fault.fault;
  if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(count) <= fault.offset) {
    return read(fd, buffer, count);
  }
  if (fault.kind == fault_kind::shrink) {
    if (truncate(armed_fault->fault.path.c_str(), fault.offset) != 0) {
      return -1;
    }
    return read(fd, buffer, count);
  }
  // A read that starts before the offset brings the bytes up to it; the next one meets it.
  if (offset < fault.offset) {
    return read(fd, buffer, static_cast<size_t>(fault.offset - offset));
  }
  armed_fault->spent =
      fault.kind == fault_kind::end_of_file_once || fault.kind == fault_kind::read_error_once;
  if (fault.kind == fault_kind::end_of_file || fault.kind == fault_kind::end_of_file_once) {
    return 0;
  }
  errno = EIO;
  return -1;
}

}  // namespace

bool set_read_faults(const std::vector<read_fault>& faults) {
  armed.clear();
  for (const read_fault& fault : faults) {
    struct stat info {};
    if (stat(fault.path.c_str(), &info) != 0) {
      armed.clear();
      return false;
    }
    armed.push_back({fault, info.st_dev, info.st_ino});
  }
  return true;
}

void set_short_reads(uint64_t seed) {
  short_reads_on = seed != 0;
  short_reads.seed(seed);
}

bool watch_reads(const std::string& path) {
  watched = {};
  struct stat info {};
  if (path.empty()) {
    return true;
  }
  if (stat(path.c_str(), &info) != 0) {
    return false;
  }
  watched.on = true;
  watched.device = info.st_dev;
  watched.inode = info.st_ino;
  return true;
}

const std::vector<int64_t>& watched_read_ends() {
  return watched.read_ends;
}

int64_t watched_position() {
  return watched.position;
}

ssize_t faulty_read(int fd, void* buffer, size_t count) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return read(fd, buffer, short_read_count(count));
  }
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const bool is_watched =
      watched.on && watched.device == info.st_dev && watched.inode == info.st_ino;
  if (is_watched) {
    watched.read_ends.push_back(static_cast<int64_t>(offset) + static_cast<int64_t>(count));
  }
  const ssize_t got = read_with_fault(fault_for(info), fd, buffer, short_read_count(count), offset);
  if (is_watched && got > 0) {
    watched.position = static_cast<int64_t>(offset) + got;
  }
  return got;
}
