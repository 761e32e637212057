/*
 * Classifies H.265 NAL unit type numbers, 0 to 63 from the header's six bits, into names, content
 * kinds and access-unit boundaries. Each function decides by ranges of the type number alone and
 * keeps no state.
 */
#include "nal_types.h"

namespace {

constexpr const char* NAL_TYPE_NAMES[64] = {
    "TRAIL_N",        "TRAIL_R",     "TSA_N",          "TSA_R",          "STSA_N",
    "STSA_R",         "RADL_N",      "RADL_R",         "RASL_N",         "RASL_R",
    "RSV_VCL_N10",    "RSV_VCL_R11", "RSV_VCL_N12",    "RSV_VCL_R13",    "RSV_VCL_N14",
    "RSV_VCL_R15",    "BLA_W_LP",    "BLA_W_RADL",     "BLA_N_LP",       "IDR_W_RADL",
    "IDR_N_LP",       "CRA_NUT",     "RSV_IRAP_VCL22", "RSV_IRAP_VCL23", "RSV_VCL24",
    "RSV_VCL25",      "RSV_VCL26",   "RSV_VCL27",      "RSV_VCL28",      "RSV_VCL29",
    "RSV_VCL30",      "RSV_VCL31",   "VPS_NUT",        "SPS_NUT",        "PPS_NUT",
    "AUD_NUT",        "EOS_NUT",     "EOB_NUT",        "FD_NUT",         "PREFIX_SEI_NUT",
    "SUFFIX_SEI_NUT", "RSV_NVCL41",  "RSV_NVCL42",     "RSV_NVCL43",     "RSV_NVCL44",
    "RSV_NVCL45",     "RSV_NVCL46",  "RSV_NVCL47",     "UNSPEC48",       "UNSPEC49",
    "UNSPEC50",       "UNSPEC51",    "UNSPEC52",       "UNSPEC53",       "UNSPEC54",
    "UNSPEC55",       "UNSPEC56",    "UNSPEC57",       "UNSPEC58",       "UNSPEC59",
    "UNSPEC60",       "UNSPEC61",    "UNSPEC62",       "UNSPEC63",
};

}  // namespace

const char* nal_type_name(int type) {
  return type >= 0 && type < 64 ? NAL_TYPE_NAMES[type] : "UNKNOWN";
}

// A type of -1, from a unit cut short before its header, matches none of the ranges and is counted
// as other.
nal_kind nal_kind_of(int type) {
  if (type >= 32 && type <= 34) {
    return nal_kind::parameter_sets;
  }
  if (type == 39 || type == 40) {
    return nal_kind::sei;
  }
  if (type >= 0 && type <= 31) {
    return nal_kind::slice_data;
  }
  return nal_kind::other;
}

const char* nal_kind_name(nal_kind kind) {
  switch (kind) {
    case nal_kind::parameter_sets:
      return "parameter sets";
    case nal_kind::sei:
      return "SEI";
    case nal_kind::slice_data:
      return "slice data";
    case nal_kind::other:
      break;
  }
  return "other NAL units";
}

// Only 0 to 9 and 16 to 21 count as picture slices; the reserved VCL types 10 to 15 and 22 to 31
// never start a picture.
bool is_picture_slice(int type) {
  return (type >= 0 && type <= 9) || (type >= 16 && type <= 21);
}

// VPS, SPS, PPS, AUD, prefix SEI and types 41 to 44 and 48 to 55 start an access unit by
// themselves. Suffix SEI (40) and end-of-sequence never do. A slice starts one only as its
// picture's first slice.
bool starts_access_unit(int type, bool first_slice) {
  if ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
      (type >= 48 && type <= 55)) {
    return true;
  }
  return is_picture_slice(type) && first_slice;
}
