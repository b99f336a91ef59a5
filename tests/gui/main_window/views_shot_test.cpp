// Every view of the main window in a real window on a private X server, in five
// languages at the default and the minimum size (build/test-shots/views/):
// pictures to look at, with the toolbar's fill sampled in each.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>

#include "gui/harness/pixels.h"
#include "gui/harness/xvfb.h"
#include "gui/bulk_ui/grabber_section.h"
#include "gui/bulk_ui/offline_sample.h"
#include "gui/i18n/i18n.h"
#include "gui/main_window/frame.h"
#include "gui/options_ui/pages.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"
#include "gui/window/window.h"
#include "gui/zip_ui/zip_rows.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

struct View {
  std::string name;
  std::function<void(app::App&)> open;
  std::function<void()> once_drawn = {};  // after the first frames, before the shot
  std::string theme = "marlune-lacivert";
};

TEST_F(CoreFixture, EveryViewInFiveLanguagesAtTwoSizes) {
  auto x = kvd::test::Xvfb::start(1500, 1000);
  ASSERT_TRUE(x) << "Xvfb did not start";
  rows({{1, (dir.path() / "film.mkv").string(), 1000, store::ItemStatus::Stopped},
        {2, (dir.path() / "report.pdf").string(), 1000, store::ItemStatus::Done},
        {3, (dir.path() / "pack.zip").string(), 1000, store::ItemStatus::Error}});
  app->downloads[0].url = "https://ali:hunter2@files.example/film.mkv";
  app->downloads[2].error = "Server answered 403 Forbidden: the signed link has expired, get a new one from the page";
  store::SiteRule rule;
  rule.site = "*.files.example";
  rule.folder = (dir.path() / "files").string();
  rule.referer = "https://ali:hunter2@files.example/pub/";
  app->settings.site_rules = {rule, store::SiteRule{}};
  // The Options' addresses, each with a password the pages show as ***.
  app->settings.proxy_pac = "http://ali:hunter2@wpad.files.example/wpad.dat";
  app->settings.vpn_url = "https://ali:hunter2@lists.files.example/vpn.json";
  app->settings.done_webhook = "https://ali:hunter2@hooks.files.example/done";
  app->find(2)->done = 1000;
  auto zip_with = [](std::string folder) {
    return [folder](app::App& a) {
      a.open_zip_window("https://ali:hunter2@files.example/pack.zip", {}, folder);
      std::vector<store::Entry> entries;
      for (const char* name : {"docs/guide/manual.pdf", "setup/MarluneSetup.exe", "assets/readme.txt"}) {
        store::Entry e;
        e.name = name;
        e.size = 4u << 20;
        e.method = 8;
        entries.push_back(e);
      }
      a.zip_window->pending->put(std::move(entries));
    };
  };
  // A finished offline copy with every part its result line can have.
  auto with_offline_result = [](app::App& a) {
    app::BulkState bulk = app::BulkState::make(act::BulkMode::Grabber);
    bulk.focus_input = false;
    bulk.url = "https://files.example/pub/";
    bulk.offline.emplace();
    bulk.offline->last = offline::OfflineOutcome(full_offline_result());
    a.bulk = std::move(bulk);
  };
  std::vector<View> views = {
      {"main", [](app::App&) {}},
      {"about", [](app::App& a) { a.about_open = true; }},
      {"add_url", [](app::App& a) { a.add_url = app::AddUrlState{}; }},
      {"bulk", [](app::App& a) { a.bulk = app::BulkState::make(act::BulkMode::Pattern); }},
      {"bulk_grabber", [](app::App& a) { a.bulk = app::BulkState::make(act::BulkMode::Grabber); }},
      {"bulk_list", [](app::App& a) { a.bulk = app::BulkState::make(act::BulkMode::List); }},
      {"bulk_offline", with_offline_result},
      // At the batch window's least size.
      {"bulk_offline_least", with_offline_result, [] { ImGui::SetWindowSize("###toplu_indirme", ImVec2(640, 480)); }},
      {"bulk_list_least", [](app::App& a) {
         a.bulk = app::open_link_list("https://files.example/pub/a-long-file-name-for-a-narrow-window.iso\n"
                                      "https://files.example/pub/b.zip\n");
         a.bulk->error = "Could not connect to files.mirror-of-the-week.example.org:8443 (connection refused)";
       }, [] { ImGui::SetWindowSize("###toplu_indirme", ImVec2(640, 480)); }},
      {"bulk_offline_least_scrolled", with_offline_result, [] {
         ImGui::SetWindowSize("###toplu_indirme", ImVec2(640, 480));
         for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
           if (std::string_view(w->Name).find("##body") != std::string_view::npos) ImGui::SetScrollY(w, 220);
       }},
      // Born a second before: the fake clock stands still, and the card slides in with age.
      {"toast", [](app::App& a) {
         a.toasts.push_back({1, tr("toast.done"), "film.mkv", a.clock().frame_seconds() - 1, 0, true});
       }},
      {"download_window", [](app::App& a) {
         // Running, with sixteen connections.
         std::vector<PartSnapshot> parts;
         for (std::uint64_t i = 0; i < 16; ++i) parts.push_back({i * 60, i * 60 + 20, i * 60 + 59, true});
         a.running[1].speed = 2048;
         a.running[1].shares.progress->set_parts(parts);
         a.open_windows = {1};
       }},
      // A finished download's bar, in the house theme and in the brightest greens.
      {"download_done", [](app::App& a) { a.open_windows = {2}; }},
      {"download_done_dracula", [](app::App& a) { a.open_windows = {2}; }, {}, "dracula"},
      {"download_checksum", [](app::App& a) {
         a.open_windows = {1};
         a.selected_window_tab[1] = app::DownloadWindowTab::OnCompletion;
       }},
      {"queue_rename", [](app::App& a) {
         if (!a.settings.queues.empty()) a.queue_rename = app::QueueRename{a.settings.queues[0].id, "Night"};
       }},
      {"relink", [](app::App& a) { run_ui_actions(a, {act::Relink{1}}); }},
      {"info_dialog", [this](app::App& a) {
         app::DownloadInfoState info;
         info.url = "https://files.example/pack.zip";
         ProbeInfo probe;
         probe.size = 48u << 20;
         probe.resumable = true;
         probe.name = "pack.zip";
         info.info = probe;
         info.name = "pack (2).zip";
         info.folder = dir.path().string();
         a.info_dialog = std::move(info);
       }},
      {"details_error", [](app::App& a) { a.selection = {3}; }},
      // One entry chosen, into a full folder and into one that is no full path.
      {"zip", zip_with(dir.path().string()), [this] { set_zip_row_selected(*app->zip_window, 0, true); }},
      {"zip_relative_folder", zip_with("Downloads"), [this] { set_zip_row_selected(*app->zip_window, 0, true); }},
      {"bulk_project", [](app::App& a) {
         app::BulkState bulk = app::BulkState::make(act::BulkMode::Grabber);
         bulk.focus_input = false;
         bulk.only_types = false;
         store::GrabProject project;
         project.name = "files";
         project.url = "https://ali:hunter2@files.example/pub/";
         bulk.projects = {project};
         bulk.projects_asked = true;
         a.bulk = std::move(bulk);
         select_project(*a.bulk, a, a.bulk->projects[0]);
         for (const char* f : {"a.zip", "b.iso", "c.pdf", "d.mkv", "e.mp3", "f.zip", "g.iso"})
           a.bulk->rows.push_back({"https://ali:hunter2@files.example/pub/" + std::string(f), true});
         ++a.bulk->rows_version;
       }},
  };
  // A view again with a window whose name holds `part` scrolled this far down (0 to 1).
  auto scrolled = [&views](const std::string& name, std::string_view part, float fraction) {
    const auto v = std::find_if(views.begin(), views.end(), [&](const View& w) { return w.name == name; });
    views.push_back({name + "_scrolled", v->open, [part, fraction] {
                       for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                         if (std::string_view(w->Name).find(part) != std::string_view::npos)
                           ImGui::SetScrollY(w, w->ScrollMax.y * fraction);
                     }});
  };
  // The batch window's body scrolled to its end: the result table in view.
  scrolled("bulk_project", "##body", 1);
  for (int page = 0; page < kOptionsPageCount; ++page)
    views.push_back({"options" + std::to_string(page), [page](app::App& a) {
                       a.options_open = true;
                       a.options_page = static_cast<std::uint8_t>(page);
                       a.settings.proxy_mode = store::ProxyMode::None;
                     }});
  // The webhook and the site rules' referrers.
  scrolled("options3", "##pages", 0.5f);
  scrolled("options7", "##pages", 1);
  views.push_back({"options_proxy_script", [](app::App& a) {
                     a.options_open = true;
                     a.options_page = static_cast<std::uint8_t>(OptionsPage::Proxy);
                     a.settings.proxy_mode = store::ProxyMode::Pac;
                   }});
  const std::filesystem::path folder = std::filesystem::path(KVD_BINARY_DIR) / "test-shots" / "views";
  std::filesystem::create_directories(folder);
  struct Size {
    const char* name;
    int w, h;
  };
  for (const char* lang : {"en", "de", "ru", "zh", "th"}) {
    set_language(lang);
    for (const Size size : {Size{"default", 1280, 780}, Size{"minimum", 900, 520}}) {
      std::string error;
      auto window = Window::open({.width = size.w, .height = size.h, .title = "views", .lang = lang}, &error);
      ASSERT_TRUE(window) << error;
      for (const View& v : views) {
        app->options_open = app->about_open = false;
        app->add_url.reset();
        app->bulk.reset();
        app->open_windows.clear();
        app->queue_rename.reset();
        app->relink.reset();
        app->info_dialog.reset();
        app->zip_window.reset();
        app->selection.clear();
        app->running.clear();
        app->toasts.clear();
        app->selected_window_tab.clear();
        v.open(*app);
        MainView view;
        view.themes = load_theme_list();
        view.palette = apply_theme(view.themes, v.theme);
        auto ui = [&] { update(*app, view); };
        for (int i = 0; i < 4; ++i) window->draw_frame(ui);
        if (v.once_drawn) {
          v.once_drawn();
          for (int i = 0; i < 4; ++i) window->draw_frame(ui);
        }
        RgbaImage shot;
        window->draw_frame(ui, &shot);
        ASSERT_EQ(shot.width, static_cast<std::uint32_t>(size.w));
        kvd::test::save_shot(shot, "views/" + std::string(lang) + "_" + size.name + "_" + v.name + ".png");
        if (v.name == "toast") {
          // The card's own fill inside its right margin, over the details panel.
          EXPECT_TRUE(kvd::test::near(kvd::test::pixel(shot, size.w - 16 - 6, size.h - 40 - 24), view.palette.panel, 3))
              << lang << " " << size.name << ": the notice has slid in";
        }
        if (v.name != "main") continue;
        const ImRect bar = view.panels.toolbar;
        EXPECT_TRUE(kvd::test::near(kvd::test::pixel(shot, static_cast<int>(bar.Max.x) - 4, static_cast<int>(bar.Max.y) - 3),
                                    view.palette.toolbar, 3))
            << lang << " " << size.name << " " << v.name;
      }
    }
  }
  set_language("en");
}

}  // namespace
}  // namespace kvd::ui::test
