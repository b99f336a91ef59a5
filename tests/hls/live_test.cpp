// Live recordings against a scripted server whose playlist slides on every refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/files.h"
#include "hls/download.h"
#include "hls/fetch.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

namespace fs = std::filesystem;
using test::Body;
using test::Reply;
using test::TestServer;

const LiveTiming FAST{std::chrono::milliseconds(20), std::chrono::milliseconds(40)};

std::string segment_body(std::size_t n) { return test::pattern_bytes(500 + n, 0, 700 + 13 * n); }

// Refresh k (0 = the first fetch) answers `script(k)`.
struct LiveServer {
  TestServer server;
  std::atomic<std::size_t> refreshes{0};
  std::function<Reply(std::size_t)> script;

  LiveServer() {
    server.set_handler([this](const test::RecordedRequest& r) {
      if (r.target == "/live.m3u8") return script(refreshes++);
      if (r.target.starts_with("/l") && r.target.ends_with(".ts"))
        return Reply::ok(segment_body(std::stoul(r.target.substr(2))));
      return Reply::with_status(404);
    });
  }
  std::string url() const { return server.url("/live.m3u8"); }
};

// A window of `size` segments starting at `first`.
std::string window(std::size_t first, std::size_t size, bool ended, bool numbered = true, double extinf = 2.0) {
  std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  if (numbered) t += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (std::size_t i = first; i < first + size; ++i) t += "#EXTINF:" + std::to_string(extinf) + ",\nl" + std::to_string(i) + ".ts\n";
  if (ended) t += "#EXT-X-ENDLIST\n";
  return t;
}

std::string joined(std::initializer_list<std::size_t> ids) {
  std::string out;
  for (auto i : ids) out += segment_body(i);
  return out;
}

struct Recording {
  test::TempDir dir;
  fs::path dest = dir / "rec.bin";
  DownloadOptions options;
  Progress progress;
  Recording() { set_retry_pause_unit(std::chrono::milliseconds(1)); }
  Status go(LiveServer& live) {
    auto source = resolve_hls_playlist(live.url(), options);
    if (!source) return fail(source.error());
    return record_live_hls(live.url(), dest, options, progress, *source, FAST);
  }
};

