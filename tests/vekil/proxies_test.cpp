// Downloads through real proxies on loopback: every way a connection can take.
#include <gtest/gtest.h>

#include <functional>

#include "engine/dispatch.h"
#include "engine/probe.h"
#include "net/agent.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/proxies.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using test::ProxyUser;

class ThroughProxies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http::trust_extra_ca_file(test::TestCa::shared().ca_file().string());
    plain_ = new test::Nginx();
    test::NginxOptions tls;
    tls.main.tls = true;
    tls_ = new test::Nginx(tls);
    for (auto* n : {plain_, tls_}) std::filesystem::copy_file(test::random_file(300000), n->root() / "f.bin");
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
  }
  static std::string url(bool https) { return (https ? tls_ : plain_)->url("/f.bin"); }

  // GETs bytes 1000..1999 of the file with `proxy` and checks them.
  static void fetch_through(const std::string& proxy, bool https) {
    SCOPED_TRACE(proxy + (https ? " https" : " http"));
    DownloadOptions o;
    o.proxy = proxy;
    const std::string u = url(https);
    auto r = send_request(make_agent(u, o), u, o, ByteRange{1000, 1999});
    ASSERT_TRUE(r) << r.error().key() << " " << (r.error().args().empty() ? "" : r.error().args()[0]);
    EXPECT_EQ(r->status(), 206);
    EXPECT_EQ(r->read_all().value_or(""), test::pattern_bytes(test::RANDOM_FILE_SEED, 1000, 1000));
  }

  // Downloads the whole file with `proxy` in four parts and checks it.
  static void download_whole(const std::string& proxy, bool https) {
    SCOPED_TRACE(proxy + (https ? " https" : " http"));
    test::TempDir dir;
    DownloadOptions o;
    o.proxy = proxy;
    o.connections = 4;
    o.min_piece = 65536;
    auto probe = probe_url(url(https), o);
    ASSERT_TRUE(probe) << probe.error().key();
    Progress progress;
    auto done = download_dispatch(url(https), dir / "f.bin", o, progress, *probe);
    ASSERT_TRUE(done) << done.error().key();
    EXPECT_EQ(test::sha256_file(dir / "f.bin"), test::sha256_file(test::random_file(300000)));
  }

  static test::Nginx* plain_;
  static test::Nginx* tls_;
};
test::Nginx* ThroughProxies::plain_ = nullptr;
test::Nginx* ThroughProxies::tls_ = nullptr;

std::string address(const std::string& scheme, std::uint16_t port, const std::string& user = "") {
  return scheme + "://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port);
}

// A configured proxy is never bypassed: a text that cannot be read ends the HTTP and
// FTP downloads alike before anything is sent.
TEST(UnreadableProxy, EndsEveryDownloadThatWouldUseIt) {
  test::TestServer server;
  server.set("/f", test::Reply::ok("data"));
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(test::free_port()) + "/f";
  for (const char* proxy : {"htp://127.0.0.1:3128", "http://:3128", "127.0.0.1:99999"}) {
    SCOPED_TRACE(proxy);
    DownloadOptions o;
    o.proxy = proxy;
    o.retries = 0;
    const Error expected = Error::keyed("err.proxy", {proxy});
    auto r = send_request(make_agent(server.url("/f"), o), server.url("/f"), o, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected);
    for (const std::string& url : {server.url("/f"), ftp}) {
      auto probe = probe_url(url, o);
      ASSERT_FALSE(probe) << url;
      EXPECT_EQ(probe.error(), expected) << url;
    }
  }
  EXPECT_TRUE(server.requests().empty());
  DownloadOptions o;
  o.proxy = "http://127.0.0.1";
  EXPECT_EQ(make_agent(server.url("/f"), o).config().proxy->port, 8080);
}

TEST_F(ThroughProxies, SquidPlainAndTunnel) {
  test::Squid squid;
  fetch_through(address("http", squid.port()), false);
  fetch_through(address("http", squid.port()), true);
  const auto log = squid.access_log(2);
  ASSERT_EQ(log.size(), 2u) << squid.logs();
  EXPECT_NE(log[0].find("GET http://127.0.0.1:"), std::string::npos) << log[0];  // absolute form, no tunnel
  EXPECT_NE(log[1].find("CONNECT 127.0.0.1:"), std::string::npos) << log[1];
}

