#include "picture_compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "ffmpeg_handles.h"
#include "ffmpeg_log.h"
#include "unique_fd.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

constexpr size_t READ_SIZE = size_t{1} << 20;
// A picture the other stream has not given after this many more of its own is taken for one
// that only its stream has: so few are held whatever the streams' length.
constexpr size_t MOST_WAITING = 16;

// What the parser said of one access unit, kept until its picture comes out of the decoder.
struct unit_info {
  int64_t picture;
  std::optional<int> poc;
  int64_t pairing;  // the key that pairs it with the other stream's picture
};

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// One stream, parsed into access units and decoded, a picture at a time in output order.
class picture_source {
 public:
  int open(const std::string& path, std::string* error) {
    path_ = path;
    file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_.fd < 0) {
      *error = "cannot open " + path + ": " + strerror(errno);
      return -1;
    }
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    parser_.reset(av_parser_init(AV_CODEC_ID_HEVC));
    codec_.reset(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    packet_.reset(av_packet_alloc());
    if (decoder == nullptr || parser_ == nullptr || codec_ == nullptr || packet_ == nullptr ||
        avcodec_open2(codec_.get(), decoder, nullptr) < 0) {
      *error = "FFmpeg's HEVC decoder cannot be used";
      return -1;
    }
    input_.resize(READ_SIZE + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return 0;
  }

  // The next picture in output order: 1 with it in frame and what the parser said of it in
  // *info, 0 at the end, -1 with *error set when the file cannot be read.
  int next(AVFrame* frame, unit_info* info, std::string* error) {
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame);
      if (received == 0) {
        const auto found = units_.find(frame->pts);
        *info = found != units_.end() ? found->second : unit_info{frame->pts, {}, -1 - frame->pts};
        if (found != units_.end()) {
          units_.erase(found);
        }
        return 1;
      }
      if (received == AVERROR_EOF) {
        return 0;
      }
      if (received != AVERROR(EAGAIN)) {
        return 0;  // the decoder gives up: what it gave is all
      }
      const int fed = feed(error);
      if (fed < 0) {
        return -1;
      }
      if (fed == 0) {
        if (flushed_) {
          return 0;  // drained, and the decoder still asks for more: nothing more will come
        }
        avcodec_send_packet(codec_.get(), nullptr);
        flushed_ = true;
      }
    }
  }

  // Pictures whose access unit the decoder refused, with its reason. One it decoded with errors
  // concealed is a picture like any other, compared with its pair.
  struct failure {
    int64_t picture;
    std::optional<int> poc;
    std::string reason;
  };
  std::vector<failure> take_failures() {
    std::vector<failure> taken;
    taken.swap(failures_);
    return taken;
  }

  // The access units the decoder never gave a picture for (after the end).
  std::vector<unit_info> lost_units() const {
    std::vector<unit_info> lost;
    for (const auto& [pts, info] : units_) {
      lost.push_back(info);
    }
    return lost;
  }

  int64_t pictures() const { return next_unit_; }

 private:
  // Gives the decoder the next access unit. Returns 1, 0 when there is none left, -1 with
  // *error set on a read error.
  int feed(std::string* error) {
    for (;;) {
      if (parsed_ < got_ || (input_ended_ && !parser_flushed_)) {
        uint8_t* out = nullptr;
        int out_size = 0;
        const int left = static_cast<int>(got_ - parsed_);
        // The parser leaves the count as it was when it cannot read one.
        parser_->output_picture_number = INT_MIN;
        const int used = av_parser_parse2(parser_.get(), codec_.get(), &out, &out_size,
                                          left > 0 ? input_.data() + parsed_ : nullptr, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (left == 0) {
          parser_flushed_ = true;
        }
        parsed_ += static_cast<size_t>(std::max(used, 0));
        if (out_size > 0) {
          send_unit(out, out_size);
          return 1;
        }
        continue;
      }
      if (input_ended_) {
        return 0;
      }
      ssize_t n;
      do {
        n = read(file_.fd, input_.data(), READ_SIZE);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        *error = "cannot read " + path_ + ": " + strerror(errno);
        return -1;
      }
      got_ = static_cast<size_t>(n);
      parsed_ = 0;
      input_ended_ = n == 0;
    }
  }

  void send_unit(uint8_t* data, int size) {
    unit_info info{next_unit_++, std::nullopt, 0};
    const int poc = parser_->output_picture_number;
    if (poc != INT_MIN) {
      info.poc = poc;
    }
    // An IRAP picture of order count 0 begins a new coded video sequence, where the counts
    // begin again.
    if (parser_->key_frame == 1 && poc == 0) {
      ++sequence_;
    }
    info.pairing =
        info.poc ? (sequence_ << 32) + (int64_t{*info.poc} & 0xFFFFFFFF) : -1 - info.picture;
    av_packet_unref(packet_.get());
    packet_->data = data;
    packet_->size = size;
    packet_->pts = info.picture;
    units_[info.picture] = info;
    take_ffmpeg_message();
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      std::string reason = take_ffmpeg_message();
      failures_.push_back({info.picture, info.poc,
                           reason.empty() ? error_text(sent) : error_text(sent) + ": " + reason});
      units_.erase(info.picture);
    }
    packet_->data = nullptr;
    packet_->size = 0;
  }

  std::string path_;
  unique_fd file_;
  parser_ptr parser_;
  codec_ptr codec_;
  packet_ptr packet_;
  std::vector<uint8_t> input_;
  size_t got_ = 0;
  size_t parsed_ = 0;
  bool input_ended_ = false;
  bool parser_flushed_ = false;
  bool flushed_ = false;
  int64_t next_unit_ = 0;
  int64_t sequence_ = 0;
  std::map<int64_t, unit_info> units_;
  std::vector<failure> failures_;
};

