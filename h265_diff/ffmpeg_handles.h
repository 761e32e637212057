// FFmpeg's parser, codec context, packet and frame, each freed by its own function when its
// handle goes.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct parser_closer {
  void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct codec_freer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct packet_freer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct frame_freer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using parser_ptr = std::unique_ptr<AVCodecParserContext, parser_closer>;
using codec_ptr = std::unique_ptr<AVCodecContext, codec_freer>;
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;
using frame_ptr = std::unique_ptr<AVFrame, frame_freer>;
