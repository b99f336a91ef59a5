// The segmented transfer end to end against our scripted server: faults of
// every kind must end in the source's exact bytes or in a clear error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "dash/engine.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "hls/engine.h"
#include "support/files.h"
#include "support/fsync_hook.h"
#include "support/stall.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::Body;
using test::RecordedRequest;
using test::Reply;
using test::TempDir;
using test::TestServer;

constexpr std::uint64_t SIZE = 3 * 1048576 + 12345;

struct Run {
  Status result;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

DownloadOptions fast_options(std::size_t connections = 4) {
  DownloadOptions o;
  o.connections = connections;
  o.retries = 3;
  o.timeout = 20s;
  return o;
}

Run download(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& o) {
  Run r;
  auto probe = probe_url(url, o);
  if (!probe) {
    r.result = fail(probe.error());
    return r;
  }
  r.result = download_dispatch(url, dest, o, *r.progress, *probe);
  return r;
}

std::optional<std::uint64_t> range_start(const RecordedRequest& r) {
  auto v = r.header("range");
  if (!v || !v->starts_with("bytes=")) return std::nullopt;
  return std::stoull(v->substr(6));
}

// Lets a scripted answer wait for another request; the deadline stays well
// below the client's time-out, so a lost opening shows as a failed expectation.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Transfer : public ::testing::Test {
 protected:
  void serve(Reply r) { server.set("/f.bin", std::move(r)); }
  std::string url() const { return server.url("/f.bin"); }
  std::filesystem::path dest() const { return dir / "out" / "f.bin"; }
  void expect_source() {
    ASSERT_TRUE(std::filesystem::exists(dest()));
    EXPECT_EQ(test::sha256_file(dest()), test::sha256_hex(body.slice(0, body.size())));
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(dest(), ".part")));
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(dest(), ".part.kvd")));
  }

  TestServer server;
  TempDir dir;
  Body body = Body::pattern(SIZE, 11);
};

TEST_F(Transfer, RangedPartsGiveTheSourceBytes) {
  serve(Reply::ok(body));
  auto r = download(url(), dest(), fast_options());
  ASSERT_TRUE(r.result) << r.result.error().fmt();
  expect_source();
  EXPECT_EQ(r.progress->file_hash_copy(), test::sha256_hex(body.slice(0, SIZE)));
  EXPECT_EQ(r.progress->downloaded.load(), SIZE);
  EXPECT_EQ(r.progress->mirrors.load(), 1u);
  EXPECT_GE(server.request_count(), 5u);  // the probe and at least one request per part
}

TEST_F(Transfer, ServerWithoutRangesGetsOneStream) {
  Reply r = Reply::ok(body);
  r.ranges = false;
  serve(r);
  auto run = download(url(), dest(), fast_options());
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  expect_source();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[1].has_header("range"));
}

TEST_F(Transfer, SingleStreamThatEndsShortIsNeverDone) {
  struct Case {
    const char* name;
    bool content_length;
  };
  for (Case c : {Case{"announced_length", true}, Case{"length_from_probe_only", false}}) {
    TestServer s;
    Reply probe_reply = Reply::ok(body);
    probe_reply.ranges = false;
    s.enqueue("/f.bin", probe_reply);
    Reply cut = probe_reply;
    cut.content_length = c.content_length;
    cut.close_after = 100000;
    s.set("/f.bin", cut);
    auto run = download(s.url("/f.bin"), dest(), fast_options());
    ASSERT_FALSE(run.result) << c.name;
    EXPECT_FALSE(run.result.error().is_cancelled()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dest())) << c.name;
  }
}