// One sample of a plane: 8-bit, or little-endian 16-bit for deeper ones.
inline unsigned sample_at(const uint8_t* row, int x, bool wide) {
  return wide ? static_cast<unsigned>(row[2 * x] | (row[2 * x + 1] << 8)) : row[x];
}

// Compares two decoded pictures into *line.
void compare_frames(const AVFrame* a, const AVFrame* b, picture_line* line) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
  if (a->width != b->width || a->height != b->height || a->format != b->format) {
    line->outcome = picture_outcome::not_comparable;
    line->reason = std::to_string(a->width) + "x" + std::to_string(a->height) + " " +
                   (format ? format->name : "?") + " against " + std::to_string(b->width) + "x" +
                   std::to_string(b->height) + " " +
                   av_get_pix_fmt_name(static_cast<AVPixelFormat>(b->format));
    return;
  }
  if (format == nullptr || (format->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
      (format->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_HWACCEL)) != 0) {
    line->outcome = picture_outcome::not_comparable;
    line->reason = std::string("pictures in ") + (format ? format->name : "an unknown format");
    return;
  }
  line->planes = std::min(3, static_cast<int>(format->nb_components));
  bool identical = true;
  for (int c = 0; c < line->planes; ++c) {
    const AVComponentDescriptor& component = format->comp[c];
    const int shift_x = c == 0 ? 0 : format->log2_chroma_w;
    const int shift_y = c == 0 ? 0 : format->log2_chroma_h;
    const int width = -((-a->width) >> shift_x);
    const int height = -((-a->height) >> shift_y);
    const bool wide = component.depth > 8;
    const double peak = static_cast<double>((1 << component.depth) - 1);
    double squared = 0;
    int64_t differing = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row_a = a->data[component.plane] + int64_t{y} * a->linesize[component.plane];
      const uint8_t* row_b = b->data[component.plane] + int64_t{y} * b->linesize[component.plane];
      if (memcmp(row_a, row_b, static_cast<size_t>(width) * (wide ? 2 : 1)) == 0) {
        continue;
      }
      for (int x = 0; x < width; ++x) {
        const int difference = static_cast<int>(sample_at(row_a, x, wide)) -
                               static_cast<int>(sample_at(row_b, x, wide));
        if (difference != 0) {
          ++differing;
          squared += static_cast<double>(difference) * difference;
        }
      }
    }
    const int64_t samples = int64_t{width} * height;
    line->samples += samples;
    line->differing_samples += differing;
    identical = identical && differing == 0;
    line->psnr[c] = differing == 0
                        ? INFINITY
                        : 10 * std::log10(peak * peak * static_cast<double>(samples) / squared);
  }
  line->outcome = identical ? picture_outcome::identical : picture_outcome::differ;
}

