/*
 * Gives tests scratch space: a directory made with mkdtemp under the system temporary directory or
 * a given parent, removed with its whole contents when the temp_dir is destroyed, plus helpers
 * that write, read or sparsely fill whole files. capture_report collects whatever a callback
 * writes to a FILE* in an open_memstream buffer, and compare_captured uses it to capture the
 * report of one compare_files call. with_paths fills "$1" and "$2" placeholders in expected text.
 */
#include "test_files.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

temp_dir::temp_dir(const std::string& parent) {
  const std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
  std::string pattern = (base / "encode_check.XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX of pattern in place, so once it succeeds pattern holds
  // the new directory's name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path = pattern;
}

temp_dir::~temp_dir() {
  // The error_code overload keeps the destructor from throwing, even when the directory is already
  // gone.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string in_memory_parent() {
  return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

void write_sparse_file(const std::string& path, int64_t size,
                       const std::vector<std::pair<int64_t, char>>& bytes) {
  // Creating the file empty first lets resize_file extend it with zeros rather than keep old
  // contents; the in|out stream then opens it without truncating.
  write_file(path, "");
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, value] : bytes) {
    file.seekp(offset);
    file.put(value);
  }
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

compare_outcome capture_report(const std::function<int(FILE* report)>& write) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* report = open_memstream(&buffer, &length);
  if (report == nullptr) {
    throw std::runtime_error("open_memstream failed");
  }
  const int result = write(report);
  // The memstream's buffer and length are only settled on fflush or fclose, so the stream is
  // closed before they are copied.
  fclose(report);
  compare_outcome outcome{result, std::string(buffer, length)};
  free(buffer);
  return outcome;
}

compare_outcome compare_captured(const std::string& first_path, const std::string& second_path,
                                 read_function read, const block_plan& blocks, clock_function now) {
  return capture_report([&](FILE* report) {
    return compare_files(first_path.c_str(), second_path.c_str(), {report, read, blocks, now});
  });
}

std::string with_paths(std::string text, const std::string& first, const std::string& second) {
  for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
    const char which = at + 1 < text.size() ? text[at + 1] : '\0';
    if (which != '1' && which != '2') {
      ++at;
      continue;
    }
    const std::string& path = which == '1' ? first : second;
    // The search resumes past the inserted path, so a '$' inside a path is not replaced again:
    // "$1-$3" with first "/a$2" gives "/a$2-$3".
    text.replace(at, 2, path);
    at += path.size();
  }
  return text;
}
