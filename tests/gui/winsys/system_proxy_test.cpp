#include "gui/winsys/system_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace kvd::winsys {
namespace {

using Env = std::map<std::string, std::string>;

TEST(ProxyFromEnvironment, HttpsThenHttpThenAllEachInSmallLettersFirst) {
  struct Case {
    Env env;
    std::optional<std::string> server;
  } cases[] = {
      {{}, std::nullopt},
      {{{"http_proxy", "http://h:3128"}}, "http://h:3128"},
      {{{"http_proxy", "http://h:3128"}, {"https_proxy", "http://s:8080"}}, "http://s:8080"},
      {{{"HTTPS_PROXY", "http://S:1"}, {"https_proxy", "http://s:2"}}, "http://s:2"},
      {{{"all_proxy", "socks5://sock:1080"}}, "socks5://sock:1080"},
      {{{"all_proxy", "socks5://sock:1080"}, {"HTTP_PROXY", "p:8"}}, "http://p:8"},
      {{{"https_proxy", "  "}, {"http_proxy", "h:1"}}, "http://h:1"},
      {{{"no_proxy", "localhost"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = proxy_from_environment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.server, c.server);
    EXPECT_FALSE(got.pac_url);
  }
}

TEST(ProxyFromGnome, ManualPrefersHttpsThenHttpThenSocksAndAutoGivesTheScript) {
  auto manual = [](GnomeProxy::HostPort http, GnomeProxy::HostPort https, GnomeProxy::HostPort socks) {
    GnomeProxy g;
    g.mode = "manual";
    g.autoconfig_url = "http://pac/wpad.dat";
    g.http = std::move(http);
    g.https = std::move(https);
    g.socks = std::move(socks);
    return g;
  };
  GnomeProxy auto_mode;
  auto_mode.mode = "auto";
  auto_mode.autoconfig_url = "http://pac/wpad.dat";
  auto_mode.http = {"ignored", 80};
  GnomeProxy blank_auto = auto_mode;
  blank_auto.autoconfig_url = " \t";
  GnomeProxy none = auto_mode;
  none.mode = "none";
  struct Case {
    GnomeProxy g;
    ProxyChoice want;
  } cases[] = {
      {manual({"h", 3128}, {"s", 8443}, {"k", 1080}), {"http://s:8443", std::nullopt}},
      {manual({"h", 3128}, {}, {"k", 1080}), {"http://h:3128", std::nullopt}},
      {manual({}, {}, {"k", 1080}), {"socks5://k:1080", std::nullopt}},
      {manual({"h", 0}, {"", 8443}, {}), {}},
      {manual({"::1", 3128}, {}, {}), {"http://[::1]:3128", std::nullopt}},
      {auto_mode, {std::nullopt, "http://pac/wpad.dat"}},
      {blank_auto, {}},
      {none, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_from_gnome(c.g), c.want) << c.g.mode << " " << c.g.http.host;
}

TEST(SystemProxy, ReadsGnomeSettingsOnceAndFollowsTheirChanges) {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, "org.gnome.system.proxy", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "the GNOME proxy schema is not installed";
  g_settings_schema_unref(schema);

  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(settings, "mode", "auto");
  g_settings_set_string(settings, "autoconfig-url", "http://127.0.0.1:9/proxy.pac");
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  {
    SystemProxy proxy([&] {
      std::lock_guard lock(m);
      ++changes;
      cv.notify_all();
    });
    EXPECT_EQ(proxy.current(), (ProxyChoice{std::nullopt, "http://127.0.0.1:9/proxy.pac"}));

    GSettings* https = g_settings_get_child(settings, "https");
    g_settings_set_string(https, "host", "proxy.test");
    g_settings_set_int(https, "port", 8443);
    g_settings_set_string(settings, "mode", "manual");
    g_object_unref(https);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return proxy.server() == std::optional<std::string>("http://proxy.test:8443"); }));
    EXPECT_FALSE(proxy.pac_url());
    EXPECT_GE(changes, 1);
  }
  ::setenv("http_proxy", "http://env:1", 1);
  {
    SystemProxy proxy;
    EXPECT_EQ(proxy.current(), (ProxyChoice{"http://env:1", std::nullopt}));
  }
  ::unsetenv("http_proxy");
  g_object_unref(settings);
}

}  // namespace
}  // namespace kvd::winsys
