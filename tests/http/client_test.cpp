// The client against scripted in-memory connections: parsing, request heads, redirects,
// the pool and every failing operation of an exchange.
#include "http/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/failure.h"
#include "http/memory_transport.h"

namespace kvd::http {
namespace {

using test::MemoryNetwork;
using test::MemoryPeer;

// Builds a complete 200 reply whose Content-Length is counted from `body`, so ok_reply("one")
// announces 3. `extra` lands between that header and the blank line, so each header in it must
// bring its own "\r\n", as "Connection: close\r\n" does.
std::string ok_reply(std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) +
         "\r\n" + std::string(body);
}

// `net` stands before `client` so that it is destroyed after it: the connector in the client's
// chain holds a reference to `net`.
struct Fixture {
  MemoryNetwork net;
  ClientConfig config;
  std::unique_ptr<Client> client;

  Fixture() { config.user_agent = "UA/1"; }
  // The client is built on the first call, so a test can fill in `config` after making the
  // fixture. A test that changes `config` later resets `client` first, and the next call builds a
  // new one.
  Client& get() {
    if (!client) client = std::make_unique<Client>(config, net.chain());
    return *client;
  }
  Outcome<Response> send(std::string url, std::vector<HeaderField> headers = {}) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return get().send(std::move(r));
  }
};

// The head of the first request written on a connection.
std::string first_head(const MemoryPeer& peer) { return peer.written.substr(0, peer.written.find("\r\n\r\n") + 4); }

