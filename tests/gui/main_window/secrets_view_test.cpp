// A password inside an address is shown by no view: every address drawn goes
// through the display form (user:***@).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "gui/bulk_ui/grabber_section.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/text_finder.h"
#include "main_fixture.h"
#include "support/test_server.h"

namespace kvd::ui::test {
namespace {

// The desktop's proxy for one test: only `name` set to `value` among the proxy
// variables, the others as they were once it ends.
class SystemProxy {
 public:
  SystemProxy(const char* name, const std::string& value) {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~SystemProxy() {
    for (const char* n : kNames) ::unsetenv(n);
    for (const auto& [n, v] : saved_)
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
  }
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;

 private:
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                           "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(MainFixture, NoViewDrawsThePasswordOfAnAddress) {
  const std::string address = "https://ali:hunter2@127.0.0.1:1/f.bin";
  rows({{1, (dir / "f.bin").string()}});
  app->downloads[0].url = address;
  app->selection = {1};
  app->settings.show_details = true;
  app->open_windows = {1};
  app::DownloadInfoState info;
  info.url = address;
  app->info_dialog = std::move(info);
  app::ZipWindowState zip;
  zip.url = address;
  app->zip_window = std::move(zip);
  // The Options proxy page in the system mode shows the desktop's proxy.
  const SystemProxy system("https_proxy", "http://px:hunter2@127.0.0.1:3128");
  app->settings.proxy_mode = store::ProxyMode::System;
  app->options_open = true;
  app->options_page = static_cast<std::uint8_t>(OptionsPage::Proxy);

  // The whole frame: the panels and every window the main window hosts.
  driver.frames(4, [this] { update(*app, view); });
  EXPECT_TRUE(drawn_texts("hunter2").empty());
  EXPECT_FALSE(drawn_texts("ali:***@").empty()) << "the address itself is shown";
  EXPECT_FALSE(drawn_texts("px:***@").empty()) << "and the system proxy";
}

// One secret in every slot the views could show: the address's password, the cookie,
// login and referrer the browser handed over, the site logins (for every site and for a
// host), the proxy password, the system's proxy and the Options' addresses (the proxy
// script, the server list, the webhook and a site rule's referrer). Every view is drawn
// over it in headless frames, with what the core itself made of a failed download and
// probe (its toast, the information dialog's note, the ZIP window's error): the secret
// is never drawn, the passwords show as "***".
TEST_F(MainFixture, NoViewDrawsAPlantedSecret) {
  const std::string secret = "Xs9S3cr3tq";
  kvd::test::TestServer server;  // answers 404 to all: every fetch fails at once
  const std::string address = "http://ali:" + secret + "@127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
  const app::Headers captured = {
      {"Cookie", "sid=" + secret}, {"Authorization", "Basic " + secret}, {"Referer", "https://page.example/" + secret}};
  const store::SecretBox* box = app->secret_box();
  ASSERT_TRUE(box);
  app->settings.logins = {{"*", "ali", box->protect_password(secret)},
                          {"host.example", "veli", box->protect_password(secret)}};
  app->settings.proxy_host = "127.0.0.1";
  app->settings.proxy_port = 3128;
  app->settings.proxy_user = "pu";
  app->settings.proxy_pass = box->protect_password(secret);
  // The Options fields that hold an address.
  app->settings.proxy_pac = "http://pac:" + secret + "@127.0.0.1:1/wpad.dat";
  app->settings.vpn_url = "https://vpn:" + secret + "@127.0.0.1:1/list.json";
  app->settings.done_webhook = "https://hook:" + secret + "@127.0.0.1:1/done";
  store::SiteRule rule;
  rule.site = "*.example";
  rule.referer = "https://ref:" + secret + "@page.example/";
  app->settings.site_rules = {rule};
  const SystemProxy system("http_proxy", "http://u:" + secret + "@127.0.0.1:3128");

  // The core's own work: a download that fails, a probe and a ZIP listing that fail.
  const std::size_t held_before = threads.bodies.size();  // the start's own (an update check) stay held
  const std::uint64_t id = app->add_download(address, dir.path(), "f.bin", "", std::nullopt, true, captured, "", {});
  app->open_info_for({address, "f.bin", captured, "", "", true});
  app->open_zip_window(address, captured, dir.path().string());
  ASSERT_TRUE(app->info_dialog);
  ASSERT_TRUE(app->zip_window);
  for (std::size_t i = held_before; i < threads.bodies.size(); ++i) threads.bodies[i]();
  ASSERT_TRUE(kvd::test::eventually([&] {
    app->tick();
    driver.frame([this] { update(*app, view); });
    return app->find(id)->status == store::ItemStatus::Error && !app->toasts.empty() &&
           !app->info_dialog->note.empty() && !app->zip_window->error.empty();
  }));
  clock.advance(1);  // the toast has slid in
  app->selection = {id};
  app->settings.show_details = true;
  app->open_windows = {id};

  struct View {
    const char* name;
    std::function<void()> open;
    std::vector<std::string> shown;  // what must be drawn: the view is really there
  };
  const std::vector<View> views = {
      {"the table, details panel, download window, toast, information dialog and ZIP window",
       [] {}, {"ali:***@", "f.bin", tr("toast.failed"), app->info_dialog->note, app->zip_window->error}},
      {"the download window's mirrors", [this, id, secret] {
         app->find(id)->mirrors = {"http://ali:" + secret + "@127.0.0.2/f.bin"};
         app->selected_window_tab[id] = app::DownloadWindowTab::Mirrors;
       }, {"ali:***@127.0.0.2"}},
      {"the Options proxy page with a manual proxy and its login", [this] {
         app->settings.proxy_mode = store::ProxyMode::Manual;
         app->options_open = true;
         app->options_page = static_cast<std::uint8_t>(OptionsPage::Proxy);
       }, {"pu"}},
      {"the Options proxy page with the system's proxy", [this] {
         app->settings.proxy_mode = store::ProxyMode::System;
       }, {"u:***@127.0.0.1:3128"}},
      {"the Options proxy page with a script address and the list's address", [this] {
         app->settings.proxy_mode = store::ProxyMode::Pac;
       }, {"pac:***@127.0.0.1", "vpn:***@127.0.0.1"}},
      {"the Options downloads page's webhook", [this] {
         app->options_page = static_cast<std::uint8_t>(OptionsPage::Downloads);
       }, {"hook:***@127.0.0.1"}},
      {"the Options site rules page's referrer", [this] {
         app->options_page = static_cast<std::uint8_t>(OptionsPage::SiteRules);
       }, {"ref:***@page.example"}},
      {"the Options site logins page", [this] {
         app->options_page = static_cast<std::uint8_t>(OptionsPage::SiteLogins);
       }, {"host.example", "veli"}},
      {"the refresh-address window", [this, id] {
         app->options_open = false;
         run_ui_actions(*app, {act::Relink{id}});
       }, {"ali:***@127.0.0.1"}},
      {"the batch window with a saved project and links with a password", [this, secret] {
         app->relink.reset();
         app::BulkState bulk = app::BulkState::make(act::BulkMode::Grabber);
         bulk.focus_input = false;
         bulk.only_types = false;
         store::GrabProject project;
         project.name = "site";
         project.url = "http://ali:" + secret + "@127.0.0.3/files/";
         bulk.projects = {project};
         bulk.projects_asked = true;  // the file is not read
         app->bulk = std::move(bulk);
         select_project(*app->bulk, *app, app->bulk->projects[0]);
         app->bulk->rows = {{"http://ali:" + secret + "@127.0.0.3/files/a.zip", true}};
         ++app->bulk->rows_version;
       }, {"ali:***@127.0.0.3/files/", "ali:***@127.0.0.3/files/a.zip"}},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    v.open();
    std::set<std::string> seen;
    auto look = [&] {
      EXPECT_TRUE(drawn_texts(secret).empty());
      for (const std::string& text : v.shown)
        if (!drawn_texts(text).empty()) seen.insert(text);
    };
    driver.frames_at_every_scroll([this] { update(*app, view); }, look);
    for (const std::string& text : v.shown) EXPECT_TRUE(seen.contains(text)) << text;
  }
}

}  // namespace
}  // namespace kvd::ui::test
