// Where the core puts the user's secrets: files it writes for the user, and what
// it passes on to other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "gui/app/fakes.h"
#include "gui/crawl/crawl.h"
#include "gui/crash/report.h"
#include "gui/crash/upload.h"
#include "gui/geribildirim/feedback.h"
#include "gui/app/ui_actions.h"
#include "gui/offline/copy.h"
#include "gui/store/data_file.h"
#include "gui/options_ui/proxy_test.h"
#include "gui/options_ui/server_list_chooser.h"
#include "gui/zip_ui/small_windows.h"
#include "http/connector.h"
#include "support/nginx.h"
#include "support/proxies.h"
#include "support/test_server.h"

namespace kvd::app {
namespace {

using test::AppHarness;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(ListExport, AListWithLoginsIsWrittenForTheUserOnlyAndNeverThroughALink) {
  struct Case {
    const char* url;
    unsigned mode;
  };
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  const Case cases[] = {
      {"https://user:pa55@e.org/a", 0600u},
      {"https://e.org/a", 0666u & ~umask_now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    AppHarness h;
    App& app = h.start();
    app.add_download(c.url, h.downloads_folder(), "a", "", std::nullopt, false, {}, "", {});
    const fs::path out = h.dir / "list.txt";
    kvd::test::write_file(h.dir / "elsewhere", "precious");
    fs::create_symlink(h.dir / "elsewhere", h.dir / "list.txt.tmp");
    app.export_list();
    ASSERT_EQ(h.desktop.choosers.size(), 1u);
    h.desktop.choosers[0].second(out);
    EXPECT_EQ(kvd::test::read_file(out), std::string(c.url) + "\r\n");
    EXPECT_EQ(mode_of(out), c.mode);
    EXPECT_EQ(kvd::test::read_file(h.dir / "elsewhere"), "precious");
  }
}

// A login for every site ("*") and a site rule for every site are the user's, for the
// sites they download from: the services (server list, webhook, update check, crash
// and feedback receivers) get none of it, while a download from the same server does.
TEST(ServiceAddresses, GetNoLoginNoSiteRuleAndNoCapturedHeader) {
  http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string());
  kvd::test::Nginx nginx([] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    return o;
  }());
  kvd::test::write_file(nginx.root() / "vpn.json", R"({"version":6,"servers":[]})");
  kvd::test::write_file(nginx.root() / "f.bin", "file");
  AppHarness core;
  core.real_threads = true;
  store::Settings s = core.default_settings();
  s.logins.push_back({"*", "ali", core.secrets->protect_password("S3CRET-login")});
  s.site_rules.push_back({"*", "RuleAgent/1", "https://referer.example/page", 0, "", ""});
  s.vpn_url = nginx.url("/vpn.json");
  s.done_webhook = nginx.url("/hook");
  core.write_settings(s);
  App& app = core.start();

  const std::string basic = store::basic_credentials("ali", "S3CRET-login");
  const DownloadOptions own = app.job_config(nginx.url("/f.bin"), {{"Cookie", "sid=1"}});
  EXPECT_EQ(own.headers, (Headers{{"Cookie", "sid=1"}, {"Referer", "https://referer.example/page"},
                                  {"Authorization", basic}}));
  EXPECT_EQ(own.user_agent, "RuleAgent/1");
  for (const std::string& service : {crash::report_address(), geribildirim::feedback_address(), s.vpn_url,
                                     s.done_webhook}) {
    const DownloadOptions o = app.service_config(service);
    EXPECT_TRUE(o.headers.empty()) << service;
    EXPECT_EQ(o.user_agent.rfind("MarluneDownloadManager/", 0), 0u) << service;
  }

  // The real requests: the list fetch and the webhook's POST reach nginx without the login.
  app.refresh_vpn_list(false);
  ASSERT_TRUE(core.desktop.frames_until([&] { app.apply_vpn_list(); }, [&] { return !app.vpn_refresh; }));
  app.send_notification(std::nullopt, {core.downloads_folder() / "f.bin", nginx.url("/f.bin"), 4}, "done");
  const auto log = nginx.access_log(2);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) {
    EXPECT_EQ(line.authorization, "-") << line.target;
    EXPECT_EQ(line.cookie, "-") << line.target;
  }
  app.on_exit();
}

