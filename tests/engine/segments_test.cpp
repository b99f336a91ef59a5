/*
 * Checks the arithmetic that divides a file among connections: the block size, the first split,
 * how a free connection takes an idle part or cuts one from a running part, and what the part list
 * says about progress. No transfer runs; positions and speeds are set by hand, so each expected
 * cut can be worked out from the numbers in its case. Offsets are half-open, and a part whose pos
 * has reached its end is finished.
 */
#include "engine/segments.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

using R = OffsetRange;

// 262144 is the smallest block, even for size 0, and it doubles while the count exceeds 4096. 2
// GiB gives exactly 4096 blocks of 524288; one byte more would need 4097, so the size doubles
// again.
TEST(BlockSize, SmallestPowerOfTwoWithAtMost4096Blocks) {
  EXPECT_EQ(block_size_for(1000000), 262144u);
  EXPECT_EQ(block_count(1000000, 262144), 4u);
  EXPECT_EQ(block_size_for(2147483648ull), 524288u);
  EXPECT_EQ(block_count(2147483648ull, 524288), 4096u);
  EXPECT_EQ(block_size_for(2147483649ull), 1048576u);
  EXPECT_EQ(block_size_for(0), 262144u);
}

TEST(InitialSplit, WholeBlocksAndNoEmptyParts) {
  struct Case {
    std::uint64_t size;
    std::size_t connections;
    std::uint64_t min_piece;
    std::vector<R> want;
  };
  // Blocks are shared out rounded up, and the last part takes the rest: 10485760 bytes are 40
  // blocks, so three connections get 14, 14 and 12. With fewer blocks than connections there are
  // fewer parts, as in the first case with four.
  const Case cases[] = {
      {1000000, 8, 262144, {{0, 262144}, {262144, 524288}, {524288, 786432}, {786432, 1000000}}},
      {10485760, 3, 262144, {{0, 3670016}, {3670016, 7340032}, {7340032, 10485760}}},
      {1000, 0, 0, {{0, 1000}}},    // zero connections and zero min_piece act as one
      {1000, 8, 262144, {{0, 1000}}},
      // Five parts of 3 blocks would leave the last two pairs beyond the end.
      {262144 * 11, 5, 1, {{0, 786432}, {786432, 1572864}, {1572864, 2359296}, {2359296, 2883584}}},
  };
  for (const auto& c : cases) {
    auto block = block_size_for(c.size);
    EXPECT_EQ(initial_split(c.size, block, c.connections, c.min_piece), c.want) << c.size << "/" << c.connections;
  }
}

// A part in the hands of a connection, with nothing fetched since its start: claim_part can only
// split it, not hand it out whole.
Part running(std::uint64_t pos, std::uint64_t end, double speed) {
  Part p = Part::fresh({pos, end}, SteadyClock::now());
  p.active = true;
  p.speed = speed;
  return p;
}

TEST(CompleteStart, FirstByteAnyPartStillNeeds) {
  auto part = [](std::uint64_t start, std::uint64_t pos, std::uint64_t end) {
    Part p = Part::fresh({start, end}, {});
    p.pos = pos;
    return p;
  };
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::uint64_t want;
  };
  // The answer is the lowest pos among unfinished parts, or the size if there are none. List order
  // does not count: after the split, 350 wins over the 800 listed before it.
  const Case cases[] = {
      {"no parts: everything was there", {}, 1000},
      {"fresh, nothing fetched", {part(0, 0, 500), part(500, 500, 1000)}, 0},
      {"the first part ahead of the second", {part(0, 400, 500), part(500, 600, 1000)}, 400},
      // A finished part counts for nothing, wherever it lies in the list.
      {"the first part finished", {part(0, 500, 500), part(500, 600, 1000)}, 600},
      {"an idle part after a split", {part(0, 300, 300), part(600, 800, 1000), part(300, 350, 600)}, 350},
      {"a resumed list that leaves out the start", {part(700, 700, 1000)}, 700},
      {"everything finished", {part(0, 500, 500), part(500, 1000, 1000)}, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_start(c.parts, 1000), c.want) << c.name;
}

TEST(ClaimPart, IdlePartComesFirstAndIsReset) {
  std::vector<Part> parts{running(0, 100, 5), Part::fresh({100, 200}, {}), Part::fresh({200, 300}, {})};
  parts[1].pos = 200;  // finished, not claimable
  parts[2].speed = 77;
  ClaimInputs in;
  in.now = SteadyClock::now();
  auto got = claim_part(parts, in);
  ASSERT_EQ(got, 2u);
  EXPECT_TRUE(parts[2].active);
  // The leftover 77 must not survive the claim, since later splits weigh the speeds of parts.
  EXPECT_EQ(parts[2].speed, 0);
  EXPECT_EQ(parts[2].started, in.now);
}

