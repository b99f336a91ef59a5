// Choosing a list server: tested through the real proxy first, adopted only when the
// test works, never with the user's own proxy login; and the proxy page's rule that
// an address edited by hand forgets the chosen server.
#include <gtest/gtest.h>

#include "gui/options_ui/proxy_test.h"
#include "gui/options_ui/server_list_chooser.h"
#include "http/connector.h"
#include "gui/harness/outside_names.h"
#include "options_ui/page_fixture.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/proxies.h"
#include "support/test_server.h"

namespace kvd::ui::test {
namespace {

TEST(ApplyVpnServer, FillsTheManualProxyAndKeepsTheLogin) {
  struct Case {
    vpn::Server server;
    bool socks, socks4;
    std::string sites;
  } cases[] = {
      {{"A", "socks5", "a.example", 1080, {"x.org", "*.y"}, "", "", true}, true, false, "x.org *.y"},
      {{"B", "http", "b.example", 3128, {}, "", "", false}, false, false, "mine.org"},
      {{"C", "socks4", "c.example", 1081, {}, "", "", false}, true, true, "mine.org"},
  };
  for (const auto& c : cases) {
    store::Settings s;
    s.proxy_sites = "mine.org";
    s.proxy_user = "me";
    s.proxy_pass = "stored";
    apply_vpn_server(s, c.server);
    EXPECT_EQ(s.vpn_server, c.server.name);
    EXPECT_EQ(s.proxy_public, c.server.is_public);
    EXPECT_EQ(s.proxy_mode, store::ProxyMode::Manual);
    EXPECT_EQ(s.proxy_socks, c.socks) << c.server.name;
    EXPECT_EQ(s.proxy_socks4, c.socks4) << c.server.name;
    EXPECT_EQ(s.proxy_host, c.server.host);
    EXPECT_EQ(s.proxy_port, c.server.port);
    EXPECT_EQ(s.proxy_sites, c.sites);
    EXPECT_EQ(s.proxy_user, "me");
    EXPECT_EQ(s.proxy_pass, "stored");
  }
}

struct ServerNames : PageFixture {
  void SetUp() override { start(proxy_page); }
};

// Server names from the list show whole, closed and open.
TEST_F(ServerNames, ShowWhole) {
  for (auto name : kvd::test::kOutsideNames)
    app->vpn_list.servers.push_back(vpn::Server{std::string(name), "http", "127.0.0.1", 1, {}, "", "", false});
  app->settings.vpn_server = kvd::test::kOutsideNames[1];
  settle();
  ASSERT_TRUE(click_text(kvd::test::kOutsideNames[1])) << "the closed face";
  settle();
  for (auto name : kvd::test::kOutsideNames) EXPECT_TRUE(text_box(name)) << name;
}

struct Chooser : PageFixture {
  static void SetUpTestSuite() { http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string()); }
  kvd::test::Nginx nginx{[] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    return o;
  }()};
  void SetUp() override {
    kvd::test::write_file(nginx.root() / "trace", "ip=127.0.0.1\nloc=XX\n");
    set_proxy_trace_url(nginx.url("/trace"));
    start();
    page = proxy_page;
  }
  // A frame per repaint the test's thread asks for, until its verdict was taken.
  void until_taken() {
    ASSERT_TRUE(core.desktop.frames_until([&] { driver.frame(ui()); }, [&] { return !app->proxy_test; }));
  }
};

TEST_F(Chooser, AWorkingServerIsAdoptedAndMarked) {
  kvd::test::Dante dante;
  vpn::Server server{"Yerel", "socks5", "127.0.0.1", dante.port(), {"example.org"}, "", "TR", false};
  app->vpn_list.servers = {server};
  settle();
  start_server_test(*app, server);
  EXPECT_EQ(app->settings.proxy_mode, store::ProxyMode::None);  // nothing adopted while it runs
  until_taken();
  EXPECT_TRUE(changed_ever);
  EXPECT_EQ(app->settings.vpn_server, "Yerel");
  EXPECT_EQ(app->settings.proxy_mode, store::ProxyMode::Manual);
  EXPECT_TRUE(app->settings.proxy_socks);
  EXPECT_EQ(app->settings.proxy_port, dante.port());
  EXPECT_EQ(app->settings.proxy_sites, "example.org");
  ASSERT_TRUE(app->server_tests.contains("Yerel"));
  EXPECT_TRUE(app->server_tests["Yerel"].works);
  ASSERT_TRUE(app->vpn_status);
  EXPECT_TRUE(app->vpn_status->ok);
  EXPECT_NE(app->vpn_status->text.find("[TR] Yerel · "), std::string::npos) << app->vpn_status->text;
  EXPECT_NE(app->vpn_status->text.find(" ms · XX / 127.0.0.1"), std::string::npos) << app->vpn_status->text;
}

