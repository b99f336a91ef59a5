#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ts2mp4/fmp4_merge.h"
#include "ts2mp4/media_tools.h"
#include "ts2mp4/ts_to_mp4.h"
#include "webm/webm_merge.h"

namespace kvd::media {
namespace {

using test::media_fixture;
using test::TempDir;

// Damaged copies of a good file: cut at several places, and with bytes
// overwritten at random (seeded) positions.
std::vector<std::vector<std::uint8_t>> damaged_copies(const std::vector<std::uint8_t>& good, std::size_t head) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, head / 2, head, head + 9, good.size() / 2, good.size() - 1}) {
    if (cut < good.size()) out.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  std::mt19937 rng(20261221);
  for (int round = 0; round < 12; ++round) {
    auto copy = good;
    // Damage the head (boxes, elements, tables) more often than the media data.
    std::uniform_int_distribution<std::size_t> in_head(0, std::min(head, good.size()) - 1);
    std::uniform_int_distribution<std::size_t> anywhere(0, good.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < 24; ++i) copy[(i % 2 == 0 ? in_head : anywhere)(rng)] = static_cast<std::uint8_t>(value(rng));
    out.push_back(std::move(copy));
  }
  return out;
}

struct DamageCase {
  std::string name;
  std::string damaged;  // the fixture that is damaged
  std::string other;    // the second input, left whole (empty: none)
  std::size_t head;     // bytes at the start that hold most of the structure
  std::function<Result<bool>(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)>
      convert;
};

// Bad media data gives true, false or an error: never a crash, never a hang.
TEST(DamagedInput, EveryConversionSurvivesCutAndOverwrittenFiles) {
  const std::vector<DamageCase> cases = {
      {"ts remux", "high_aac48.ts", "", 188 * 8,
       [](const auto& in, const auto&, const auto& out) { return remux_ts_file(in, out); }},
      {"fmp4 video", "frag_v.mp4", "frag_a.mp4", 1200,
       [](const auto& v, const auto& a, const auto& out) { return mux_fmp4_av(v, a, out, 2); }},
      {"fmp4 audio", "frag_a.mp4", "frag_v.mp4", 1200,
       [](const auto& a, const auto& v, const auto& out) { return mux_fmp4_av(v, a, out, 0); }},
      {"webm video", "vp9_pipe.webm", "opus.webm", 400,
       [](const auto& v, const auto& a, const auto& out) { return mux_webm_av(v, a, out, 0); }},
      {"webm audio", "opus.webm", "vp9.webm", 400,
       [](const auto& a, const auto& v, const auto& out) { return mux_webm_av(v, a, out, 2); }},
  };
  for (const auto& c : cases) {
    auto good = test::read_file(media_fixture(c.damaged));
    std::filesystem::path other = c.other.empty() ? std::filesystem::path() : media_fixture(c.other);
    int n = 0;
    for (const auto& copy : damaged_copies(good, c.head)) {
      SCOPED_TRACE(c.name + " copy " + std::to_string(n++));
      TempDir dir;
      test::write_file(dir / "in", copy);
      auto r = c.convert(dir / "in", other, dir / "out");
      if (r.has_value() && !*r) {
        EXPECT_EQ(test::read_file(dir / "in"), copy) << "a declined input stays as it was";
      }
    }
  }
}

}  // namespace
}  // namespace kvd::media