// Compares the whole head byte for byte, so order and spelling count: "x-a" keeps its case and
// stays behind "X-B". Accept-Encoding is the exception, as the caller's "gzip, br" goes out as
// "identity" in the last line.
TEST(ClientRequest, HeadHoldsDefaultsThenTheCallersHeadersInOrder) {
  Fixture f;
  auto peer = f.net.add("h:80", ok_reply("x"));
  auto r = f.send("http://h/p?q", {{"X-B", "2"}, {"x-a", "1"}, {"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(first_head(*peer),
            "GET /p?q HTTP/1.1\r\nHost: h\r\nUser-Agent: UA/1\r\nAccept: */*\r\nX-B: 2\r\nx-a: 1\r\n"
            "Accept-Encoding: identity\r\n\r\n");
}

// Both peers wait under h:8080 and are handed out in the order added: the first request writes to
// `plain`, the second to `own`. The port is not the default for http, so the Host header has to
// carry it.
TEST(ClientRequest, EmptyUserAgentSendsNoneAndCallersOwnWins) {
  Fixture f;
  f.config.user_agent = "";
  auto plain = f.net.add("h:8080", ok_reply(""));
  auto own = f.net.add("h:8080", ok_reply(""));
  ASSERT_TRUE(f.send("http://h:8080/"));
  EXPECT_EQ(first_head(*plain).find("User-Agent"), std::string::npos);
  EXPECT_NE(first_head(*plain).find("Host: h:8080\r\n"), std::string::npos);
  f.config.user_agent = "UA/1";
  f.client.reset();
  ASSERT_TRUE(f.send("http://h:8080/", {{"user-agent", "Mine"}}));
  EXPECT_NE(first_head(*own).find("user-agent: Mine\r\n"), std::string::npos);
  EXPECT_EQ(first_head(*own).find("UA/1"), std::string::npos);
}

// The user agent is a header the user gives too (the settings, a site rule): it gets the
// same check as the caller's own.
TEST(ClientRequest, ControlBytesInHeadersAreRefusedBeforeAnythingIsSent) {
  // The strings with a NUL are built with an explicit length, because a plain literal would end at
  // the NUL and test only "a" or "X". Names are held to more than values: a space, a colon or an
  // empty name is refused too.
  const std::pair<std::string, std::string> bad[] = {
      {"X-A", "1\r\nX-Injected: 1"}, {"X-A", "a\nb"}, {"X-A", std::string("a\0b", 3)},
      {"X-A", "a\rb"},               {"X-A", "a\x1b[31m"}, {"X-A", "a\x7f"},
      {"X\r\nB", "1"},              {"X A", "1"},    {"", "1"},
      {"X:A", "1"},                  {std::string("X\0", 2), "1"},
      {"User-Agent", "UA\r\nX-Inj: 1"},
  };
  // A good reply is scripted although nothing may ask for it. Without it, a header that slipped
  // through would still end in a failed connect, and the first check would pass for the wrong
  // reason. A failed ASSERT leaves only this lambda, so the remaining cases still run.
  auto refused = [](Fixture& f, std::vector<HeaderField> headers) {
    f.net.add("h:80", ok_reply(""));
    auto r = f.send("http://h/", std::move(headers));
    ASSERT_FALSE(r);
    EXPECT_TRUE(map_http_error(r.error()).has_key("err.bad_header")) << r.error().text;
    EXPECT_EQ(f.net.connects(), 0);
  };
  for (const auto& [name, value] : bad) {
    SCOPED_TRACE(name + "=" + value);
    Fixture f;
    refused(f, {{name, value}});
  }
  for (const std::string& agent :
       std::vector<std::string>{"UA\r\nX-Inj: 1", "UA\n", "UA\x1b", "UA\x7f", std::string("UA\0", 3)}) {
    SCOPED_TRACE("user agent " + agent);
    Fixture f;
    f.config.user_agent = agent;
    refused(f, {});
  }
  // The other side of the rule: a tab and the bytes from 0x80 up are allowed in the user agent and
  // in header values. C3 A7 is one two-byte UTF-8 letter.
  Fixture f;
  f.config.user_agent = "UA\t/1 \xC3\xA7";
  f.net.add("h:80", ok_reply(""));
  EXPECT_TRUE(f.send("http://h/", {{"X-Tab", "a\tb"}, {"X-Utf8", "\xC3\xA7"}}));
}

// The body {"a":1} is 7 bytes long. The last check shows that it starts right after the blank line
// and that nothing follows it.
TEST(ClientRequest, PostSendsItsBodyWithLength) {
  Fixture f;
  auto peer = f.net.add("h:80", ok_reply("done"));
  Request r;
  r.method = "POST";
  r.url = "http://h/api";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = "{\"a\":1}";
  auto response = f.get().send(r);
  ASSERT_TRUE(response);
  EXPECT_TRUE(peer->written.starts_with("POST /api HTTP/1.1\r\n"));
  EXPECT_NE(peer->written.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_TRUE(peer->written.ends_with("\r\n\r\n{\"a\":1}"));
}

struct BodyCase {
  const char* name;
  std::string reply;
  std::string body;  // expected; empty with `error` set means the read must fail
  std::optional<IoError> error;
};

// Each reply is cut in two at each position in turn, so some run splits the status line, a "\r\n"
// pair, a chunk size and the body. The transport returns at most one piece per read, so the parser
// has to carry on from any such point. In the chunked reply 5 + 6 bytes make "hello world", while
// the extension and the trailer must not show in the body.
TEST(ClientResponse, BodiesOfEveryFramingSplitAtEveryByte) {
  const BodyCase cases[] = {
      {"length", ok_reply("hello world"), "hello world", {}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
       "hello world",
       {}},
      {"to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "all of it", {}},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\n" + ok_reply("ok"), "ok", {}},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "", {}},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "", IoError::truncated},
      {"cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "", IoError::truncated},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "",
       IoError::bad_message},
  };
  for (const auto& c : cases) {
    for (std::size_t split = 0; split <= c.reply.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      Fixture f;
      auto peer = std::make_shared<MemoryPeer>();
      // A split at 0 or at the full size leaves one half empty, and that half is not queued: an
      // empty piece would make a read return 0, which means the end of the stream.
      if (split > 0) peer->input.push_back(c.reply.substr(0, split));
      if (split < c.reply.size()) peer->input.push_back(c.reply.substr(split));
      f.net.add("h:80", peer);
      auto r = f.send("http://h/");
      // Even the broken replies have a sound head, so sending succeeds in each case and an error
      // may come only from reading the body.
      ASSERT_TRUE(r) << r.error().text;
      auto body = r->read_all();
      if (c.error) {
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), make_error_code(*c.error));
      } else {
        ASSERT_TRUE(body) << body.error().message();
        EXPECT_EQ(*body, c.body);
        EXPECT_TRUE(r->finished());
      }
    }
  }
}

