/*
 * Pins down how an unfinished download is recorded and picked up again: the exact JSON of a State,
 * which texts read back into one, when a stored State still fits what a probe reports, and which
 * ranges and block hashes a resumed run starts from. The cases build on sample() and change just
 * the fields under test, so its numbers recur in the expected strings and results.
 */
#include "engine/resume.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

using R = OffsetRange;

// 600000 bytes in blocks of 262144 make three blocks, hence three hash entries. The missing range
// starts at 300000, inside the second block, so the first block alone is complete and has a hash.
State sample() {
  State s;
  s.url = "http://h/a.bin";
  s.size = 600000;
  s.remaining = {{300000, 600000}};
  s.block = 262144;
  s.hashes = {std::string(64, 'a'), "", ""};
  return s;
}

TEST(StateJson, ExactCompactForm) {
  // An absent etag is written as null, and blocks without a hash keep their "" entry, because the
  // position in the list is the block number.
  EXPECT_EQ(state_to_json(sample()),
            "{\"url\":\"http://h/a.bin\",\"size\":600000,\"etag\":null,\"remaining\":[[300000,600000]],"
            "\"block\":262144,\"hashes\":[\"" + std::string(64, 'a') + "\",\"\",\"\"]}");
  State e = sample();
  // A quote, a backslash and a newline in one tag: each has to come out escaped.
  e.etag = "W/\"x\\y\"\n";
  e.remaining.clear();
  e.hashes.clear();
  EXPECT_EQ(state_to_json(e),
            "{\"url\":\"http://h/a.bin\",\"size\":600000,\"etag\":\"W/\\\"x\\\\y\\\"\\n\",\"remaining\":[],"
            "\"block\":262144,\"hashes\":[]}");
}

TEST(StateJson, AcceptedForms) {
  const std::string h = std::string(64, 'a');
  State full = sample();
  State bare = sample();
  // Block and hashes may be missing from the text; they then read as 0 and an empty list.
  bare.block = 0;
  bare.hashes.clear();
  struct Case {
    const char* name;
    std::string text;
    // nullopt means the whole text is refused; no partly filled State comes back.
    std::optional<State> want;
  };
  const Case cases[] = {
      {"written_form", state_to_json(full), full},
      {"any_order_unknown_keys_white_space",
       " {\"hashes\":[\"" + h + "\",\"\",\"\"],\"x\":{\"y\":[1]},\"block\":262144,\"remaining\":[[300000,600000]],"
       "\"size\":600000,\"url\":\"http://h/a.bin\"}\n",
       full},
      {"without_block_and_hashes", "{\"url\":\"http://h/a.bin\",\"size\":600000,\"remaining\":[[300000,600000]]}", bare},
      {"array_form", "[\"http://h/a.bin\",600000,null,[[300000,600000]],262144,[\"" + h + "\",\"\",\"\"]]", full},
      {"repeated_key", "{\"url\":\"a\",\"url\":\"b\",\"size\":1,\"remaining\":[]}", std::nullopt},
      {"missing_remaining", "{\"url\":\"a\",\"size\":1}", std::nullopt},
      {"trailing_text", state_to_json(full) + "x", std::nullopt},
      {"not_json", "garbage", std::nullopt},
      {"negative_size", "{\"url\":\"a\",\"size\":-1,\"remaining\":[]}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_json(c.text), c.want) << c.name;
}

TEST(StateFits, JudgingRules) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_etag, probe_etag;
    std::uint64_t probe_size;
    std::string url;
    bool relinked;
    bool fits;
  };
  // Size must match in any case. If either side has an etag, both need the same one, and the
  // address no longer matters; without etags the address decides, unless relinked is set.
  const Case cases[] = {
      {"same_everything", std::nullopt, std::nullopt, 600000, "http://h/a.bin", false, true},
      {"size_differs", std::nullopt, std::nullopt, 600001, "http://h/a.bin", false, false},
      {"etags_equal_url_changed", "\"e\"", "\"e\"", 600000, "http://other/x", false, true},
      {"etags_differ", "\"e\"", "\"f\"", 600000, "http://h/a.bin", false, false},
      {"only_stored_etag", "\"e\"", std::nullopt, 600000, "http://h/a.bin", false, false},
      {"only_probe_etag", std::nullopt, "\"e\"", 600000, "http://h/a.bin", false, false},
      {"empty_etag_counts_as_present", "", std::nullopt, 600000, "http://h/a.bin", false, false},
      {"url_changed", std::nullopt, std::nullopt, 600000, "http://h/b.bin", false, false},
      {"url_changed_relinked", std::nullopt, std::nullopt, 600000, "http://h/b.bin", true, true},
  };
  for (const auto& c : cases) {
    State s = sample();
    s.etag = c.stored_etag;
    EXPECT_EQ(state_fits(s, c.probe_size, c.probe_etag, c.url, c.relinked), c.fits) << c.name;
  }
}

TEST(StateFits, AddressComparedWithoutItsPassword) {
  State s = sample();
  // No etag on either side, so the address decides: it must match although the new one carries a
  // password the stored one lacks.
  s.url = "ftp://user@h/a.bin";
  EXPECT_TRUE(state_fits(s, 600000, std::nullopt, "ftp://user:secret@h/a.bin", false));
}

TEST(PlanResume, RangesAndHashes) {
  struct Case {
    const char* name;
    std::vector<R> remaining;
    std::uint64_t size, stored_block;
    std::size_t stored_hashes;
    std::vector<R> work;
    std::vector<bool> kept;  // which hash entries survive (all set to "h" before)
  };
  const std::uint64_t B = 262144;
  // Starts are rounded down to a block, and each block the work touches loses its hash: {100,
  // 300000} becomes {0, 300000} and clears entries 0 and 1. Empty ranges and those ending past the
  // size are dropped, not clipped. In "not_before_previous" 400000 would round down to 262144, but
  // the range before ends at 300000, so it starts there.
  const Case cases[] = {
      {"back_to_block_start", {{100, 300000}}, 1000000, B, 4, {{0, 300000}}, {false, false, true, true}},
      {"merged", {{0, 10}, {5, 20}, {20, 30}}, 1000000, B, 4, {{0, 30}}, {false, true, true, true}},
      {"dropped", {{50, 50}, {10, 1000001}}, 1000000, B, 4, {}, {true, true, true, true}},
      // Never moved back before the end of the previous range.
      {"not_before_previous", {{0, 300000}, {400000, 500000}}, 1000000, B, 4,
       {{0, 300000}, {300000, 500000}}, {false, false, true, true}},
      {"other_block_loses_hashes", {{600000, 700000}}, 1000000, 2 * B, 2, {{524288, 700000}},
       {false, false, false, false}},
      {"nothing_left", {}, 1000000, B, 4, {}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    State s = sample();
    s.size = c.size;
    s.remaining = c.remaining;
    s.block = c.stored_block;
    s.hashes.assign(c.stored_hashes, "h");
    auto plan = plan_resume(s, c.size, B);
    EXPECT_EQ(plan.work, c.work) << c.name;
    // The list has one entry per block of the new size, four here, even where two were stored. The
    // loop below indexes by it, so a wrong length must end the test.
    ASSERT_EQ(plan.hashes.size(), c.kept.size()) << c.name;
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(plan.hashes[i] == "h", c.kept[i]) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace kvd