// The pictures one stream has given that the other has not yet, by pairing key, oldest first.
struct waiting_picture {
  frame_ptr frame;
  unit_info info;
};
using waiting_list = std::list<waiting_picture>;

}  // namespace

int compare_pictures(const std::string& fresh_path, const std::string& reference_path,
                     const std::function<void(const picture_line&)>& line, picture_totals* totals,
                     std::string* error) {
  *totals = {};
  picture_source sources[2];
  if (sources[0].open(fresh_path, error) != 0 || sources[1].open(reference_path, error) != 0) {
    return -1;
  }
  waiting_list waiting[2];
  bool ended[2] = {false, false};
  const auto alone = [&](int side, const unit_info& info) {
    picture_line only;
    only.outcome = side == 0 ? picture_outcome::only_in_fresh : picture_outcome::only_in_reference;
    only.picture = info.picture;
    only.poc = info.poc;
    ++totals->only_in_one;
    line(only);
  };
  const auto report_failures = [&](int side) {
    for (auto& failure : sources[side].take_failures()) {
      picture_line failed;
      failed.outcome = picture_outcome::undecodable;
      failed.in_fresh = side == 0;
      failed.picture = failure.picture;
      failed.poc = failure.poc;
      failed.reason = failure.reason;
      ++totals->undecodable;
      line(failed);
    }
  };
  while (!ended[0] || !ended[1]) {
    // The stream with fewer pictures waiting goes next, so the two keep in step.
    const int side = ended[1] || (!ended[0] && waiting[0].size() <= waiting[1].size()) ? 0 : 1;
    frame_ptr frame(av_frame_alloc());
    if (frame == nullptr) {
      *error = "no memory for a picture";
      return -1;
    }
    unit_info info{};
    const int got = sources[side].next(frame.get(), &info, error);
    report_failures(side);
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      ended[side] = true;
      continue;
    }
    ++(side == 0 ? totals->fresh : totals->reference);
    waiting_list& others = waiting[1 - side];
    auto match = others.begin();
    while (match != others.end() && match->info.pairing != info.pairing) {
      ++match;
    }
    if (match == others.end()) {
      waiting[side].push_back({std::move(frame), info});
      if (waiting[side].size() > MOST_WAITING) {
        alone(side, waiting[side].front().info);
        waiting[side].pop_front();
      }
      continue;
    }
    const AVFrame* fresh = side == 0 ? frame.get() : match->frame.get();
    const AVFrame* reference = side == 0 ? match->frame.get() : frame.get();
    picture_line compared;
    compared.picture = side == 0 ? info.picture : match->info.picture;
    compared.poc = side == 0 ? info.poc : match->info.poc;
    compare_frames(fresh, reference, &compared);
    others.erase(match);
    if (compared.outcome == picture_outcome::identical) {
      ++totals->identical;
    } else {
      ++totals->differ;
      line(compared);
    }
  }
  for (int side = 0; side < 2; ++side) {
    for (const waiting_picture& left : waiting[side]) {
      alone(side, left.info);
    }
    for (const unit_info& lost : sources[side].lost_units()) {
      picture_line failed;
      failed.outcome = picture_outcome::undecodable;
      failed.in_fresh = side == 0;
      failed.picture = lost.picture;
      failed.poc = lost.poc;
      failed.reason = "the decoder gave no picture for it";
      ++totals->undecodable;
      line(failed);
    }
  }
  return 0;
}
