// The picture order count of each access unit as FFmpeg's HEVC parser reads it: the map gives it
// the unit's parameter sets and the start of its first slice segment.
#pragma once

#include "stream_map.h"

// A reader with a parser of its own, for one stream; an empty one where FFmpeg has no HEVC parser.
poc_reader make_poc_reader();
