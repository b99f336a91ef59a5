// Segment fetches against our scripted server: statuses, retries, ranges, caps,
// keys and the rule that credentials stay at the download's origin.
#include "hls/fetch.h"

#include <gtest/gtest.h>

#include "hls/credentials.h"
#include "hls/segments.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

using test::Body;
using test::Reply;
using test::TestServer;
using Bytes = std::vector<std::uint8_t>;

// Builds a fetcher whose download origin is the given server. `made` is declared last, so the
// options, progress, limiter and stop source it was built from exist before it and are destroyed
// after it. It is an optional because the constructor body has to fill in the options first.
struct Harness {
  explicit Harness(const TestServer& server, std::uint32_t retries = 2) {
    options.retries = retries;
    options.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}, {"X-Other", "o"}};
    made.emplace(make_fetcher(server.url("/run"), options, progress, limiter, cancel.get_token()));
    // Retry pauses are counted in single milliseconds here, so a case with many retries does not
    // slow the run.
    made->backoff_unit = std::chrono::milliseconds(1);
  }
  DownloadOptions options;
  Progress progress;
  SpeedLimiter limiter{0};
  std::stop_source cancel;
  std::optional<SegmentFetcher> made;
  const SegmentFetcher& fetcher() const { return *made; }
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each case checks the result and also the number of requests, since the count is what tells a
// retry from a refusal. 429, 500, 502 and 503 are tried again, while 403 and 404 end the fetch at
// once, even when the 404 follows a 500 that was retried.
TEST(FetchSegment, StatusesRetriesAndRanges) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // served in order, the last one for every further request
    std::optional<ByteRange> range;
    std::uint32_t retries;
    Result<Bytes> expected;
    // The first request plus the retries made: 503 with two retries gives 3. A setting of 50 still
    // gives 11, so retries stop at ten.
    std::size_t requests;
  };
  // Sixteen bytes, each the hex digit of its own offset: the range 4 to 9, both ends included,
  // must read 456789.
  const std::string body = "0123456789abcdef";
  Reply ignore_range = Reply::ok(body);
  // The server then sends the whole body with status 200, and the error quotes that status.
  ignore_range.ranges = false;
  Reply wrong_range = Reply::ok(body);
  // Asked for 0-3, the server answers bytes 2-5/16. The length is right and just the start is off,
  // so a check of the size would not notice. Unlike an ignored range, this is retried.
  wrong_range.range_start = 2;
  Reply no_length = Reply::ok(body);
  const std::vector<Case> cases = {
      {"ok", {Reply::ok(body)}, std::nullopt, 2, bytes_of(body), 1},
      {"404 at once", {Reply::with_status(404)}, std::nullopt, 8, fail_key("err.http", {"404"}), 1},
      {"403 at once", {Reply::with_status(403)}, std::nullopt, 8, fail_key("err.http", {"403"}), 1},
      {"503 every time", {Reply::with_status(503)}, std::nullopt, 2, fail_key("err.busy", {"503"}), 3},
      {"429 then ok", {Reply::with_status(429), Reply::ok(body)}, std::nullopt, 2, bytes_of(body), 2},
      {"500 then 404", {Reply::with_status(500), Reply::with_status(404)}, std::nullopt, 5,
       fail_key("err.http", {"404"}), 2},
      {"no retries", {Reply::with_status(502)}, std::nullopt, 0, fail_key("err.busy", {"502"}), 1},
      {"at most eleven", {Reply::with_status(503)}, std::nullopt, 50, fail_key("err.busy", {"503"}), 11},
      {"range served", {Reply::ok(body)}, ByteRange{4, 9}, 2, bytes_of("456789"), 1},
      // A server that ignores ranges will not change its mind: no retry.
      {"range ignored fails at once", {ignore_range}, ByteRange{0, 1023}, 8,
       fail_key("err.bad_range", {"0-1023", "200"}), 1},
      {"other range is never taken", {wrong_range}, ByteRange{0, 3}, 1,
       fail_key("err.bad_range", {"0-3", "bytes 2-5/16"}), 2},
      {"wrong range, then right", {wrong_range, Reply::ok(body)}, ByteRange{0, 3}, 1, bytes_of("0123"), 2},
  };
  for (const auto& c : cases) {
    TestServer server;
    // The last reply stays out of the queue and becomes the standing answer. For "429 then ok" the
    // queue holds the 429; a case with one reply queues nothing.
    for (std::size_t i = 0; i + 1 < c.replies.size(); ++i) server.enqueue("/s", c.replies[i]);
    server.set("/s", c.replies.back());
    Harness h(server, c.retries);
    auto got = fetch_segment(h.fetcher(), server.url("/s"), c.range, SEGMENT_CAP);
    EXPECT_EQ(got, c.expected) << c.name << ": " << (got ? "bytes" : got.error().fmt());
    EXPECT_EQ(server.request_count(), c.requests) << c.name;
  }
}

