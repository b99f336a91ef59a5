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

}  // namespace
}  // namespace kvd::hls
