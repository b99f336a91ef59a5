/*
 * Runs the HTTP helpers against a local TestServer and checks what the caller gets back: text or
 * body, status, final URL or an error. Each network test first registers canned replies by path,
 * then sends real requests with a DownloadOptions value, and where the wire matters it reads the
 * requests the server recorded. Size caps are probed on both sides of the boundary, with and
 * without an announced length. The last test needs no server: it feeds address pairs to
 * options_for_address and compares the header lists that remain.
 */
#include "net/fetch.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "support/files.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using test::Reply;
using test::TestServer;

TEST(HttpGetBytes, StatusesBodiesAndFinalUrl) {
  TestServer server;
  server.set("/missing", Reply::with_status(404, "no"));
  server.set("/empty", Reply::with_status(204));
  // The literal is broken up because a hex escape takes in every hex digit after it, and b and c
  // are hex digits. The length counts 1 + 1 + 1 + 2 + 1 + 4 = 10 bytes.
  server.set("/bad-utf8", Reply::ok(std::string("a\xFF" "b\xE2\x82" "c\xF0\x9F\x98\x80", 10)));
  server.set("/moved", Reply::redirect(302, "/text"));
  server.set("/text", Reply::ok("t\xC3\xA7"));
  // The two sizes sit on either side of the cap: 8388609 bytes must fail and 8388608 must pass.
  server.set("/big", Reply::ok(test::Body::pattern(8 * 1024 * 1024 + 1, 3)));
  server.set("/limit", Reply::ok(test::Body::pattern(8 * 1024 * 1024, 3)));
  DownloadOptions o;

  auto missing = http_get_bytes(server.url("/missing"), o);
  ASSERT_FALSE(missing);
  // For this helper a 404 is an error carrying only the status as its argument; the body "no" is
  // not part of it.
  EXPECT_EQ(missing.error(), Error::keyed("err.http", {"404"}));

  auto empty = http_get_bytes(server.url("/empty"), o);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");

  auto bad = http_get_bytes(server.url("/bad-utf8"), o);
  ASSERT_TRUE(bad);
  // The lone FF becomes one U+FFFD, and the cut-off pair E2 82 becomes one as well, not two. The
  // complete four-byte character passes through untouched.
  EXPECT_EQ(bad->text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80");

  auto moved = http_get_bytes(server.url("/moved"), o);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->text, "t\xC3\xA7");
  EXPECT_EQ(moved->final_url, server.url("/text"));

  auto big = http_get_bytes(server.url("/big"), o);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().key(), "err.file");
  auto at_limit = http_get_bytes(server.url("/limit"), o);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->text.size() >= 8u * 1024 * 1024, true);  // replacement characters may widen it
}

TEST(HttpGetInfo, CapsContentTypesAndLengths) {
  TestServer server;
  server.set("/eleven", Reply::ok("0123456789A"));
  server.set("/ten", Reply::ok("0123456789").header("Content-Type", "Text/HTML; Charset=UTF-8"));
  Reply unannounced = Reply::ok("0123456789A");
  // With no announced length the excess shows only while reading. Eleven bytes is exactly cap + 1,
  // so the read still succeeds and the size check afterwards gives the same message as for
  // "/eleven".
  unannounced.content_length = false;
  server.set("/unannounced", unannounced);
  Reply far_over = Reply::ok("0123456789AB");
  // Twelve bytes is one more than the cap + 1 = 11 the client will read, so this reply takes the
  // other error path.
  far_over.content_length = false;
  server.set("/far-over", far_over);
  Reply stalled = Reply::ok(test::Body::pattern(1000, 1));
  // No body byte ever arrives, so a client that read before comparing the announced 1000 with the
  // cap would hang here.
  stalled.stall_after = 0;
  server.set("/stalled-big", stalled);
  DownloadOptions o;

  auto ten = http_get_info(server.url("/ten"), o, 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->body, "0123456789");
  // The whole value is lowercased, the charset parameter included, so callers can compare it
  // without regard to case.
  EXPECT_EQ(ten->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(ten->final_url, server.url("/ten"));

  for (const char* path : {"/eleven", "/unannounced"}) {
    std::string url = server.url(path);
    auto r = http_get_info(url, o, 10);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), Error::message(url + ": > 10 B"));
  }
  // Past the client's own limit of cap + 1 the read itself fails.
  auto over = http_get_info(server.url("/far-over"), o, 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().key(), "err.file");
  // Refused on the announced length alone: the stalled body is never waited for.
  auto start = std::chrono::steady_clock::now();
  auto stalled_r = http_get_info(server.url("/stalled-big"), o, 10);
  ASSERT_FALSE(stalled_r);
  EXPECT_EQ(stalled_r.error().message_text(), server.url("/stalled-big") + ": > 10 B");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Under a cap of 100 the eleven bytes fit. This reply sets no Content-Type, which comes back as
  // an empty string and not as an error.
  auto none = http_get_info(server.url("/eleven"), o, 100);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->content_type, "");
}