// One secret in every slot (a login for every site, a password inside a download
// address, a captured cookie) and every outward path run against local receivers:
// only the download's own origin receives it; the services, another site of an
// offline copy or crawl, the host a row's address was refreshed to, the completion
// command's arguments and the data files never do.
TEST(SecretSweep, OnlyTheOwnOriginEverSeesTheSecret) {
  const std::string secret = "Zq7S3cr3tx";
  http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string());
  kvd::test::Nginx nginx([] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    o.extra.push_back({});  // another site, plain http
    return o;
  }());
  const std::string other = nginx.extra_url(0, "/");
  kvd::test::write_file(nginx.root() / "f.bin", "file");
  kvd::test::write_file(nginx.root() / "vpn.json", R"({"version":6,"servers":[]})");
  kvd::test::write_file(nginx.root() / "page.html",
                        "<html><body><a href=\"" + other + "away.html\">away</a><img src=\"" + other +
                            "pic.png\"></body></html>");
  kvd::test::write_file(nginx.root() / "away.html", "<html><body>away</body></html>");
  kvd::test::write_file(nginx.root() / "pic.png", "png");

  AppHarness core;
  core.real_threads = true;
  store::Settings s = core.default_settings();
  s.logins.push_back({"*", "ali", core.secrets->protect_password(secret)});
  s.vpn_url = nginx.url("/vpn.json");
  s.done_webhook = nginx.url("/hook");
  s.done_cmd = "record {adres}";
  core.write_settings(s);
  App& app = core.start();

  // The download: its own origin, with the cookie the browser gave for it.
  const std::string address = "https://u:" + secret + "@127.0.0.1:" + std::to_string(nginx.port()) + "/f.bin";
  const std::uint64_t id = app.add_download(address, core.downloads_folder(), "f.bin", "", std::nullopt, true,
                                            {{"Cookie", "sid=" + secret}}, "", {});
  // A running download asks for no repaint (the window draws on while one runs): ticks until it ended.
  ASSERT_TRUE(kvd::test::eventually([&] {
    app.tick();
    return app.find(id)->status != store::ItemStatus::Downloading;
  }));
  ASSERT_EQ(app.find(id)->status, store::ItemStatus::Done) << app.find(id)->error;
  // A row whose address went away, with the browser's cookie and a password in it, is
  // refreshed to another host (plain http: the login for every site stays off it too).
  const std::uint64_t moved =
      app.add_download("https://u:" + secret + "@127.0.0.1:" + std::to_string(nginx.port()) + "/gone.bin",
                       core.downloads_folder(), "moved.bin", "", std::nullopt, true, {{"Cookie", "sid=" + secret}},
                       "", {});
  ASSERT_TRUE(kvd::test::eventually([&] {
    app.tick();
    return app.find(moved)->status != store::ItemStatus::Downloading;
  }));
  ASSERT_EQ(app.find(moved)->status, store::ItemStatus::Error);
  ASSERT_EQ(ui::relink_download(app, moved, other + "f.bin"), std::nullopt);
  ui::run_ui_actions(app, {ui::act::Start{{moved}}});
  ASSERT_TRUE(kvd::test::eventually([&] {
    app.tick();
    return app.find(moved)->status == store::ItemStatus::Done;
  })) << app.find(moved)->error;
  // The services, reached while the download's login and cookie are in the list.
  app.refresh_vpn_list(false);
  ASSERT_TRUE(core.desktop.frames_until([&] { app.apply_vpn_list(); }, [&] { return !app.vpn_refresh; }));
  ::setenv("KVD_UPDATE_URL", nginx.url("/manifest.json").c_str(), 1);
  app.start_update_check(true);
  ::unsetenv("KVD_UPDATE_URL");
  ASSERT_TRUE(kvd::test::eventually(
      [&] { return std::holds_alternative<update::state::Failed>(app.update_status->copy()); }));
  // An offline copy of a page on the own origin whose links lead to another site.
  offline::OfflineRequest copy;
  copy.start = nginx.url("/page.html");
  copy.depth = 1;
  copy.same_site = false;
  copy.folder = core.dir / "copy";
  copy.options_for = app.job_config_for_threads();
  offline::OfflineProgress progress;
  ASSERT_TRUE(offline::make_offline_copy(copy, progress, {}, {}));
  // The grabber's crawl of the same page, each fetch with the options of its own address.
  std::atomic<std::uint64_t> pages{0};
  auto crawled = crawl::crawl_site({nginx.url("/page.html"), "", 1, false}, app.job_config_for_threads(), pages, {}, {});
  ASSERT_TRUE(crawled) << crawled.error().fmt();
  EXPECT_GE(pages.load(), 1u);

  // The webhook's POST goes out on a thread nobody waits for: until it is in the log.
  const std::set<std::string> targets{"/f.bin",      "/gone.bin",  "/hook",   "/vpn.json", "/manifest.json",
                                      "/page.html", "/away.html", "/pic.png"};
  std::vector<kvd::test::Nginx::LogLine> log;
  ASSERT_TRUE(kvd::test::eventually([&] {
    log = nginx.access_log();
    std::set<std::string> reached;
    for (const auto& line : log) reached.insert(line.target);
    return reached == targets;
  }));
  const std::string own_origin = "https://127.0.0.1:" + std::to_string(nginx.port());
  for (const auto& line : log) {
    SCOPED_TRACE(line.origin + line.target);
    // The login for every site is for the copied page's site too; the cookie only for its downloads.
    const bool download = line.origin == own_origin && (line.target == "/f.bin" || line.target == "/gone.bin");
    EXPECT_EQ(line.authorization != "-", download || (line.origin == own_origin && line.target == "/page.html"));
    EXPECT_EQ(line.cookie, download ? "sid=" + secret : "-");
  }
  EXPECT_GT(std::count_if(log.begin(), log.end(),
                          [&](const auto& line) { return line.target == "/f.bin" && line.origin != own_origin; }),
            0) << "the refreshed row was fetched from the other host";
  // The completion command is seen by every local user: no password in its words.
  ASSERT_EQ(core.desktop.commands.size(), 2u);  // the download and the refreshed row
  for (const auto& command : core.desktop.commands)
    for (const std::string& word : command.argv) EXPECT_EQ(word.find(secret), std::string::npos) << word;
  app.on_exit();
  app.flush_saves();
  // The data files, the list's included, hold passwords and cookies protected only.
  for (const fs::path& folder : {core.data(), core.downloads_folder(), copy.folder})
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(kvd::test::read_file(e.path()).find(secret), std::string::npos) << e.path();
    }
}

