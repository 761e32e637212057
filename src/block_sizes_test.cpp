// The choice of block size, driven by made-up timings: which sizes are read, in what order, and
// which is kept.
#include "block_sizes.h"
#include "case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

// 4, 8 and 16 bytes: the first until 8 bytes are compared, then each timed over 16 bytes in each
// of two rounds.
constexpr block_plan SMALL_PLAN = {
    .sizes = {4, 8, 16}, .size_count = 3, .trials_from = 8, .trial_bytes = 16, .rounds = 2};

// What a block of one size costs, in ns a byte, in each round of the trials; and its first block
// in every trial, which a real read pays page faults and cold caches for (0: as the others).
struct size_costs {
  double by_round[2];
  double first_block;
};

struct sized_run {
  std::vector<size_t> sizes;  // of each block read
  size_t kept;                // the size the trials kept
  size_t blocks_before_kept;  // blocks compared before the sizer said what it kept
};

// Reads `length` bytes by SMALL_PLAN, each block costing what costs[] says of its size.
sized_run run_sizer(const size_costs (&costs)[3], int64_t length) {
  block_sizer sizer = start_block_sizes(SMALL_PLAN);
  sized_run run{};
  int last_trial = -1;  // the trial (round and size) the last block belonged to, -1 for none
  for (int64_t read = 0; read < length;) {
    const size_t size = next_block_size(sizer);
    const int index = size == 4 ? 0 : size == 8 ? 1 : 2;
    const size_costs& cost = costs[index];
    const bool in_trials = sizer.phase == sizing_phase::trials;
    const int trial = in_trials ? sizer.round * SMALL_PLAN.size_count + sizer.size_index : -1;
    const bool first = in_trials && trial != last_trial && cost.first_block > 0;
    last_trial = trial;
    const double per_byte = first ? cost.first_block : cost.by_round[in_trials ? sizer.round : 0];
    if (kept_block_size(sizer) == 0) {
      ++run.blocks_before_kept;
    }
    block_compared(
        &sizer, size,
        std::chrono::nanoseconds(static_cast<int64_t>(per_byte * static_cast<double>(size))));
    run.sizes.push_back(size);
    read += static_cast<int64_t>(size);
  }
  run.kept = kept_block_size(sizer);
  return run;
}

constexpr size_costs FLAT = {{1, 1}, 0};

TEST(BlockSizes, StartWithTheFirstThenTimeEachSizeInTurnFromItsSecondBlock) {
  const sized_run run = run_sizer({FLAT, FLAT, FLAT}, 200);
  // Two blocks of 4 before the trials; in each trial one block to warm up and 16 bytes timed.
  const std::vector<size_t> trials = {4, 4, 4, 4, 4, 8, 8, 8, 16, 16};
  std::vector<size_t> expected = {4, 4};
  expected.insert(expected.end(), trials.begin(), trials.end());
  expected.insert(expected.end(), trials.begin(), trials.end());
  ASSERT_GE(run.sizes.size(), expected.size());
  EXPECT_EQ(std::vector<size_t>(run.sizes.begin(), run.sizes.begin() + expected.size()), expected);
  EXPECT_EQ(run.blocks_before_kept, expected.size()) << "nothing is kept before the trials end";
  for (size_t i = expected.size(); i < run.sizes.size(); ++i) {
    EXPECT_EQ(run.sizes[i], run.kept) << "block " << i << " after the trials";
  }
}

struct keep_case {
  const char* name;
  size_costs costs[3];  // of 4, 8 and 16 bytes
  size_t kept;
};

const keep_case KEEP_CASES[] = {
    {"the_largest_when_it_is_fastest", {{{3, 3}, 0}, {{2, 2}, 0}, {{1, 1}, 0}}, 16},
    {"a_middle_size_when_it_is_fastest", {{{3, 3}, 0}, {{1, 1}, 0}, {{2, 2}, 0}}, 8},
    {"the_first_when_it_is_fastest", {{{1, 1}, 0}, {{2, 2}, 0}, {{3, 3}, 0}}, 4},
    {"of_equally_fast_sizes_the_first_listed", {FLAT, FLAT, FLAT}, 4},
    {"a_first_block_that_faults_pages_in_is_not_counted",
     {{{2, 2}, 0}, {{2, 2}, 0}, {{1, 1}, 1000}},
     16},
    {"a_size_by_its_best_round_not_a_slow_one", {{{2, 2}, 0}, {{3, 3}, 0}, {{9, 1}, 0}}, 16},
    {"a_size_fast_in_one_round_alone_still_wins_at_its_best",
     {{{2, 2}, 0}, {{1.5, 9}, 0}, {{3, 3}, 0}},
     8},
};

void PrintTo(const keep_case& c, std::ostream* out) {
  *out << c.name;
}

class KeptBlockSize : public testing::TestWithParam<keep_case> {};

TEST_P(KeptBlockSize, IsTheFastestPerByte) {
  const keep_case& c = GetParam();
  const sized_run run = run_sizer(c.costs, 400);
  EXPECT_EQ(run.kept, c.kept);
  EXPECT_EQ(run.sizes.back(), c.kept) << "read once kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptBlockSize, testing::ValuesIn(KEEP_CASES), case_name);

// A plan of one size, as the benchmark's fixed builds have, reads nothing else.
TEST(BlockSizes, OneSizeIsAllThatIsRead) {
  constexpr block_plan ONE_SIZE = {
      .sizes = {4096}, .size_count = 1, .trials_from = 0, .trial_bytes = 0, .rounds = 0};
  block_sizer sizer = start_block_sizes(ONE_SIZE);
  for (int block = 0; block < 10; ++block) {
    ASSERT_EQ(next_block_size(sizer), 4096u) << "block " << block;
    block_compared(&sizer, 4096, std::chrono::nanoseconds(block % 3));
    EXPECT_EQ(kept_block_size(sizer), 4096u) << "kept from the first block on";
  }
  EXPECT_EQ(largest_block_size(ONE_SIZE), 4096u);
}

TEST(BlockSizes, TheBuffersHoldTheFirstSizeUnlessTheTrialsBegin) {
  EXPECT_EQ(buffer_size(SMALL_PLAN, 0), 4u);
  EXPECT_EQ(buffer_size(SMALL_PLAN, 7), 4u);
  EXPECT_EQ(buffer_size(SMALL_PLAN, 8), 4u) << "the trials begin after the last block";
  EXPECT_EQ(buffer_size(SMALL_PLAN, 9), 16u);
  EXPECT_EQ(buffer_size(SMALL_PLAN, int64_t{1} << 40), 16u);
}

TEST(BlockSizes, TheBuffersHoldTheLargestSizeWhereverItIsListed) {
  EXPECT_EQ(largest_block_size(SMALL_PLAN), 16u);
  constexpr block_plan SHRINKING = {
      .sizes = {1000, 333, 4099}, .size_count = 2, .trials_from = 0, .trial_bytes = 0, .rounds = 1};
  EXPECT_EQ(largest_block_size(SHRINKING), 1000u) << "a size past size_count takes no part";
}

}  // namespace