// Each case breaks the first ranged request; the download must still end with
// the source's bytes.
TEST_F(Transfer, RetryableFaultsAreRetried) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> fault;
  };
  const Case cases[] = {
      {"body_ends_early", [](Reply& r) { r.close_after = 70000; }},
      {"wrong_range_start", [](Reply& r) { r.range_start = 4096; }},
      {"server_error", [](Reply& r) { r = Reply::with_status(500, "oops"); }},
  };
  for (const auto& c : cases) {
    TestServer s;
    std::atomic<int> ranged{0};
    Body b = body;
    auto fault = c.fault;
    s.set_handler([&, b, fault](const RecordedRequest& req) {
      Reply r = Reply::ok(b);
      if (range_start(req).value_or(0) != 0 || req.header("range") != "bytes=0-0")
        if (ranged.fetch_add(1) == 0) fault(r);
      return r;
    });
    TempDir d;
    DownloadOptions o = fast_options(2);
    auto run = download(s.url("/f.bin"), d / "f.bin", o);
    if (std::string(c.name) == "server_error") {
      // A 500 to a ranged request is not a range answer: it is fatal with one source.
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_EQ(run.result.error(), Error::keyed("err.http_range", {"500"}));
      continue;
    }
    ASSERT_TRUE(run.result) << c.name << ": " << run.result.error().fmt();
    EXPECT_EQ(test::sha256_file(d / "f.bin"), test::sha256_hex(body.slice(0, SIZE))) << c.name;
  }
}

TEST_F(Transfer, ChangedSizeIsFatal) {
  std::atomic<int> n{0};
  Body bigger = Body::pattern(SIZE + 1, 11);
  server.set_handler([&](const RecordedRequest&) { return Reply::ok(n.fetch_add(1) == 0 ? body : bigger); });
  auto run = download(url(), dest(), fast_options(2));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), Error::keyed("err.changed", {std::to_string(SIZE), std::to_string(SIZE + 1)}));
  // Kept for a later resume.
  EXPECT_TRUE(std::filesystem::exists(path_with_suffix(dest(), ".part.kvd")));
}

TEST_F(Transfer, BusyAnswerMakesOneWorkerLeave) {
  // The first part's answer waits for the second request, so the busy answer
  // always meets two live workers, however late the second one starts.
  std::atomic<int> ranged{0};
  Gate second_asked;
  server.set_handler([&](const RecordedRequest& req) {
    if (req.header("range") == "bytes=0-0") return Reply::ok(body);
    int n = ranged.fetch_add(1);
    if (n == 0) second_asked.wait();
    if (n != 1) return Reply::ok(body);
    second_asked.open();
    return Reply::with_status(503).header("Retry-After", "1");
  });
  auto run = download(url(), dest(), fast_options(2));
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  expect_source();
  EXPECT_EQ(run.progress->server_limit_hits.load(), 1u);
}

TEST_F(Transfer, SlowConnectionIsRenewed) {
  const std::uint64_t size = 8 << 20;
  Body big = Body::pattern(size, 12);
  std::atomic<bool> slowed{false};
  server.set_handler([&](const RecordedRequest& req) {
    Reply r = Reply::ok(big);
    auto start = range_start(req).value_or(0);
    if (req.header("range") == "bytes=0-0") return r;
    // The second half's first answer crawls; everything else is brisk.
    r.rate = start >= size / 2 && !slowed.exchange(true) ? 100000 : 3000000;
    return r;
  });
  DownloadOptions o = fast_options(2);
  o.renew_period = 1s;
  // Halves that cannot be split: the fast connection, once done, cannot take
  // the crawling range over, however late the slow one gets to compare speeds.
  o.min_piece = size / 2;
  auto run = download(url(), dest(), o);
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  EXPECT_EQ(test::sha256_file(dest()), test::sha256_hex(big.slice(0, size)));
  EXPECT_GE(run.progress->renewals.load(), 1u);
}

