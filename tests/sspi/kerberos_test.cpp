// Integrated sign-in with the real Kerberos mechanism: a realm of our own on 127.0.0.1,
// the user's ticket in a private cache, and servers and proxies that accept with the
// service keytab. Its own binary: the realm is set through process-wide variables.
#include <gtest/gtest.h>

#include "net/agent.h"
#include "net/fetch.h"
#include "sspi/signing_server.h"
#include "support/kdc.h"
#include "vekil/tunnel.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::SigningServer;

// The object identifier of the Kerberos 5 mechanism, compared with what the acceptor reports, so a
// fallback to NTLM inside Negotiate would fail the tests.
constexpr const char* KERBEROS = "1.2.840.113554.1.2.2";
// Given as raw bytes because a CONNECT success ends at the blank line: what follows already
// belongs to the tunnel and is not a response body.
const Reply ESTABLISHED = Reply::raw_bytes("HTTP/1.1 200 Connection established\r\n\r\nHELLO");

http::Outcome<http::TransportPtr> open_tunnel(const test::TestServer& proxy, std::string_view sign_in_host) {
  http::ProxyAddress p;
  p.scheme = "http";
  p.host = "127.0.0.1";
  p.port = proxy.port();
  http::Url where;
  where.scheme = "https";
  where.host = "files.example";
  where.port = 443;
  where.target = "/";
  // The limit is a point in time ten seconds after the call.
  return vekil::proxy_connect_tunnel(where, vekil::dialer_for(p), sign_in_host, vekil::TunnelAuth{std::nullopt, true},
                                     http::Clock::now() + 10s);
}

// Each test gets a realm of its own and holds no ticket until it calls kinit(), which the test
// without a ticket relies on.
class Kerberos : public ::testing::Test {
 protected:
  test::LoopbackKdc kdc;
};

TEST_F(Kerberos, ServerAndPlainProxyAcceptTheTicketInOneLeg) {
  kdc.kinit();
  struct Row {
    const char* name;
    int status;
    const char* host;  // the service is HTTP/<host>
  };
  const Row rows[] = {
      {"server by address", 401, "127.0.0.1"},
      {"server by name", 401, "localhost"},
      {"plain proxy", 407, "127.0.0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SigningServer peer("Negotiate", row.status, Reply::ok("granted"));
    const std::string authority = std::string(row.host) + ":" + std::to_string(peer.server.port());
    DownloadOptions o;
    // The listed host is also the one the ticket is requested for, so address and name each need a
    // service known to the realm.
    o.win_auth_sites = row.host;
    std::string url = "http://" + authority + "/doc";
    // In the proxy row the listed host is the proxy's. The URL moves to files.example, which is
    // not listed, so only a match on the proxy can start the sign-in.
    if (row.status == 407) {
      o.proxy = "http://" + authority;
      url = "http://files.example/doc";
    }
    auto r = send_request(make_agent(url, o), url, o, std::nullopt);
    ASSERT_TRUE(r) << r.error().key();
    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->read_all().value_or("<read failed>"), "granted");
    EXPECT_EQ(peer.user(), "alice@KVD.TEST");
    EXPECT_EQ(peer.mech(), KERBEROS);  // chosen inside SPNEGO
    // No server token is needed: the challenge, then the ticket.
    auto reqs = peer.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].connection, 0u);
    const char* sent = row.status == 407 ? "Proxy-Authorization" : "Authorization";
    EXPECT_FALSE(reqs[0].has_header(sent));
    EXPECT_TRUE(reqs[1].header(sent).value_or("").starts_with("Negotiate "));
  }
}

TEST_F(Kerberos, ConnectTunnelAcceptsTheTicket) {
  kdc.kinit();
  // The granted reply is sent as soon as the acceptor completes, so the tunnel opens on the second
  // CONNECT.
  SigningServer proxy("Negotiate", 407, ESTABLISHED);
  auto t = open_tunnel(proxy.server, "127.0.0.1");
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(proxy.user(), "alice@KVD.TEST");
  EXPECT_EQ(proxy.mech(), KERBEROS);
  auto reqs = proxy.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[1].header("Proxy-Authorization").value_or("").starts_with("Negotiate "));
}

// There is no kinit() here, so no first token can be made. A plain request then falls back to the
// server's 401, reported like any other HTTP error, while a tunnel has no response to hand over
// and reports the missing identity instead. A single request in both halves shows that nothing was
// sent after the challenge.
TEST_F(Kerberos, WithoutATicketTheChallengeIsTheAnswer) {
  SigningServer site("Negotiate", 401, Reply::ok("granted"));
  DownloadOptions o;
  o.win_auth_sites = "127.0.0.1";
  auto got = http_get_bytes(site.server.url("/doc"), o);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Error::keyed("err.http", {"401"}));
  EXPECT_EQ(site.server.request_count(), 1u);

  SigningServer proxy("Negotiate", 407, ESTABLISHED);
  auto t = open_tunnel(proxy.server, "127.0.0.1");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "Windows kimliği alınamadı");
  EXPECT_EQ(proxy.server.request_count(), 1u);
}

// The user does hold a ticket, so the failure lies in getting one for this service. That gives a
// different text from having no identity at all, and the single request shows that it fails before
// a second CONNECT is sent.
TEST_F(Kerberos, AServiceTheRealmDoesNotKnowGetsNoToken) {
  kdc.kinit();
  SigningServer proxy("Negotiate", 407, ESTABLISHED);
  auto t = open_tunnel(proxy.server, "proxy.elsewhere.example");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "proxy server responded 407 (kimlik reddedildi)");
  EXPECT_EQ(proxy.server.request_count(), 1u);
}

}  // namespace
}  // namespace kvd
