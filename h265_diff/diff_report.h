// What h265_diff prints: the map's lines and summary, the decoded pictures that differ, and one
// verdict line. Written with printf, the numbers as C prints them.
#pragma once

#include <cstdio>
#include <string>

#include "picture_compare.h"
#include "stream_map.h"

void print_map_line(FILE* out, const nal_difference& line);

void print_map_summary(FILE* out, const std::string& fresh_path, const std::string& reference_path,
                       const map_summary& summary);

void print_picture_line(FILE* out, const picture_line& line);

void print_picture_totals(FILE* out, const picture_totals& totals);

// The verdict in one line: where the streams differ, and (when they were decoded) whether their
// pictures do.
void print_verdict(FILE* out, const map_summary& summary, const picture_totals* pictures);
