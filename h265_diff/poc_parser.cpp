#include "poc_parser.h"

#include <climits>
#include <memory>

#include "ffmpeg_handles.h"

namespace {

struct poc_parser {
  parser_ptr parser;
  codec_ptr codec;
  std::vector<uint8_t> input;
};

}  // namespace

poc_reader make_poc_reader() {
  auto state = std::make_shared<poc_parser>();
  state->parser.reset(av_parser_init(AV_CODEC_ID_HEVC));
  state->codec.reset(avcodec_alloc_context3(nullptr));
  if (state->parser == nullptr || state->codec == nullptr) {
    return {};
  }
  // Each buffer is one whole access unit: the parser reads it as it is, without looking for
  // where units begin.
  state->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  return [state](const std::vector<unsigned char>& unit) -> std::optional<int> {
    state->input.assign(unit.begin(), unit.end());
    state->input.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The parser leaves the count as it was when it cannot read one.
    state->parser->output_picture_number = INT_MIN;
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(state->parser.get(), state->codec.get(), &out, &out_size, state->input.data(),
                     static_cast<int>(unit.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (state->parser->output_picture_number == INT_MIN) {
      return std::nullopt;
    }
    return state->parser->output_picture_number;
  };
}
