// Runs the engine and the byte-at-a-time model on the same pair of files and compares them.
#pragma once

#include <cstdint>
#include <string>

#include "read_faults.h"

// Where reading one file of the pair stops; position -1 for never.
struct pair_fault {
  int64_t position = -1;
  fault_kind kind = fault_kind::end_of_file;
};

struct pair_case {
  std::string first;
  std::string second;
  pair_fault first_fault;
  pair_fault second_fault;
  uint64_t short_read_seed = 0;  // reads return part of what was asked; 0 for whole reads
};

// Writes the pair into dir and compares it with the engine (faults and short reads applied
// through faulty_read) and with the model. Returns "" when reports and results agree, else what
// differs.
std::string engine_against_model(const pair_case& pair, const std::string& dir);