TEST_F(Transfer, AutomaticModeAddsConnectionsWhileTheyPay) {
  const std::uint64_t size = 12 << 20;
  Body big = Body::pattern(size, 13);
  server.set_handler([&](const RecordedRequest&) {
    Reply r = Reply::ok(big);
    r.rate = 1000000;  // per connection: more connections, more speed
    return r;
  });
  DownloadOptions o = fast_options(4);
  o.auto_connections = true;
  auto probe = probe_url(url(), o).value();
  Progress p;
  Status result;
  std::atomic<bool> finished{false};
  std::thread t([&] {
    result = download_dispatch(url(), dest(), o, p, probe);
    finished.store(true);
  });
  // Automatic mode starts small: the first count the pass sets is 2. A third connection
  // comes two seconds after that at the earliest, far apart from these 1 ms looks.
  std::uint64_t first = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((first = p.connections.load()) == 0 && !finished.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(first, 2u);
  t.join();
  ASSERT_TRUE(result) << result.error().fmt();
  EXPECT_EQ(test::sha256_file(dest()), test::sha256_hex(big.slice(0, size)));
  EXPECT_GE(p.connections.load(), 3u);
}

TEST_F(Transfer, EmptyResourceOnARangeServer) {
  serve(Reply::ok(std::string()));
  auto run = download(url(), dest(), fast_options());
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  EXPECT_EQ(std::filesystem::file_size(dest()), 0u);
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(dest(), ".part.kvd")));
}

TEST_F(Transfer, StopBeforeTheStartIsNotLost) {
  serve(Reply::ok(body));
  DownloadOptions o = fast_options();
  auto probe = probe_url(url(), o).value();
  Progress p;
  p.stop.store(true);
  auto r = download_dispatch(url(), dest(), o, p, probe);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(server.request_count(), 1u);  // only the probe
}

TEST_F(Transfer, StopEndsBlockedReadsPromptlyAndTheNextRunResumes) {
  constexpr std::uint64_t STALL = 300000;
  std::atomic<bool> stall{true};
  server.set_handler([&](const RecordedRequest&) {
    Reply r = Reply::ok(body);
    if (stall.load()) r.stall_after = STALL;
    return r;
  });
  DownloadOptions o = fast_options(2);
  o.timeout = 30s;
  auto probe = probe_url(url(), o).value();
  Progress p;
  Status result;
  std::thread t([&] { result = download_dispatch(url(), dest(), o, p, probe); });
  // Both connections had all their reply's bytes before the stall: every read is blocked now.
  EXPECT_TRUE(test::eventually([&] { return p.downloaded.load() >= 2 * STALL; }, 30s));
  auto t0 = std::chrono::steady_clock::now();
  p.stop.store(true);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  ASSERT_TRUE(std::filesystem::exists(path_with_suffix(dest(), ".part.kvd")));

  stall.store(false);
  std::size_t before = server.request_count();
  auto run = download(url(), dest(), fast_options(2));
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  expect_source();
  auto reqs = server.requests();
  for (std::size_t i = before + 1; i < reqs.size(); ++i)
    EXPECT_NE(range_start(reqs[i]), 0u) << "resumed run fetched from the start: " << *reqs[i].header("range");
}

// A save of the resume record that waits long for the disk (the file system
// may write the data file out first) holds up no connection meanwhile, nor
// the end of the pass and the check after it.
TEST_F(Transfer, ConnectionsKeepReceivingWhileTheRecordIsSaved) {
  Reply r = Reply::ok(body);
  r.rate = 512 * 1024;  // per connection: the transfer takes about three seconds
  serve(r);
  test::FsyncGate held;
  test::FsyncHook hook([&](int, const std::string& path) {
    if (test::atomic_temporary(path)) held.pass();
    return 0;
  });
  DownloadOptions o = fast_options(2);
  auto probe = probe_url(url(), o).value();
  Progress p;
  Status result;
  std::jthread t([&] { result = download_dispatch(url(), dest(), o, p, probe); });
  ASSERT_TRUE(test::eventually([&] { return held.waiting(); }));
  // Every part still to fetch moves on while the save waits.
  const auto before = p.parts_copy();
  const bool moved = test::eventually([&] {
    const auto now = p.parts_copy();
    for (const auto& b : before) {
      if (b.pos >= b.end) continue;
      bool on = false;
      for (const auto& n : now)
        if (n.start == b.start) on = n.pos >= std::min(n.end, b.pos + 65536);
      if (!on) return false;
    }
    return true;
  });
  const bool checked = test::eventually([&] { return p.verified.load() == SIZE; });
  held.open();
  t.join();
  EXPECT_TRUE(moved) << "a connection waited for the save";
  EXPECT_TRUE(checked) << "the check waited for the save";
  EXPECT_GE(before.size(), 2u);
  ASSERT_TRUE(result) << result.error().fmt();
  expect_source();
}

