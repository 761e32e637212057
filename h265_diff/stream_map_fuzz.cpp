// libFuzzer target: the map of two streams made of the input, read in blocks of a size the input
// chooses, against a plain count over the two in memory: the differing bytes and the first of
// them, the NAL units (one per start code), the units only one stream has; and the same lines
// as when read in one block. Any disagreement or crash stops the fuzzer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_map.h"
#include "test_files.h"

namespace {

// The start codes of a whole stream, counted byte by byte: each 01 after two zeros.
int64_t count_start_codes(const std::string& stream) {
  int64_t count = 0;
  for (size_t i = 2; i < stream.size(); ++i) {
    count += stream[i] == 1 && stream[i - 1] == 0 && stream[i - 2] == 0;
  }
  return count;
}

std::vector<std::string> map_lines(const std::string& fresh, const std::string& reference,
                                   size_t block_size, map_summary* summary) {
  map_options options;
  options.block_size = block_size;
  std::vector<std::string> lines;
  std::string error;
  if (map_streams(
          fresh, reference, options,
          [&](const nal_difference& d) {
            const nal_unit& unit = d.fresh ? *d.fresh : *d.reference;
            lines.push_back(
                std::to_string(unit.index) + " " + std::to_string(unit.type) + " " +
                std::to_string(unit.picture) + " " + std::to_string(unit.start) + " " +
                std::to_string(unit.end) + " " + std::to_string(d.reference.has_value()) + " " +
                std::to_string(d.differing_bytes) + " " + std::to_string(d.first_difference));
          },
          summary, &error) != 0) {
    abort();
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const temp_dir dir;
  if (size < 2) {
    return 0;
  }
  // The first byte chooses the block size and where the input splits into the two streams; the
  // second stream is the first with the rest's bytes laid over it, so that the two stay alike.
  const size_t block_size = 1 + data[0] % 32;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = bytes.size() * (data[0] >> 5) / 8;
  const std::string fresh = bytes.substr(0, split);
  std::string reference = bytes.substr(0, split);
  const std::string over = bytes.substr(split);
  for (size_t i = 0; i + 1 < over.size(); i += 2) {
    const size_t at = static_cast<unsigned char>(over[i]);
    if (at < reference.size()) {
      reference[at] = over[i + 1];
    } else {
      reference += over[i + 1];
    }
  }
  write_file(dir.file("fresh"), fresh);
  write_file(dir.file("reference"), reference);

  map_summary summary;
  const std::vector<std::string> lines =
      map_lines(dir.file("fresh"), dir.file("reference"), block_size, &summary);
  map_summary whole;
  if (map_lines(dir.file("fresh"), dir.file("reference"), 1 << 16, &whole) != lines) {
    abort();
  }
  int64_t differing = 0;
  int64_t first = -1;
  for (size_t i = 0; i < std::min(fresh.size(), reference.size()); ++i) {
    if (fresh[i] != reference[i]) {
      first = first < 0 ? static_cast<int64_t>(i) : first;
      ++differing;
    }
  }
  const int64_t fresh_units = count_start_codes(fresh);
  const int64_t reference_units = count_start_codes(reference);
  int64_t by_kind = 0;
  for (const int64_t bytes_of_kind : summary.bytes_by_kind) {
    by_kind += bytes_of_kind;
  }
  if (summary.differing_bytes != differing || by_kind != differing ||
      (differing > 0 && summary.first_differences.at(0) != first) ||
      summary.fresh.nal_units != fresh_units || summary.reference.nal_units != reference_units ||
      summary.only_in_fresh != std::max<int64_t>(0, fresh_units - reference_units) ||
      summary.only_in_reference != std::max<int64_t>(0, reference_units - fresh_units) ||
      summary.fresh.size != static_cast<int64_t>(fresh.size())) {
    abort();
  }
  return 0;
}
