// The item the writer waits for goes to the disk as it arrives: a run over one
// large segment must not hold that segment in memory. Its own process, so that
// the peak resident size belongs to this run alone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "hls/segments.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(SegmentMemory, TheNeededItemIsStreamedToTheFile) {
  constexpr std::uint64_t SIZE = 192ull << 20;
  test::TestServer server;
  server.set("/big.ts", test::Reply::ok(test::Body::pattern(SIZE, 77)));
  server.set("/small.ts", test::Reply::ok(test::Body::pattern(1000, 78)));
  MediaPlaylist p;
  p.segments.push_back(Segment{std::nullopt, server.url("/big.ts"), nullptr, 0});
  p.segments.push_back(Segment{std::nullopt, server.url("/small.ts"), nullptr, 1});
  test::TempDir dir;
  DownloadOptions o;
  Progress progress;
  const long before = peak_rss_kib();
  auto bytes = download_segments(server.url("/v.m3u8"), p, dir / "v.part", dir / "v.part.hls", o, progress, {});
  const long grown = peak_rss_kib() - before;
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  EXPECT_EQ(*bytes, SIZE + 1000);
  EXPECT_EQ(test::sha256_file(dir / "v.part"),
            test::sha256_hex(test::Body::pattern(SIZE, 77).slice(0, SIZE) + test::Body::pattern(1000, 78).slice(0, 1000)));
  EXPECT_LT(grown, 64 * 1024) << "peak grew by " << grown << " KiB";
}

// Items that finish while the writer still waits for an earlier one are held within
// the run's memory bound; what goes past it waits on the disk.
TEST(SegmentMemory, ItemsAheadOfTheWriterStayWithinTheBound) {
  constexpr std::uint64_t LATER = 100ull << 20;
  constexpr std::size_t LATER_COUNT = 5;  // 500 MiB ahead of the writer, twice the bound
  test::TestServer server;
  MediaPlaylist p;
  p.segments.push_back(Segment{std::nullopt, server.url("/first.ts"), nullptr, 0});
  std::string expected = test::Body::pattern(1000, 1).slice(0, 1000);
  for (std::size_t i = 1; i <= LATER_COUNT; ++i) {
    std::string path = "/later" + std::to_string(i) + ".ts";
    server.set(path, test::Reply::ok(test::Body::pattern(LATER, i + 1)));
    p.segments.push_back(Segment{std::nullopt, server.url(path), nullptr, i});
  }
  Progress progress;
  // The first item is answered only once every later one has come in.
  server.set_handler([&](const test::RecordedRequest&) {
    EXPECT_TRUE(test::eventually([&] { return progress.sampled_bytes.load() >= LATER * LATER_COUNT; },
                                 std::chrono::minutes(2)));
    return test::Reply::ok(test::Body::pattern(1000, 1));
  });
  test::TempDir dir;
  DownloadOptions o;
  o.connections = LATER_COUNT + 1;
  const long before = peak_rss_kib();
  auto bytes = download_segments(server.url("/v.m3u8"), p, dir / "v.part", dir / "v.part.hls", o, progress, {});
  const long grown = peak_rss_kib() - before;
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  EXPECT_EQ(*bytes, 1000 + LATER * LATER_COUNT);
  const auto part = test::read_file(dir / "v.part");
  EXPECT_EQ(part.substr(0, 1000), expected);
  for (std::size_t i = 1; i <= LATER_COUNT; ++i)
    EXPECT_EQ(part.substr(1000 + (i - 1) * LATER, LATER) == test::Body::pattern(LATER, i + 1).slice(0, LATER), true) << i;
  EXPECT_LT(grown, static_cast<long>((HOLD_BACK_BYTES + (64ull << 20)) >> 10)) << "peak grew by " << grown << " KiB";
  // Only the data file and its resume file remain: the scratch files had no names.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace kvd::hls
