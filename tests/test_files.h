// Scratch files for tests: a temporary directory that removes itself, and whole-file helpers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compare_engine.h"

// A fresh directory, removed with all it holds; under the system's temporary directory unless
// another parent is named.
struct temp_dir {
  std::string path;
  explicit temp_dir(const std::string& parent = "");
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// The parent for a temporary folder whose files should live in memory (large sparse files read
// fast, nothing reaches a disk): /dev/shm where there is one, else "" (TMPDIR's, as temp_dir
// picks).
std::string in_memory_parent();

void write_file(const std::string& path, const std::string& bytes);

// Writes a file of size zero bytes with the given bytes set at their offsets. Its zeros are a
// hole: gigabytes cost neither disk nor, on tmpfs, memory.
void write_sparse_file(const std::string& path, int64_t size,
                       const std::vector<std::pair<int64_t, char>>& bytes);
std::string read_file(const std::string& path);

// What one call of compare_files returned and reported.
struct compare_outcome {
  int result;
  std::string report;
};

// Runs write with a report stream that captures in memory what it writes; returns its result and
// the text.
compare_outcome capture_report(const std::function<int(FILE* report)>& write);

// Runs compare_files with its report captured in memory.
compare_outcome compare_captured(const std::string& first_path, const std::string& second_path,
                                 read_function read = ::read,
                                 const block_plan& blocks = COMPARE_BLOCK_PLAN,
                                 clock_function now = steady_now);

// Replaces every "$1" in text with first and every "$2" with second.
std::string with_paths(std::string text, const std::string& first, const std::string& second);
