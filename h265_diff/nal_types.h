// The H.265 NAL unit types as the standard names them (Table 7-1), what kind of content each
// carries, and where a new access unit starts.
#pragma once

// What a NAL unit carries, as the map adds up its differing bytes.
enum class nal_kind { parameter_sets, sei, slice_data, other };
inline constexpr int NAL_KIND_COUNT = 4;

// The standard's name of the type (VPS_NUT, IDR_W_RADL, ...); "UNKNOWN" outside 0 to 63.
const char* nal_type_name(int type);

// What a NAL unit of the type carries: VPS, SPS and PPS are parameter sets, prefix and suffix SEI
// are SEI, every VCL type (0 to 31) is slice data, the rest (and a unit cut short before its
// header, type -1) other.
nal_kind nal_kind_of(int type);

// The kind as the summary names it.
const char* nal_kind_name(nal_kind kind);

// Whether a NAL unit of the type (a slice segment that is its picture's first when first_slice)
// starts a new access unit once the current one holds a picture: the rule by which FFmpeg's HEVC
// parser splits a stream into the packets its decoder takes, so that the map's pictures are the
// decoder's.
bool starts_access_unit(int type, bool first_slice);

// Whether the type is a VPS, SPS or PPS.
inline bool is_parameter_set(int type) {
  return type >= 32 && type <= 34;
}

// Whether the type is a slice segment whose first one begins a picture (as the parser counts).
bool is_picture_slice(int type);
