// The decoded pictures of two H.265 streams compared: both decoded with FFmpeg's libavcodec, in
// step, each picture paired with the one of the same order count (in the same coded video
// sequence) in the other stream, so that a picture missing from one stream leaves the rest
// paired. Only a few pictures are held at a time, whatever the length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class picture_outcome {
  identical,
  differ,          // psnr and samples say how much
  not_comparable,  // sizes or sample formats differ: reason says how
  only_in_fresh,   // the reference has no picture with its order count
  only_in_reference,
  undecodable,  // in the stream named by in_fresh: reason gives the decoder's
};

struct picture_line {
  picture_outcome outcome = picture_outcome::identical;
  bool in_fresh = true;  // for undecodable: which stream
  int64_t picture = -1;  // decode order, in the fresh stream (else the stream that has it)
  std::optional<int> poc;
  int planes = 0;       // Y, U, V (1 for a monochrome stream)
  double psnr[3] = {};  // dB; infinite for an identical plane
  int64_t differing_samples = 0;
  int64_t samples = 0;
  std::string reason;
};

struct picture_totals {
  int64_t fresh = 0;  // pictures each stream decoded
  int64_t reference = 0;
  int64_t identical = 0;
  int64_t differ = 0;  // differ or not comparable
  int64_t only_in_one = 0;
  int64_t undecodable = 0;
};

// Decodes and compares; gives every picture that is not identical to line as it is known.
// Returns 0, or -1 with *error set when a file cannot be opened or read, or FFmpeg has no HEVC
// decoder.
int compare_pictures(const std::string& fresh_path, const std::string& reference_path,
                     const std::function<void(const picture_line&)>& line, picture_totals* totals,
                     std::string* error);
