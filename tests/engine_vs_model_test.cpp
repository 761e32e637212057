// The engine against the byte-at-a-time model on seeded random pairs: sizes and differences at
// block edges (where the block size changes too) and progress points, size mismatches, early ends
// and read errors anywhere, and reads that return only part of what was asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "compare_engine.h"
#include "engine_vs_model.h"
#include "test_files.h"

namespace {

constexpr uint64_t SEED = 20261212;
constexpr int MAX_PAIRS = 3000;
// Bounds the run on slow builds (sanitizers, emulation); a fast build reaches MAX_PAIRS first.
constexpr auto TIME_BUDGET = std::chrono::seconds(20);

int64_t pick(std::mt19937_64& random, int64_t below) {
  return below <= 0 ? 0 : static_cast<int64_t>(random() % static_cast<uint64_t>(below));
}

// The largest pair: three blocks of the size the check starts with.
constexpr int64_t LARGEST_SIZE = 3 * static_cast<int64_t>(FIRST_BLOCK_SIZE);

// One of starts, the places where blocks begin, or 0 when there are none.
int64_t pick_start(std::mt19937_64& random, const std::vector<int64_t>& starts) {
  return starts.empty() ? 0 : starts[static_cast<size_t>(pick(random, std::ssize(starts)))];
}

// A size near one of the places where the engine's work changes shape.
int64_t pick_size(std::mt19937_64& random, const std::vector<int64_t>& starts) {
  const int64_t nudge = pick(random, 5) - 2;
  switch (random() % 5) {
    case 0:
      return pick(random, 4);
    case 1:
      return pick(random, 5000);
    case 2:
      return std::max<int64_t>(pick_start(random, starts) + nudge, 0);
    case 3:
      return (1 + pick(random, 3)) * PROGRESS_INTERVAL + nudge;
    default:
      return pick(random, LARGEST_SIZE);
  }
}

// A position below limit, often the first or last byte, a block edge or a progress point.
int64_t pick_position(std::mt19937_64& random, int64_t limit, const std::vector<int64_t>& starts) {
  if (limit <= 0) {
    return 0;
  }
  const int64_t nudge = pick(random, 3) - 1;
  int64_t position = 0;
  switch (random() % 6) {
    case 0:
      position = 0;
      break;
    case 1:
      position = limit - 1;
      break;
    case 2:
      position = pick_start(random, starts) + nudge;
      break;
    case 3:
      position = pick(random, 4) * PROGRESS_INTERVAL + nudge;
      break;
    default:
      position = pick(random, limit);
  }
  return std::clamp<int64_t>(position, 0, limit - 1);
}

file_fault pick_fault(std::mt19937_64& random, int64_t size, const std::vector<int64_t>& starts) {
  if (random() % 4 != 0) {
    return {};
  }
  return {pick_position(random, size, starts), FAULT_KINDS[random() % std::size(FAULT_KINDS)]};
}

pair_case make_pair(std::mt19937_64& random) {
  pair_case pair;
  // The shipped plan, or one whose block size changes within the pair, and the size its trials
  // keep.
  const size_t plan = static_cast<size_t>(pick(random, std::ssize(CHANGING_BLOCK_PLANS) + 1));
  pair.blocks = plan == 0 ? COMPARE_BLOCK_PLAN : CHANGING_BLOCK_PLANS[plan - 1];
  pair.kept_index = static_cast<int>(pick(random, pair.blocks.size_count));
  const std::vector<int64_t> starts =
      block_starts(schedule_blocks(pair.blocks, pair.kept_index, LARGEST_SIZE + 1));
  const int64_t first_size = pick_size(random, starts);
  const int64_t second_size = random() % 2 == 0 ? first_size : pick_size(random, starts);
  pair.first.resize(static_cast<size_t>(first_size));
  pair.second.resize(static_cast<size_t>(second_size));
  for (char& byte : pair.first) {
    byte = static_cast<char>(random());
  }
  for (size_t i = 0; i < pair.second.size(); ++i) {
    pair.second[i] = i < pair.first.size() ? pair.first[i] : static_cast<char>(random());
  }
  // From none to a few past the tolerance, whatever it is, so that both sides of it are explored.
  const int64_t shorter = std::min(first_size, second_size);
  for (int64_t n = pick(random, MAX_DIFF_BYTES + 3); n > 0 && shorter > 0; --n) {
    const size_t position = static_cast<size_t>(pick_position(random, shorter, starts));
    pair.second[position] = static_cast<char>(pair.second[position] ^ (1 + pick(random, 255)));
  }
  pair.first_fault = pick_fault(random, first_size, starts);
  pair.second_fault = pick_fault(random, second_size, starts);
  pair.short_read_seed = random() % 2 == 0 ? random() | 1 : 0;
  return pair;
}

TEST(EngineAgainstModel, SameReportAndResultOnRandomPairs) {
  const temp_dir dir;
  std::mt19937_64 random(SEED);
  const auto deadline = std::chrono::steady_clock::now() + TIME_BUDGET;
  int pairs = 0;
  for (; pairs < MAX_PAIRS && std::chrono::steady_clock::now() < deadline; ++pairs) {
    const pair_case pair = make_pair(random);
    const std::string mismatch = engine_against_model(pair, dir.path);
    ASSERT_TRUE(mismatch.empty()) << mismatch << "\npair " << pairs << " (seed " << SEED
                                  << "): sizes " << pair.first.size() << " and "
                                  << pair.second.size() << ", faults at " << pair.first_fault.offset
                                  << " and " << pair.second_fault.offset << ", short reads "
                                  << pair.short_read_seed << ", first block "
                                  << pair.blocks.sizes[0] << ", kept "
                                  << pair.blocks.sizes[pair.kept_index];
  }
  RecordProperty("pairs", pairs);
}

// The shipped plan changes size only past 16 MiB, beyond the random pairs: one pair long enough
// for its trials to end in the size the trial clock makes fastest, 512 KiB after the 1 MiB trial.
// A difference on the last byte before each of the first four changes of size (the last back to
// the first size) and on the first byte after it, and one on the first byte read in the kept
// size; read whole and in short reads.
TEST(EngineAgainstModel, SameReportAcrossTheShippedPlansChangesOfSize) {
  pair_case pair;
  pair.kept_index = 2;
  const block_plan& plan = COMPARE_BLOCK_PLAN;
  // Room for every trial, each with its block to warm up, and two blocks after them.
  const int64_t room = plan.trials_from + (plan.rounds * plan.size_count + 2) *
                                              (plan.trial_bytes + 2 * largest_block_size(plan));
  const std::vector<scheduled_block> schedule = schedule_blocks(plan, pair.kept_index, room);
  std::vector<int64_t> changes;  // where a block of another size than the one before begins
  int64_t kept_from = -1;        // where the first block of the kept size begins
  for (size_t i = 1; i < schedule.size() && kept_from < 0; ++i) {
    if (changes.size() < 4 && schedule[i].bytes != schedule[i - 1].bytes) {
      changes.push_back(schedule[i].start);
    }
    if (schedule[i].kept) {
      kept_from = schedule[i].start;
    }
  }
  ASSERT_EQ(changes.size(), 4u);
  ASSERT_GT(kept_from, 0);
  const int64_t length = kept_from + 2 * static_cast<int64_t>(plan.sizes[pair.kept_index]);
  std::vector<std::pair<int64_t, char>> differences;
  for (const int64_t change : changes) {
    differences.emplace_back(change - 1, '\x01');
    differences.emplace_back(change, '\x02');
  }
  differences.emplace_back(kept_from, '\x03');
  // Each pair passes, read to its end: as many of the differences as the tolerance allows, one
  // pair after another (one pair for a tolerance of ten).
  static_assert(MAX_DIFF_BYTES >= 2, "a pair with a difference passes");
  const size_t per_pair = MAX_DIFF_BYTES - 1;
  pair.first.assign(static_cast<size_t>(length), '\0');
  const temp_dir dir;
  for (size_t from = 0; from < differences.size(); from += per_pair) {
    pair.second = pair.first;
    for (size_t i = from; i < std::min(from + per_pair, differences.size()); ++i) {
      pair.second[static_cast<size_t>(differences[i].first)] = differences[i].second;
    }
    for (const uint64_t short_reads : {uint64_t{0}, uint64_t{20261213}}) {
      pair.short_read_seed = short_reads;
      EXPECT_EQ(engine_against_model(pair, dir.path), "")
          << "short reads " << short_reads << ", the differences from index " << from;
    }
  }
}

}  // namespace
