// A read function for compare_files that makes chosen files fail or end at chosen offsets,
// so that tests drive the engine's real handling of short reads and read errors, and that notes
// how one file is read, for the trial clock and for the blocks the engine read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class fault_kind {
  end_of_file,       // every read at or past the offset finds the end of the file
  read_error,        // every read at or past the offset fails with EIO
  shrink,            // the file is really truncated to the offset once reading gets there
  end_of_file_once,  // the first read at or past the offset finds the end; later reads are whole
  read_error_once,   // the first read at or past the offset fails with EIO; later reads are whole
};

// Every kind, for the tests that draw one.
inline constexpr fault_kind FAULT_KINDS[] = {fault_kind::end_of_file, fault_kind::read_error,
                                             fault_kind::shrink, fault_kind::end_of_file_once,
                                             fault_kind::read_error_once};

// Where reading one file fails and how: every test that makes a read fail says it so, the model
// of the comparison included. Offset -1 for never.
struct file_fault {
  int64_t offset = -1;
  fault_kind kind = fault_kind::end_of_file;
};

// The fault of the file at path.
struct read_fault {
  std::string path;
  file_fault fault;
};

// Chooses the faults that faulty_read applies from now on; an empty list clears them. Each is
// known by its file's identity, so the file must be there: returns false, choosing none, when
// one is not.
bool set_read_faults(const std::vector<read_fault>& faults);

// From now on, faulty_read returns part of what was asked on every read, as NFS, CIFS or FUSE
// may: a count from 1 to the asked count drawn from seed (single bytes, odd sizes, large counts).
// Seed 0 turns it off.
void set_short_reads(uint64_t seed);

// From now on, faulty_read notes each read of the file at path: where the read was asked to end,
// and how far the file has been read. An empty path stops it and forgets what was noted. The
// file must be there: returns false, watching nothing, when it is not.
bool watch_reads(const std::string& path);

// Where each read of the watched file was asked to end (its offset and count), in order.
const std::vector<int64_t>& watched_read_ends();

// How far the watched file has been read: the offset its last read left.
int64_t watched_position();

// read(2), but with the chosen faults and short reads applied.
ssize_t faulty_read(int fd, void* buffer, size_t count);