TEST(ClaimPart, SplitWithoutSpeedCutsTheLargestInHalfOnABlock) {
  std::vector<Part> parts{running(0, 655360, 0)};
  ClaimInputs in;
  in.min_piece = 65536;
  in.block = 262144;
  auto got = claim_part(parts, in);
  ASSERT_EQ(got, 1u);
  // Half of 655360 is 327680, which lies inside a block; the cut moves up to the next boundary,
  // 524288.
  EXPECT_EQ(parts[0].end, 524288u);
  EXPECT_EQ(parts[1].start, 524288u);
  EXPECT_EQ(parts[1].pos, 524288u);
  EXPECT_EQ(parts[1].end, 655360u);
  EXPECT_TRUE(parts[1].active);
}

TEST(ClaimPart, NoSplitCases) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    ClaimInputs in;
  };
  ClaimInputs base;
  base.min_piece = 262144;
  base.block = 262144;
  ClaimInputs fast = base;
  fast.peak_speed = 1 << 20;
  ClaimInputs slow_link = base;
  slow_link.latency_us = 20'000'000;  // 20 s per request
  // The first case is one byte short of the 655360 needed. 900 KiB at 1 MiB/s is about 0.9 s. The
  // last one has minutes left at 1000 bytes per second, so its size alone rules it out.
  const Case cases[] = {
      // Without speed information a donor needs 2 x min_split + 128 KiB.
      {"too_small_without_speed", {running(0, 2 * 262144 + 131071, 0)}, base},
      // Idle part above is claimable; here it is finished and not active.
      {"only_finished", {[] { Part p = running(0, 10, 0); p.pos = 10; p.active = false; return p; }()}, base},
      // Under a second left: a new request would not pay.
      {"ends_within_a_second", {running(0, 900 << 10, 1 << 20)}, fast},
      {"latency_too_high", {running(0, 64ull << 20, 1 << 20)}, slow_link},
      {"candidate_too_small", {running(0, 262144 + 131072, 1000)}, base},
  };
  // Taken by copy, because claim_part changes the list it is given.
  for (auto c : cases) {
    auto before = c.parts.size();
    EXPECT_FALSE(claim_part(c.parts, c.in)) << c.name;
    EXPECT_EQ(c.parts.size(), before) << c.name;
  }
}

TEST(ClaimPart, SplitWithSpeedsBalancesTheFinish) {
  // Donor at 1 MiB/s with 64 MiB left, newcomer as fast: about half each.
  std::vector<Part> parts{running(0, 64ull << 20, 1 << 20)};
  ClaimInputs in;
  in.block = 262144;
  in.my_speed = 1 << 20;
  auto got = claim_part(parts, in);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(parts[0].end, 32ull << 20);
  EXPECT_EQ(parts[1].end, 64ull << 20);
  // The slowest part (largest time left) is the donor, on equal times the later one.
  std::vector<Part> two{running(0, 8 << 20, 4 << 20), running(8 << 20, 16 << 20, 1 << 20)};
  // Both have 8 MiB left, but the first needs 2 s at its speed and the second 8 s, so the second
  // gives up its tail.
  ASSERT_EQ(claim_part(two, in), 2u);
  EXPECT_LT(two[1].end, 16u << 20);
  EXPECT_EQ(two[0].end, 8u << 20);
}

TEST(RepairRanges, SortedAndJoined) {
  // Block numbers become byte ranges: 1 and 2 join into 100 to 300, and block 9 is clipped at the
  // file's end, 950.
  EXPECT_EQ(repair_ranges({5, 1, 2, 9}, 100, 950), (std::vector<R>{{100, 300}, {500, 600}, {900, 950}}));
  EXPECT_TRUE(repair_ranges({}, 100, 950).empty());
}

TEST(SegmentMap, FractionsPerCell) {
  // Ten cells of 100 bytes each: 250 fetched bytes fill two cells and half of the third.
  std::vector<PartSnapshot> parts{{0, 250, 1000, true}};
  auto map = segment_map(parts, 1000, 10);
  ASSERT_EQ(map.size(), 10u);
  EXPECT_FLOAT_EQ(map[0], 1.0f);
  EXPECT_FLOAT_EQ(map[1], 1.0f);
  EXPECT_FLOAT_EQ(map[2], 0.5f);
  for (int i = 3; i < 10; ++i) EXPECT_FLOAT_EQ(map[i], 0.0f);

  // An empty part list with a known size means nothing is left to fetch, so all cells are full; a
  // fresh Progress has no parts either but must show as empty.
  EXPECT_EQ(segment_map({}, 1000, 4), std::vector<float>(4, 1.0f));
  Progress fresh;
  EXPECT_EQ(segment_map(fresh, 4), std::vector<float>(4, 0.0f));
  EXPECT_TRUE(segment_map(parts, 1000, 0).empty());
}

}  // namespace
}  // namespace kvd
