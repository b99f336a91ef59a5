// The segment-list runner against our scripted server: order, resume, stops,
// failures, keys and the progress figures.
#include "hls/segments.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <thread>

#include "hls/state.h"
#include "support/files.h"
#include "support/fsync_hook.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

namespace fs = std::filesystem;
using test::Body;
using test::Reply;
using test::TestServer;

struct Stream {
  MediaPlaylist playlist;
  std::string expected;  // the data file of a complete run
};

// `n` segments of different sizes (one empty), optionally behind an init section.
Stream make_stream(TestServer& server, std::size_t n, bool with_map = false, std::uint64_t seed = 1) {
  Stream s;
  if (with_map) {
    Body init = Body::text("INIT-SECTION");
    server.set("/init.mp4", Reply::ok(init));
    s.playlist.map = Segment{std::nullopt, server.url("/init.mp4"), nullptr, 0};
    s.expected += init.slice(0, init.size());
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t size = i == 3 ? 0 : 1000 + 37 * i;
    Body b = Body::pattern(size, seed * 1000 + i);
    std::string path = "/seg" + std::to_string(i) + ".ts";
    server.set(path, Reply::ok(b));
    s.playlist.segments.push_back(Segment{std::nullopt, server.url(path), nullptr, i});
    s.expected += b.slice(0, size);
  }
  s.playlist.ended = true;
  return s;
}

struct Runner {
  test::TempDir dir;
  fs::path data = dir / "v.part", state = dir / "v.part.hls";
  DownloadOptions options;
  Progress progress;
  Runner() { set_retry_pause_unit(std::chrono::milliseconds(1)); }
  Result<std::uint64_t> go(const std::string& url, const MediaPlaylist& p, ProgressBase base = {}) {
    return download_segments(url, p, data, state, options, progress, base);
  }
};

std::size_t segment_requests(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r.target.starts_with("/seg")) ++n;
  return n;
}

TEST(DownloadSegments, WritesInOrderWhateverTheArrivalOrder) {
  TestServer server;
  auto s = make_stream(server, 40, true);
  // Later segments answer sooner, so results arrive out of order.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < 40; i += 3) {
    std::string path = "/seg" + std::to_string(i) + ".ts";
    auto b = Body::pattern(i == 3 ? 0 : 1000 + 37 * i, 1000 + i);
    Reply slow = Reply::ok(b);
    slow.head_delay = std::chrono::milliseconds(rng() % 30);
    server.set(path, slow);
  }
  Runner run;
  run.options.connections = 20;
  auto bytes = run.go(server.url("/index.m3u8"), s.playlist, ProgressBase{100, 0, 50});
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  EXPECT_EQ(*bytes, s.expected.size());
  EXPECT_EQ(test::read_file(run.data), s.expected);
  EXPECT_EQ(run.progress.connections.load(), 8u);
  EXPECT_EQ(run.progress.downloaded.load(), 100 + s.expected.size());
  EXPECT_EQ(run.progress.total.load(), 100 + s.expected.size() + 50);
  EXPECT_EQ(run.progress.active.load(), 0u);
  auto st = read_hls_state(run.state);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, (State{server.url("/index.m3u8"), segment_signature(s.playlist), 41, s.expected.size()}));

  // Nothing left: the next run fetches nothing and answers the same length.
  auto before = server.request_count();
  auto again = run.go(server.url("/index.m3u8"), s.playlist);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s.expected.size());
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(run.progress.connections.load(), 1u);
}

