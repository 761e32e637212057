#include "stream_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "compare_engine.h"
#include "page_buffer.h"
#include "start_codes.h"
#include "unique_fd.h"

namespace {

// How much of a NAL unit is kept, start code included: a parameter set whole (they are a few
// dozen bytes; one longer than this gives no order counts), of any other unit enough for its
// header and the start of a slice segment header, where the order count lies.
constexpr size_t PARAMETER_SET_KEPT = 64 << 10;
constexpr size_t OTHER_KEPT = 4 + 2 + 64;

// A unit that is read, waiting for its picture's order count and for its pairing.
struct read_unit {
  nal_unit unit;
  int64_t differing_bytes = 0;
  int64_t first_difference = -1;
};

// The unit whose bytes are going by.
struct open_unit {
  read_unit read;
  int64_t header = 0;               // the offset of its header
  std::vector<unsigned char> kept;  // its first bytes, start code included
  bool kept_whole = true;           // kept holds all of it
  // Its differing bytes among the last three of the block before: the zeros of a start code
  // that straddles two blocks, which belong to the unit that start code begins.
  std::vector<int64_t> last_differences;
};

// One stream: its file, the block just read, and the units and pictures found so far.
struct stream {
  unique_fd file;
  std::string path;
  page_buffer block;
  size_t got = 0;        // bytes in block
  int64_t position = 0;  // of block's first byte
  bool ended = false;
  start_code_finder finder;
  open_unit current;    // begins as the bytes before any start code
  int64_t units = 0;    // units begun, each at a start code
  int64_t picture = 0;  // the access unit being read
  bool picture_has_slice = false;
  std::vector<unsigned char> access_unit;  // what the poc reader gets for it
  bool access_unit_has_slice = false;
  int64_t pictures_done = 0;  // access units whose order count is settled
  std::deque<read_unit> waiting;
  poc_reader poc;

  int64_t end() const { return position + static_cast<int64_t>(got); }
};

int open_stream(stream* s, const std::string& path, size_t block_size, std::string* error) {
  s->path = path;
  s->file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->file.fd < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return -1;
  }
  s->block = make_page_buffer(block_size);
  if (s->block == nullptr) {
    *error = "no memory to read " + path + " into";
    return -1;
  }
  return 0;
}

// Reads the next block, whole unless the file ends. Returns 0, or -1 with *error set.
int read_block(stream* s, size_t block_size, std::string* error) {
  s->position += static_cast<int64_t>(s->got);
  s->got = 0;
  while (!s->ended && s->got < block_size) {
    const ssize_t n = read(s->file.fd, s->block.get() + s->got, block_size - s->got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = "cannot read " + s->path + ": " + strerror(errno);
      return -1;
    }
    s->ended = n == 0;
    s->got += static_cast<size_t>(n);
  }
  return 0;
}

size_t header_index(const open_unit& u) {
  return static_cast<size_t>(u.header - u.read.unit.start);
}

int unit_type(const open_unit& u) {
  const size_t header = header_index(u);
  return u.kept.size() >= header + 2 ? (u.kept[header] >> 1) & 0x3F : -1;
}

bool first_slice(const open_unit& u) {
  const size_t header = header_index(u);
  return u.kept.size() > header + 2 && (u.kept[header + 2] & 0x80) != 0;
}

// Keeps the block's bytes [from, to), all of the current unit, as far as the unit keeps them:
// enough to know its type, then as much as that type keeps.
void keep_bytes(stream* s, int64_t from, int64_t to) {
  open_unit& u = s->current;
  if (u.read.unit.index < 0 || from >= to) {
    return;
  }
  const unsigned char* bytes = s->block.get() + (from - s->position);
  size_t count = static_cast<size_t>(to - from);
  const auto take = [&](size_t limit) {
    const size_t taken = std::min(count, limit > u.kept.size() ? limit - u.kept.size() : 0);
    u.kept.insert(u.kept.end(), bytes, bytes + taken);
    bytes += taken;
    count -= taken;
  };
  take(header_index(u) + 2);
  take(is_parameter_set(unit_type(u)) ? PARAMETER_SET_KEPT : OTHER_KEPT);
  if (count > 0) {
    u.kept_whole = false;
  }
}

// The access unit being read is complete: its order count is read and given to its units.
void end_access_unit(stream* s) {
  std::optional<int> poc;
  if (s->access_unit_has_slice && s->poc) {
    poc = s->poc(s->access_unit);
  }
  for (read_unit& waiting : s->waiting) {
    if (waiting.unit.picture == s->picture) {
      waiting.unit.poc = poc;
    }
  }
  s->pictures_done = s->picture + 1;
  s->access_unit.clear();
  s->access_unit_has_slice = false;
}

