#include "vekil/tunnel.h"

#include <gtest/gtest.h>

#include "sspi/sspi.h"
#include "sspi/scripted_security.h"
#include "sspi/signing_server.h"
#include "support/files.h"
#include "support/gss_acceptor.h"
#include "support/test_server.h"

namespace kvd::vekil {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestServer;

http::Url target(std::string host, std::uint16_t port = 443) {
  http::Url u;
  u.scheme = "https";
  u.host = std::move(host);
  u.port = port;
  u.target = "/";
  return u;
}

http::ProxyAddress proxy_at(const TestServer& server) {
  http::ProxyAddress p;
  p.scheme = "http";
  p.host = "127.0.0.1";
  p.port = server.port();
  return p;
}

http::Outcome<http::TransportPtr> open(const TestServer& server, const http::Url& where, const TunnelAuth& auth) {
  return proxy_connect_tunnel(where, dialer_for(proxy_at(server)), "127.0.0.1", auth, http::Clock::now() + 10s);
}

TunnelAuth windows() { return TunnelAuth{std::nullopt, true}; }

std::string read_rest(http::Transport& t) {
  std::string out;
  char buf[256];
  for (;;) {
    auto r = t.read(buf, 2s);
    if (!r || *r == 0) return out;
    out.append(buf, *r);
  }
}

const Reply ESTABLISHED = Reply::raw_bytes("HTTP/1.1 200 Connection established\r\n\r\nHELLO");

TEST(ConnectTunnel, RequestFormAndUntouchedBytesAfterTheHead) {
  struct Row {
    http::Url where;
    std::string target;
  };
  const Row rows[] = {{target("files.example"), "files.example:443"},
                      {target("files.example", 8443), "files.example:8443"},
                      {target("::1", 443), "[::1]:443"}};
  for (const Row& row : rows) {
    TestServer server;
    server.set_handler([](const test::RecordedRequest&) { return ESTABLISHED; });
    auto t = open(server, row.where, windows());
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(read_rest(**t), "HELLO");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "CONNECT");
    EXPECT_EQ(reqs[0].target, row.target);
    EXPECT_EQ(reqs[0].headers, (test::HeaderList{{"Host", row.target}, {"Proxy-Connection", "Keep-Alive"}}));
  }
}

TEST(ConnectTunnel, BasicCredentialsGoInTheFirstRequest) {
  TestServer server;
  server.set_handler([](const test::RecordedRequest&) { return ESTABLISHED; });
  auto t = open(server, target("h"), TunnelAuth{"Basic dTpw", false});
  ASSERT_TRUE(t);
  EXPECT_EQ(server.requests()[0].headers.back(), (std::pair<std::string, std::string>{"Proxy-Authorization", "Basic dTpw"}));
}

// A 407 that offers NTLM and carries a body framed as `reply` says; the second request
// is answered 502 so the test sees where it came.
struct DrainRow {
  const char* name;
  Reply first;
  bool same_connection;
};

Reply challenge(std::string body) {
  return Reply::with_status(407, std::move(body)).header("Proxy-Authenticate", "NTLM");
}

TEST(ConnectTunnel, DrainsA407AndReusesTheConnectionOnlyWhenItCan) {
  test::TempDir dir;
  test::NtlmUserFile users(dir / "users", {"TESTDOM:alice:s3cret"});
  Reply closing = challenge("twelve bytes");
  closing.headers.emplace_back("Connection", "Close");
  Reply proxy_closing = challenge("twelve bytes");
  proxy_closing.headers.emplace_back("Proxy-Connection", " close ");
  Reply close_list = challenge("twelve bytes");
  close_list.headers.emplace_back("Connection", "close, x");  // a list is not the word close
  Reply chunked_and_length = challenge("0123456789abcdef0123456789");
  chunked_and_length.chunked = true;
  chunked_and_length.chunk_size = 7;
  chunked_and_length.headers.emplace_back("Content-Length", "3");
  chunked_and_length.headers.emplace_back("Transfer-Encoding", "CHUNKED");
  Reply unsized = challenge("until the end");
  unsized.content_length = false;
  Reply big = challenge("");
  big.body = test::Body::pattern(1048577, 1);
  Reply big_chunked = big;
  big_chunked.chunked = true;
  big_chunked.chunk_size = 65536;
  Reply sized_limit = challenge("");
  sized_limit.body = test::Body::pattern(1048576, 1);
  Reply ext = Reply::raw_bytes("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n");
  ext.raw_keeps_connection = true;
  const DrainRow rows[] = {
      {"content-length", challenge("twelve bytes"), true},
      {"connection close", closing, false},
      {"proxy-connection close", proxy_closing, false},
      {"close in a list", close_list, true},
      {"chunked wins over length", chunked_and_length, true},
      {"no length", unsized, false},
      {"length above the limit", big, false},
      {"length at the limit", sized_limit, true},
      {"chunks above the limit", big_chunked, false},
      {"chunk extension and trailer", ext, true},
  };
  for (const DrainRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.enqueue("h:443", row.first);
    server.set("h:443", Reply::with_status(502));
    auto t = open(server, target("h"), windows());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text, "proxy server responded 502");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].connection == reqs[0].connection, row.same_connection);
    auto auth = reqs[1].header("Proxy-Authorization");
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->starts_with("NTLM TlRMTVNTUAAB")) << *auth;  // NTLMSSP negotiate message
  }
}

