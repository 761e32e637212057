/*
 * Formats the stream map's and the picture comparison's results as text written with fprintf to
 * the FILE each call is given. Three local helpers build the pieces that several lines share: a
 * picture's name, a NAL unit's name with its picture, and a unit's byte range. The printers keep
 * no state between calls. Each writes one line, except the summary, which writes up to three. The
 * verdict combines the map's byte counts by kind with the picture totals when those exist.
 */
#include "diff_report.h"

#include <cinttypes>
#include <cmath>
#include <vector>

namespace {

// The POC appears only when the parser read one. For example, picture 12 with POC 4 prints
// "picture 12 (POC 4)", and without a POC it prints "picture 12".
std::string picture_name(int64_t picture, const std::optional<int>& poc) {
  char text[64];
  if (poc) {
    snprintf(text, sizeof text, "picture %" PRId64 " (POC %d)", picture, *poc);
  } else {
    snprintf(text, sizeof text, "picture %" PRId64, picture);
  }
  return text;
}

// A negative index marks the bytes ahead of the first start code. A negative type marks a unit
// that ends before its two-byte header, which has no type name to print.
std::string unit_name(const nal_unit& unit) {
  if (unit.index < 0) {
    return "bytes before the first start code";
  }
  char text[64];
  snprintf(text, sizeof text, "#%" PRId64 " %s", unit.index,
           unit.type >= 0 ? nal_type_name(unit.type) : "(cut short before its header)");
  return text + std::string(", ") + picture_name(unit.picture, unit.poc);
}

std::string byte_range(const nal_unit& unit) {
  char text[64];
  // Prints end less one, so a unit with start 0 and end 10 reads "bytes 0-9".
  snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64, unit.start, unit.end - 1);
  return text;
}

}  // namespace

void print_map_line(FILE* out, const nal_difference& line) {
  // The first and third branches leave the line open so the difference counts can follow. A unit
  // only in the reference has nothing to compare, so its branch ends the line and returns.
  if (!line.reference) {
    fprintf(out, "  %s: only in the fresh stream, %s", unit_name(*line.fresh).c_str(),
            byte_range(*line.fresh).c_str());
  } else if (!line.fresh) {
    fprintf(out, "  %s: only in the reference, %s\n", unit_name(*line.reference).c_str(),
            byte_range(*line.reference).c_str());
    return;
  } else {
    fprintf(out, "  %s: fresh %s, reference %s", unit_name(*line.fresh).c_str(),
            byte_range(*line.fresh).c_str(), byte_range(*line.reference).c_str());
  }
  // The first differing position is printed in decimal and hex: 4096 prints "4096 (0x1000)".
  if (line.differing_bytes > 0) {
    fprintf(out, "; %" PRId64 " differ, the first at %" PRId64 " (0x%" PRIX64 ")",
            line.differing_bytes, line.first_difference,
            static_cast<uint64_t>(line.first_difference));
  }
  fputc('\n', out);
}

void print_map_summary(FILE* out, const std::string& fresh_path, const std::string& reference_path,
                       const map_summary& summary) {
  // Both labels are ten characters wide, so the two paths start in the same column.
  for (const auto& [name, path, totals] :
       {std::tuple{"fresh:    ", &fresh_path, &summary.fresh},
        std::tuple{"reference:", &reference_path, &summary.reference}}) {
    fprintf(out, "%s %s: %" PRId64 " bytes, %" PRId64 " NAL units, %" PRId64 " pictures\n", name,
            path->c_str(), totals->size, totals->nal_units, totals->pictures);
  }
  fprintf(out, "compared:  %" PRId64 " bytes, %" PRId64 " differ", summary.compared,
          summary.differing_bytes);
  // The list holds only as many positions as the map kept, so its size is printed with it.
  if (!summary.first_differences.empty()) {
    fprintf(out, "; the first %zu at", summary.first_differences.size());
    for (const int64_t position : summary.first_differences) {
      fprintf(out, " %" PRId64, position);
    }
  }
  fputc('\n', out);
  // With no differing byte nothing follows, even when the lengths differ; the verdict reports a
  // length difference.
  if (summary.differing_bytes == 0) {
    return;
  }
  // The label is ten characters, and the separator's first space brings the first kind to column
  // 11, where "compared:  " and "verdict:   " put their values.
  fputs("by kind:  ", out);
  const char* separator = " ";
  for (int kind = 0; kind < NAL_KIND_COUNT; ++kind) {
    if (summary.bytes_by_kind[kind] > 0) {
      fprintf(out, "%s%s %" PRId64 " bytes", separator, nal_kind_name(static_cast<nal_kind>(kind)),
              summary.bytes_by_kind[kind]);
      separator = ", ";
    }
  }
  if (!summary.pictures.empty()) {
    fputs("; in pictures", out);
    separator = " ";
    // Each entry is a run of pictures. A run of one prints as a single number, so {3,3} prints "3"
    // and {5,8} prints "5-8".
    for (const auto& [first, last] : summary.pictures) {
      if (first == last) {
        fprintf(out, "%s%" PRId64, separator, first);
      } else {
        fprintf(out, "%s%" PRId64 "-%" PRId64, separator, first, last);
      }
      separator = ", ";
    }
  }
  fputc('\n', out);
}

