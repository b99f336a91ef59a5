// Where the core puts the user's secrets: files it writes for the user, and what
// it passes on to other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "gui/app/fakes.h"
#include "http/connector.h"
#include "support/nginx.h"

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
  s.site_rules.push_back({"*", "RuleAgent/1", "https://referer.example/page", 0, ""});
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

}  // namespace
}  // namespace kvd::app
