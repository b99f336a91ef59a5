// Every option of a download, from the settings, the site rules, the logins, the
// server limits and the proxy mode, with its clamps.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gui/app/fakes.h"

namespace kvd::app {
namespace {

using test::AppHarness;

struct ProxyDesktop final : Desktop {
  std::optional<std::string> system_proxy_server() override { return "http://sys:3128"; }
  std::optional<std::string> system_pac_url() override { return "http://wpad/proxy.pac"; }
};

TEST(JobConfig, EveryOptionWithItsClamps) {
  AppHarness h;
  App& app = h.start();
  const store::SecretBox box = test::test_secrets();
  struct Case {
    std::string what;
    std::function<void(store::Settings&, App&)> set;
    std::string url;
    Headers headers;
    std::function<void(const DownloadOptions&)> check;
  };
  const std::string https = "https://files.example.org/a.iso";
  const std::string http = "http://files.example.org/a.iso";
  const Case cases[] = {
      {"defaults", [](auto&, auto&) {}, https, {},
       [](const DownloadOptions& o) {
         EXPECT_EQ(o.user_agent, "MarluneDownloadManager/0.2.14-zevu");
         EXPECT_EQ(o.min_piece, 262144u);
         EXPECT_EQ(o.slow_fraction, 0.25);
         EXPECT_FALSE(o.proxy);
         EXPECT_FALSE(o.pac_url);
         EXPECT_FALSE(o.sha256);
         EXPECT_TRUE(o.mirrors.empty());
         EXPECT_EQ(o.renew_period, std::chrono::seconds(3));
         EXPECT_TRUE(o.headers.empty());
       }},
      {"connections 0", [](auto& s, auto&) { s.connections = 0; }, https, {}, [](auto& o) { EXPECT_EQ(o.connections, 1u); }},
      {"connections 50", [](auto& s, auto&) { s.connections = 50; }, https, {}, [](auto& o) { EXPECT_EQ(o.connections, 32u); }},
      {"timeout 3", [](auto& s, auto&) { s.timeout_s = 3; }, https, {}, [](auto& o) { EXPECT_EQ(o.timeout, std::chrono::seconds(5)); }},
      {"timeout 1000", [](auto& s, auto&) { s.timeout_s = 1000; }, https, {}, [](auto& o) { EXPECT_EQ(o.timeout, std::chrono::seconds(600)); }},
      {"retries 0", [](auto& s, auto&) { s.retries = 0; }, https, {}, [](auto& o) { EXPECT_EQ(o.retries, 1u); }},
      {"retries 500", [](auto& s, auto&) { s.retries = 500; }, https, {}, [](auto& o) { EXPECT_EQ(o.retries, 100u); }},
      {"watchdog off", [](auto& s, auto&) { s.watchdog = false; }, https, {}, [](auto& o) { EXPECT_EQ(o.renew_period, NEVER); }},
      {"engine switches", [](auto& s, auto&) { s.auto_connections = true; s.keep_server_date = true; }, https, {},
       [](auto& o) { EXPECT_TRUE(o.auto_connections); EXPECT_TRUE(o.keep_server_date); }},
      {"user agent setting", [](auto& s, auto&) { s.user_agent = "  UA/2  "; }, https, {}, [](auto& o) { EXPECT_EQ(o.user_agent, "UA/2"); }},
      {"user agent header wins", [](auto& s, auto&) { s.user_agent = "UA/2"; s.site_rules = {{"*.example.org", "Rule/1", "", 0, "", ""}}; },
       https, {{"USER-AGENT", "Mine/1"}}, [](auto& o) { EXPECT_EQ(o.user_agent, "Mine/1"); }},
      {"site rule agent and referer", [](auto& s, auto&) { s.site_rules = {{"*.example.org", "Rule/1", "https://ref.example.org/", 0, "", ""}}; },
       https, {}, [](const DownloadOptions& o) {
         EXPECT_EQ(o.user_agent, "Rule/1");
         ASSERT_EQ(o.headers.size(), 1u);
         EXPECT_EQ(o.headers[0], (Header{"Referer", "https://ref.example.org/"}));
       }},
      {"site rule referer not an address", [](auto& s, auto&) { s.site_rules = {{"*.example.org", "", "ref", 0, "", ""}}; },
       https, {}, [](auto& o) { EXPECT_TRUE(o.headers.empty()); }},
      {"own referer kept", [](auto& s, auto&) { s.site_rules = {{"*.example.org", "", "https://ref.example.org/", 0, "", ""}}; },
       https, {{"referer", "https://mine/"}}, [](auto& o) { ASSERT_EQ(o.headers.size(), 1u); EXPECT_EQ(o.headers[0].second, "https://mine/"); }},
      {"only the first site rule", [](auto& s, auto&) { s.site_rules = {{"files.example.org", "", "", 0, "", ""}, {"*.example.org", "Later/1", "", 0, "", ""}}; },
       https, {}, [](auto& o) { EXPECT_EQ(o.user_agent, "MarluneDownloadManager/0.2.14-zevu"); }},
      {"global and site limits", [](auto& s, App& a) { a.effective_limit_kbs = 500; s.site_rules = {{"*.example.org", "", "", 200, "", ""}}; },
       https, {}, [](auto& o) { EXPECT_EQ(o.speed_limit, 204800u); }},
      {"site limit alone", [](auto& s, App& a) { a.effective_limit_kbs = 0; s.site_rules = {{"*.example.org", "", "", 200, "", ""}}; },
       https, {}, [](auto& o) { EXPECT_EQ(o.speed_limit, 204800u); }},
      {"global limit below the site's", [](auto& s, App& a) { a.effective_limit_kbs = 100; s.site_rules = {{"*.example.org", "", "", 200, "", ""}}; },
       https, {}, [](auto& o) { EXPECT_EQ(o.speed_limit, 102400u); }},
      {"server limit 0", [](auto& s, auto&) { s.server_limits = {{"*.example.org", 0}}; }, https, {}, [](auto& o) { EXPECT_EQ(o.connections, 1u); }},
      {"server limit 40", [](auto& s, auto&) { s.server_limits = {{"  ", 2}, {"files.example.org", 40}}; }, https, {}, [](auto& o) { EXPECT_EQ(o.connections, 32u); }},
      {"manual proxy", [&](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = " px "; s.proxy_port = 3128; s.proxy_user = "u ser"; s.proxy_pass = box.protect_password("p@ss/1"); },
       http, {}, [](auto& o) { EXPECT_EQ(o.proxy, "http://u%20ser:p%40ss%2F1@px:3128"); EXPECT_FALSE(o.pac_url); }},
      {"socks5", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_socks = true; }, http, {},
       [](auto& o) { EXPECT_EQ(o.proxy, "socks5h://px:8080"); }},
      {"socks4", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_socks = true; s.proxy_socks4 = true; }, http, {},
       [](auto& o) { EXPECT_EQ(o.proxy, "socks4a://px:8080"); }},
      {"manual without host", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "  "; }, http, {}, [](auto& o) { EXPECT_FALSE(o.proxy); }},
      {"public proxy: http goes direct", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_public = true; }, http, {},
       [](auto& o) { EXPECT_FALSE(o.proxy); }},
      {"public proxy: https through it", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_public = true; }, https, {},
       [](auto& o) { EXPECT_EQ(o.proxy, "http://px:8080"); }},
      {"pac", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Pac; s.proxy_pac = "  "; }, https, {},
       [](auto& o) { EXPECT_EQ(o.pac_url, ""); EXPECT_FALSE(o.proxy); }},
      {"proxy sites: a domain covers its subdomains", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_sites = " ;Example.org, other.net"; }, https, {},
       [](auto& o) { EXPECT_TRUE(o.proxy); }},
      {"proxy sites: same letters without a dot go direct", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Manual; s.proxy_host = "px"; s.proxy_sites = "ample.org"; }, https, {},
       [](auto& o) { EXPECT_FALSE(o.proxy); }},
      {"proxy sites: wildcard", [](auto& s, auto&) { s.proxy_mode = store::ProxyMode::Pac; s.proxy_pac = "http://p/x.pac"; s.proxy_sites = "*ample.org"; }, https, {},
       [](auto& o) { EXPECT_EQ(o.pac_url, "http://p/x.pac"); }},
      {"windows sign-in", [](auto& s, auto&) { s.win_auth = true; s.win_auth_sites = " intra "; }, https, {}, [](auto& o) { EXPECT_EQ(o.win_auth_sites, "intra"); }},
      {"login over https", [&](auto& s, auto&) { s.logins = {{"*.example.org", "ali", box.protect_password("gizli")}}; }, https, {},
       [](auto& o) { ASSERT_EQ(o.headers.size(), 1u); EXPECT_EQ(o.headers[0], (Header{"Authorization", "Basic YWxpOmdpemxp"})); }},
      {"login never in the clear", [&](auto& s, auto&) { s.logins = {{"*.example.org", "ali", box.protect_password("gizli")}}; }, http, {},
       [](auto& o) { EXPECT_TRUE(o.headers.empty()); }},
      {"login of another host", [&](auto& s, auto&) { s.logins = {{"other.org", "ali", box.protect_password("gizli")}}; }, https, {},
       [](auto& o) { EXPECT_TRUE(o.headers.empty()); }},
      {"the address's own login wins", [&](auto& s, auto&) { s.logins = {{"*", "lu", box.protect_password("gizli")}}; },
       "https://veli:s%40kl@files.example.org/a.iso", {},
       [](auto& o) { ASSERT_EQ(o.headers.size(), 1u); EXPECT_EQ(o.headers[0], (Header{"Authorization", "Basic dmVsaTpzQGts"})); }},
      {"the address's own user without a password", [&](auto& s, auto&) { s.logins = {{"*", "lu", box.protect_password("gizli")}}; },
       "https://veli@files.example.org/a.iso", {},
       [](auto& o) { ASSERT_EQ(o.headers.size(), 1u); EXPECT_EQ(o.headers[0], (Header{"Authorization", "Basic dmVsaTo="})); }},
      {"the address's own login never in the clear", [&](auto& s, auto&) { s.logins = {{"*", "lu", box.protect_password("gizli")}}; },
       "http://veli:sakli@files.example.org/a.iso", {}, [](auto& o) { EXPECT_TRUE(o.headers.empty()); }},
      {"own authorization kept", [&](auto& s, auto&) { s.logins = {{"*.example.org", "ali", box.protect_password("gizli")}}; }, https, {{"authorization", "Bearer t"}},
       [](auto& o) { ASSERT_EQ(o.headers.size(), 1u); EXPECT_EQ(o.headers[0].second, "Bearer t"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.settings = h.default_settings();
    app.effective_limit_kbs = 0;
    c.set(app.settings, app);
    c.check(app.job_config(c.url, c.headers));
  }
}

TEST(JobConfig, SystemProxyComesFromTheDesktop) {
  AppHarness h;
  ProxyDesktop desktop;
  App& app = h.start();
  // The harness's desktop has no proxy; this one has.
  app.settings.proxy_mode = store::ProxyMode::System;
  EXPECT_FALSE(app.job_config("https://h.example/a", {}).pac_url);
  AppEnv env;
  env.data_folder = h.data();
  env.clock = &h.clock;
  env.desktop = &desktop;
  env.control_channel = false;
  env.secrets = test::test_secrets();
  auto other = App::create(std::move(env));
  other->settings.proxy_mode = store::ProxyMode::System;
  auto o = other->job_config("https://h.example/a", {});
  EXPECT_EQ(o.proxy, "http://sys:3128");
  EXPECT_EQ(o.pac_url, "http://wpad/proxy.pac");
}

TEST(JobConfig, RowOptionsOverTheSettings) {
  AppHarness h;
  App& app = h.start();
  app.effective_limit_kbs = 500;
  app.settings.site_rules = {{"*.example.org", "", "", 200, "", ""}};
  store::Item row;
  row.url = "https://files.example.org/a.iso";
  row.limit_kbs = 1000;
  row.sha256 = "  " + std::string(64, 'A') + "\n";
  row.mirrors = {"https://m.example.net/a.iso"};
  row.relinked = true;
  auto o = app.download_options(row);
  EXPECT_EQ(o.speed_limit, 1'024'000u);
  EXPECT_EQ(o.sha256, std::string(64, 'a'));
  EXPECT_EQ(o.mirrors, row.mirrors);
  EXPECT_TRUE(o.relinked);
  row.sha256 = std::string(63, 'a') + "g";
  EXPECT_FALSE(app.download_options(row).sha256);
}

// The crawl and the probes build options on their own threads, per address, from
// a copy taken on the window's thread.
TEST(JobConfig, ACopyForOtherThreadsBuildsWhatJobConfigBuilt) {
  AppHarness h;
  App& app = h.start();
  const store::SecretBox box = test::test_secrets();
  app.settings.logins = {{"a.example", "ali", box.protect_password("gizli")}};
  app.settings.site_rules = {{"b.example", "Rule/1", "https://ref.example/", 100, "", ""}};
  app.settings.proxy_mode = store::ProxyMode::Manual;
  app.settings.proxy_host = "px";
  app.settings.proxy_port = 3128;
  app.settings.proxy_user = "u";
  app.settings.proxy_pass = box.protect_password("p");
  app.effective_limit_kbs = 300;
  const std::string urls[] = {"https://a.example/x", "https://b.example/y", "http://a.example/z", "https://c.example/"};
  std::vector<DownloadOptions> expected;
  for (const auto& url : urls) expected.push_back(app.job_config(url, {}));
  auto for_threads = app.job_config_for_threads();
  app.settings.logins.clear();  // a later edit does not reach a copy already taken
  app.effective_limit_kbs = 0;
  for (std::size_t i = 0; i < std::size(urls); ++i) {
    SCOPED_TRACE(urls[i]);
    DownloadOptions got;
    std::thread([&] { got = for_threads(urls[i]); }).join();
    EXPECT_EQ(got.headers, expected[i].headers);
    EXPECT_EQ(got.user_agent, expected[i].user_agent);
    EXPECT_EQ(got.proxy, expected[i].proxy);
    EXPECT_EQ(got.speed_limit, expected[i].speed_limit);
    EXPECT_EQ(got.connections, expected[i].connections);
  }
  EXPECT_EQ(expected[0].headers.size(), 1u) << "the login of a.example, over https only";
  EXPECT_EQ(expected[1].speed_limit, 100u * 1024);
  EXPECT_EQ(expected[3].proxy, "http://u:p@px:3128");
}

TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(percent_encode("a Z-._~/9\xc3\xa7"), "a%20Z-._~%2F9%C3%A7");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
}  // namespace kvd::app
