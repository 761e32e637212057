// The comparison as a plain byte-at-a-time walk over two files held in memory: the reference
// that the engine's report and result are checked against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One file of the pair: its path (for the report), its bytes, and where reading it stops.
struct model_file {
  std::string path;
  std::string bytes;
  int64_t readable_to = INT64_MAX;  // the first position whose read fails
  bool fails_with_error = false;    // that read fails with an I/O error, not the end of the file
};

// Writes the report of comparing first with second to report; returns the comparison result.
int model_compare(const model_file& first, const model_file& second, FILE* report);