TEST(DownloadSegments, FailureEndsAtTheLowestFailedItemAndResumes) {
  TestServer server;
  auto s = make_stream(server, 30);
  server.set("/seg12.ts", Reply::with_status(404));
  server.set("/seg20.ts", Reply::with_status(410));
  Runner run;
  run.options.connections = 4;
  const std::string url = server.url("/v.m3u8");
  auto failed = run.go(url, s.playlist);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::keyed("err.http", {"404"}));
  auto st = read_hls_state(run.state);
  ASSERT_TRUE(st);
  // Items in flight when 12 failed are given up; whatever was written stays.
  EXPECT_LE(st->done, 12u);
  EXPECT_EQ(test::read_file(run.data), s.expected.substr(0, st->bytes));
  const std::uint64_t kept = st->done;

  // Fixed on the server: the next run fetches only what is missing.
  make_stream(server, 30);
  auto before = segment_requests(server);
  auto done = run.go(url, s.playlist);
  ASSERT_TRUE(done) << done.error().fmt();
  EXPECT_EQ(test::read_file(run.data), s.expected);
  EXPECT_EQ(segment_requests(server) - before, 30u - kept);
}

TEST(DownloadSegments, ResumeDecision) {
  TestServer server;
  auto s = make_stream(server, 12, true);
  const std::string url = server.url("/v.m3u8");
  const std::string sig = segment_signature(s.playlist);
  // The bytes of the first 7 items (init + 6 segments).
  std::uint64_t first7 = 12;
  for (std::size_t i = 0; i < 6; ++i) first7 += i == 3 ? 0 : 1000 + 37 * i;

  struct Case {
    std::string name;
    State state;
    std::string data;
    std::size_t fetched;  // items fetched by the run
  };
  const std::string good = s.expected.substr(0, first7);
  const std::vector<Case> cases = {
      {"matching", State{url, sig, 7, first7}, good, 13 - 7},
      {"longer data is cut back", State{url, sig, 7, first7}, good + "garbage", 13 - 7},
      {"shorter data", State{url, sig, 7, first7}, good.substr(0, first7 - 1), 13},
      {"other address", State{url + "#audio", sig, 7, first7}, good, 13},
      {"other list", State{url, std::string(64, '0'), 7, first7}, good, 13},
      {"done beyond the list", State{url, sig, 14, first7}, good, 13},
      {"all done", State{url, sig, 13, s.expected.size()}, s.expected, 0},
  };
  for (const auto& c : cases) {
    Runner run;
    write_hls_state(run.state, c.state);
    test::write_file(run.data, c.data);
    auto before = server.request_count();
    auto bytes = run.go(url, s.playlist);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().fmt();
    EXPECT_EQ(test::read_file(run.data), s.expected) << c.name;
    EXPECT_EQ(server.request_count() - before, c.fetched) << c.name;
  }
  // An address with a password: the state keeps it without, and a file that kept it
  // whole (as older versions wrote) still resumes.
  const std::string authority = "127.0.0.1:" + std::to_string(server.port()) + "/v.m3u8";
  const std::string secret = "http://u:pw@" + authority, kept = "http://u@" + authority;
  for (const std::string& stored : {secret, kept}) {
    Runner run;
    write_hls_state(run.state, State{stored, sig, 7, first7});
    test::write_file(run.data, good);
    auto before = server.request_count();
    ASSERT_TRUE(run.go(secret, s.playlist)) << stored;
    EXPECT_EQ(server.request_count() - before, 13u - 7) << stored;
    auto saved = read_hls_state(run.state);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->url, kept);
  }
  // No state file at all: a fresh start empties the data file.
  Runner fresh;
  test::write_file(fresh.data, "old bytes of something else");
  ASSERT_TRUE(fresh.go(url, s.playlist));
  EXPECT_EQ(test::read_file(fresh.data), s.expected);
}

