// The map of where two H.265 Annex B streams differ: the differing bytes (at the check's
// positions: byte n of one stream against byte n of the other, over the shorter length) grouped
// by the NAL unit of the fresh stream that holds them, with the unit of the same index in the
// reference, and the units that only one stream has. Each stream is read once, in blocks; held
// besides them are the first bytes of the unit being read and the units waiting for their line
// (those of one picture, and as many as the streams' unit counts drift apart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nal_types.h"

// One NAL unit of a stream.
struct nal_unit {
  int64_t index = -1;  // in stream order from 0; -1 for the bytes before the first start code
  int64_t start = 0;   // its bytes, [start, end): its start code up to the next one
  int64_t end = 0;
  int type = -1;           // -1 where the stream ends before its header
  int64_t picture = -1;    // the access unit it belongs to, in decode order from 0
  std::optional<int> poc;  // that picture's order count, where the parser could read it
};

// A line of the map: a NAL unit that holds differing bytes, or one that only one stream has.
struct nal_difference {
  std::optional<nal_unit> fresh;      // absent: only the reference has it
  std::optional<nal_unit> reference;  // absent: only the fresh stream has it
  int64_t differing_bytes = 0;        // in the fresh stream's unit, at the check's positions
  int64_t first_difference = -1;      // the first of them, -1 for none
};

struct stream_totals {
  int64_t size = 0;
  int64_t nal_units = 0;  // those after the first start code
  int64_t pictures = 0;   // access units
  bool has_start_code = false;
};

struct map_summary {
  stream_totals fresh;
  stream_totals reference;
  int64_t compared = 0;  // the shorter length
  int64_t differing_bytes = 0;
  int64_t bytes_by_kind[NAL_KIND_COUNT] = {};
  std::vector<int64_t> first_differences;  // the first few positions, as the check lists them
  // The fresh stream's pictures (decode order) that hold differing bytes, as runs [first, last].
  std::vector<std::pair<int64_t, int64_t>> pictures;
  int64_t only_in_fresh = 0;  // NAL units that the other stream has not
  int64_t only_in_reference = 0;
};

// Reads the picture order count of an access unit from its parameter sets and the start of its
// first slice segment (an Annex B buffer); keeps what it needs from earlier units.
using poc_reader = std::function<std::optional<int>(const std::vector<unsigned char>& unit)>;

struct map_options {
  size_t block_size = size_t{256} << 10;
  size_t first_differences = 10;  // how many positions the summary keeps
  poc_reader fresh_poc;           // empty: no picture order counts
  poc_reader reference_poc;
};

// Maps the two streams, giving each line to line as soon as it is known, in the fresh stream's
// order (then the units only the reference has). Returns 0, or -1 with *error saying which file
// could not be opened or read.
int map_streams(const std::string& fresh_path, const std::string& reference_path,
                const map_options& options, const std::function<void(const nal_difference&)>& line,
                map_summary* summary, std::string* error);
