/*
 * Replays the block sizer over a stream of a given length with a made-up cost, one nanosecond per
 * byte for blocks of the kept-index size and two for any other, and records each block's start,
 * length, time and kept flag. set_trial_clock stores such a schedule and its running time totals
 * in file-level state, which trial_clock reads, so it must be called first. trial_clock turns the
 * watched read position into a time by interpolating within the scheduled block that holds it.
 * reads_against_schedule compares the recorded read ends with the schedule's block ends.
 */
#include "trial_clock.h"

#include <algorithm>

#include "read_faults.h"

std::vector<scheduled_block> schedule_blocks(const block_plan& plan, int kept_index,
                                             int64_t length) {
  std::vector<scheduled_block> schedule;
  block_sizer sizer = start_block_sizes(plan);
  for (int64_t start = 0; start < length;) {
    const size_t size = next_block_size(sizer);
    // The last block is clipped to what is left of the stream, and that clipped count is what the
    // sizer is told was compared.
    const int64_t bytes = std::min<int64_t>(static_cast<int64_t>(size), length - start);
    const int64_t per_byte = size == plan.sizes[kept_index] ? 1 : 2;
    const std::chrono::nanoseconds took(per_byte * bytes);
    // The kept flag is taken before block_compared feeds this block's time back to the sizer.
    schedule.push_back({start, bytes, took, kept_block_size(sizer) != 0});
    block_compared(&sizer, static_cast<size_t>(bytes), took);
    start += bytes;
  }
  return schedule;
}

std::vector<int64_t> block_starts(const std::vector<scheduled_block>& schedule) {
  std::vector<int64_t> starts;
  for (const scheduled_block& block : schedule) {
    starts.push_back(block.start);
  }
  return starts;
}

namespace {

std::vector<scheduled_block> clock_schedule;
std::vector<std::chrono::nanoseconds> clock_at_starts;  // the sum of took before each block

}  // namespace

void set_trial_clock(const std::vector<scheduled_block>& schedule) {
  clock_schedule = schedule;
  clock_at_starts.clear();
  std::chrono::nanoseconds sum(0);
  for (const scheduled_block& block : schedule) {
    // Each entry is the total time of the blocks before it, so trial_clock needs no summing.
    clock_at_starts.push_back(sum);
    sum += block.took;
  }
}

std::chrono::steady_clock::time_point trial_clock() {
  // The blocks before the read position take what the schedule says, the block it is in its share.
  const int64_t position = watched_position();
  const auto after =
      std::upper_bound(clock_schedule.begin(), clock_schedule.end(), position,
                       [](int64_t at, const scheduled_block& block) { return at < block.start; });
  // A position before the first block's start, or an empty schedule, gives the clock's epoch.
  if (after == clock_schedule.begin()) {
    return std::chrono::steady_clock::time_point();
  }
  const scheduled_block& block = *(after - 1);
  const size_t index = static_cast<size_t>(after - 1 - clock_schedule.begin());
  // Clamping makes a position past the last block read as that block's end. Example: start 100,
  // bytes 50, took 100 ns, 300 ns before it; position 125 gives 300 + 100 * 25 / 50 = 350 ns.
  const int64_t into = std::min(position - block.start, block.bytes);
  return std::chrono::steady_clock::time_point(clock_at_starts[index] +
                                               block.took * into / block.bytes);
}

std::string reads_against_schedule(const std::vector<scheduled_block>& schedule, bool whole) {
  // A read that came back short is followed by one for the rest of its block, to the same end.
  std::vector<int64_t> asked;
  for (const int64_t end : watched_read_ends()) {
    if (asked.empty() || asked.back() != end) {
      asked.push_back(end);
    }
  }
  std::vector<int64_t> planned;
  for (const scheduled_block& block : schedule) {
    planned.push_back(block.start + block.bytes);
  }
  const size_t agreeing = static_cast<size_t>(
      std::mismatch(asked.begin(), asked.end(), planned.begin(), planned.end()).first -
      asked.begin());
  // For a run that may stop early (whole false), the reads need only match a prefix of the
  // schedule; with whole set they must reach every block end.
  if (agreeing == asked.size() && (!whole || agreeing == planned.size())) {
    return "";
  }
  // Both lists from a few blocks before the first end they disagree on.
  const size_t from = agreeing < 3 ? 0 : agreeing - 3;
  const auto listed = [from](const std::vector<int64_t>& ends) {
    std::string text = from > 0 ? " ..." : "";
    for (size_t i = from; i < ends.size() && i < from + 12; ++i) {
      text += ' ';
      text += std::to_string(ends[i]);
    }
    return ends.size() > from + 12 ? text + " ..." : text;
  };
  return "the reads of the first file ended at" + listed(asked) + "\n  the schedule's blocks at" +
         listed(planned);
}