TEST(ClientResponse, ReadyTellsWhetherAReadWouldWait) {
  Fixture f;
  auto peer = std::make_shared<MemoryPeer>();
  // With the default, a drained peer reports that input is waiting, namely its end, and the check
  // for "nothing more has arrived" could not hold.
  peer->end_when_drained = false;
  // The pieces carry 3 and 2 body bytes and the later one 5, which makes the announced 10. The
  // final read can therefore return 0 by count alone, though this peer never ends the stream.
  peer->input = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "de"};
  f.net.add("h:80", peer);
  auto r = f.send("http://h/");
  ASSERT_TRUE(r) << r.error().text;
  char buf[16];
  EXPECT_TRUE(r->ready());  // "abc" came with the head
  EXPECT_EQ(r->read(buf).value(), 3u);
  EXPECT_TRUE(r->ready());  // "de" waits in the connection
  EXPECT_EQ(r->read(buf).value(), 2u);
  EXPECT_FALSE(r->ready());  // nothing more has arrived
  peer->input.push_back("fghij");
  EXPECT_TRUE(r->ready());
  EXPECT_EQ(r->read(buf).value(), 5u);
  EXPECT_TRUE(r->ready());  // the end answers at once
  EXPECT_EQ(r->read(buf).value(), 0u);
}

