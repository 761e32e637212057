// A read function for compare_files that makes chosen files fail or end at chosen offsets,
// so that tests drive the engine's real handling of short reads and read errors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class fault_kind {
  end_of_file,  // reads at and past the offset find the end of the file
  read_error,   // the read at the offset fails with EIO
  shrink,       // the file is really truncated to the offset once reading gets there
};

struct read_fault {
  std::string path;
  int64_t offset;
  fault_kind kind;
};

// Chooses the faults that faulty_read applies from now on; an empty list clears them.
void set_read_faults(const std::vector<read_fault>& faults);

// From now on, faulty_read returns part of what was asked on every read, as NFS, CIFS or FUSE
// may: a count from 1 to the asked count drawn from seed (single bytes, odd sizes, large counts).
// Seed 0 turns it off.
void set_short_reads(uint64_t seed);

// read(2), but with the chosen faults and short reads applied.
ssize_t faulty_read(int fd, void* buffer, size_t count);
