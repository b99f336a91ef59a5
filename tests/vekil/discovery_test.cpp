#include "vekil/discovery.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/nginx.h"

namespace kvd::vekil {
namespace {

using namespace std::chrono_literals;

TEST(DiscoveryAuthority, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://HOST.example/a?b#c", "host.example"},
      {"https://host.example:8080/x", "host.example:8080"},
      {"ftp://User:Pw@Host/f", "user:pw@host"},
      {"host.example/path", "host.example"},
      {"host.example?q", "host.example"},
      {"http://[::1]:81/", "[::1]:81"},
  };
  for (auto [target, want] : cases) EXPECT_EQ(discovery_authority(target), want) << target;
}

TEST(PacTarget, ShowsOnlySchemeHostAndPort) {
  struct Row {
    std::string_view target, url, host;
  };
  const Row rows[] = {
      {"http://user:secret@Files.Example/private/path?token=1#f", "http://files.example:80/", "files.example"},
      {"https://files.example:8443/a", "https://files.example:8443/", "files.example"},
      {"ftp://files.example/pub/x", "ftp://files.example:21/", "files.example"},
      {"ftps://files.example/x", "ftps://files.example:990/", "files.example"},
      {"http://[::1]/x", "http://[::1]:80/", "::1"},
  };
  for (const Row& r : rows) {
    auto t = pac_target(r.target);
    ASSERT_TRUE(t) << r.target;
    EXPECT_EQ(t->url, r.url);
    EXPECT_EQ(t->host, r.host);
  }
  EXPECT_FALSE(pac_target("no-scheme/x"));
}

TEST(WpadCandidates, DomainsThenParentsNeverATopLevelDomain) {
  EXPECT_EQ(wpad_candidates({"Dept.Corp.Example.", "corp.example", "localdomain"}),
            (std::vector<std::string>{"http://wpad.dept.corp.example/wpad.dat", "http://wpad.corp.example/wpad.dat"}));
  EXPECT_TRUE(wpad_candidates({}).empty());
}

TEST(DiscoveryCache, FreshFor300SecondsAndEmptiedPast512) {
  DiscoveryCache cache;
  const auto t0 = DiscoveryCache::Clock::now();
  cache.store("pac", "h", std::string("http://p:1"), t0);
  cache.store("pac", "direct", std::nullopt, t0);
  EXPECT_EQ(cache.find("pac", "h", t0 + 299900ms), std::optional<std::optional<std::string>>(std::string("http://p:1")));
  EXPECT_EQ(cache.find("pac", "h", t0 + 300s), std::nullopt);
  EXPECT_EQ(cache.find("pac", "h", t0 - 10s), std::optional<std::optional<std::string>>(std::string("http://p:1")));
  auto direct = cache.find("pac", "direct", t0 + 1s);
  ASSERT_TRUE(direct);  // a direct answer is cached like any other
  EXPECT_EQ(*direct, std::nullopt);
  EXPECT_EQ(cache.find("", "h", t0), std::nullopt);  // the PAC address is part of the key
  EXPECT_EQ(cache.find(" ", "h", t0), std::nullopt);

  DiscoveryCache big;
  for (int i = 0; i < 513; ++i) big.store("pac", "h" + std::to_string(i), std::nullopt, t0);
  EXPECT_EQ(big.size(), 513u);
  big.store("pac", "h513", std::nullopt, t0);  // the 514th key
  EXPECT_EQ(big.size(), 1u);
  EXPECT_TRUE(big.find("pac", "h513", t0));
}

TEST(DiscoverProxy, RunsTheFetchedScriptOnTheTrimmedTarget) {
  std::vector<std::string> fetched;
  auto fetch = [&](const std::string& url) -> std::optional<std::string> {
    fetched.push_back(url);
    return "function FindProxyForURL(url, host) {"
           "  if (url.indexOf('secret') >= 0 || url.indexOf('path') >= 0) return 'PROXY leaked:1';"
           "  if (host == 'socks.example') return 'SOCKS gw:1080';"
           "  if (host == 'direct.example') return 'DIRECT';"
           "  return 'PROXY ' + host + '-proxy:3128; DIRECT'; }";
  };
  EXPECT_EQ(discover_proxy("http://u:secret@a.example/path?x", " http://pac/p.pac ", fetch), "http://a.example-proxy:3128");
  EXPECT_EQ(fetched, std::vector<std::string>{"http://pac/p.pac"});
  EXPECT_EQ(discover_proxy("https://socks.example/", "http://pac/p.pac", fetch), "socks4a://gw:1080");
  EXPECT_EQ(discover_proxy("https://direct.example/", "http://pac/p.pac", fetch), std::nullopt);
  auto unreachable = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(discover_proxy("http://a.example/", "http://pac/p.pac", unreachable), std::nullopt);
  auto endless = [](const std::string&) -> std::optional<std::string> { return std::string(5000, 'x'); };
  EXPECT_EQ(discover_proxy("http://a.example/", "http://pac/p.pac", endless), std::nullopt);
}

TEST(ProxyForUrl, CachesOneAnswerPerHostAgainstNginx) {
  test::Nginx nginx;
  test::write_file(nginx.root() / "proxy.pac",
                   "function FindProxyForURL(url, host) {"
                   "  if (host == 'direct.example') return 'DIRECT';"
                   "  return 'PROXY proxy-for-' + host + ':3128'; }");
  const std::string pac = nginx.url("/proxy.pac");
  EXPECT_EQ(proxy_for_url("http://one.example/a", pac), "http://proxy-for-one.example:3128");
  EXPECT_EQ(proxy_for_url("http://ONE.example/b?c", pac), "http://proxy-for-one.example:3128");
  EXPECT_EQ(proxy_for_url("http://direct.example/", pac), std::nullopt);
  EXPECT_EQ(proxy_for_url("http://direct.example/again", pac), std::nullopt);
  EXPECT_EQ(proxy_for_url("http://one.example:8080/", pac), "http://proxy-for-one.example:3128");
  EXPECT_EQ(nginx.access_log(3).size(), 3u);  // one.example, direct.example, one.example:8080
  EXPECT_EQ(proxy_for_url("http://x.example/", nginx.url("/missing.pac")), std::nullopt);
}

}  // namespace
}  // namespace kvd::vekil
