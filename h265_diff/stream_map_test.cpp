// The map over small made streams, one row per behaviour, each read in blocks of many sizes (a
// start code straddling two blocks among them): the lines it gives and its summary.
#include "stream_map.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "case_names.h"
#include "compare_engine.h"
#include "test_files.h"

namespace {

// A NAL unit in Annex B: its start code (with a zero_byte when zeros is 3), its two-byte header
// (layer 0, temporal id 0) and payload.
std::string nal(int type, const std::string& payload, int zeros = 2) {
  return std::string(static_cast<size_t>(zeros), '\0') + '\x01' + static_cast<char>(type << 1) +
         '\x01' + payload;
}

// The first slice segment of a picture, and one that is not.
std::string first_slice(int type, const std::string& data) {
  return nal(type, "\x80" + data);
}
std::string later_slice(int type, const std::string& data) {
  return nal(type, "\x40" + data);
}

// Parameter sets, then three pictures of one slice each: 6 units at 0, 9, 19, 29, 45 and 61, 77
// bytes.
const std::string STREAM = nal(32, "\x0c\x01\xff\xff") + nal(33, "\x01\x01\x60\x11\x22") +
                           nal(34, "\xc1\x72\xb4\x62\x40") + first_slice(19, "abcdefghij") +
                           first_slice(1, "klmnopqrst") + first_slice(0, "uvwxyzABCD");

std::string with_byte(std::string stream, size_t at, char value) {
  stream.at(at) = value;
  return stream;
}

// A line as the test names it: "#3 IDR_W_RADL p0: 32-45 / 32-45: 1 from 40".
std::string line_text(const nal_difference& d) {
  const auto side = [](const std::optional<nal_unit>& unit) -> std::string {
    if (!unit) {
      return "none";
    }
    char text[96];
    snprintf(text, sizeof text, "%" PRId64 "-%" PRId64, unit->start, unit->end - 1);
    return text;
  };
  const nal_unit& unit = d.fresh ? *d.fresh : *d.reference;
  char head[96];
  if (unit.index < 0) {
    snprintf(head, sizeof head, "leading");
  } else {
    snprintf(head, sizeof head, "#%" PRId64 " %s p%" PRId64, unit.index,
             unit.type >= 0 ? nal_type_name(unit.type) : "cut", unit.picture);
  }
  char text[256];
  snprintf(text, sizeof text, "%s: %s / %s: %" PRId64 " from %" PRId64, head, side(d.fresh).c_str(),
           side(d.reference).c_str(), d.differing_bytes, d.first_difference);
  return text;
}

struct map_case {
  const char* name;
  std::string fresh;
  std::string reference;
  std::vector<std::string> lines;
  int64_t bytes_by_kind[NAL_KIND_COUNT];  // parameter sets, SEI, slice data, other
  int64_t units[2];                       // fresh, reference
  int64_t pictures[2];
};

void PrintTo(const map_case& c, std::ostream* out) {
  *out << c.name;
}

const map_case MAP_CASES[] = {
    {"identical_streams_have_no_line", STREAM, STREAM, {}, {0, 0, 0, 0}, {6, 6}, {3, 3}},
    {"a_byte_of_the_sps",
     STREAM,
     with_byte(STREAM, 15, 'x'),
     {"#1 SPS_NUT p0: 9-18 / 9-18: 1 from 15"},
     {1, 0, 0, 0},
     {6, 6},
     {3, 3}},
    {"bytes_of_two_pictures",
     with_byte(with_byte(STREAM, 40, 'x'), 52, 'y'),
     STREAM,
     {"#3 IDR_W_RADL p0: 29-44 / 29-44: 1 from 40", "#4 TRAIL_R p1: 45-60 / 45-60: 1 from 52"},
     {0, 0, 2, 0},
     {6, 6},
     {3, 3}},
    // The fresh stream's fourth unit has a four-byte start code where the reference's byte before
    // it is not zero: the zero_byte is the new unit's, whichever block it was read in.
    {"zero_byte_of_a_four_byte_start_code",
     nal(32, "ab") + nal(34, "cd", 3) + first_slice(19, "ef"),
     nal(32, "ab\x07") + nal(34, "cd") + first_slice(19, "ef"),
     {"#1 PPS_NUT p0: 7-14 / 8-14: 1 from 7"},
     {1, 0, 0, 0},
     {3, 3},
     {1, 1}},
    // 00 00 03 is emulation prevention, not a start code: the payload goes on.
    {"emulation_prevention_is_no_start_code",
     nal(32, std::string("\0\0\3\1zz", 6)) + first_slice(1, "q"),
     nal(32, std::string("\0\0\3\1zy", 6)) + first_slice(1, "q"),
     {"#0 VPS_NUT p0: 0-10 / 0-10: 1 from 10"},
     {1, 0, 0, 0},
     {2, 2},
     {1, 1}},
    {"bytes_before_the_first_start_code",
     "junk" + STREAM,
     "junq" + STREAM,
     {"leading: 0-3 / 0-3: 1 from 3"},
     {0, 0, 0, 1},
     {6, 6},
     {3, 3}},
    {"a_picture_only_the_fresh_stream_has",
     STREAM + first_slice(1, "more"),
     STREAM,
     {"#6 TRAIL_R p3: 77-86 / none: 0 from -1"},
     {0, 0, 0, 0},
     {7, 6},
     {4, 3}},
    {"a_picture_only_the_reference_has",
     STREAM,
     STREAM + first_slice(1, "more"),
     {"#6 TRAIL_R p3: none / 77-86: 0 from -1"},
     {0, 0, 0, 0},
     {6, 7},
     {3, 4}},
    // A stream cut right after a start code: its last unit has no header.
    {"a_unit_cut_before_its_header",
     STREAM + std::string("\0\0\1", 3),
     STREAM,
     {"#6 cut p2: 77-79 / none: 0 from -1"},
     {0, 0, 0, 0},
     {7, 6},
     {3, 3}},
    // A start code right after a start code: the first unit has no header, whichever block the
    // second one's zeros were read in.
    {"a_start_code_right_after_a_start_code",
     nal(32, "ab") + std::string("\0\0\1", 3) + nal(34, "cd"),
     nal(32, "ab") + std::string("\0\0\2", 3) + nal(34, "cd"),
     {"#1 cut p0: 7-9 / 10-16: 1 from 9", "#2 PPS_NUT p0: 10-16 / none: 0 from -1"},
     {0, 0, 0, 1},
     {3, 2},
     {1, 1}},
    // A prefix SEI after a picture begins the next access unit; a suffix SEI and a later slice
    // segment stay in theirs.
    {"access_units_split_as_the_decoder_splits",
     first_slice(19, "a") + later_slice(19, "b") + nal(40, "s") + nal(39, "p") +
         first_slice(1, "c"),
     first_slice(19, "a") + later_slice(19, "b") + nal(40, "S") + nal(39, "P") +
         first_slice(1, "c"),
     {"#2 SUFFIX_SEI_NUT p0: 14-19 / 14-19: 1 from 19",
      "#3 PREFIX_SEI_NUT p1: 20-25 / 20-25: 1 from 25"},
     {0, 2, 0, 0},
     {5, 5},
     {2, 2}},
};

class StreamMap : public testing::TestWithParam<map_case> {};

TEST_P(StreamMap, GivesTheSameLinesInBlocksOfEverySize) {
  const map_case& c = GetParam();
  const temp_dir dir;
  write_file(dir.file("fresh"), c.fresh);
  write_file(dir.file("reference"), c.reference);
  std::vector<size_t> block_sizes = {29, 31, 64, 4096};
  for (size_t size = 1; size <= 23; ++size) {
    block_sizes.push_back(size);
  }
  for (const size_t block_size : block_sizes) {
    SCOPED_TRACE("blocks of " + std::to_string(block_size));
    map_options options;
    options.block_size = block_size;
    std::vector<std::string> lines;
    map_summary summary;
    std::string error;
    ASSERT_EQ(
        map_streams(
            dir.file("fresh"), dir.file("reference"), options,
            [&](const nal_difference& d) { lines.push_back(line_text(d)); }, &summary, &error),
        0)
        << error;
    EXPECT_EQ(lines, c.lines);
    for (int kind = 0; kind < NAL_KIND_COUNT; ++kind) {
      EXPECT_EQ(summary.bytes_by_kind[kind], c.bytes_by_kind[kind])
          << nal_kind_name(nal_kind(kind));
    }
    EXPECT_EQ(summary.fresh.nal_units, c.units[0]);
    EXPECT_EQ(summary.reference.nal_units, c.units[1]);
    EXPECT_EQ(summary.fresh.pictures, c.pictures[0]);
    EXPECT_EQ(summary.reference.pictures, c.pictures[1]);
    EXPECT_EQ(summary.fresh.size, static_cast<int64_t>(c.fresh.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamMap, testing::ValuesIn(MAP_CASES), case_name);

// The map's positions are the check's: the differences the check lists, against those the map
// counts, on a pair that differs all over, read in blocks that straddle start codes.
TEST(StreamMapPositions, AreTheChecksPositions) {
  std::string fresh = STREAM + STREAM + STREAM;
  std::string reference = fresh;
  for (size_t at = 3; at < reference.size(); at += 7) {
    reference[at] = static_cast<char>(reference[at] ^ 0x5A);
  }
  const temp_dir dir;
  write_file(dir.file("fresh"), fresh);
  write_file(dir.file("reference"), reference);
  const compare_outcome check = compare_captured(dir.file("fresh"), dir.file("reference"));
  std::vector<int64_t> listed;
  for (size_t at = check.report.find("位置 "); at != std::string::npos;
       at = check.report.find("位置 ", at + 1)) {
    listed.push_back(std::stoll(check.report.substr(at + strlen("位置 "))));
  }
  ASSERT_EQ(listed.size(), size_t{MAX_DIFF_BYTES});

  map_options options;
  options.block_size = 19;
  options.first_differences = MAX_DIFF_BYTES;
  map_summary summary;
  std::string error;
  int64_t counted = 0;
  ASSERT_EQ(map_streams(
                dir.file("fresh"), dir.file("reference"), options,
                [&](const nal_difference& d) { counted += d.differing_bytes; }, &summary, &error),
            0);
  EXPECT_EQ(summary.first_differences, listed);
  EXPECT_EQ(counted, summary.differing_bytes);
  EXPECT_EQ(summary.differing_bytes, static_cast<int64_t>((reference.size() - 3 + 6) / 7));
}

TEST(StreamMapErrors, NameTheFileThatCannotBeRead) {
  const temp_dir dir;
  write_file(dir.file("fresh"), STREAM);
  map_summary summary;
  std::string error;
  EXPECT_EQ(map_streams(
                dir.file("fresh"), dir.file("missing"), {}, [](const nal_difference&) {}, &summary,
                &error),
            -1);
  EXPECT_EQ(error, "cannot open " + dir.file("missing") + ": No such file or directory");
  EXPECT_EQ(map_streams(
                dir.path, dir.file("fresh"), {}, [](const nal_difference&) {}, &summary, &error),
            -1);
  EXPECT_EQ(error, "cannot read " + dir.path + ": Is a directory");
}

TEST(StreamMapErrors, NoStartCodeIsSaid) {
  const temp_dir dir;
  write_file(dir.file("fresh"), "not a stream at all");
  write_file(dir.file("reference"), STREAM);
  map_summary summary;
  std::string error;
  ASSERT_EQ(map_streams(
                dir.file("fresh"), dir.file("reference"), {}, [](const nal_difference&) {},
                &summary, &error),
            0);
  EXPECT_FALSE(summary.fresh.has_start_code);
  EXPECT_TRUE(summary.reference.has_start_code);
}

}  // namespace