TEST_F(ThroughProxies, SquidWithBasicAuthentication) {
  test::Squid squid(ProxyUser{"alice", "wonder land"});
  fetch_through(address("http", squid.port(), "alice:wonder%20land"), false);
  fetch_through(address("http", squid.port(), "alice:wonder%20land"), true);
  const auto alice = squid.access_log(2);
  EXPECT_EQ(alice.size(), 2u);
  for (const auto& line : alice) EXPECT_NE(line.find(" alice "), std::string::npos) << line;

  DownloadOptions o;
  o.proxy = address("http", squid.port(), "alice:wrong");
  auto plain = send_request(make_agent(url(false), o), url(false), o, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status(), 407);  // a status, for the caller to judge
  auto tunnel = send_request(make_agent(url(true), o), url(true), o, std::nullopt);
  ASSERT_FALSE(tunnel);
  EXPECT_TRUE(tunnel.error().has_key("err.proxy"));
  EXPECT_EQ(tunnel.error().args(), std::vector<std::string>{"proxy server responded 407"});
}

TEST_F(ThroughProxies, Tinyproxy) {
  test::Tinyproxy plain;
  fetch_through(address("http", plain.port()), false);
  fetch_through(address("http", plain.port()), true);
  test::Tinyproxy guarded(ProxyUser{"bob", "secret"});
  fetch_through(address("http", guarded.port(), "bob:secret"), false);
  fetch_through(address("http", guarded.port(), "bob:secret"), true);
}

TEST_F(ThroughProxies, DanteEverySocksVersion) {
  test::Dante dante;
  for (const char* scheme : {"socks4", "socks4a", "socks5", "socks5h"}) {
    fetch_through(address(scheme, dante.port()), false);
    fetch_through(address(scheme, dante.port()), true);
  }
  // SOCKS4a and SOCKS5h hand the name to the proxy, which resolves it.
  DownloadOptions o;
  o.proxy = address("socks5h", dante.port());
  const std::string named = "http://localhost:" + std::to_string(plain_->port()) + "/f.bin";
  auto r = send_request(make_agent(named, o), named, o, ByteRange{0, 9});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->read_all().value_or(""), test::pattern_bytes(test::RANDOM_FILE_SEED, 0, 10));
}

TEST_F(ThroughProxies, DanteWithUserAndPassword) {
  test::Dante dante(ProxyUser{"carol", "s3cret pass"});
  for (const char* scheme : {"socks5", "socks5h"}) {
    fetch_through(address(scheme, dante.port(), "carol:s3cret%20pass"), false);
    fetch_through(address(scheme, dante.port(), "carol:s3cret%20pass"), true);
  }
  download_whole(address("socks5", dante.port(), "carol:s3cret%20pass"), true);

  struct Refused {
    std::string user;
    std::string reason;
  };
  const Refused refused[] = {{"carol:wrong-pass", "SOCKS5 auth"},
                             {"mallory:s3cret%20pass", "SOCKS5 auth"},
                             {"", "SOCKS5"}};  // no user: no method the proxy takes
  for (const auto& [user, reason] : refused) {
    SCOPED_TRACE(user);
    DownloadOptions o;
    o.proxy = address("socks5", dante.port(), user);
    auto r = send_request(make_agent(url(false), o), url(false), o, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.proxy")) << r.error().fmt();
    EXPECT_EQ(r.error().args(), std::vector<std::string>{reason});
    for (const char* secret : {"wrong-pass", "s3cret"}) EXPECT_EQ(r.error().fmt().find(secret), std::string::npos);
  }
}

TEST_F(ThroughProxies, HttpsProxyInFrontOfSquid) {
  test::Squid squid;
  test::Stunnel tls_front(squid.port());
  fetch_through(address("https", tls_front.port()), false);
  fetch_through(address("https", tls_front.port()), true);
  const auto log = squid.access_log(2);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) EXPECT_NE(line.find("CONNECT 127.0.0.1:"), std::string::npos) << line;
}

TEST_F(ThroughProxies, PacScriptChoosesTheProxy) {
  test::Squid squid;
  test::write_file(plain_->root() / "route.pac", "function FindProxyForURL(url, host) {"
                                                 "  if (url.substring(0, 6) == 'https:') return 'DIRECT';"
                                                 "  return 'PROXY 127.0.0.1:" + std::to_string(squid.port()) + "'; }");
  DownloadOptions o;
  o.pac_url = plain_->url("/route.pac");
  for (bool https : {false, true}) {
    auto r = send_request(make_agent(url(https), o), url(https), o, ByteRange{0, 99});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().value_or(""), test::pattern_bytes(test::RANDOM_FILE_SEED, 0, 100));
  }
  ASSERT_EQ(squid.access_log(1).size(), 1u);  // only the http address went through squid
}

TEST_F(ThroughProxies, WholeDownloadsInSeveralParts) {
  test::Dante dante;
  test::Squid squid;
  const std::pair<std::string, bool> routes[] = {
      {address("socks5h", dante.port()), true}, {address("http", squid.port()), true},
      {address("http", squid.port()), false}};
  for (const auto& [proxy, https] : routes) download_whole(proxy, https);
}

}  // namespace
}  // namespace kvd