// The current unit ends at end: it joins its access unit and waits for its line.
void end_unit(stream* s, int64_t end) {
  open_unit& u = s->current;
  nal_unit& unit = u.read.unit;
  unit.end = end;
  if (unit.index < 0 && end == 0) {
    return;  // no bytes before the first start code
  }
  if (unit.index >= 0) {
    // The zeros of the next start code, read in the block before it was found, are not its own.
    const size_t length = static_cast<size_t>(end - unit.start);
    if (u.kept.size() > length) {
      u.kept.resize(length);
    }
    unit.type = unit_type(u);
    const bool first = first_slice(u);
    if (starts_access_unit(unit.type, first) && s->picture_has_slice) {
      end_access_unit(s);
      ++s->picture;
      s->picture_has_slice = false;
    }
    const bool begins_picture = is_picture_slice(unit.type) && first;
    s->picture_has_slice = s->picture_has_slice || begins_picture;
    unit.picture = s->picture;
    // What the parser needs for the order count: the parameter sets, whole, and the start of
    // the picture's first slice segment.
    if ((is_parameter_set(unit.type) && u.kept_whole) ||
        (begins_picture && !s->access_unit_has_slice)) {
      s->access_unit.insert(s->access_unit.end(), u.kept.begin(), u.kept.end());
      s->access_unit_has_slice = s->access_unit_has_slice || begins_picture;
    }
  }
  s->waiting.push_back(u.read);
}

// A start code begins a unit; the one before ends where the start code begins, which may be in
// the block before: its differing bytes from there on move to the new unit.
void begin_unit(stream* s, const start_code& code) {
  open_unit next;
  next.read.unit.index = s->units++;
  next.read.unit.start = code.start;
  next.header = code.header;
  next.kept.assign(static_cast<size_t>(code.header - code.start - 1), 0);
  next.kept.push_back(1);
  read_unit& before = s->current.read;
  for (int64_t position : s->current.last_differences) {
    if (position >= code.start) {
      --before.differing_bytes;
      ++next.read.differing_bytes;
      if (next.read.first_difference < 0) {
        next.read.first_difference = position;
      }
    }
  }
  if (before.differing_bytes == 0) {
    before.first_difference = -1;
  }
  end_unit(s, code.start);
  s->current = std::move(next);
}

struct mapper {
  mapper(const map_options& o, const std::function<void(const nal_difference&)>& l, map_summary* s)
      : options(o), line(l), summary(s) {}

  const map_options& options;
  const std::function<void(const nal_difference&)>& line;
  map_summary* summary;
  stream fresh;
  stream reference;
  std::vector<start_code> fresh_codes;  // those of the blocks just read
  std::vector<start_code> reference_codes;

  void count_difference(int64_t position) {
    read_unit& u = fresh.current.read;
    ++u.differing_bytes;
    if (u.first_difference < 0) {
      u.first_difference = position;
    }
    ++summary->differing_bytes;
    if (summary->first_differences.size() < options.first_differences) {
      summary->first_differences.push_back(position);
    }
    if (position >= fresh.end() - 3) {
      fresh.current.last_differences.push_back(position);
    }
  }

  // Counts the differing bytes at [from, to) of the fresh stream's current unit.
  void compare_run(int64_t from, int64_t to) {
    to = std::min({to, fresh.end(), reference.end()});
    if (from >= to) {
      return;
    }
    const unsigned char* a = fresh.block.get() + (from - fresh.position);
    const unsigned char* b = reference.block.get() + (from - reference.position);
    const size_t count = static_cast<size_t>(to - from);
    for (size_t at = first_difference(a, b, 0, count); at < count;
         at = first_difference(a, b, at + 1, count)) {
      count_difference(from + static_cast<int64_t>(at));
    }
  }

  // The start codes of the block just read of one stream.
  static void find_codes(stream* s, std::vector<start_code>* codes) {
    codes->clear();
    find_start_codes(&s->finder, s->block.get(), s->got,
                     [&](const start_code& code) { codes->push_back(code); });
  }

  // Walks the block just read of one stream: the units its start codes begin, and when compared
  // (the fresh stream's, where the blocks differ) the differing bytes of each run between them.
  void walk_block(stream* s, const std::vector<start_code>& codes, bool compared) {
    std::erase_if(s->current.last_differences,
                  [&](int64_t position) { return position < s->position - 3; });
    int64_t from = s->position;
    for (const start_code& code : codes) {
      const int64_t to = std::max(code.start, s->position);
      if (compared) {
        compare_run(from, to);
      }
      keep_bytes(s, from, to);
      begin_unit(s, code);
      from = std::min(code.header, s->end());
      if (compared) {
        compare_run(to, from);  // the start code's bytes, the new unit's
      }
    }
    if (compared) {
      compare_run(from, s->end());
    }
    keep_bytes(s, from, s->end());
  }

