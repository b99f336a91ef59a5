// The agent against real peers on loopback: nginx (plain and TLS with a test CA) and our
// scripted test server for heads, faults and redirects.
#include "net/agent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "http/connector.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/stall.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestServer;

void trust_test_ca() {
  static const bool trusted = http::trust_extra_ca_file(test::TestCa::shared().ca_file().string());
  ASSERT_TRUE(trusted);
}

std::string read_body(HttpResponse& r) {
  auto body = r.read_all();
  EXPECT_TRUE(body) << body.error().message();
  return body.value_or("");
}

Result<HttpResponse> get(const std::string& url, const DownloadOptions& options,
                         std::optional<ByteRange> range = std::nullopt) {
  return send_request(make_agent(url, options), url, options, range);
}

TEST(AgentNginx, RangedGetOverHttpAndHttps) {
  trust_test_ca();
  test::NginxOptions o;
  o.extra.emplace_back().tls = true;
  test::Nginx nginx(o);
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  std::filesystem::copy_file(test::random_file(size), nginx.root() / "f.bin");
  DownloadOptions options;
  options.headers = {{"Cookie", "c=1"}, {"Authorization", "Bearer t"}};

  for (const std::string& url : {nginx.url("/f.bin"), nginx.extra_url(0, "/f.bin")}) {
    SCOPED_TRACE(url);
    auto part = get(url, options, ByteRange{1000, 1000 + 99999});
    ASSERT_TRUE(part) << part.error().fmt();
    EXPECT_EQ(part->status(), 206);
    EXPECT_EQ(part->headers().get("content-range"), "bytes 1000-100999/" + std::to_string(size));
    EXPECT_EQ(read_body(*part), test::pattern_bytes(test::RANDOM_FILE_SEED, 1000, 100000));

    auto one = get(url, options, ByteRange{0, 0});
    ASSERT_TRUE(one);
    EXPECT_EQ(read_body(*one), test::pattern_bytes(test::RANDOM_FILE_SEED, 0, 1));

    auto whole = get(url, options);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status(), 200);
    EXPECT_EQ(test::sha256_hex(read_body(*whole)), test::sha256_file(nginx.root() / "f.bin"));

    auto missing = get(url.substr(0, url.rfind('/')) + "/missing", options);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
  }
  auto log = nginx.access_log(8);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0].range, "bytes=1000-100999");
  EXPECT_EQ(log[1].range, "bytes=0-0");
  for (const auto& line : log) {
    EXPECT_EQ(line.cookie, "c=1");
    EXPECT_EQ(line.authorization, "Bearer t");
  }
}

TEST(AgentNginx, CertificatesThatDoNotProveTheHostAreRefused) {
  trust_test_ca();
  test::TempDir dir("kvd-ca");
  test::TestCa stranger(dir.path(), "Stranger CA");
  test::NginxOptions o;
  o.main.tls = true;
  o.main.certificate = stranger.issue("untrusted", {"127.0.0.1"});
  auto& wrong_name = o.extra.emplace_back();
  wrong_name.tls = true;
  wrong_name.certificate = test::TestCa::shared().issue("elsewhere", {"example.org"});
  test::Nginx nginx(o);
  DownloadOptions options;
  for (std::uint16_t port : {nginx.port(), nginx.extra_port(0)}) {
    auto r = get("https://127.0.0.1:" + std::to_string(port) + "/", options);
    ASSERT_FALSE(r) << port;
    EXPECT_EQ(r.error().key(), "err.tls") << r.error().fmt();
  }
}