// While a transfer runs, what it wrote is on its way to the disk (the flush at the
// end finds little left), and the file stays right through a stop and the next run.
TEST_F(Transfer, WrittenBytesLeaveThePageCacheWhileTheTransferRuns) {
  struct Case {
    const char* name;
    bool ranges;
  };
  for (Case c : {Case{"segmented", true}, Case{"single_stream", false}}) {
    SCOPED_TRACE(c.name);
    constexpr std::uint64_t STALL = 1 << 20;
    std::atomic<bool> stall{true};
    TestServer s;
    s.set_handler([&](const RecordedRequest&) {
      Reply r = Reply::ok(body);
      r.ranges = c.ranges;
      if (stall.load()) r.stall_after = STALL;
      return r;
    });
    const auto part = path_with_suffix(dest(), ".part");
    DownloadOptions o = fast_options(2);
    o.timeout = 30s;
    auto probe = probe_url(s.url("/f.bin"), o).value();
    Progress p;
    Status result;
    std::thread t([&] { result = download_dispatch(s.url("/f.bin"), dest(), o, p, probe); });
    // Every connection has had its bytes before the stall; the transfer waits for more.
    ASSERT_TRUE(test::eventually([&] { return p.downloaded.load() >= STALL; }, 30s));
    auto pages = test::cached_pages(part);
    if (!pages) {
      p.stop.store(true);
      t.join();
      GTEST_SKIP() << "the kernel cannot tell dirty pages (no cachestat)";
    }
    EXPECT_TRUE(test::eventually([&] {
      auto now = test::cached_pages(part);
      return now && now->cached >= STALL / 4096 && now->dirty == 0;
    })) << "dirty pages: " << test::cached_pages(part)->dirty;
    p.stop.store(true);
    t.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled());

    stall.store(false);
    auto run = download(s.url("/f.bin"), dest(), fast_options(2));
    ASSERT_TRUE(run.result) << run.result.error().fmt();
    expect_source();
    std::filesystem::remove(dest());
  }
}

TEST_F(Transfer, StopEndsRequestsThatHangBeforeTheirAnswer) {
  hls::register_engine();
  dash::register_engine();
  serve(Reply::ok(body));
  Reply hang = Reply::ok(body);
  hang.head_delay = 60s;  // until the server stops
  for (const char* path : {"/hang.bin", "/hang.m3u8", "/hang.mpd", "/hang.ts"}) server.set(path, hang);
  server.set("/list.m3u8", Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nhang.ts\n#EXT-X-ENDLIST\n"));
  auto plain = [](std::optional<std::uint64_t> size, bool resumable) {
    ProbeInfo p;
    p.name = "f.bin";
    p.size = size;
    p.resumable = resumable;
    return p;
  };
  ProbeInfo hls = plain(std::nullopt, false), dash = hls;
  hls.is_hls = true;
  dash.is_dash = true;
  auto dispatch = [&](std::string url, ProbeInfo probe, std::vector<std::string> mirrors = {}) {
    return [=, this](Progress& p) {
      DownloadOptions o = fast_options(2);
      o.mirrors = mirrors;
      return download_dispatch(url, dest(), o, p, probe);
    };
  };
  struct Case {
    const char* name;
    std::function<Status(Progress&)> run;
    std::size_t hanging;  // requests that must be waiting before the stop
  };
  const Case cases[] = {
      {"probe", [&](Progress& p) -> Status {
         if (auto r = probe_url(server.url("/hang.bin"), fast_options(), p.stop.token()); !r) return fail(r.error());
         return {};
       }, 1},
      {"range workers", dispatch(server.url("/hang.bin"), plain(SIZE, true)), 2},
      {"single stream", dispatch(server.url("/hang.bin"), plain(std::nullopt, false)), 1},
      {"mirror probe", dispatch(url(), plain(SIZE, true), {server.url("/hang.bin")}), 1},
      {"HLS playlist", dispatch(server.url("/hang.m3u8"), hls), 1},
      {"HLS segment", dispatch(server.url("/list.m3u8"), hls), 2},
      {"DASH manifest", dispatch(server.url("/hang.mpd"), dash), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "out");
    Progress p;
    const std::size_t before = server.request_count();
    test::StopWhen stopper([&] { p.stop.store(true); }, [&] { return server.request_count() >= before + c.hanging; });
    auto r = c.run(p);
    ASSERT_TRUE(stopper.reached());
    EXPECT_LT(stopper.since_stop(), 10s);  // the client waits 20 s for an answer
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(dest()));
  }
}