void print_picture_line(FILE* out, const picture_line& line) {
  const std::string name = picture_name(line.picture, line.poc);
  switch (line.outcome) {
    case picture_outcome::identical:
      fprintf(out, "  %s: identical\n", name.c_str());
      return;
    case picture_outcome::differ: {
      // compare_frames caps planes at three, so these names cover every plane index the loop can
      // reach.
      static const char* const PLANES[] = {"Y", "U", "V"};
      fprintf(out, "  %s:", name.c_str());
      for (int c = 0; c < line.planes; ++c) {
        // compare_frames stores an infinite PSNR for a plane with no differing sample. It is
        // printed as "identical" rather than as an infinite number of decibels.
        if (std::isinf(line.psnr[c])) {
          fprintf(out, "%s %s identical", c == 0 ? "" : ",", PLANES[c]);
        } else {
          fprintf(out, "%s %s %.2f dB", c == 0 ? "" : ",", PLANES[c], line.psnr[c]);
        }
      }
      fprintf(out, "; %" PRId64 " of %" PRId64 " samples differ\n", line.differing_samples,
              line.samples);
      return;
    }
    case picture_outcome::not_comparable:
      fprintf(out, "  %s: not comparable: %s\n", name.c_str(), line.reason.c_str());
      return;
    case picture_outcome::only_in_fresh:
      fprintf(out, "  %s: only in the fresh stream\n", name.c_str());
      return;
    case picture_outcome::only_in_reference:
      fprintf(out, "  %s: only in the reference\n", name.c_str());
      return;
    // in_fresh tells which stream failed, since an undecodable picture belongs to one stream only.
    case picture_outcome::undecodable:
      fprintf(out, "  %s of the %s: cannot be decoded: %s\n", name.c_str(),
              line.in_fresh ? "fresh stream" : "reference", line.reason.c_str());
      return;
  }
}

void print_picture_totals(FILE* out, const picture_totals& totals) {
  fprintf(out,
          "decoded:   fresh %" PRId64 " pictures, reference %" PRId64 "; %" PRId64
          " identical, %" PRId64 " differ",
          totals.fresh, totals.reference, totals.identical, totals.differ);
  // The two counts of unpaired pictures are printed only when nonzero, so a clean run keeps the
  // line short.
  if (totals.only_in_one > 0) {
    fprintf(out, ", %" PRId64 " only in one stream", totals.only_in_one);
  }
  if (totals.undecodable > 0) {
    fprintf(out, ", %" PRId64 " cannot be decoded", totals.undecodable);
  }
  fputc('\n', out);
}

void print_verdict(FILE* out, const map_summary& summary, const picture_totals* pictures) {
  // This is the same test main uses to call the streams the same: no differing byte and equal
  // sizes.
  if (summary.differing_bytes == 0 && summary.fresh.size == summary.reference.size) {
    fputs("verdict:   the streams are identical\n", out);
    return;
  }
  std::vector<std::string> where;
  for (int kind = 0; kind < NAL_KIND_COUNT; ++kind) {
    if (summary.bytes_by_kind[kind] > 0) {
      where.emplace_back(nal_kind_name(static_cast<nal_kind>(kind)));
    }
  }
  // Missing units are named instead of length, because missing units already imply a length
  // difference. Length is named alone only when every unit is paired but the sizes still differ.
  if (summary.only_in_fresh + summary.only_in_reference > 0) {
    where.emplace_back("NAL units missing from one stream");
  } else if (summary.fresh.size != summary.reference.size) {
    where.emplace_back("length");
  }
  // Joins the places into prose. {"SEI", "slice data", "length"} gives "the streams differ in SEI,
  // slice data and length", and a single place gives "the streams differ only in slice data".
  std::string text = where.size() == 1 ? "the streams differ only in " : "the streams differ in ";
  for (size_t i = 0; i < where.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == where.size() ? " and " : ", ") + where[i];
  }
  // pictures is null when the pictures were not decoded, with --map-only or when the streams are
  // identical.
  if (pictures != nullptr) {
    const int64_t paired = pictures->identical + pictures->differ;
    // "Every decoded picture is identical" needs at least one compared pair and no picture that
    // differs, stands alone or failed. Otherwise the counts follow, as in "; 2 of 10 paired
    // pictures differ, 1 only in one stream".
    if (pictures->differ + pictures->only_in_one + pictures->undecodable == 0 && paired > 0) {
      text += "; every decoded picture is identical";
    } else {
      char counts[160];
      snprintf(counts, sizeof counts, "; %" PRId64 " of %" PRId64 " paired pictures differ",
               pictures->differ, paired);
      text += counts;
      if (pictures->only_in_one > 0) {
        snprintf(counts, sizeof counts, ", %" PRId64 " only in one stream", pictures->only_in_one);
        text += counts;
      }
      if (pictures->undecodable > 0) {
        snprintf(counts, sizeof counts, ", %" PRId64 " cannot be decoded", pictures->undecodable);
        text += counts;
      }
    }
  }
  fprintf(out, "verdict:   %s\n", text.c_str());
}
