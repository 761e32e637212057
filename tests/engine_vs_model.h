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
};

// Writes the pair into dir and compares it with the engine (faults applied through faulty_read)
// and with the model. Returns "" when reports and results agree, else what differs.
std::string engine_against_model(const pair_case& pair, const std::string& dir);