// Unlike http_get_bytes, a POST succeeds once an answer has arrived: the 500 and its body are
// handed to the caller as data. The options' headers are meant for downloads and must not leak
// into it.
TEST(HttpPostJson, SendsJsonOnlyAndTakesAnyStatus) {
  TestServer server;
  server.set("/report", Reply::with_status(500, "broken"));
  DownloadOptions o;
  o.headers = {{"X-Download-Only", "1"}};
  auto r = http_post_json(server.url("/report"), "{\"a\":1}", o);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->text, "broken");
  auto seen = server.requests();
  // Exactly one request also shows that a 500 is not retried.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("x-download-only"));
}

TEST(HttpPost, SendsTheChosenContentTypeAndBodyAsTheyAre) {
  TestServer server;
  server.set("/hook", Reply::with_status(201, "taken"));
  DownloadOptions o;
  o.headers = {{"X-Download-Only", "1"}};
  for (const std::string type : {"text/plain; charset=utf-8", "application/x-www-form-urlencoded"}) {
    SCOPED_TRACE(type);
    auto r = http_post(server.url("/hook"), type, "Bitti: a \xc3\xa7.zip\n", o);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->text, "taken");
    // The server keeps the requests of both passes, so the last one belongs to the current type.
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "Bitti: a \xc3\xa7.zip\n");
    EXPECT_EQ(seen.header("content-type"), type);
    EXPECT_FALSE(seen.has_header("x-download-only"));
  }
}

// A stop ends the POST while it waits for its answer and while the answer's body comes.
TEST(HttpPost, AStopEndsItWhileWaiting) {
  TestServer server;
  Reply silent = Reply::ok("late");
  silent.head_delay = std::chrono::seconds(60);  // until the server stops
  server.set("/silent", silent);
  Reply stalled = Reply::ok(test::Body::pattern(100000, 1));
  // Ten of the 100000 bytes are sent and then nothing more, so the stop has to interrupt the
  // reading of the body.
  stalled.stall_after = 10;
  server.set("/stalled", stalled);
  for (const char* path : {"/silent", "/stalled"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    // Both passes share the server, so the wait needs a baseline. It is taken before the POST, so
    // this pass's request is always number before + 1.
    const std::size_t before = server.request_count();
    // The stop is requested only after the server has seen the request; an earlier one would
    // merely test a call that was cancelled before it began. The thread is declared after the stop
    // source and the baseline it captures, so it is joined before they are destroyed.
    std::jthread stopper([&] {
      if (server.wait_for_requests(before + 1)) stop.request_stop();
    });
    auto r = http_post(server.url(path), "text/plain", "x", DownloadOptions{}, stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().fmt();
  }
}

// The one rule every request of a download follows: what was given for one address's
// scheme, host and port goes to that origin only; every other header goes everywhere.
TEST(OptionsForAddress, SecretsGoOnlyToTheOriginTheyWereGivenFor) {
  DownloadOptions o;
  o.headers = {{"AUTHORIZATION", "Basic x"}, {"X-Keep", "1"}, {"cookie", "c=1"}, {"Referer", "r"},
               {"Proxy-Authorization", "p"}};
  o.mirrors = {"http://m/"};
  // The names in mixed case check that sensitive headers are recognised regardless of case. Of the
  // five, only X-Keep may travel to another origin.
  const std::vector<Header> all = o.headers, open = {{"X-Keep", "1"}};
  struct Case {
    const char* to;
    const char* given_for;
    // A reference, so both lists must outlive the table.
    const std::vector<Header>& headers;
  };
  // Origins match on scheme, host without regard to case, and port with the default filled in;
  // user info, path, query and fragment play no part. The first row thus reduces both sides to
  // https, example.com, 443. An address without an origin, such as "seg.ts" or an empty string,
  // matches nothing and gets the open headers only.
  const Case cases[] = {
      {"https://example.com/seg/1.ts?x#y", "HTTPS://User:pw@Example.COM:443/a.m3u8", all},
      {"https://h/a", "https://h:443/b", all},  // the default port written out
      {"http://h:8080/k", "http://h:8080?x", all},
      {"https://h/a", "https://h/b#audio", all},
      {"http://h/a", "https://h/b", open},      // never in the clear
      {"http://h:443/a", "https://h:443/b", open},  // the same host and port on another scheme
      {"https://h:8443/a", "https://h/b", open},
      {"https://g/a", "https://h/b", open},
      {"https://h.example.org/a", "https://h/b", open},
      {"ftp://h/a", "http://h/b", open},
      {"seg.ts", "http://h/b", open},
      {"http://h/a", "", open},
  };
  for (const Case& c : cases) {
    const DownloadOptions got = options_for_address(c.to, c.given_for, o);
    EXPECT_EQ(got.headers, c.headers) << c.to << " given for " << c.given_for;
    // Only the headers are filtered; the other options checked here come through as given.
    EXPECT_EQ(got.mirrors, o.mirrors);
    EXPECT_EQ(got.user_agent, o.user_agent);
  }
}

}  // namespace
}  // namespace kvd