// A grab project saved with a password in its start address: the projects file keeps
// the address without it, and the core reads it back whole.
TEST(GrabProjectFile, AStartAddressPasswordIsWrittenProtected) {
  const std::string secret = "Wq5S3cr3ty";
  const std::string address = "https://u:" + secret + "@127.0.0.1:9/list/";
  AppHarness core;
  App& app = core.start();
  app.edit_grab_projects(
      [&](std::vector<store::GrabProject>& list) {
        store::GrabProject p;
        p.name = "site";
        p.url = address;
        list.push_back(std::move(p));
        return true;
      },
      nullptr);
  app.flush_saves();
  const std::string text = kvd::test::read_file(core.data() / "grab_projects.json");
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find("https://u@127.0.0.1:9/list/"), std::string::npos) << text;
  auto read = std::make_shared<jobs::Slot<std::vector<store::GrabProject>>>();
  app.edit_grab_projects(nullptr, read);
  app.flush_saves();
  auto projects = read->take();
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ(projects->at(0).url, address);
  app.on_exit();
}

// The proxy login is the proxy's: a download, the webhook, a crash upload and feedback
// all go through a proxy that demands it (so it is sent), and no site or service
// receiver finds it, nor the site login for "*", in any byte it got. The proxy test of
// a server from the list sends neither to that server nor to the test page.
TEST(SecretSweep, TheProxyLoginReachesOnlyTheProxy) {
  const std::string secret = "Pq9S3cr3tz";
  kvd::test::Tinyproxy proxy(kvd::test::ProxyUser{"pu", secret});
  kvd::test::TestServer site, services;
  site.set("/f.bin", kvd::test::Reply::ok("file"));
  services.set_handler([](const kvd::test::RecordedRequest&) { return kvd::test::Reply::with_status(200, "ok"); });
  ::setenv("KVD_REPORT_URL", services.url("/rapor").c_str(), 1);
  ::setenv("KVD_GB_URL", services.url("/gb").c_str(), 1);

  AppHarness core;
  core.real_threads = true;
  kvd::test::write_file(crash::reports_dir(core.data()) / "1_1.json", crash::serialize(crash::Report::make("panic")));
  store::Settings s = core.default_settings();
  s.proxy_mode = store::ProxyMode::Manual;
  s.proxy_host = "127.0.0.1";
  s.proxy_port = proxy.port();
  s.proxy_user = "pu";
  s.proxy_pass = core.secrets->protect_password(secret);
  s.logins.push_back({"*", "ali", core.secrets->protect_password(secret)});
  s.done_webhook = services.url("/hook");
  core.write_settings(s);
  App& app = core.start();

  const std::uint64_t id =
      app.add_download(site.url("/f.bin"), core.downloads_folder(), "f.bin", "", std::nullopt, true, {}, "", {});
  ASSERT_TRUE(kvd::test::eventually([&] {
    app.tick();
    return app.find(id)->status != store::ItemStatus::Downloading;
  }));
  ASSERT_EQ(app.find(id)->status, store::ItemStatus::Done) << app.find(id)->error;
  ASSERT_TRUE(app.show_crash_dialog);
  app.send_crash_reports();
  app.open_feedback_form();
  app.feedback->message = "Nothing secret in here.";
  app.send_feedback();
  // Webhook, report and feedback go out on threads nobody waits for.
  ASSERT_TRUE(services.wait_for_requests(3));
  ::unsetenv("KVD_REPORT_URL");
  ::unsetenv("KVD_GB_URL");

  std::set<std::string> reached;
  const std::string basic_proxy = store::basic_credentials("pu", secret).substr(6);
  const std::string basic_site = store::basic_credentials("ali", secret).substr(6);
  for (const kvd::test::TestServer* receiver : {&site, &services})
    for (const auto& got : receiver->requests()) {
      reached.insert(got.target);
      std::string bytes = got.method + " " + got.target + "\n" + got.body;
      for (const auto& [name, value] : got.headers) bytes += name + ": " + value + "\n";
      for (const std::string& form : {secret, basic_proxy, basic_site})
        EXPECT_EQ(bytes.find(form), std::string::npos) << form << " in " << bytes;
      EXPECT_TRUE(got.has_header("via")) << got.target << " did not come through the proxy";
    }
  EXPECT_EQ(reached, (std::set<std::string>{"/f.bin", "/hook", "/rapor", "/gb"}));

  // The proxy test, twice: a list server that records what it is sent (and answers as the
  // test page would), and a list server that passes the test on to the test page.
  kvd::test::TestServer listed, trace;
  listed.set_handler([](const kvd::test::RecordedRequest&) { return kvd::test::Reply::ok("ip=127.0.0.1\nloc=XX\n"); });
  trace.set("/trace", kvd::test::Reply::ok("ip=127.0.0.1\nloc=XX\n"));
  kvd::test::Tinyproxy open_proxy;
  ui::set_proxy_trace_url(trace.url("/trace"));
  for (const std::uint16_t port : {listed.port(), open_proxy.port()}) {
    ui::start_server_test(app, vpn::Server{"Liste", "http", "127.0.0.1", port, {}, "", "", false});
    ASSERT_TRUE(app.proxy_test);
    ASSERT_TRUE(kvd::test::eventually([&] {
      std::lock_guard lock(app.proxy_test->mutex);
      return app.proxy_test->result.has_value();
    }));
    std::lock_guard lock(app.proxy_test->mutex);
    EXPECT_TRUE(app.proxy_test->result->ok) << app.proxy_test->result->text;
  }
  for (const kvd::test::TestServer* receiver : {&listed, &trace}) {
    const auto requests = receiver->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& got = requests[0];
    std::string bytes = got.method + " " + got.target + "\n" + got.body;
    for (const auto& [name, value] : got.headers) bytes += name + ": " + value + "\n";
    for (const std::string& form : {secret, basic_proxy, basic_site})
      EXPECT_EQ(bytes.find(form), std::string::npos) << form << " in " << bytes;
  }
  app.on_exit();
  app.flush_saves();
  for (const fs::path& folder : {core.data(), core.downloads_folder()})
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(kvd::test::read_file(e.path()).find(secret), std::string::npos) << e.path();
    }
}