TEST(ConnectTunnel, Failures) {
  test::TempDir dir;
  test::NtlmUserFile users(dir / "users", {"TESTDOM:alice:s3cret"});
  struct Row {
    const char* name;
    Reply reply;
    std::string text;
    http::FailureKind kind = http::FailureKind::Proxy;
  };
  const Row rows[] = {
      {"502", Reply::with_status(502), "proxy server responded 502"},
      {"basic only", Reply::with_status(407).header("Proxy-Authenticate", "Basic realm=\"p\""),
       "proxy server responded 407"},
      {"silent close", Reply::raw_bytes(""), "vekil yanıt vermedi"},
      {"half a head", Reply::raw_bytes("HTTP/1.1 200 OK\r\n"), "vekil yanıt vermedi"},
      {"endless head", Reply::raw_bytes("HTTP/1.1 200 OK\r\nX: " + std::string(65600, 'a')),
       "vekil yanıt başlığı çok uzun"},
      {"one word", Reply::raw_bytes("HTTP/1.1\r\n\r\n"), "vekil yanıtı okunamadı"},
      {"not a number", Reply::raw_bytes("HTTP/1.1 OK 200\r\n\r\n"), "vekil yanıtı okunamadı"},
      {"status too big", Reply::raw_bytes("HTTP/1.1 65536 x\r\n\r\n"), "vekil yanıtı okunamadı"},
      {"not UTF-8", Reply::raw_bytes("HTTP/1.1 200 \xff\r\n\r\n"), "vekil yanıtı okunamadı"},
      {"plus sign", Reply::raw_bytes("HTTP/1.1 +502 x\r\n\r\n"), "proxy server responded 502"},
      {"bad chunk size", Reply::raw_bytes("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\nzz\r\n"),
       "proxy: bozuk chunked gövde", http::FailureKind::Io},
      {"chunk without its line end", Reply::raw_bytes("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n"
                                                      "Transfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n"),
       "proxy: bozuk chunked gövde", http::FailureKind::Io},
      {"long size line", Reply::raw_bytes("HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n" + std::string(1100, '1')),
       "proxy: bozuk chunked gövde", http::FailureKind::Io},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.set("h:443", row.reply);
    auto t = open(server, target("h"), windows());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, row.kind);
    EXPECT_EQ(t.error().text, row.text);
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST(ConnectTunnel, A407WithoutSignInEndsAtOnce) {
  TestServer server;
  server.set("h:443", challenge("x"));
  auto t = open(server, target("h"), TunnelAuth{});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "proxy server responded 407");
  EXPECT_EQ(server.request_count(), 1u);
}

class TunnelSignIn : public ::testing::TestWithParam<const char*> {
 protected:
  test::TempDir dir;
  test::NtlmUserFile users{dir / "users", {"TESTDOM:alice:s3cret"}};
};

TEST_P(TunnelSignIn, SignsInAsTheUserOnOneConnection) {
  test::SigningServer proxy(GetParam(), 407, ESTABLISHED);
  auto t = open(proxy.server, target("h"), windows());
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(read_rest(**t), "HELLO");
  EXPECT_EQ(proxy.user(), "TESTDOM\\alice");
  auto reqs = proxy.server.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].has_header("Proxy-Authorization"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.connection, 0u);
    if (&r != &reqs[0]) {
      EXPECT_TRUE(r.header("Proxy-Authorization")->starts_with(std::string(GetParam()) + " "));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, TunnelSignIn, ::testing::Values("NTLM", "Negotiate"));

TEST(ConnectTunnel, GivesUpAfterTheFifthRequest) {
  test::ScriptedSecurity endless;
  TestServer server;
  server.set("h:443", challenge("again").header("Proxy-Authenticate", "NTLM c2VydmVy"));
  auto t = open(server, target("h"), windows());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "proxy server responded 407 (el sıkışma bitmedi)");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (std::size_t i = 1; i < reqs.size(); ++i)
    EXPECT_EQ(reqs[i].header("Proxy-Authorization"), "NTLM " + base64_encode("token" + std::to_string(i)));
}

TEST(ConnectTunnel, MissingServerTokenIsARefusal) {
  test::TempDir dir;
  test::NtlmUserFile users(dir / "users", {"TESTDOM:alice:s3cret"});
  TestServer server;
  server.set("h:443", challenge("x"));  // "NTLM" with no token, every time
  auto t = open(server, target("h"), windows());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "proxy server responded 407 (kimlik reddedildi)");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(ConnectTunnel, DeadlineAndUnreachableProxy) {
  TestServer server;
  auto late = proxy_connect_tunnel(target("h"), dialer_for(proxy_at(server)), "127.0.0.1", {},
                                   http::Clock::now() - 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, http::FailureKind::Timeout);
  http::ProxyAddress nobody;
  nobody.scheme = "http";
  nobody.host = "127.0.0.1";
  nobody.port = test::free_port();
  auto refused = proxy_connect_tunnel(target("h"), dialer_for(nobody), "127.0.0.1", {}, http::Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind, http::FailureKind::Proxy);
}

}  // namespace
}  // namespace kvd::vekil
