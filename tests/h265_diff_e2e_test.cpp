// h265_diff end to end: the real executable on the bundled samples and on streams made from them
// (an SEI that differs while the pictures do not, a picture missing, a stream cut inside a slice,
// a file that is no stream), held against FFmpeg's own view of the same streams: the
// trace_headers bitstream filter for the NAL units and their pictures, ffprobe's packets for the
// pictures' bytes, the psnr filter for the pictures' PSNR. Natively, where it is built.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_cases.h"
#include "nal_types.h"

namespace {

struct command_run {
  int exit_status = -1;
  std::string output;
  std::string errors;
};

// Runs the command (no shell), its standard output and error captured, its input /dev/null.
command_run run_command(const std::vector<std::string>& words) {
  const temp_dir dir;
  command_run run;
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(127);
    }
    std::vector<char*> argv;
    for (const std::string& word : words) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  run.output = read_file(dir.file("out"));
  run.errors = read_file(dir.file("err"));
  return run;
}

command_run h265_diff(const std::string& fresh, const std::string& reference) {
  return run_command({H265_DIFF_PATH, fresh, reference});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A NAL unit as FFmpeg's trace_headers shows it: its type, the packet (picture, decode order)
// it came in, and the picture's order count where its first slice segment gives one (0 for an
// IDR picture; the lsb, which is the count in these short streams).
struct traced_unit {
  int type;
  int packet;
  int poc;
};

std::vector<traced_unit> trace_units(const std::string& path) {
  const command_run trace =
      run_command({FFMPEG_PATH, "-hide_banner", "-nostats", "-loglevel", "info", "-i", path, "-c",
                   "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  std::vector<traced_unit> units;
  int packet = -1;
  for (const std::string& line : lines_of(trace.errors)) {
    int value = 0;
    const size_t equals = line.rfind(" = ");
    if (line.find("] Packet: ") != std::string::npos) {
      ++packet;
    } else if (packet >= 0 && equals != std::string::npos &&
               sscanf(line.c_str() + equals, " = %d", &value) == 1) {
      if (line.find(" nal_unit_type ") != std::string::npos) {
        units.push_back({value, packet, value == 19 || value == 20 ? 0 : -1});
      } else if (line.find(" slice_pic_order_cnt_lsb ") != std::string::npos && !units.empty()) {
        units.back().poc = value;
      }
    }
  }
  return units;
}

// The pictures' byte ranges as ffprobe gives its packets: [pos, pos + size).
std::vector<std::pair<int64_t, int64_t>> probe_packets(const std::string& path) {
  const command_run probe =
      run_command({FFPROBE_PATH, "-v", "error", "-show_entries", "packet=pos,size", "-of",
                   "default=noprint_wrappers=1", path});
  std::vector<std::pair<int64_t, int64_t>> packets;
  long long size = -1;
  long long pos = -1;
  for (const std::string& line : lines_of(probe.output)) {
    if (sscanf(line.c_str(), "size=%lld", &size) != 1) {
      sscanf(line.c_str(), "pos=%lld", &pos);
    }
    if (size >= 0 && pos >= 0) {
      packets.emplace_back(pos, pos + size);
      size = pos = -1;
    }
  }
  return packets;
}

// The map's lines: "  #N TYPE, picture P (POC C): fresh bytes A-B, ..."
struct mapped_unit {
  long index;
  std::string type;
  long picture;
  int poc;
  long start;
  long last;
};

std::vector<mapped_unit> mapped_units(const std::string& output) {
  std::vector<mapped_unit> units;
  for (const std::string& line : lines_of(output)) {
    mapped_unit unit{};
    char type[32] = {};
    if (sscanf(line.c_str(), "  #%ld %31[^,], picture %ld (POC %d): %*s bytes %ld-%ld", &unit.index,
               type, &unit.picture, &unit.poc, &unit.start, &unit.last) == 6) {
      unit.type = type;
      units.push_back(unit);
    }
  }
  return units;
}

// The psnr filter's Y, U and V for each picture, in output order, as "Y 41.36 dB, U ..." would
// read ("identical" for inf).
std::vector<std::string> ffmpeg_psnr(const std::string& fresh, const std::string& reference) {
  const temp_dir dir;
  run_command({FFMPEG_PATH, "-v", "error", "-i", fresh, "-i", reference, "-lavfi",
               "psnr=stats_file=" + dir.file("psnr"), "-f", "null", "-"});
  std::vector<std::string> pictures;
  for (const std::string& line : lines_of(read_file(dir.file("psnr")))) {
    std::string text;
    for (const char* plane : {"y", "u", "v"}) {
      const size_t at = line.find(std::string("psnr_") + plane + ":");
      const std::string value = line.substr(at + 7, line.find(' ', at) - at - 7);
      text += (text.empty() ? "" : ", ") + std::string(1, static_cast<char>(toupper(*plane))) +
              (value == "inf" ? " identical" : " " + value + " dB");
    }
    pictures.push_back(text);
  }
  return pictures;
}

std::string sample(const char* name) {
  return std::string(FIXTURE_DIR) + "/" + name;
}

// Every NAL unit the map names is the one trace_headers sees at its index: same type, same
// picture, same order count; and it lies in that picture's packet (give or take the zero_byte
// FFmpeg leaves in the packet before).
void expect_units_as_ffmpeg_sees_them(const std::string& output, const std::string& fresh) {
  const std::vector<traced_unit> traced = trace_units(fresh);
  const auto packets = probe_packets(fresh);
  const std::vector<mapped_unit> mapped = mapped_units(output);
  ASSERT_FALSE(mapped.empty()) << output;
  for (const mapped_unit& unit : mapped) {
    SCOPED_TRACE("unit #" + std::to_string(unit.index));
    ASSERT_LT(static_cast<size_t>(unit.index), traced.size());
    const traced_unit& seen = traced[static_cast<size_t>(unit.index)];
    EXPECT_EQ(unit.type, nal_type_name(seen.type));
    EXPECT_EQ(unit.picture, seen.packet);
    ASSERT_LT(static_cast<size_t>(unit.picture), packets.size());
    EXPECT_GE(unit.start + 1, packets[static_cast<size_t>(unit.picture)].first);
    EXPECT_LT(unit.last, packets[static_cast<size_t>(unit.picture)].second);
  }
  // The order counts, picture by picture, from each picture's first slice segment.
  for (const mapped_unit& unit : mapped) {
    for (const traced_unit& seen : traced) {
      if (seen.packet == unit.picture && seen.poc >= 0) {
        EXPECT_EQ(unit.poc, seen.poc) << "picture " << unit.picture;
        break;
      }
    }
  }
}

TEST(H265Diff, SamplesMapToTheUnitsAndPicturesFFmpegSees) {
  const std::string fresh = sample("stream_qp32.h265");
  const std::string reference = sample("stream_qp33.h265");
  const command_run run = h265_diff(fresh, reference);
  EXPECT_EQ(run.exit_status, 1) << run.errors;
  EXPECT_EQ(run.errors, "");
  expect_units_as_ffmpeg_sees_them(run.output, fresh);
  // The positions are the check's: its ten differences as GNU cmp lists the pair's.
  std::string first = "; the first " + TOLERANCE + " at";
  for (int n = 0; n < MAX_DIFF_BYTES; ++n) {
    first += ' ';
    first += std::to_string(REENCODE_DIFFERENCES.at(static_cast<size_t>(n)).position);
  }
  EXPECT_NE(run.output.find(first + "\n"), std::string::npos) << run.output;
  // Each picture's PSNR as ffmpeg's psnr filter gives it, to the hundredth.
  for (const std::string& planes : ffmpeg_psnr(fresh, reference)) {
    EXPECT_NE(run.output.find(planes + ";"), std::string::npos) << planes << "\n" << run.output;
  }
  EXPECT_NE(run.output.find("verdict:   the streams differ in slice data and length; 3 of 3 "
                            "paired pictures differ\n"),
            std::string::npos)
      << run.output;
}

// A user-data SEI (payload type 5, a 16-byte UUID and a byte of its own) after the parameter
// sets of the quantiser-32 sample, its last byte `mark`.
std::string with_sei(char mark) {
  const std::string stream = read_file(sample("stream_qp32.h265"));
  const std::string sei =
      std::string("\0\0\1\x4e\x01\x05\x11", 7) + "encode_check-sei" + mark + '\x80';
  // The sample's fourth unit, its first slice, begins at the fourth start code.
  size_t at = 0;
  for (int n = 0; n < 4; ++n) {
    at = stream.find(std::string("\0\0\1", 3), at + 1);
  }
  if (stream[at - 1] == '\0') {
    --at;  // its zero_byte
  }
  return stream.substr(0, at) + sei + stream.substr(at);
}

TEST(H265Diff, AnSeiThatDiffersLeavesEveryPictureIdentical) {
  const temp_dir dir;
  write_file(dir.file("fresh"), with_sei('a'));
  write_file(dir.file("reference"), with_sei('b'));
  const command_run run = h265_diff(dir.file("fresh"), dir.file("reference"));
  EXPECT_EQ(run.exit_status, 1) << run.errors;
  expect_units_as_ffmpeg_sees_them(run.output, dir.file("fresh"));
  const std::vector<mapped_unit> mapped = mapped_units(run.output);
  ASSERT_EQ(mapped.size(), 1u) << run.output;
  EXPECT_EQ(mapped[0].type, "PREFIX_SEI_NUT");
  EXPECT_NE(run.output.find("; 1 differ, the first at "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("verdict:   the streams differ only in SEI; every decoded picture is "
                            "identical\n"),
            std::string::npos)
      << run.output;
}

TEST(H265Diff, APictureMissingFromOneStreamIsNamedAndTheRestPaired) {
  const std::string stream = read_file(sample("stream_qp32.h265"));
  const auto packets = probe_packets(sample("stream_qp32.h265"));
  ASSERT_EQ(packets.size(), 3u);
  const temp_dir dir;
  write_file(dir.file("reference"), stream.substr(0, static_cast<size_t>(packets[2].first)));
  const command_run run = h265_diff(sample("stream_qp32.h265"), dir.file("reference"));
  EXPECT_EQ(run.exit_status, 1) << run.errors;
  EXPECT_NE(run.output.find(": only in the fresh stream, bytes "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  picture 2 (POC 1): only in the fresh stream\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("; 2 identical, 0 differ, 1 only in one stream\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("verdict:   the streams differ only in NAL units missing from one "
                            "stream; 0 of 2 paired pictures differ, 1 only in one stream\n"),
            std::string::npos)
      << run.output;
}

TEST(H265Diff, AStreamCutInsideASliceDiffersInLengthAndThatPicture) {
  const std::string stream = read_file(sample("stream_qp32.h265"));
  const temp_dir dir;
  write_file(dir.file("fresh"), stream.substr(0, 100000));
  const command_run run = h265_diff(dir.file("fresh"), sample("stream_qp32.h265"));
  EXPECT_EQ(run.exit_status, 1) << run.errors;
  EXPECT_NE(run.output.find("compared:  100000 bytes, 0 differ\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("verdict:   the streams differ only in length; "), std::string::npos)
      << run.output;
  // The cut picture, the last in decode order, differs or cannot be decoded; the others do not.
  EXPECT_NE(run.output.find("  picture 2 (POC 1"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("  picture 0 (POC 0)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("  picture 1 (POC 2)"), std::string::npos) << run.output;
}

TEST(H265Diff, EndsAsCmpDoes) {
  const temp_dir dir;
  write_file(dir.file("noise"), "no H.265 stream here, just a line of text\n");
  const std::string stream = sample("stream_qp32.h265");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exit_status;
    const char* in_output;
    const char* in_errors;
  } cases[] = {
      {"identical", {stream, stream}, 0, "verdict:   the streams are identical\n", ""},
      {"no_stream",
       {dir.file("noise"), stream},
       2,
       "",
       "holds no start code: it is no H.265 Annex B stream\n"},
      {"missing", {dir.file("missing"), stream}, 2, "", ": No such file or directory\n"},
      {"one_path", {stream}, 2, "", "two streams or none, not 1\n"},
      {"unknown_option", {"--fast", stream, stream}, 2, "", "unknown option --fast\n"},
      {"help", {"--help"}, 0, "usage: h265_diff [--map-only] [FRESH REFERENCE]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {H265_DIFF_PATH};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    const command_run run = run_command(words);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output << run.errors;
    EXPECT_NE(run.output.find(c.in_output), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find(c.in_errors), std::string::npos) << run.errors;
    if (*c.in_errors == '\0') {
      EXPECT_EQ(run.errors, "");
    }
  }
}

// Without arguments it compares the check's own two streams in /log.
TEST(H265Diff, WithoutArgumentsComparesTheStreamsInLog) {
  const temp_dir log;
  write_file(log.file(FRESH), fixture("stream_qp32.h265"));
  write_file(log.file(REFERENCE), fixture("stream_qp33.h265"));
  check_options options;
  options.launcher = {"/bin/sh", "-c", "exec " H265_DIFF_PATH " --map-only", "sh"};
  check_run run;
  RUN_WITH_PRIVATE_LOG(log.path, options, &run);
  EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
  EXPECT_NE(run.output.find("fresh:     " + std::string(FILE1_PATH) + ": 116226 bytes"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("reference: " + std::string(FILE2_PATH) + ": 107682 bytes"),
            std::string::npos)
      << run.output;
}

}  // namespace