TEST(DownloadSegments, StateIsSavedEveryEightItems) {
  TestServer server;
  auto s = make_stream(server, 20);
  // Item 9 never answers until the run is stopped: the saved state shows 8.
  Reply stall = Reply::ok(Body::pattern(1000 + 37 * 9, 1009));
  stall.stall_after = 10;
  server.set("/seg9.ts", stall);
  Runner run;
  run.options.connections = 2;
  // Items 0 to 8 written: the ninth is all the writer can wait for now.
  std::uint64_t nine = 0;
  for (std::size_t i = 0; i < 9; ++i) nine += i == 3 ? 0 : 1000 + 37 * i;
  std::thread stopper([&] {
    test::eventually([&] {
      std::error_code ec;
      return fs::file_size(run.data, ec) >= nine && !ec;
    });
    run.progress.stop = true;
  });
  auto r = run.go(server.url("/v.m3u8"), s.playlist);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().fmt();
  auto st = read_hls_state(run.state);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->done, 9u);  // the final save after the stop holds every whole item
  EXPECT_EQ(test::read_file(run.data), s.expected.substr(0, st->bytes));

  // Resumed without the stall, it continues after the ninth item.
  make_stream(server, 20);
  run.progress.stop = false;
  auto before = segment_requests(server);
  ASSERT_TRUE(run.go(server.url("/v.m3u8"), s.playlist));
  EXPECT_EQ(test::read_file(run.data), s.expected);
  EXPECT_EQ(segment_requests(server) - before, 11u);
}

// The resume records of a run as their temporary files are flushed, in that order.
struct Records {
  std::mutex mutex;
  std::vector<State> seen;
  void note(const std::string& temporary) {
    auto state = json::read<State>(test::read_file(temporary));
    std::lock_guard lock(mutex);
    if (state) seen.push_back(*state);
  }
  std::vector<std::uint64_t> done() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> d;
    for (const auto& s : seen) d.push_back(s.done);
    return d;
  }
};

bool is_data_file(const std::string& path) { return path.ends_with("/v.part"); }

// Bytes of the first n items of make_stream's list.
std::uint64_t first_items(std::size_t n) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += i == 3 ? 0 : 1000 + 37 * i;
  return bytes;
}

