// A password inside an address is shown by no view: every address drawn goes
// through the display form (user:***@).
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/options_ui/pages.h"
#include "gui/options_ui/text_finder.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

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
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("https_proxy", "http://px:hunter2@127.0.0.1:3128", 1);
  app->settings.proxy_mode = store::ProxyMode::System;
  app->options_open = true;
  app->options_page = static_cast<std::uint8_t>(OptionsPage::Proxy);

  // The whole frame: the panels and every window the main window hosts.
  driver.frames(4, [this] { update(*app, view); });
  EXPECT_TRUE(drawn_texts("hunter2").empty());
  EXPECT_FALSE(drawn_texts("ali:***@").empty()) << "the address itself is shown";
  EXPECT_FALSE(drawn_texts("px:***@").empty()) << "and the system proxy";

  ::unsetenv("https_proxy");
  for (const auto& [name, value] : saved)
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
}

}  // namespace
}  // namespace kvd::ui::test