// The settings' address fields, each of which may hold a password the Options page
// shows masked.
struct AddressField {
  const char* name;
  std::function<std::string&(store::Settings&)> of;
};
const AddressField kAddressFields[] = {
    {"proxy script", [](store::Settings& s) -> std::string& { return s.proxy_pac; }},
    {"server list", [](store::Settings& s) -> std::string& { return s.vpn_url; }},
    {"webhook", [](store::Settings& s) -> std::string& { return s.done_webhook; }},
    {"site rule's referrer",
     [](store::Settings& s) -> std::string& {
       if (s.site_rules.empty()) {
         store::SiteRule rule;
         rule.site = "127.0.0.1";
         s.site_rules.push_back(rule);
       }
       return s.site_rules[0].referer;
     }},
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Whatever saves the settings (the Options window, a menu, the exit), settings.json
// holds each address without its password, and the next run has the address whole.
TEST(SettingsSecrets, AnAddressPasswordNeverReachesTheFileAndComesBackAfterARestart) {
  const std::string secret = "Ad5S3cr3tq";
  for (const AddressField& f : kAddressFields) {
    SCOPED_TRACE(f.name);
    AppHarness core;
    App& app = core.start();
    const std::string address = "https://u:" + secret + "@files.example/x";
    f.of(app.settings) = address;
    app.save_settings();
    app.flush_saves();
    std::string text = kvd::test::read_file(core.data() / "settings.json");
    EXPECT_FALSE(has(text, secret)) << text;
    EXPECT_TRUE(has(text, "\"https://u@files.example/x\"")) << text;
    app.on_exit();
    text = kvd::test::read_file(core.data() / "settings.json");
    EXPECT_FALSE(has(text, secret)) << text;
    core.app.reset();
    App& again = core.start();
    EXPECT_EQ(f.of(again.settings), address);
    again.on_exit();
  }
}

// A settings.json of an older program, readable by others with the four passwords in
// the clear: the addresses work at once, and the file is written sealed and private
// as soon as the key is there.
TEST(SettingsSecrets, AnOldFileInTheClearWorksAtOnceAndIsWrittenSealed) {
  const std::string secret = "Ol6S3cr3tw";
  AppHarness core;
  store::Settings old = core.default_settings();
  for (const AddressField& f : kAddressFields) f.of(old) = "https://u:" + secret + "@files.example/" + f.name;
  kvd::test::write_file(core.data() / "settings.json", store::data_file_text(old).value());
  fs::permissions(core.data() / "settings.json", fs::perms(0644));
  App& app = core.start();
  EXPECT_EQ(app.settings, old);
  app.settings.proxy_mode = store::ProxyMode::Pac;
  EXPECT_EQ(app.job_config("https://127.0.0.1/f", {}).pac_url, old.proxy_pac);
  app.tick();
  app.flush_saves();
  const std::string text = kvd::test::read_file(core.data() / "settings.json");
  EXPECT_FALSE(has(text, secret)) << text;
  EXPECT_EQ(fs::status(core.data() / "settings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  core.app.reset();
  store::Settings whole = core.start().settings;
  for (const AddressField& f : kAddressFields) EXPECT_EQ(f.of(whole), f.of(old)) << f.name;
}

// The key comes from its own thread after the settings were read: until then a
// download whose proxy script or site-rule referrer has a sealed password waits, and
// once it is there the download uses the whole address: the referrer nginx receives,
// the script address the engine is given, never one without the password or with
// the masked "***".
TEST(SettingsSecrets, ADownloadUsesAnAddressReadSealedWholeOnceTheKeyIsThere) {
  const std::string secret = "Rf7S3cr3tk";
  struct Case {
    const AddressField& field;
    bool pac;
  };
  const Case cases[] = {{kAddressFields[3], false}, {kAddressFields[0], true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name);
    kvd::test::Nginx nginx;
    kvd::test::write_file(nginx.root() / "f.bin", "file");
    kvd::test::write_file(nginx.root() / "wpad.dat", R"(function FindProxyForURL(u, h) { return "DIRECT"; })");
    const std::string address =
        c.pac ? "http://pac:" + secret + "@127.0.0.1:" + std::to_string(nginx.port()) + "/wpad.dat"
              : "https://ref:" + secret + "@page.example/list";
    AppHarness core;
    core.secrets.reset();
    fs::create_directories(core.data());
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> kept_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the key is the data folder's key file
    {
      App& first = core.start();
      core.threads.bodies.front()();  // the key fetch
      first.tick();
      ASSERT_FALSE(first.secrets_pending());
      c.field.of(first.settings) = address;
      if (c.pac) first.settings.proxy_mode = store::ProxyMode::Pac;
      first.on_exit();
    }
    ASSERT_FALSE(has(kvd::test::read_file(core.data() / "settings.json"), secret));
    core.threads.bodies.clear();
    core.app.reset();
    store::Item listed;
    listed.id = 1;
    listed.url = nginx.url("/f.bin");
    listed.dest = core.downloads_folder() / "f.bin";
    listed.status = store::ItemStatus::Stopped;
    ASSERT_TRUE(store::save_downloads(core.data(), {listed}));
    App& app = core.start();
    ASSERT_TRUE(app.secrets_pending());
    EXPECT_FALSE(has(c.field.of(app.settings), secret));
    app.start_download(1);
    EXPECT_FALSE(app.running.contains(1)) << "started without the address's password";
    core.threads.bodies.front()();  // the key fetch
    app.tick();
    if (kept_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept_bus->c_str(), 1);
    EXPECT_EQ(c.field.of(app.settings), address);
    ASSERT_TRUE(app.running.contains(1));
    if (c.pac) {
      EXPECT_EQ(app.download_options(*app.find(1)).pac_url, address);
    }
    core.threads.bodies.back()();  // the download's job
    ASSERT_TRUE(kvd::test::eventually([&] {
      app.tick();
      return app.find(1)->status != store::ItemStatus::Downloading;
    }));
    EXPECT_EQ(app.find(1)->status, store::ItemStatus::Done) << app.find(1)->error;
    std::set<std::string> reached;
    for (const auto& line : nginx.access_log(1)) {
      reached.insert(line.target);
      if (line.target == "/f.bin") {
        EXPECT_EQ(line.referer, c.pac ? "-" : address) << line.method;
      }
    }
    EXPECT_EQ(reached.contains("/wpad.dat"), c.pac);
    app.on_exit();
  }
}

}  // namespace
}  // namespace kvd::app

namespace kvd::app {
namespace {

// A download address with its own user and password, for a site that a login for every
// site ("*") covers too: the address's own login is the one that goes.
TEST(AddressLogin, WinsOverALoginForEverySite) {
  http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string());
  kvd::test::Nginx nginx([] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    return o;
  }());
  kvd::test::write_file(nginx.root() / "f.bin", "file");
  AppHarness core;
  core.real_threads = true;
  store::Settings s = core.default_settings();
  s.logins.push_back({"*", "lu", core.secrets->protect_password("site-pass")});
  core.write_settings(s);
  App& app = core.start();
  const std::string address = "https://own%40x:p%3Ass@127.0.0.1:" + std::to_string(nginx.port()) + "/f.bin";
  EXPECT_EQ(app.job_config(address, {}).headers,
            (Headers{{"Authorization", store::basic_credentials("own@x", "p:ss")}}));
  const std::uint64_t id = app.add_download(address, core.downloads_folder(), "f.bin", "", std::nullopt, true, {},
                                            "", {});
  ASSERT_TRUE(kvd::test::eventually([&] {
    app.tick();
    return app.find(id)->status != store::ItemStatus::Downloading;
  }));
  ASSERT_EQ(app.find(id)->status, store::ItemStatus::Done) << app.find(id)->error;
  const auto log = nginx.access_log(1);
  ASSERT_FALSE(log.empty());
  for (const auto& line : log) EXPECT_EQ(line.authorization, store::basic_credentials("own@x", "p:ss")) << line.target;
  // Over plain http neither login goes out.
  EXPECT_TRUE(app.job_config("http://own:pw@127.0.0.1/f.bin", {}).headers.empty());
  app.on_exit();
}

// A user agent or a header the user gave (the settings, a site rule, a captured header)
// with a line break or another control byte: the download fails at once as the header it
// is, not as a network wait, and no request leaves with it; nor does the failure's webhook
// when the bad agent is the global one, which the webhook takes too.
TEST(UserHeaders, WithControlBytesNoRequestLeaves) {
  kvd::test::Nginx nginx;
  kvd::test::write_file(nginx.root() / "f.bin", "file");
  struct Case {
    const char* name;
    std::function<void(store::Settings&)> set;
    Headers headers;
    const char* header;  // named in the error
    bool webhook;        // the failure's notice goes out, with the program's own agent
  };
  const Case cases[] = {
      {"a site rule's agent", [](store::Settings& s) { s.site_rules = {{"*", "UA\r\nX-Inj: 1", "", 0, "", ""}}; }, {},
       "User-Agent", true},
      {"the global agent", [](store::Settings& s) { s.user_agent = "UA\nX-Inj: 1"; }, {}, "User-Agent", false},
      {"an escape in the global agent", [](store::Settings& s) { s.user_agent = "UA\x1b[31m"; }, {}, "User-Agent",
       false},
      {"a captured header", [](store::Settings&) {}, {{"Cookie", "a=1\r\nX-Inj: 1"}}, "Cookie", true},
  };
  std::size_t webhooks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness core;
    store::Settings s = core.default_settings();
    c.set(s);
    s.done_webhook = nginx.url("/hook");
    s.hook_on_fail = true;
    core.write_settings(s);
    App& app = core.start();
    const std::uint64_t id = app.add_download(nginx.url("/f.bin"), core.downloads_folder(), "f.bin", "",
                                              std::nullopt, true, c.headers, "", {});
    ASSERT_EQ(core.threads.bodies.size(), 1u);
    core.threads.bodies[0]();  // the job, on this thread
    app.tick();
    EXPECT_EQ(app.find(id)->status, store::ItemStatus::Error);
    EXPECT_TRUE(app.net_waits.empty());
    EXPECT_NE(app.find(id)->error.find(c.header), std::string::npos) << app.find(id)->error;
    ASSERT_EQ(core.threads.bodies.size(), 2u);
    core.threads.bodies[1]();  // the webhook's post
    webhooks += c.webhook ? 1 : 0;
    app.on_exit();
  }
  const auto log = nginx.access_log(webhooks);
  EXPECT_EQ(log.size(), webhooks);
  for (const auto& line : log) {
    EXPECT_EQ(line.target, "/hook");
    EXPECT_TRUE(line.user_agent.starts_with("MarluneDownloadManager/")) << line.user_agent;
  }
}

}  // namespace
}  // namespace kvd::app
