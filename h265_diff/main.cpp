// h265_diff: where two H.265 Annex B streams differ. Maps the differing bytes (the check's
// positions) to the NAL units and pictures that hold them, then decodes both streams and says
// whether, and how much, their pictures differ. With no arguments it compares the two streams
// encode_check compares. Exit status as cmp's: 0 the same, 1 they differ, 2 trouble.
//   h265_diff [--map-only] [FRESH REFERENCE]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "check_constants.h"
#include "diff_report.h"
#include "ffmpeg_log.h"
#include "poc_parser.h"

namespace {

void print_usage(FILE* out) {
  fprintf(out,
          "usage: h265_diff [--map-only] [FRESH REFERENCE]\n"
          "Says where two H.265 Annex B streams differ: the NAL units and pictures that hold the\n"
          "differing bytes, then whether the decoded pictures differ and by how much (not with\n"
          "--map-only). Without FRESH and REFERENCE: %s and %s.\n"
          "Exit status: 0 the streams are the same, 1 they differ, 2 trouble.\n",
          FILE1_PATH, FILE2_PATH);
}

enum exit_status : int { SAME = 0, DIFFERENT = 1, TROUBLE = 2 };

// status, or TROUBLE where the output could not be written whole.
int after_output(exit_status status) {
  return fflush(stdout) == 0 && !ferror(stdout) ? status : TROUBLE;
}

// Says what stops it on standard error, after what standard output already holds.
int trouble(const std::string& why) {
  fflush(stdout);
  fprintf(stderr, "h265_diff: %s\n", why.c_str());
  return TROUBLE;
}

// Prints each line it is given with print, the heading before the first: none without lines.
template <typename line_type>
std::function<void(const line_type&)> under_heading(const char* heading,
                                                    void (*print)(FILE*, const line_type&)) {
  return [heading, print, shown = false](const line_type& line) mutable {
    if (!shown) {
      fputs(heading, stdout);
      shown = true;
    }
    print(stdout, line);
  };
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that leaves (head, a closed pipe) ends the output, not the process unseen.
  signal(SIGPIPE, SIG_IGN);
  bool map_only = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      print_usage(stdout);
      return after_output(SAME);
    }
    if (strcmp(argv[i], "--map-only") == 0) {
      map_only = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      fprintf(stderr, "h265_diff: unknown option %s\n", argv[i]);
      print_usage(stderr);
      return TROUBLE;
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    paths = {FILE1_PATH, FILE2_PATH};
  }
  if (paths.size() != 2) {
    fprintf(stderr, "h265_diff: two streams or none, not %zu\n", paths.size());
    print_usage(stderr);
    return TROUBLE;
  }
  keep_ffmpeg_log();

  map_options options;
  options.first_differences = MAX_DIFF_BYTES;
  options.fresh_poc = make_poc_reader();
  options.reference_poc = make_poc_reader();
  map_summary summary;
  std::string error;
  if (map_streams(paths[0], paths[1], options,
                  under_heading("NAL units that differ:\n", print_map_line), &summary,
                  &error) != 0) {
    return trouble(error);
  }
  print_map_summary(stdout, paths[0], paths[1], summary);
  const bool same = summary.differing_bytes == 0 && summary.fresh.size == summary.reference.size;
  if (same) {
    print_verdict(stdout, summary, nullptr);
    return after_output(SAME);
  }
  for (const auto& [path, totals] :
       {std::pair{&paths[0], &summary.fresh}, std::pair{&paths[1], &summary.reference}}) {
    if (!totals->has_start_code) {
      return trouble(*path + " holds no start code: it is no H.265 Annex B stream");
    }
  }

  picture_totals pictures;
  if (!map_only) {
    if (compare_pictures(paths[0], paths[1],
                         under_heading("decoded pictures that differ:\n", print_picture_line),
                         &pictures, &error) != 0) {
      return trouble(error);
    }
    print_picture_totals(stdout, pictures);
  }
  print_verdict(stdout, summary, map_only ? nullptr : &pictures);
  return after_output(DIFFERENT);
}