// The trace page is asked as every service address is: with the user's agent name and no
// site login, through the server whatever sites the server is listed for.
TEST_F(Chooser, TheTracePageIsAskedAsAServiceThroughTheServer) {
  kvd::test::TestServer trace;
  trace.set("/trace", kvd::test::Reply::ok("ip=127.0.0.1\nloc=XX\n"));
  set_proxy_trace_url(trace.url("/trace"));
  kvd::test::Tinyproxy tinyproxy;
  app->settings.user_agent = "Ajan/1";
  app->settings.logins.push_back({"*", "ali", app->secret_box()->protect_password("S3CRET")});
  vpn::Server server{"Liste", "http", "127.0.0.1", tinyproxy.port(), {"example.org"}, "", "", false};
  app->vpn_list.servers = {server};
  settle();
  start_server_test(*app, server);
  until_taken();
  EXPECT_TRUE(app->server_tests["Liste"].works) << app->server_tests["Liste"].error;
  auto got = trace.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("user-agent").value_or(""), "Ajan/1");
  EXPECT_TRUE(got[0].has_header("via")) << "not through the proxy";
  EXPECT_FALSE(got[0].has_header("authorization"));
}

TEST_F(Chooser, ABrokenServerChangesNoSetting) {
  const std::uint16_t closed = kvd::test::free_port();
  vpn::Server server{"Kapalı", "http", "127.0.0.1", closed, {}, "", "", false};
  app->vpn_list.servers = {server};
  const store::Settings before = app->settings;
  settle();
  start_server_test(*app, server);
  until_taken();
  EXPECT_EQ(app->settings, before);
  EXPECT_FALSE(app->server_tests["Kapalı"].works);
  ASSERT_TRUE(app->vpn_status);
  EXPECT_FALSE(app->vpn_status->ok);
  EXPECT_TRUE(app->vpn_status->text.find("Kapalı: ") != std::string::npos) << app->vpn_status->text;
}

TEST_F(Chooser, TheUsersProxyLoginIsNeverSentToAListServer) {
  // The listed proxy asks for exactly the user's own login: a test that sent it would work.
  kvd::test::Tinyproxy tinyproxy(kvd::test::ProxyUser{"me", "secret"});
  app->settings.proxy_user = "me";
  app->settings.proxy_pass = app->secret_box()->protect_password("secret");
  for (bool is_public : {false, true}) {
    vpn::Server server{"Liste", "http", "127.0.0.1", tinyproxy.port(), {}, "", "", is_public};
    start_server_test(*app, server);
    until_taken();
    EXPECT_FALSE(app->server_tests["Liste"].works);
    EXPECT_NE(app->server_tests["Liste"].error.find("407"), std::string::npos) << app->server_tests["Liste"].error;
    EXPECT_EQ(app->settings.vpn_server, "");
  }
}

TEST_F(Chooser, EditingTheAddressByHandForgetsTheChosenServer) {
  vpn::Server server{"Yerel", "socks5", "127.0.0.1", 1080, {}, "", "", true};
  apply_vpn_server(app->settings, server);
  settle();
  // Tab stops of the page: 1 the list address, 2 host, 3 port, 4 user, 5 password, 6 sites.
  tab_into(4, "u");
  EXPECT_EQ(app->settings.proxy_user, "u");
  tab_into(5, "pw");
  EXPECT_EQ(app->secret_box()->reveal_password(app->settings.proxy_pass), "pw");
  EXPECT_EQ(app->settings.vpn_server, "Yerel");
  EXPECT_TRUE(app->settings.proxy_public);
  tab_into(2, "10.0.0.9");
  EXPECT_EQ(app->settings.proxy_host, "10.0.0.9");
  EXPECT_EQ(app->settings.vpn_server, "");
  EXPECT_FALSE(app->settings.proxy_public);
  EXPECT_TRUE(changed_ever);
}