TEST(LiveRecording, SlidingWindowUntilTheEndMark) {
  LiveServer live;
  live.script = [](std::size_t k) { return Reply::ok(window(k, 3, k == 4)); };
  Recording rec;
  auto st = rec.go(live);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(test::read_file(rec.dest), joined({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(fs::exists(path_with_suffix(rec.dest, ".part")));
  EXPECT_EQ(rec.progress.total.load(), fs::file_size(rec.dest));
  EXPECT_EQ(rec.progress.active.load(), 0u);
  EXPECT_EQ(rec.progress.connections.load(), 1u);
}

TEST(LiveRecording, WithoutSequenceNumbersOnlyLaterPositionsCount) {
  LiveServer live;
  // Every refresh numbers from 0: l0 l1, then l0 l1 l2 l3 (positions 2 and 3 are new).
  live.script = [](std::size_t k) {
    if (k == 0) return Reply::ok(window(0, 2, false, false));
    return Reply::ok(window(0, 4, true, false));
  };
  Recording rec;
  ASSERT_TRUE(rec.go(live));
  EXPECT_EQ(test::read_file(rec.dest), joined({0, 1, 2, 3}));
}

TEST(LiveRecording, RefusedSegmentIsSkippedBusyOneEndsTheRecording) {
  LiveServer live;
  live.script = [](std::size_t k) { return Reply::ok(window(k, 3, k == 2)); };
  live.server.set("/l1.ts", Reply::with_status(404));
  Recording rec;
  ASSERT_TRUE(rec.go(live));
  EXPECT_EQ(test::read_file(rec.dest), joined({0, 2, 3, 4}));

  LiveServer busy;
  busy.script = [](std::size_t k) { return Reply::ok(window(k, 3, false)); };
  busy.server.set("/l2.ts", Reply::with_status(503));
  Recording failed;
  failed.options.retries = 1;
  auto st = failed.go(busy);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::keyed("err.busy", {"503"}));
  const auto part = path_with_suffix(failed.dest, ".part");
  EXPECT_EQ(test::read_file(part), joined({0, 1}));
  EXPECT_FALSE(fs::exists(failed.dest));

  // A new attempt appends the whole current window, and keeps what is there.
  busy.server.set("/l2.ts", Reply::ok(segment_body(2)));
  busy.script = [](std::size_t) { return Reply::ok(window(0, 3, true)); };
  ASSERT_TRUE(failed.go(busy));
  EXPECT_EQ(test::read_file(failed.dest), joined({0, 1, 0, 1, 2}));
}

TEST(LiveRecording, SixFailedRefreshesInARowEndIt) {
  LiveServer live;
  // k: 0 ok, 1-5 fail, 6 ok (resets), 7-12 fail: 13 requests in all.
  live.script = [](std::size_t k) {
    if (k == 0) return Reply::ok(window(0, 2, false));
    if (k == 6) return Reply::ok(window(1, 2, false));
    if (k % 2) return Reply::with_status(500);
    return Reply::ok("#EXTM3U\nnot a playlist\n");
  };
  Recording rec;
  ASSERT_TRUE(rec.go(live));
  EXPECT_EQ(live.refreshes.load(), 13u);
  EXPECT_EQ(test::read_file(rec.dest), joined({0, 1, 2}));
}

// A head no HTTP reader can take is no passing fault of the stream: the recording ends
// with it at once, from a refresh of the playlist as from a segment, and keeps what it
// has for a later attempt.
TEST(LiveRecording, AnUnreadableHeadEndsItAtOnce) {
  const std::string bad = std::string("HTTP/1.1 200 OK\r\nX-A: a") + '\x1b' + "b\r\nContent-Length: 1\r\n\r\nx";
  LiveServer refresh;
  refresh.script = [&](std::size_t k) { return k == 0 ? Reply::ok(window(0, 2, false)) : Reply::raw_bytes(bad); };
  Recording by_refresh;
  auto st = by_refresh.go(refresh);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.bad_reply")) << st.error().fmt();
  EXPECT_EQ(refresh.refreshes.load(), 2u);
  EXPECT_EQ(test::read_file(path_with_suffix(by_refresh.dest, ".part")), joined({0, 1}));

  LiveServer segment;
  segment.script = [](std::size_t k) { return Reply::ok(window(k, 3, false)); };
  segment.server.set("/l1.ts", Reply::raw_bytes(bad));
  Recording by_segment;
  by_segment.options.retries = 3;
  st = by_segment.go(segment);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.bad_reply")) << st.error().fmt();
  std::size_t asked = 0;
  for (const auto& r : segment.server.requests()) asked += r.target == "/l1.ts" ? 1 : 0;
  EXPECT_EQ(asked, 1u);
}

TEST(LiveRecording, Stops) {
  LiveServer live;
  live.script = [](std::size_t k) { return Reply::ok(window(k, 2, false)); };
  Recording early;
  early.progress.stop = true;
  auto st = early.go(live);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is_cancelled());
  const auto part = path_with_suffix(early.dest, ".part");
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 0u);

  // Stopped after a few refreshes: what was recorded becomes the file.
  LiveServer later;
  Recording rec;
  later.script = [&](std::size_t k) {
    if (k == 3) rec.progress.stop = true;
    return Reply::ok(window(k, 2, false));
  };
  ASSERT_TRUE(rec.go(later));
  auto got = test::read_file(rec.dest);
  EXPECT_TRUE(got.starts_with(joined({0, 1, 2, 3})));
}

TEST(LiveRecording, DownloadTakesTheLiveRoad) {
  LiveServer live;
  live.script = [](std::size_t k) { return Reply::ok(window(k, 2, k == 2, true, 0.5)); };
  test::TempDir dir;
  DownloadOptions options;
  Progress progress;
  // Two refreshes at the shortest interval of one second.
  auto st = download_hls(live.url(), dir / "sub" / "rec.bin", options, progress);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(test::read_file(dir / "sub" / "rec.bin"), joined({0, 1, 2, 3}));
  EXPECT_FALSE(fs::exists(dir / "sub" / "rec.bin.part.hls"));  // no resume file on this road
}

}  // namespace
}  // namespace kvd::hls