  // Walks the blocks just read of both streams. Two equal blocks, after equal zeros, hold the
  // same start codes and no difference: as nearly all of two similar streams, they are looked
  // through once.
  void walk_blocks() {
    const bool same = fresh.got == reference.got && fresh.finder.zeros == reference.finder.zeros &&
                      memcmp(fresh.block.get(), reference.block.get(), fresh.got) == 0;
    find_codes(&fresh, &fresh_codes);
    if (same) {
      reference.finder = fresh.finder;
    } else {
      find_codes(&reference, &reference_codes);
    }
    walk_block(&reference, same ? fresh_codes : reference_codes, false);
    walk_block(&fresh, fresh_codes, !same);
  }

  void add_to_summary(const read_unit& f) {
    if (f.differing_bytes == 0) {
      return;
    }
    const nal_kind kind = f.unit.index >= 0 ? nal_kind_of(f.unit.type) : nal_kind::other;
    summary->bytes_by_kind[static_cast<int>(kind)] += f.differing_bytes;
    if (f.unit.index < 0) {
      return;
    }
    auto& runs = summary->pictures;
    if (!runs.empty() && f.unit.picture <= runs.back().second + 1) {
      runs.back().second = std::max(runs.back().second, f.unit.picture);
    } else {
      runs.emplace_back(f.unit.picture, f.unit.picture);
    }
  }

  // Gives every line that is complete: the picture of its unit has its order count, and the
  // reference's unit of its index is read (or known never to come).
  void give_lines(bool at_end) {
    while (!fresh.waiting.empty()) {
      const read_unit& f = fresh.waiting.front();
      if (f.unit.index >= 0 && f.unit.picture >= fresh.pictures_done) {
        return;
      }
      while (!reference.waiting.empty() && reference.waiting.front().unit.index < f.unit.index) {
        reference.waiting.pop_front();
      }
      const bool paired =
          !reference.waiting.empty() && reference.waiting.front().unit.index == f.unit.index;
      if (paired) {
        const nal_unit& r = reference.waiting.front().unit;
        if (r.index >= 0 && r.picture >= reference.pictures_done) {
          return;
        }
      } else if (!at_end && reference.units <= f.unit.index + 1) {
        return;
      }
      if (f.differing_bytes > 0 || (!paired && f.unit.index >= 0)) {
        nal_difference d;
        d.fresh = f.unit;
        if (paired) {
          d.reference = reference.waiting.front().unit;
        } else if (f.unit.index >= 0) {
          ++summary->only_in_fresh;
        }
        d.differing_bytes = f.differing_bytes;
        d.first_difference = f.first_difference;
        add_to_summary(f);
        line(d);
      }
      fresh.waiting.pop_front();
    }
    // The reference's units that no fresh unit can pair with any more are let go, so that what
    // waits stays within the streams' drift; at the end the rest are those it alone has.
    while (!reference.waiting.empty() &&
           reference.waiting.front().unit.index < fresh.current.read.unit.index) {
      reference.waiting.pop_front();
    }
    if (!at_end) {
      return;
    }
    for (const read_unit& r : reference.waiting) {
      if (r.unit.index >= fresh.units) {
        nal_difference d;
        d.reference = r.unit;
        ++summary->only_in_reference;
        line(d);
      }
    }
    reference.waiting.clear();
  }

  void finish(stream* s) {
    end_unit(s, s->end());
    if (s->units > 0) {
      end_access_unit(s);
    }
  }
};

}  // namespace

int map_streams(const std::string& fresh_path, const std::string& reference_path,
                const map_options& options, const std::function<void(const nal_difference&)>& line,
                map_summary* summary, std::string* error) {
  *summary = {};
  mapper m(options, line, summary);
  const size_t block_size = std::max<size_t>(options.block_size, 1);
  if (open_stream(&m.fresh, fresh_path, block_size, error) != 0 ||
      open_stream(&m.reference, reference_path, block_size, error) != 0) {
    return -1;
  }
  m.fresh.poc = options.fresh_poc;
  m.reference.poc = options.reference_poc;
  while (!m.fresh.ended || !m.reference.ended) {
    if (read_block(&m.fresh, block_size, error) != 0 ||
        read_block(&m.reference, block_size, error) != 0) {
      return -1;
    }
    m.walk_blocks();
    m.give_lines(false);
  }
  m.finish(&m.fresh);
  m.finish(&m.reference);
  m.give_lines(true);

  for (const stream* s : {&m.fresh, &m.reference}) {
    stream_totals& totals = s == &m.fresh ? summary->fresh : summary->reference;
    totals.size = s->end();
    totals.nal_units = s->units;
    totals.pictures = s->units > 0 ? s->picture + 1 : 0;
    totals.has_start_code = s->units > 0;
  }
  summary->compared = std::min(summary->fresh.size, summary->reference.size);
  return 0;
}