// Whose proxy it is follows its address: the mode pills leave the mark, and a port
// changed and changed back is the public list server again, never the user's own.
TEST_F(Chooser, TheListMarkFollowsTheAddressNotTheModePills) {
  vpn::Server server{"Açık", "http", "127.0.0.1", 3128, {}, "", "", true};
  app->vpn_list.servers = {server};
  apply_vpn_server(app->settings, server);
  settle();
  // The mode pill by its label (the mode's hint names the modes too).
  auto pick = [&](std::string_view label, store::ProxyMode want) {
    driver.frame(ui());
    for (const auto& found : drawn_texts(label)) {
      click(centre(found.box));
      if (app->settings.proxy_mode == want) return true;
    }
    return false;
  };
  ASSERT_TRUE(pick("Direct", store::ProxyMode::None));
  ASSERT_TRUE(pick("Manual", store::ProxyMode::Manual));
  EXPECT_EQ(app->settings.vpn_server, "Açık");
  EXPECT_TRUE(app->settings.proxy_public);

  tab_into(3, "3129");
  EXPECT_EQ(app->settings.proxy_port, 3129);
  EXPECT_EQ(app->settings.vpn_server, "");
  EXPECT_FALSE(app->settings.proxy_public);
  tab_into(3, "3128");
  EXPECT_EQ(app->settings.proxy_port, 3128);
  EXPECT_EQ(app->settings.vpn_server, "Açık");
  EXPECT_TRUE(app->settings.proxy_public);
  app->settings.proxy_user = "me";
  app->settings.proxy_pass = app->secret_box()->protect_password("secret");
  EXPECT_EQ(app->job_config("http://example.org/", {}).proxy, std::nullopt) << "public: no plain http through it";
  EXPECT_EQ(app->job_config("https://example.org/", {}).proxy, "http://127.0.0.1:3128") << "and no login";
}

// "Entered by hand" in the chooser names no server, but the address still is a public
// server's: its mark stays until the host or port really changes.
TEST_F(ServerNames, EnteredByHandKeepsTheMarkOfTheServerWhoseAddressItIs) {
  vpn::Server server{"Sunucu9", "http", "127.0.0.1", 3128, {}, "", "", true};
  app->vpn_list.servers = {server};
  apply_vpn_server(app->settings, server);
  app->settings.proxy_mode = store::ProxyMode::None;  // the chooser in view
  settle();
  ASSERT_TRUE(click_text("Sunucu9")) << "the closed face";
  settle();
  // "Entered by hand" is the row above the server's in the open list.
  driver.frame(ui());
  const auto found = drawn_texts("Sunucu9");
  ASSERT_EQ(found.size(), 2u);
  const auto& entry = found[0].box.first.y > found[1].box.first.y ? found[0] : found[1];
  const float row = entry.box.second.y - entry.box.first.y + ImGui::GetStyle().ItemSpacing.y;
  click(ImVec2(centre(entry.box).x, centre(entry.box).y - row));
  settle();
  ASSERT_FALSE(drawn_texts("Sunucu9").size() > 1) << "the list is closed";
  EXPECT_EQ(app->settings.vpn_server, "Sunucu9");
  EXPECT_TRUE(app->settings.proxy_public);
  app->settings.proxy_mode = store::ProxyMode::Manual;
  EXPECT_EQ(app->job_config("http://example.org/", {}).proxy, std::nullopt) << "public: no plain http through it";
}

TEST_F(Chooser, ReloadReadsTheFileAndShowsTheCountOrTheFault) {
  kvd::test::write_file(core.data() / "vpn_sunucular.json",
                        R"({"version":4,"servers":[{"name":"A","type":"http","host":"h","port":1},{"name":"B","type":"http","host":"h","port":2}]})");
  app->reload_vpn_list(true);
  ASSERT_FALSE(core.threads.bodies.empty());
  core.threads.bodies.back()();
  settle();
  EXPECT_EQ(app->vpn_list.servers.size(), 2u);
  ASSERT_TRUE(app->vpn_status);
  EXPECT_EQ(app->vpn_status->text, "Read from the file: 2 servers");
}

}  // namespace
}  // namespace kvd::ui::test
