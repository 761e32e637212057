// The comparison as a plain byte-at-a-time walk over two files held in memory: the reference
// that the engine's report and result are checked against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "read_faults.h"

// One file of the pair: its path (for the report), its bytes, and where reading it fails. Any
// fault ends the comparison at its offset: one of a single read too, as nothing is read after it.
struct model_file {
  std::string path;
  std::string bytes;
  file_fault fault;
};

// Writes the report of comparing first with second to report; returns the comparison result.
int model_compare(const model_file& first, const model_file& second, FILE* report);