// A save that waits long for the disk holds up neither the writer nor the workers;
// the states that come meanwhile replace one another, and the run, ended or
// stopped, returns only after the held save, with its own record last.
TEST(DownloadSegments, WritingGoesOnWhileASaveWaitsForTheDisk) {
  struct Case {
    const char* name;
    std::optional<std::size_t> stall;  // the item the writer ends at, by a stop
    std::size_t written;               // whole items in the file when the run ends
    std::vector<std::uint64_t> records;
  };
  const Case cases[] = {
      {"end", std::nullopt, 40, {8, 40, 40}},
      {"stop", 30, 30, {8, 24, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    auto s = make_stream(server, 40);
    test::FsyncGate disk;
    Records records;
    // The item after the first eight is served once their save waits, so the
    // save held is the first one.
    s.playlist.segments[8].url = server.url("/held8.ts");
    server.set_handler([&](const test::RecordedRequest& r) {
      if (r.target != "/held8.ts") return Reply::with_status(404);
      test::eventually([&] { return disk.waiting(); });
      return Reply::ok(Body::pattern(1000 + 37 * 8, 1008));
    });
    if (c.stall) {
      Reply stall = Reply::ok(Body::pattern(1000 + 37 * *c.stall, 1000 + *c.stall));
      stall.stall_after = 10;
      server.set("/seg" + std::to_string(*c.stall) + ".ts", stall);
    }
    Runner run;
    run.options.connections = 4;
    std::atomic<bool> returned{false};
    Result<std::uint64_t> result = 0;
    {
      test::FsyncHook hook([&](int, const std::string& path) {
        if (is_data_file(path) && disk.passed_count() == 0) disk.pass();
        if (test::atomic_temporary(path)) records.note(path);
        return 0;
      });
      std::thread t([&] {
        result = run.go(server.url("/v.m3u8"), s.playlist);
        returned = true;
      });
      EXPECT_TRUE(test::eventually([&] { return disk.waiting(); }));
      const bool wrote = test::eventually([&] { return run.progress.downloaded.load() == first_items(c.written); },
                                          std::chrono::seconds(30));
      EXPECT_TRUE(wrote) << "the writer waited for the save";
      if (c.stall) run.progress.stop = true;
      EXPECT_FALSE(returned.load()) << "the run ended before its save";
      disk.open();
      t.join();
    }
    ASSERT_EQ(result.has_value(), !c.stall);
    EXPECT_EQ(records.done(), c.records);
    auto st = read_hls_state(run.state);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->done, c.written);
    EXPECT_TRUE(test::read_file(run.data) == s.expected.substr(0, st->bytes)) << "the record's bytes are not the file's";
  }
}

// Whenever a record is written, the bytes it counts have been flushed to the disk.
TEST(DownloadSegments, ARecordNeverCountsBytesNotOnTheDisk) {
  TestServer server;
  auto s = make_stream(server, 120);
  std::mutex m;
  std::uint64_t flushed = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> claims;  // (counted, flushed) of each record
  // The item after the first eight is served once their record is written, so
  // at least one record comes while the run goes on.
  s.playlist.segments[8].url = server.url("/after-record.ts");
  server.set_handler([&](const test::RecordedRequest&) {
    test::eventually([&] {
      std::lock_guard lock(m);
      return !claims.empty();
    });
    return Reply::ok(Body::pattern(1000 + 37 * 8, 1008));
  });
  Runner run;
  run.options.connections = 8;
  {
    test::FsyncHook hook([&](int fd, const std::string& path) {
      if (is_data_file(path)) {
        // What was written before this flush began is on the disk once it returns.
        struct stat before {};
        ::fstat(fd, &before);
        ::fdatasync(fd);
        std::lock_guard lock(m);
        flushed = static_cast<std::uint64_t>(before.st_size);
      } else if (test::atomic_temporary(path)) {
        auto state = json::read<State>(test::read_file(path));
        std::lock_guard lock(m);
        if (state) claims.emplace_back(state->bytes, flushed);
      }
      return 0;
    });
    ASSERT_TRUE(run.go(server.url("/v.m3u8"), s.playlist));
  }
  EXPECT_EQ(test::read_file(run.data), s.expected);
  ASSERT_GE(claims.size(), 2u);
  for (auto [counted, on_disk] : claims) EXPECT_LE(counted, on_disk);
}

// A flush that fails ends the run with the disk's error, and no record claims
// what never reached the disk.
TEST(DownloadSegments, AFailedFlushEndsTheRun) {
  TestServer server;
  auto s = make_stream(server, 40);
  Runner run;
  run.options.connections = 4;
  Result<std::uint64_t> r = 0;
  {
    test::FsyncHook hook([](int, const std::string& path) { return is_data_file(path) ? EIO : 0; });
    r = run.go(server.url("/v.m3u8"), s.playlist);
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.file")) << r.error().fmt();
  EXPECT_FALSE(fs::exists(run.state));
}

std::string encrypt(std::string_view plain, const AesKey& key, const Iv& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  std::string out(plain.size() + 16, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, o + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

TEST(DownloadSegments, DecryptsWithKeysFetchedOncePerAddress) {
  TestServer server;
  const AesKey k1 = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const AesKey k2 = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  server.set("/k1", Reply::ok(std::string(k1.begin(), k1.end())));
  server.set("/k2", Reply::ok(std::string(k2.begin(), k2.end())));
  Iv explicit_iv{};
  explicit_iv[0] = 0xAB;
  auto key1 = std::make_shared<SegmentKey>(SegmentKey{server.url("/k1"), std::nullopt});
  auto key2 = std::make_shared<SegmentKey>(SegmentKey{server.url("/k2"), explicit_iv});
  MediaPlaylist p;
  p.ended = true;
  std::string expected;
  for (std::uint64_t i = 0; i < 24; ++i) {
    std::string plain = test::pattern_bytes(50 + i, 0, 5000 + 111 * i);
    auto key = i < 12 ? key1 : key2;
    std::string cipher = encrypt(plain, i < 12 ? k1 : k2, i < 12 ? sequence_iv(100 + i) : explicit_iv);
    std::string path = "/e" + std::to_string(i);
    server.set(path, Reply::ok(cipher));
    p.segments.push_back(Segment{std::nullopt, server.url(path), key, 100 + i});
    expected += plain;
  }
  Runner run;
  auto bytes = run.go(server.url("/v.m3u8"), p);
  ASSERT_TRUE(bytes) << bytes.error().fmt();
  EXPECT_EQ(test::read_file(run.data), expected);
  std::size_t key_requests = 0;
  for (const auto& r : server.requests()) key_requests += r.target.starts_with("/k");
  // Workers that miss a key at the same moment may both fetch it; never once per segment.
  EXPECT_GE(key_requests, 2u);
  EXPECT_LE(key_requests, 2u * MAX_WORKERS);

  // A wrong key shows as a decryption failure.
  server.set("/k1", Reply::ok(std::string(16, 'x')));
  Runner bad;
  auto r = bad.go(server.url("/v.m3u8"), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::keyed("err.hls_decrypt"));
}

TEST(DownloadSegments, ByteRangesOfOneFile) {
  TestServer server;
  Body whole = Body::pattern(100000, 9);
  server.set("/all.ts", Reply::ok(whole));
  MediaPlaylist p;
  for (std::uint64_t i = 0; i < 10; ++i)
    p.segments.push_back(Segment{ByteRange{i * 10000, i * 10000 + 9999}, server.url("/all.ts"), nullptr, i});
  Runner run;
  ASSERT_TRUE(run.go(server.url("/v.m3u8"), p));
  EXPECT_EQ(test::read_file(run.data), whole.slice(0, 100000));

  // A server that ignores ranges must not have its whole file written ten times.
  Reply ignoring = Reply::ok(whole);
  ignoring.ranges = false;
  server.set("/all.ts", ignoring);
  Runner wrong;
  wrong.options.retries = 1;
  auto r = wrong.go(server.url("/v.m3u8"), p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.bad_range")) << r.error().fmt();
  EXPECT_EQ(fs::file_size(wrong.data), 0u);
}

TEST(DownloadSegments, WorkersStayWithinTwiceTheirNumberAhead) {
  TestServer server;
  auto s = make_stream(server, 12);
  Reply stall = Reply::ok(Body::pattern(1000, 1000));
  stall.stall_after = 10;
  server.set("/seg0.ts", stall);
  Runner run;
  run.options.connections = 2;
  std::thread stopper([&] {
    server.wait_for_requests(4, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.progress.stop = true;
  });
  auto r = run.go(server.url("/v.m3u8"), s.playlist);
  stopper.join();
  ASSERT_FALSE(r);
  // Item 0 holds the writer: items 1 to 3 may be fetched, item 4 must wait.
  EXPECT_EQ(segment_requests(server), 4u);
  EXPECT_EQ(fs::file_size(run.data), 0u);
}

TEST(DownloadSegments, OneSpeedLimitForAllWorkers) {
  TestServer server;
  auto s = make_stream(server, 16);  // about 20 KB
  Runner run;
  run.options.speed_limit = 40000;
  run.options.connections = 8;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.go(server.url("/v.m3u8"), s.playlist));
  // Eight workers with a limit each would need an eighth of this.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
  EXPECT_EQ(test::read_file(run.data), s.expected);
}

TEST(DownloadSegments, OpenFailureStartsNothing) {
  TestServer server;
  auto s = make_stream(server, 3);
  Runner run;
  run.data = run.dir / "missing-folder" / "v.part";
  auto r = run.go(server.url("/v.m3u8"), s.playlist);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.file")) << r.error().fmt();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(run.state));
}

}  // namespace
}  // namespace kvd::hls