// The peer is listed under the lower-case name, so the request for "H" finds it only if the host
// is lowered first. The final URL shows the same and has lost its fragment. Header lookups ignore
// case, and get_all keeps the order of arrival.
TEST(ClientResponse, StatusHeadersAndFinalUrl) {
  Fixture f;
  f.net.add("h:80", "HTTP/1.1 503 Busy\r\nRetry-After: 2\r\nX-Two: a\r\nx-two: b\r\nContent-Length: 0\r\n\r\n");
  auto r = f.send("http://H/x#frag");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 503);
  EXPECT_EQ(r->headers().get("retry-after"), "2");
  EXPECT_EQ(r->headers().get_all("X-TWO"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(r->final_url(), "http://h/x");
}

// These replies must fail while sending, before a caller gets a response to read. The "huge" head
// is well formed and complete, so only its size, more than 71680 bytes, can be the reason. In the
// "nothing" case the empty piece makes a read return 0 at once.
TEST(ClientResponse, BadHeadsFailTheRequest) {
  const std::pair<const char*, std::string> cases[] = {
      {"nothing", ""},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n"},
      {"huge", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"},
      {"cut head", "HTTP/1.1 200 OK\r\nContent-Le"},
      // Framing we cannot be sure of is refused rather than guessed.
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"},
      {"word length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    Fixture f;
    f.net.add("h:80", reply);
    auto r = f.send("http://h/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().kind, FailureKind::Redirect);
  }
}

// The peer has no input and does not end, so a wait answers false and a read gives ETIMEDOUT, both
// without real waiting. The test thus takes no time.
TEST(ClientResponse, SilentServerTimesOut) {
  Fixture f;
  auto peer = std::make_shared<MemoryPeer>();
  peer->end_when_drained = false;
  f.net.add("h:80", peer);
  auto r = f.send("http://h/");
  ASSERT_FALSE(r);
  // The timeout may surface as the client's own kind or as the error code of a failed read; either
  // is accepted.
  EXPECT_TRUE(r.error().kind == FailureKind::Timeout || r.error().os_error == ETIMEDOUT);
}

struct RedirectCase {
  const char* from;
  int status;
  const char* location;
  const char* next_authority;  // nullptr: not followed, the 3xx comes back
  // Not looked at when `next_authority` is null, since the loop moves on before the second head is
  // checked.
  bool secrets_kept;
};

TEST(ClientRedirect, FollowsOnlyWebSchemesAndDropsSecretsOffTheOrigin) {
  const RedirectCase cases[] = {
      {"http://a/x", 302, "/y", "a:80", true},
      {"http://a/x", 301, "http://a/z", "a:80", true},
      {"http://a/x", 307, "http://b/z", "b:80", false},
      {"http://a/x", 308, "http://a:8080/z", "a:8080", false},
      {"https://a/x", 302, "http://a/z", "a:80", false},
      {"http://a/x", 303, "https://a/z", "a:443", false},
      {"http://a:8443/x", 302, "https://a:8443/z", "a:8443", false},
      {"https://a/x", 302, "https://a/z", "a:443", true},
      {"http://a/x", 302, "//b/z", "b:80", false},
      {"http://a/x", 302, "ftp://a/z", nullptr, true},
      {"http://a/x", 302, "file:///etc/passwd", nullptr, true},
      {"http://a/x", 302, "", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    Fixture f;
    auto from = parse_url(c.from);
    ASSERT_TRUE(from);
    auto first = f.net.add(from->host + ":" + std::to_string(from->port),
                           "HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " + c.location +
                               "\r\nContent-Length: 4\r\n\r\nbody");
    std::shared_ptr<MemoryPeer> second;
    // Rows that must not be followed get no second peer. Following one anyway would end in a
    // refused connect and fail the check on `r`.
    if (c.next_authority) second = f.net.add(c.next_authority, ok_reply("there"));
    // The mixed spelling is deliberate input: "authorization" has to be recognised in lower case
    // as well. "X-Keep" is the control that must survive each followed redirect.
    auto r = f.send(c.from, {{"Cookie", "c=1"}, {"authorization", "Basic eA=="}, {"Proxy-Authorization", "p"},
                             {"Referer", "https://r/"}, {"X-Keep", "k"}});
    ASSERT_TRUE(r) << r.error().text;
    if (!c.next_authority) {
      EXPECT_EQ(r->status(), c.status);
      EXPECT_EQ(r->final_url(), from->text());
      continue;
    }
    EXPECT_EQ(r->status(), 200);
    ASSERT_FALSE(second->written.empty());
    std::string head = first_head(*second);
    EXPECT_NE(head.find("X-Keep: k\r\n"), std::string::npos);
    for (const char* secret : {"Cookie: c=1\r\n", "authorization: Basic eA==\r\n", "Proxy-Authorization: p\r\n",
                               "Referer: https://r/\r\n"}) {
      EXPECT_EQ(head.find(secret) != std::string::npos, c.secrets_kept) << secret;
    }
    EXPECT_EQ(r->read_all().value_or("?"), "there");
  }
}

// Reply i points to /(i + 1), so ten redirects lead from /0 to /10, where "end" answers. With
// eleven, the redirect found at /10 is one too many and the request fails, although a good reply
// is still queued behind it.
TEST(ClientRedirect, TenAreFollowedAndTheEleventhFails) {
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    Fixture f;
    for (int i = 0; i < hops; ++i) {
      f.net.add("h:80", "HTTP/1.1 302 Found\r\nLocation: /" + std::to_string(i + 1) + "\r\nContent-Length: 0\r\n\r\n");
    }
    f.net.add("h:80", ok_reply("end"));
    auto r = f.send("http://h/0");
    if (hops == 10) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->final_url(), "http://h/10");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, FailureKind::Redirect);
    }
  }
}

// The second request has no body, so the header that described the body must go with it. Ending in
// the blank line proves that "{}" was not sent again.
TEST(ClientRedirect, PostBecomesGetOnSeeOther) {
  Fixture f;
  f.net.add("h:80", "HTTP/1.1 303 See Other\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n");
  auto second = f.net.add("h:80", ok_reply(""));
  Request r;
  r.method = "POST";
  r.url = "http://h/form";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = "{}";
  ASSERT_TRUE(f.get().send(r));
  EXPECT_TRUE(second->written.starts_with("GET /done HTTP/1.1\r\n"));
  EXPECT_EQ(second->written.find("Content-Type"), std::string::npos);
  EXPECT_TRUE(second->written.ends_with("\r\n\r\n"));
}

// A peer that keeps the connection: replies, then waits quietly for the next request.
std::shared_ptr<MemoryPeer> keep_alive_peer(std::vector<std::string> replies) {
  auto peer = std::make_shared<MemoryPeer>();
  // Replies are held back rather than queued as input: one moves over when a written head ends in
  // a blank line. An idle connection therefore has nothing to read, as with a real server.
  for (auto& r : replies) peer->replies.push_back(std::move(r));
  // Otherwise the drained peer would report its end as waiting input, and a pooled connection
  // would look closed by the server.
  peer->end_when_drained = false;
  return peer;
}

// The first peer can answer twice and the second once, so the bodies and the connect count
// together show which connection served each request. Dropping the second response unread must
// close its connection, because the leftover "two" would otherwise be taken for the start of the
// next answer.
TEST(ClientPool, DrainedResponsesReuseTheConnectionUnreadOnesCloseIt) {
  Fixture f;
  f.net.add("h:80", keep_alive_peer({ok_reply("one"), ok_reply("two")}));
  f.net.add("h:80", keep_alive_peer({ok_reply("three")}));
  {
    auto r = f.send("http://h/1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value(), "one");
    EXPECT_EQ(f.get().idle_connections(), 1u);  // back in the pool as soon as the body ended
  }
  {
    auto r = f.send("http://h/2");
    ASSERT_TRUE(r);
    EXPECT_EQ(f.net.connects(), 1);
    // The connection is out of the pool while a response is using it, so no other request can be
    // given it.
    EXPECT_EQ(f.get().idle_connections(), 0u);
    // dropped unread
  }
  EXPECT_EQ(f.get().idle_connections(), 0u);
  auto r = f.send("http://h/3");
  ASSERT_TRUE(r);
  EXPECT_EQ(f.net.connects(), 2);
  EXPECT_EQ(r->read_all().value(), "three");
}

// The peer itself would stay open in both cases, so only what the reply says, the close header or
// the 1.0 version, can keep the connection out of the pool.
TEST(ClientPool, ConnectionCloseAndHttp10AreNotKept) {
  for (const std::string& reply : {ok_reply("x", "Connection: close\r\n"),
                                  std::string("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx")}) {
    Fixture f;
    f.net.add("h:80", keep_alive_peer({reply}));
    auto r = f.send("http://h/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value(), "x");
    EXPECT_EQ(f.get().idle_connections(), 0u);
  }
}

// Five hosts with four connections each make 20. Three per host would leave 15, so the total limit
// of 10 is what decides the count.
TEST(ClientPool, KeepsThreePerHostTenInAllAndDropsIdleOnes) {
  Fixture f;
  f.config.idle_timeout = std::chrono::milliseconds(200);
  // Holding the responses unread keeps their connections busy, which forces a new connect for each
  // request. Reading them afterwards offers all 20 to the pool.
  std::vector<Response> open;
  for (int host = 0; host < 5; ++host) {
    for (int i = 0; i < 4; ++i) {
      std::string authority = "h" + std::to_string(host) + ":80";
      f.net.add(authority, keep_alive_peer({ok_reply("x")}));
      auto r = f.send("http://h" + std::to_string(host) + "/");
      ASSERT_TRUE(r);
      open.push_back(std::move(*r));
    }
  }
  for (auto& r : open) ASSERT_EQ(r.read_all().value(), "x");
  EXPECT_EQ(f.get().idle_connections(), 10u);
  // Longer than the idle timeout of 200 ms, so all ten have expired by the next request. That
  // request must connect anew, and the count of 0 shows that the other hosts' connections went
  // too.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  f.net.add("h0:80", keep_alive_peer({ok_reply("fresh")}));
  int before = f.net.connects();
  auto r = f.send("http://h0/");
  ASSERT_TRUE(r);
  EXPECT_EQ(f.net.connects(), before + 1);
  EXPECT_EQ(f.get().idle_connections(), 0u);
}

TEST(ClientPool, ServerThatClosedAnIdleConnectionCostsOneFreshTry) {
  Fixture f;
  auto stale = keep_alive_peer({ok_reply("one")});
  // The index counts from 0 and depends on how many operations the client makes in the first
  // exchange. If that number changes, this value has to move with it, or the failure hits another
  // step.
  stale->fail_op = 4;  // write, wait, read, read of the first exchange; then the second write
  f.net.add("h:80", stale);
  f.net.add("h:80", ok_reply("two"));
  {
    auto r = f.send("http://h/1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->read_all().value(), "one");
  }
  auto r = f.send("http://h/2");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->read_all().value(), "two");
  EXPECT_EQ(f.net.connects(), 2);
}

// Runs the same exchange again and again, failing operation 0, then 1, and so on, until the chosen
// one lies beyond the end of the exchange. That last run must succeed, which shows that every step
// before it was covered.
TEST(ClientFaults, EveryFailingOperationEndsInAFailureNeverInSuccess) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  for (int op = 0;; ++op) {
    SCOPED_TRACE(op);
    // Stops the loop if the exchange never gets to finish.
    ASSERT_LT(op, 50);
    Fixture f;
    auto peer = std::make_shared<MemoryPeer>();
    // Small pieces make more reads to fail: the 73 bytes of the reply become 11 pieces.
    for (std::size_t i = 0; i < reply.size(); i += 7) peer->input.push_back(reply.substr(i, 7));
    peer->fail_op = op;
    f.net.add("h:80", peer);
    auto r = f.send("http://h/");
    if (!r) {
      EXPECT_EQ(r.error().kind, FailureKind::Io);
      // No second peer is scripted, so a retry on a new connection would show as ECONNREFUSED.
      // ECONNRESET proves that the first error was passed on.
      EXPECT_EQ(r.error().os_error, ECONNRESET);
      continue;
    }
    auto body = r->read_all();
    // `ops` counts the operations made, and index `op` is reached only once that count is above
    // it. If an exchange takes 14 operations, numbered 0 to 13, then `op` = 14 finds 14 <= 14 and
    // ends the loop.
    if (peer->ops <= op) {  // the failure was never reached: the exchange is complete
      ASSERT_TRUE(body);
      EXPECT_EQ(*body, "hello world");
      break;
    }
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), std::error_code(ECONNRESET, std::system_category()));
  }
}

}  // namespace
}  // namespace kvd::http
