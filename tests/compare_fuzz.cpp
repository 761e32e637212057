// libFuzzer target: the engine against the byte-at-a-time model on pairs built from fuzzer input.
//
// Input layout: bytes 0-2 and 3-5 are the two sizes, byte 6 the two faults' kinds (two bits
// each: none, end of file, read error, shrink) and in its upper four bits the seed of short reads
// (0: whole reads), bytes 7-9 and 10-12 the faults' positions, byte 13 the block sizes (in its
// lower four bits the shipped plan or one that changes size within a few kilobytes, in its upper
// four the size the trials keep), then five bytes per changed byte: a position (3), which file
// (1), the new value (1). Files are zero bytes apart from the changes;
// sizes reach past two of the first blocks and two progress points.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "compare_engine.h"
#include "engine_vs_model.h"
#include "test_files.h"

namespace {

constexpr int64_t LARGEST_FILE = 2 * static_cast<int64_t>(FIRST_BLOCK_SIZE) + 16;

int64_t uint24_at(const uint8_t* data) {
  return data[0] | (data[1] << 8) | (data[2] << 16);
}

// kind_bits 0: no fault; else, with the position's top bit, one of FAULT_KINDS.
file_fault fault_from(unsigned kind_bits, int64_t position, int64_t size) {
  if (kind_bits == 0) {
    return {};
  }
  const size_t kind =
      (kind_bits - 1 + 3 * static_cast<size_t>(position >> 23)) % std::size(FAULT_KINDS);
  return {position % (size + 1), FAULT_KINDS[kind]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const temp_dir dir;
  if (size < 14) {
    return 0;
  }
  pair_case pair;
  pair.first.assign(static_cast<size_t>(uint24_at(data) % (LARGEST_FILE + 1)), '\0');
  pair.second.assign(static_cast<size_t>(uint24_at(data + 3) % (LARGEST_FILE + 1)), '\0');
  pair.first_fault =
      fault_from(data[6] & 3, uint24_at(data + 7), static_cast<int64_t>(pair.first.size()));
  pair.second_fault = fault_from((data[6] >> 2) & 3, uint24_at(data + 10),
                                 static_cast<int64_t>(pair.second.size()));
  pair.short_read_seed = data[6] >> 4;
  const size_t plan = (data[13] & 15) % (std::size(CHANGING_BLOCK_PLANS) + 1);
  pair.blocks = plan == 0 ? COMPARE_BLOCK_PLAN : CHANGING_BLOCK_PLANS[plan - 1];
  pair.kept_index = (data[13] >> 4) % pair.blocks.size_count;
  for (size_t at = 14; at + 5 <= size; at += 5) {
    std::string& file = (data[at + 3] & 1) == 0 ? pair.first : pair.second;
    if (!file.empty()) {
      file[static_cast<size_t>(uint24_at(data + at)) % file.size()] =
          static_cast<char>(data[at + 4]);
    }
  }

  const std::string mismatch = engine_against_model(pair, dir.path);
  if (!mismatch.empty()) {
    fprintf(stderr, "engine and model disagree: %s\n", mismatch.c_str());
    abort();
  }
  return 0;
}