TEST_F(Transfer, MirrorsShareThePartsAndSecretsStayHome) {
  TestServer::Options other_host;
  other_host.host = "127.0.0.2";
  TestServer far(other_host);
  TestServer near;  // same host, another port
  serve(Reply::ok(body));
  far.set("/f.bin", Reply::ok(body));
  near.set("/f.bin", Reply::ok(body));
  DownloadOptions o = fast_options(6);
  o.headers = {{"Cookie", "s=1"}, {"AUTHORIZATION", "Basic eDp5"}, {"Referer", "http://r/"}};
  o.mirrors = {" " + far.url("/f.bin") + " ", far.url("/f.bin"), "", url(), near.url("/f.bin")};
  auto run = download(url(), dest(), o);
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  expect_source();
  EXPECT_EQ(run.progress->mirrors.load(), 3u);
  // Another port is another origin: neither mirror gets the main address's secrets.
  for (TestServer* mirror : {&far, &near}) {
    auto reqs = mirror->requests();
    ASSERT_GE(reqs.size(), 2u);  // its probe and at least one part
    for (const auto& r : reqs) {
      for (const char* name : {"cookie", "authorization", "referer"}) EXPECT_FALSE(r.has_header(name)) << name;
    }
  }
}

TEST_F(Transfer, FailingMirrorIsDroppedForTheMainAddress) {
  Gate mirror_asked;
  TestServer bad;
  // Passes the probe, then answers ranged requests with the whole file.
  bad.set_handler([&](const RecordedRequest& req) {
    Reply r = Reply::ok(body);
    if (req.header("range") != "bytes=0-0") {
      r.ranges = false;
      mirror_asked.open();
    }
    return r;
  });
  // The main address holds its first part until the mirror was tried: a worker
  // starting late must not find the whole file already fetched.
  std::atomic<bool> held{false};
  server.set_handler([&](const RecordedRequest& req) {
    if (req.header("range") != "bytes=0-0" && !held.exchange(true)) mirror_asked.wait();
    return Reply::ok(body);
  });
  DownloadOptions o = fast_options(2);
  o.mirrors = {bad.url("/f.bin")};
  auto run = download(url(), dest(), o);
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  expect_source();
  EXPECT_EQ(run.progress->mirrors.load(), 2u);
  EXPECT_EQ(run.progress->failed_mirrors.load(), 1u);
}

TEST_F(Transfer, MirrorOfAnotherSizeIsNotUsed) {
  TestServer other;
  other.set("/f.bin", Reply::ok(Body::pattern(SIZE - 1, 11)));
  serve(Reply::ok(body));
  DownloadOptions o = fast_options(2);
  o.mirrors = {other.url("/f.bin")};
  auto run = download(url(), dest(), o);
  ASSERT_TRUE(run.result) << run.result.error().fmt();
  EXPECT_EQ(run.progress->mirrors.load(), 1u);
  EXPECT_EQ(other.request_count(), 1u);
}

}  // namespace
}  // namespace kvd