TEST(FetchSegment, PartialAnswerWithoutRangeIsTaken) {
  TestServer server;
  Reply partial = Reply::ok("abcd");
  partial.status = 206;
  server.set("/s", partial);
  Harness h(server);
  EXPECT_EQ(fetch_segment(h.fetcher(), server.url("/s"), std::nullopt, SEGMENT_CAP), bytes_of("abcd"));
}

TEST(FetchSegment, SizeCapAndKeys) {
  TestServer server;
  server.set("/16", Reply::ok(std::string(16, 'k')));
  server.set("/17", Reply::ok(std::string(17, 'k')));
  server.set("/64", Reply::ok(std::string(64, 'k')));
  server.set("/65", Reply::ok(std::string(65, 'k')));
  Harness h(server);
  EXPECT_TRUE(fetch_segment(h.fetcher(), server.url("/64"), std::nullopt, 64));
  // The cap includes its own value: 64 bytes passed above, 65 are refused.
  EXPECT_EQ(fetch_segment(h.fetcher(), server.url("/65"), std::nullopt, 64), fail_key("err.hls_bad", {"size"}));
  EXPECT_EQ(h.progress.sampled_bytes.load(), 64u);  // the refused piece is not counted

  KeyCache keys;
  auto key = segment_key(h.fetcher(), keys, SegmentKey{server.url("/16"), std::nullopt});
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 'k');
  const auto before = server.request_count();
  EXPECT_TRUE(segment_key(h.fetcher(), keys, SegmentKey{server.url("/16"), std::nullopt}));
  EXPECT_EQ(server.request_count(), before);  // once per key address
  // Seventeen bytes pass the size cap for keys but do not make a 16-byte AES key, so the error is
  // one of decryption. 65 bytes already break the cap.
  EXPECT_EQ(segment_key(h.fetcher(), keys, SegmentKey{server.url("/17"), std::nullopt}),
            fail_key("err.hls_decrypt"));
  EXPECT_EQ(segment_key(h.fetcher(), keys, SegmentKey{server.url("/65"), std::nullopt}),
            fail_key("err.hls_bad", {"size"}));
}

TEST(FetchSegment, CredentialsStayAtTheOrigin) {
  TestServer origin, other;
  origin.set("/s", Reply::ok("a"));
  other.set("/s", Reply::ok("b"));
  Harness h(origin);
  ASSERT_TRUE(fetch_segment(h.fetcher(), origin.url("/s"), std::nullopt, 10));
  ASSERT_TRUE(fetch_segment(h.fetcher(), other.url("/s"), std::nullopt, 10));
  // The same host by another name is another origin too.
  std::string by_name = "http://localhost:" + std::to_string(origin.port()) + "/s";
  // This request lands on the same server, so its log holds two entries: the first with
  // credentials, this one without.
  ASSERT_TRUE(fetch_segment(h.fetcher(), by_name, std::nullopt, 10));
  auto at_origin = origin.requests();
  ASSERT_EQ(at_origin.size(), 2u);
  EXPECT_EQ(at_origin[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(at_origin[0].header("cookie"), "c=1");
  EXPECT_EQ(at_origin[0].header("x-other"), "o");
  for (const auto& r : {other.requests().at(0), at_origin[1]}) {
    EXPECT_FALSE(r.has_header("authorization"));
    EXPECT_FALSE(r.has_header("cookie"));
    EXPECT_EQ(r.header("x-other"), "o");
  }
}

TEST(FetchSegment, OnlyHttpAddressesAndCancellation) {
  TestServer server;
  server.set("/s", Reply::ok("x"));
  Harness h(server);
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:,abc"})
    EXPECT_EQ(fetch_segment(h.fetcher(), url, std::nullopt, 10), fail_key("err.bad_url", {url}));
  // The fetcher took its token at construction, and a token shares state with its source, so a
  // stop requested now still reaches it. The count of 0 below shows that it is noticed before a
  // request goes out.
  h.cancel.request_stop();
  EXPECT_EQ(fetch_segment(h.fetcher(), server.url("/s"), std::nullopt, 10), fail(Error::cancelled()));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace kvd::hls
