// The server list in the core: start-up, the refreshes and their results.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/i18n/i18n.h"
#include "http/connector.h"
#include "support/nginx.h"

namespace kvd::app::test {
namespace {

vpn::List list_of(std::size_t servers) {
  vpn::List list{5, "", {}};
  for (std::size_t i = 0; i < servers; ++i)
    list.servers.push_back({"s" + std::to_string(i), "http", "h", 80, {}, "", "", false});
  return list;
}

struct VpnSteps : ::testing::Test {
  AppHarness core;
  App* app = nullptr;
  void start(bool auto_update) {
    store::Settings s = core.default_settings();
    s.vpn_auto_update = auto_update;
    s.vpn_url = " https://lists.example/vpn.json ";
    core.write_settings(s);
    app = &core.start();
  }
};

TEST_F(VpnSteps, StartUpReadsTheFileAndStartsOneQuietRefresh) {
  start(true);
  EXPECT_EQ(app->vpn_list.version, 4u);
  EXPECT_TRUE(std::filesystem::exists(core.data() / "vpn_sunucular.json"));
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  ASSERT_TRUE(app->vpn_refresh);
  EXPECT_FALSE(app->vpn_refresh->manual);

  // Its failure says nothing; the list stays.
  app->vpn_refresh->slot->put(std::unexpected("boom"));
  app->tick();
  EXPECT_FALSE(app->vpn_refresh);
  EXPECT_FALSE(app->vpn_status);
  EXPECT_EQ(app->vpn_list.version, 4u);
}

TEST_F(VpnSteps, NoRefreshAtStartUpWhenOffOrWithoutAddress) {
  start(false);
  EXPECT_TRUE(core.threads.bodies.empty());
  EXPECT_FALSE(app->vpn_refresh);
}

TEST_F(VpnSteps, TheUsersRefreshRunsOnceAndReplacesTheStartUpOne) {
  start(true);
  auto startup_slot = app->vpn_refresh->slot;
  app->refresh_vpn_list(false);
  app->refresh_vpn_list(false);  // a second press while the first runs
  EXPECT_EQ(core.threads.bodies.size(), 2u);
  ASSERT_TRUE(app->vpn_refresh->manual);

  startup_slot->put(list_of(3));  // late: never looked at
  app->tick();
  EXPECT_TRUE(app->vpn_refresh);
  EXPECT_TRUE(app->vpn_list.servers.empty());

  app->vpn_refresh->slot->put(std::unexpected("adres https olmalı"));
  app->tick();
  ASSERT_TRUE(app->vpn_status);
  EXPECT_FALSE(app->vpn_status->ok);
  EXPECT_EQ(app->vpn_status->text, "adres https olmalı");
  EXPECT_TRUE(app->vpn_list.servers.empty());
}

TEST_F(VpnSteps, ANewListReplacesTheOldOneAndItsTestMarks) {
  start(false);
  struct Case {
    std::size_t servers;
    std::string status;
  } cases[] = {{12, fill_placeholder(tr("vpn.updated"), "12")}, {0, tr("vpn.empty")}};
  for (const auto& c : cases) {
    app->server_tests["s0"] = {true, 40, ""};
    app->refresh_vpn_list(false);
    app->vpn_refresh->slot->put(list_of(c.servers));
    app->apply_vpn_list();
    EXPECT_FALSE(app->vpn_refresh);
    EXPECT_EQ(app->vpn_list.servers.size(), c.servers);
    EXPECT_TRUE(app->server_tests.empty());
    ASSERT_TRUE(app->vpn_status);
    EXPECT_TRUE(app->vpn_status->ok);
    EXPECT_EQ(app->vpn_status->text, c.status);
  }
}

TEST_F(VpnSteps, ReloadingReadsTheFileOffTheFrameAndKeepsTheTestMarks) {
  start(false);
  kvd::test::write_file(core.data() / "vpn_sunucular.json",
                        R"({"version":4,"servers":[{"name":"A","type":"http","host":"h","port":1}]})");
  app->server_tests["A"] = {false, 0, "x"};
  app->reload_vpn_list(true);
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  EXPECT_TRUE(app->vpn_list.servers.empty());  // nothing read on this thread
  core.threads.bodies.back()();
  app->tick();
  ASSERT_EQ(app->vpn_list.servers.size(), 1u);
  EXPECT_EQ(app->vpn_status->text, fill_placeholder(tr("vpn.loaded"), "1"));
  EXPECT_TRUE(app->vpn_status->ok);
  EXPECT_EQ(app->server_tests.size(), 1u);

  kvd::test::write_file(core.data() / "vpn_sunucular.json", R"({"version":4,"servers":[{"name":""}]})");
  app->reload_vpn_list(true);
  core.threads.bodies.back()();
  app->tick();
  EXPECT_TRUE(app->vpn_list.servers.empty());
  EXPECT_FALSE(app->vpn_status->ok);
  EXPECT_EQ(app->vpn_status->text, "1. kayıt (): ad boş");
}

TEST(VpnProxy, TheUsersProxyLoginNeverGoesToAListedOrPublicServer) {
  store::Settings s;
  s.proxy_mode = store::ProxyMode::Manual;
  s.proxy_host = "px.example";
  s.proxy_port = 1080;
  s.proxy_socks = true;
  s.proxy_user = "me";
  s.proxy_pass = "stored";
  auto reveal = [](std::string_view) { return std::string("secret"); };
  EXPECT_EQ(proxy_url(s, reveal), "socks5h://me:secret@px.example:1080");
  s.vpn_server = "Listed";
  EXPECT_EQ(proxy_url(s, reveal), "socks5h://px.example:1080");
  s.vpn_server.clear();
  s.proxy_public = true;
  EXPECT_EQ(proxy_url(s, reveal), "socks5h://px.example:1080");
}

// The whole path with real threads: a list on nginx over TLS reaches the core.
TEST(VpnRefreshLive, AListFromAnHttpsServerIsTakenAndSaved) {
  http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string());
  kvd::test::Nginx nginx([] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    return o;
  }());
  kvd::test::write_file(nginx.root() / "vpn.json",
                        R"({"version":6,"servers":[{"name":"A","type":"socks5","host":"a.example","port":1080}]})");
  AppHarness core;
  core.real_threads = true;
  store::Settings s = core.default_settings();
  s.vpn_url = nginx.url("/vpn.json");
  core.write_settings(s);
  App& app = core.start();
  app.refresh_vpn_list(false);
  ASSERT_TRUE(core.desktop.frames_until([&] { app.apply_vpn_list(); }, [&] { return !app.vpn_refresh; }));
  ASSERT_TRUE(app.vpn_status);
  EXPECT_TRUE(app.vpn_status->ok) << app.vpn_status->text;
  ASSERT_EQ(app.vpn_list.servers.size(), 1u);
  EXPECT_EQ(app.vpn_list.servers[0].name, "A");
  auto saved = vpn::parse_vpn_list(kvd::test::read_file(core.data() / "vpn_sunucular.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->version, 6u);
}

}  // namespace
}  // namespace kvd::app::test
