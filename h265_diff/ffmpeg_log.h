// FFmpeg's log, kept rather than printed: the last message its HEVC parser or decoder wrote is
// the reason given for a picture that cannot be decoded.
#pragma once

#include <string>

// Routes FFmpeg's messages here from now on; call once, before any decoding.
void keep_ffmpeg_log();

// The last error or warning FFmpeg wrote, without its trailing newline; "" for none. Reading it
// clears it.
std::string take_ffmpeg_message();