TEST(AgentHeads, OptionsHeadersUserAgentRangeAndExtraInOrder) {
  TestServer server;
  server.set("/f", Reply::ok("0123456789"));
  DownloadOptions options;
  options.user_agent = "Marlune/Test";
  options.headers = {{"Referer", "http://page/"}, {"Accept-Encoding", "gzip"}};
  HttpAgent agent = make_agent(server.url("/f"), options);
  auto r = build_request(agent, server.url("/f"), options.headers, ByteRange{2, 4}, Header{"X-Last", "1"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(read_body(*r), "234");

  options.user_agent.clear();
  ASSERT_TRUE(get(server.url("/f"), options));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Referer", "Range", "X-Last",
                                             "Accept-Encoding"}));
  EXPECT_EQ(seen[0].header("user-agent"), "Marlune/Test");
  EXPECT_EQ(seen[0].header("range"), "bytes=2-4");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header_count("accept-encoding"), 1u);
    EXPECT_EQ(request.header("accept-encoding"), "identity");
  }
  EXPECT_FALSE(seen[1].has_header("user-agent"));
}

TEST(AgentHeads, BodiesArePassedOnUndecoded) {
  TestServer server;
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  server.set("/z", Reply::ok(gz).header("Content-Encoding", "gzip"));
  auto r = get(server.url("/z"), DownloadOptions{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers().get("content-encoding"), "gzip");
  EXPECT_EQ(read_body(*r), gz);
}

// Refused as the header it is (a network error would be waited out as a lost network),
// the user agent as much as the other headers.
TEST(AgentHeads, ControlBytesInTheOptionsHeadersNeverReachTheServer) {
  TestServer server;
  DownloadOptions headers;
  headers.headers = {{"X-A", "ok\r\nX-Injected: 1"}};
  DownloadOptions agent;
  agent.user_agent = "UA\r\nX-Injected: 1";
  for (const DownloadOptions& options : {headers, agent}) {
    auto r = get(server.url("/"), options);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.bad_header")) << r.error().fmt();
    EXPECT_EQ(server.connection_count(), 0u);
  }
}

TEST(AgentStatus, ErrorStatusesComeBackAsResponses) {
  TestServer server;
  for (int status : {400, 401, 403, 404, 407, 416, 500, 503}) {
    server.set("/" + std::to_string(status), Reply::with_status(status, "why").header("WWW-Authenticate", "Basic"));
    auto r = get(server.url("/" + std::to_string(status)), DownloadOptions{});
    ASSERT_TRUE(r) << status;
    EXPECT_EQ(r->status(), status);
    EXPECT_EQ(read_body(*r), "why");
  }
}

TEST(AgentFailures, EachWayOfNotGettingAnAnswerHasItsKey) {
  TestServer server;
  server.set("/stall", [] {
    Reply r = Reply::ok("late");
    r.head_delay = 5000ms;
    return r;
  }());
  DownloadOptions options;
  options.timeout = 300ms;
  const std::pair<std::string, std::string_view> cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/", "err.conn_refused"},
      {"http://no-such-host.invalid/", "err.host_not_found"},
      {server.url("/stall"), "err.timeout"},
      {"http://[::1/", "err.bad_url"},
      {"ftp://127.0.0.1/", "err.bad_url"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    auto start = std::chrono::steady_clock::now();
    auto r = get(url, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().key(), key) << r.error().fmt();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST(AgentFailures, StalledAndCutBodiesFailTheRead) {
  TestServer server;
  Reply stall = Reply::ok(test::Body::pattern(100000, 1));
  stall.stall_after = 1000;
  server.set("/stall", stall);
  Reply cut = Reply::ok(test::Body::pattern(100000, 1));
  cut.close_after = 1000;
  server.set("/cut", cut);
  DownloadOptions options;
  options.timeout = 300ms;
  for (const char* path : {"/stall", "/cut"}) {
    SCOPED_TRACE(path);
    auto r = get(server.url(path), options);
    ASSERT_TRUE(r);
    auto body = r->read_all();
    ASSERT_FALSE(body);
    if (std::string_view(path) == "/stall") {
      EXPECT_EQ(body.error(), std::errc::timed_out);
    } else {
      EXPECT_EQ(body.error(), http::IoError::truncated);
    }
  }
}

TEST(AgentFailures, InterruptEndsABlockedReadFromAnotherThread) {
  TestServer server;
  Reply stall = Reply::ok(test::Body::pattern(100000, 1));
  stall.stall_after = 10;
  server.set("/stall", stall);
  DownloadOptions options;
  options.timeout = 20s;
  auto r = get(server.url("/stall"), options);
  ASSERT_TRUE(r);
  char buf[64];
  ASSERT_EQ(r->read(buf).value_or(0), 10u);
  auto start = std::chrono::steady_clock::now();
  std::thread stopper([cut = r->interrupter()] {
    std::this_thread::sleep_for(100ms);
    cut();
  });
  auto n = r->read(buf);
  stopper.join();
  EXPECT_FALSE(n);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(AgentFailures, AStopEndsARequestStuckInAProxyStep) {
  test::SilentPeer proxy;
  struct Case {
    const char* name;
    std::string proxy;
    std::string url;
  };
  const Case cases[] = {
      {"CONNECT tunnel unanswered", proxy.address("http"), "https://127.0.0.1:1/f"},
      {"SOCKS5 greeting unanswered", proxy.address("socks5h"), "http://127.0.0.1:1/f"},
      {"plain proxy silent after the request", proxy.address("http"), "http://127.0.0.1:1/f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadOptions options;
    options.proxy = c.proxy;
    const auto before = proxy.received();
    std::stop_source stop;
    test::StopWhen stopper([&] { stop.request_stop(); }, [&] { return proxy.received() > before; });
    auto r = send_request(make_agent(c.url, options), c.url, options, ByteRange{0, 0}, stop.get_token());
    ASSERT_TRUE(stopper.reached());
    EXPECT_LT(stopper.since_stop(), 10s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().fmt();
  }
}

TEST(AgentRedirects, SecretsStayWithTheirHost) {
  TestServer::Options other_host;
  other_host.host = "127.0.0.2";
  TestServer a;
  TestServer b(other_host);
  a.set("/same", Reply::redirect(302, "/final"));
  a.set("/away", Reply::redirect(301, b.url("/final")));
  a.set("/final", Reply::ok("a"));
  b.set("/final", Reply::ok("b"));
  DownloadOptions options;
  options.headers = {{"Cookie", "c=1"}, {"Authorization", "Basic eDp5"}, {"X-Other", "o"}};

  auto same = get(a.url("/same"), options);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->final_url(), a.url("/final"));
  EXPECT_EQ(read_body(*same), "a");
  auto away = get(a.url("/away"), options);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->final_url(), b.url("/final"));
  EXPECT_EQ(read_body(*away), "b");

  auto at_a = a.requests();
  ASSERT_EQ(at_a.size(), 3u);
  EXPECT_EQ(at_a[1].target, "/final");
  EXPECT_EQ(at_a[1].header("cookie"), "c=1");
  EXPECT_EQ(at_a[1].header("authorization"), "Basic eDp5");
  auto at_b = b.requests();
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_FALSE(at_b[0].has_header("cookie"));
  EXPECT_FALSE(at_b[0].has_header("authorization"));
  EXPECT_EQ(at_b[0].header("x-other"), "o");
  EXPECT_EQ(at_b[0].header("host"), "127.0.0.2:" + std::to_string(b.port()));

  a.set("/loop", Reply::redirect(302, "/loop"));
  auto loop = get(a.url("/loop"), options);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), Error::keyed("err.redirects"));
  EXPECT_EQ(a.request_count(), 3u + 11u);  // the first request and ten redirects followed
}

TEST(AgentPool, OneAgentReusesItsConnection) {
  TestServer server;
  server.set("/", Reply::ok("x"));
  DownloadOptions options;
  HttpAgent agent = make_agent(server.url(), options);
  for (int i = 0; i < 3; ++i) {
    auto r = send_request(agent, server.url(), options, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_body(*r), "x");
  }
  EXPECT_EQ(server.connection_count(), 1u);
  {
    auto unread = send_request(agent, server.url(), options, std::nullopt);
    ASSERT_TRUE(unread);
  }
  ASSERT_TRUE(send_request(agent, server.url(), options, std::nullopt));
  EXPECT_EQ(server.connection_count(), 2u);
}

// The environment's proxies are never read; a configured proxy text that cannot be
// read fails the request instead of going direct.
TEST(AgentProxy, EnvironmentProxiesChangeNothingAndUnusableProxyTextsFail) {
  TestServer server;
  server.set("/", Reply::ok("direct"));
  std::string dead = "http://127.0.0.1:" + std::to_string(test::free_port());
  const char* vars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* var : vars) ::setenv(var, dead.c_str(), 1);
  ::setenv("NO_PROXY", "nothing.example", 1);
  ::setenv("no_proxy", "nothing.example", 1);
  DownloadOptions direct;
  auto r = get(server.url(), direct);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(read_body(*r), "direct");
  for (std::string proxy : {"", "garbage ://", "gopher://h:1"}) {
    SCOPED_TRACE(proxy);
    DownloadOptions options;
    options.proxy = proxy;
    auto refused = get(server.url(), options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::keyed("err.proxy", {proxy}));
  }
  EXPECT_EQ(server.request_count(), 1u);
  for (const char* var : vars) ::unsetenv(var);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
}

TEST(AgentProxy, ManualAndPacProxiesCarryTheRequest) {
  TestServer proxy;
  proxy.set_handler([](const test::RecordedRequest&) { return Reply::ok("via proxy"); });
  TestServer pac;
  pac.set("/proxy.pac", Reply::ok("function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                                  std::to_string(proxy.port()) + "'; }"));
  DownloadOptions manual;
  manual.proxy = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(proxy.port());
  DownloadOptions discovered;
  discovered.pac_url = pac.url("/proxy.pac");
  for (const DownloadOptions* options : {&manual, &discovered}) {
    auto r = get("http://target.invalid/file?x=1", *options);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(read_body(*r), "via proxy");
  }
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.target, "http://target.invalid/file?x=1");
    EXPECT_EQ(request.header("host"), "target.invalid");
  }
  EXPECT_EQ(seen[0].header("proxy-authorization"), "Basic dXNlcjpwYTpzcw==");
  EXPECT_FALSE(seen[1].has_header("proxy-authorization"));

  // A proxy that cannot be reached is an error, never a quiet direct connection.
  DownloadOptions dead;
  dead.proxy = "socks5h://127.0.0.1:" + std::to_string(test::free_port());
  auto r = get(proxy.url("/"), dead);
  ASSERT_FALSE(r);
  EXPECT_EQ(proxy.request_count(), 2u);
}

TEST(AgentAuthValues, VisibleAsciiValuesInOrderUnchanged) {
  TestServer server;
  server.set("/", Reply::with_status(401)
                      .header("WWW-Authenticate", "Negotiate")
                      .header("www-authenticate", "NTLM TlRMTVNTUAAC")
                      .header("WWW-Authenticate", "Basic realm=\"\xC3\xA7\"")
                      .header("WWW-Authenticate", "Basic\trealm=x"));
  DownloadOptions options;
  options.win_auth_sites = "";
  auto r = get(server.url(), options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 401);
  EXPECT_EQ(auth_header_values(*r, "WWW-AUTHENTICATE"),
            (std::vector<std::string>{"Negotiate", "NTLM TlRMTVNTUAAC", "Basic\trealm=x"}));
  EXPECT_TRUE(auth_header_values(*r, "proxy-authenticate").empty());
}

TEST(AgentOptions, WantsWindowsAuth) {
  struct Case {
    std::optional<std::string> proxy, sites;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},  {"http://p:1", std::nullopt, true}, {"", std::nullopt, true},
      {std::nullopt, "", false},            {std::nullopt, " \t\xE3\x80\x80", false},
      {std::nullopt, "intranet", true},     {std::nullopt, "\xC2\xA0x", true},
  };
  for (const auto& c : cases) {
    DownloadOptions o;
    o.proxy = c.proxy;
    o.win_auth_sites = c.sites;
    EXPECT_EQ(wants_windows_auth(o), c.expected) << c.proxy.value_or("-") << " / " << c.sites.value_or("-");
  }
}

}  // namespace
}  // namespace kvd
