// The batch window against a small site on nginx, the core's work on threads of
// its own: a crawl started from the page-address field fills the table, sizes come
// from eight probes, projects are saved, selected and extended by Add to queue,
// closing the window ends a crawl after the page in progress, and an offline copy
// starts in the folder the chooser answered with.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/bulk_ui/bulk_fixture.h"
#include "gui/bulk_ui/grabber_section.h"
#include "gui/grabber/addresses.h"
#include "gui/store/secret.h"
#include "gui/i18n/i18n.h"
#include "http/connector.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::BulkMode;
using app::BulkState;

std::string a(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }

kvd::test::NginxOptions site_options() {
  kvd::test::NginxOptions o;
  // The chain's pages come slowly, so a close lands while one is in progress.
  o.main.directives = "location /slow/ { limit_rate 16k; }\n";
  return o;
}

// The core's work on threads of its own, ended with each test.
struct ThreadedBulk : BulkFixture {
  void SetUp() override {
    core.real_threads = true;
    BulkFixture::SetUp();
  }
  void TearDown() override {
    app->bulk.reset();
    for (const auto& [id, job] : app->running) job.shares.progress->stop.store(true);
    EXPECT_TRUE(app->wait_jobs_idle(60s));
  }

  // Frames until the condition holds, as the window's repaints would give them.
  bool frames_until(const std::function<bool()>& done) {
    return kvd::test::eventually([&] {
      driver.frame(ui());
      return done();
    }, 60s);
  }
  // The grabber over a page address typed in, the field without the keyboard focus.
  void open_grabber(std::string url, int depth, bool same_site, bool only_types) {
    BulkState s = BulkState::make(BulkMode::Grabber);
    s.url = std::move(url);
    s.depth = depth;
    s.same_site = same_site;
    s.only_types = only_types;
    s.focus_input = false;
    open(std::move(s));
  }
  // Scan and Add to queue are the accent buttons: Add is at the bottom right.
  void click_add_to_queue() {
    fade_flashes();
    auto accents = driver.bounds_of(resting_fill(accent_button_colors(palette.accent)));
    ASSERT_TRUE(accents);
    click(ImVec2(accents->second.x - 20, accents->second.y - 10));
  }
  // With no rows and no project name, the enabled quiet buttons are the offline copy's
  // and Cancel: the offline one is the top left. The chooser answers with `target`.
  void copy_offline_into(const fs::path& target) {
    fade_flashes();
    auto box = secondary_buttons();
    ASSERT_TRUE(box);
    click(ImVec2(box->first.x + 12, box->first.y + 12));
    ASSERT_EQ(core.desktop.choosers.size(), 1u) << "a folder is asked for";
    EXPECT_EQ(core.desktop.choosers[0].first.kind, app::FileChoice::Kind::Folder);
    fs::create_directories(target);
    core.desktop.choosers[0].second(target);  // as the chooser's thread answers
    driver.frames(2, ui());
    ASSERT_TRUE(state().offline);
    ASSERT_TRUE(frames_until([&] { return state().offline->last.has_value(); }));
    ASSERT_TRUE(*state().offline->last) << state().offline->last->error().fmt();
  }
};

struct BulkPeers : ThreadedBulk {
  kvd::test::Nginx nginx{site_options()};
  fs::path root = nginx.root();

  void SetUp() override {
    ThreadedBulk::SetUp();
    kvd::test::write_file(root / "index.html", a("files/one.zip") + a("files/two.zip") + a("page.html") + a("files/one.zip") +
                                              "<img src=\"logo.png\">");
    kvd::test::write_file(root / "page.html", a("files/three.zip") + a("index.html"));
    kvd::test::write_file(root / "files/one.zip", std::string(3000, 'a'));
    kvd::test::write_file(root / "files/two.zip", std::string(5000, 'b'));
    kvd::test::write_file(root / "files/three.zip", std::string(7000, 'c'));
    kvd::test::write_file(root / "logo.png", std::string(100, 'p'));
    const std::string filler(48 * 1024, ' ');
    for (int i = 1; i <= 5; ++i)
      kvd::test::write_file(root / ("slow/p" + std::to_string(i) + ".html"),
                       a("p" + std::to_string(i + 1) + ".html") + a("/files/one.zip") + filler);
  }
  std::size_t gets(const std::string& path) {
    std::size_t n = 0;
    for (const auto& line : nginx.access_log())
      if (line.method == "GET" && line.target == path) ++n;
    return n;
  }
};

TEST_F(BulkPeers, AScanFromTheFieldFillsTheTableAndTheSizesFollow) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.depth = 1;
  s.only_types = false;
  open(std::move(s));
  type(nginx.url("/"));
  hold_key(ImGuiKey_Enter);
  // Enter started the scan; a fast one may already have ended within the key's frames.
  ASSERT_TRUE(state().scan || !state().rows.empty()) << state().error;
  ASSERT_TRUE(frames_until([&] { return !state().scan; }));
  std::vector<std::string> urls;
  for (const auto& row : state().rows) urls.push_back(row.url);
  EXPECT_EQ(urls, (std::vector<std::string>{nginx.url("/files/one.zip"), nginx.url("/files/two.zip"),
                                            nginx.url("/page.html"), nginx.url("/logo.png"),
                                            nginx.url("/files/three.zip"), nginx.url("/index.html")}));
  EXPECT_EQ(gets("/page.html"), 1u);
  EXPECT_EQ(gets("/"), 1u);
  EXPECT_EQ(gets("/index.html"), 0u) << "a link found at the last depth is listed, not followed";

  // Only the zip files: the capture types, then their sizes from the probes.
  app->settings.capture_exts = "zip";
  state().only_types = true;
  driver.frames(2, ui());
  ASSERT_EQ(state().view.visible.size(), 3u);
  start_probes(state(), *app);
  ASSERT_TRUE(frames_until([&] { return state().probes_left->load() == 0 && state().view.sizes.size() == 3; }));
  EXPECT_EQ(state().view.sizes.at(nginx.url("/files/two.zip")), 5000u);
  app->settings.grab_min_mb = 0;
  app->settings.grab_max_mb = 0.005;  // 5242 bytes
  driver.frames(2, ui());
  EXPECT_EQ(state().view.visible.size(), 2u) << "three.zip is over the maximum";
}

TEST_F(BulkPeers, ProjectsAreSavedSelectedAndRememberWhatWasAdded) {
  open_grabber("  " + nginx.url("/") + " ", 0, true, true);
  tall_window();
  app->settings.capture_exts = "zip";
  app->settings.grab_include = "/files/";
  save_project(state(), *app, "site");
  app->flush_saves();
  auto saved = store::load_grab_projects(core.data());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].url, nginx.url("/")) << "trimmed";
  EXPECT_EQ(saved[0].include, "/files/");
  EXPECT_TRUE(saved[0].only_types);

  // A project saved again keeps its seen list and last rescan.
  saved[0].seen = {nginx.url("/files/one.zip")};
  saved[0].last_scan = 77;
  store::save_grab_projects(core.data(), saved);
  app->settings.grab_include.clear();
  save_project(state(), *app, "site");
  app->flush_saves();
  driver.frames(2, ui());
  saved = store::load_grab_projects(core.data());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].seen.size(), 1u);
  EXPECT_EQ(saved[0].last_scan, 77u);
  EXPECT_EQ(saved[0].include, "");
  ASSERT_EQ(state().projects.size(), 1u) << "the file's list replaced the shown one";

  // Selecting fills the window from the project and hides what it has seen.
  state().url.clear();
  select_project(state(), *app, state().projects[0]);
  EXPECT_EQ(state().url, nginx.url("/"));
  EXPECT_TRUE(state().only_new);
  ASSERT_TRUE(start_scan(state(), *app));
  ASSERT_TRUE(frames_until([&] { return !state().scan; }));
  std::vector<std::string> shown;
  for (std::size_t i : state().view.visible) shown.push_back(state().rows[i].url);
  EXPECT_EQ(shown, std::vector<std::string>{nginx.url("/files/two.zip")}) << "one.zip was seen; page.html no zip";

  // Added: the project's seen list grows, and a new scan shows nothing new.
  click_add_to_queue();
  ASSERT_FALSE(app->bulk);
  app->flush_saves();
  saved = store::load_grab_projects(core.data());
  EXPECT_EQ(saved[0].seen, (std::vector<std::string>{nginx.url("/files/one.zip"), nginx.url("/files/two.zip")}));
  ASSERT_EQ(app->downloads.size(), 1u);

  open(BulkState::make(BulkMode::Grabber));
  app->flush_saves();
  driver.frames(2, ui());
  ASSERT_EQ(state().projects.size(), 1u);
  select_project(state(), *app, state().projects[0]);
  ASSERT_TRUE(start_scan(state(), *app));
  ASSERT_TRUE(frames_until([&] { return !state().scan; }));
  EXPECT_TRUE(state().view.visible.empty());
  EXPECT_EQ(addable_count(state()), 0u);

  delete_project(state(), *app, "site");
  app->flush_saves();
  EXPECT_TRUE(store::load_grab_projects(core.data()).empty());
  EXPECT_FALSE(state().only_new);
  EXPECT_TRUE(state().project_name.empty());
}

TEST_F(BulkPeers, ClosingTheWindowEndsTheCrawlAfterThePageInProgress) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.url = nginx.url("/slow/p1.html");
  s.depth = 5;
  s.focus_input = false;
  open(std::move(s));
  ASSERT_TRUE(start_scan(state(), *app));
  auto slot = state().scan;
  ASSERT_TRUE(frames_until([&] { return state().pages_scanned->load() >= 1; })) << "the second page is asked for";
  click(close_button_of("###toplu_indirme"));
  ASSERT_FALSE(app->bulk);
  // The thread ends on its own and leaves its outcome where nobody reads it.
  ASSERT_TRUE(kvd::test::eventually([&] { return slot->has_value(); }, 60s));
  std::size_t pages = 0;
  for (int i = 1; i <= 5; ++i) pages += gets("/slow/p" + std::to_string(i) + ".html");
  EXPECT_LE(pages, 2u) << "no page is fetched after the one in progress";
}

TEST_F(BulkPeers, WithNoFileChooserTheOfflineCopySaysSoAndCanBeAskedAgain) {
  set_language("en");
  core.desktop.has_chooser = false;
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.url = nginx.url("/");
  s.focus_input = false;
  open(std::move(s));
  fade_flashes();
  auto box = secondary_buttons();
  ASSERT_TRUE(box);
  for (int ask = 0; ask < 2; ++ask) {
    core.app->toasts.clear();
    click(ImVec2(box->first.x + 12, box->first.y + 12));
    driver.frames(2, ui());
    core.app->handle_list_files();
    ASSERT_EQ(core.app->toasts.size(), 1u) << "ask " << ask;
    EXPECT_EQ(core.app->toasts[0].text, "No file chooser was found: install xdg-desktop-portal or zenity");
    EXPECT_FALSE(state().offline) << "no copy starts";
  }
}

TEST_F(BulkPeers, TheOfflineCopyStartsInTheChosenFolder) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.url = nginx.url("/");
  s.depth = 1;
  s.focus_input = false;
  open(std::move(s));
  const fs::path target = core.dir / "offline";
  ASSERT_NO_FATAL_FAILURE(copy_offline_into(target));
  const auto& result = **state().offline->last;
  EXPECT_EQ(result.start_file.parent_path().parent_path(), target);
  EXPECT_TRUE(fs::exists(result.start_file));
  EXPECT_EQ(result.pages, 2u);
  EXPECT_GE(result.files, 1u);  // the logo
  driver.frames(2, ui());
  EXPECT_FALSE(colour_runs(im_u32(palette.ok)).empty()) << "the result line";
}

// A project saved from the window with an interval is rescanned by the core's
// minute step on the injected clock: its new links become queued downloads with
// one card and the queue starts; a rescan that finds nothing new adds nothing,
// shows no card and starts no queue.
TEST_F(BulkPeers, ASavedProjectIsRescannedAndOnlyNewLinksAreQueued) {
  app->settings.capture_exts = "zip";
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.url = nginx.url("/");
  s.only_types = true;
  s.auto_hours = 1;
  s.focus_input = false;
  open(std::move(s));
  save_project(state(), *app, "site");
  app->bulk.reset();
  app->flush_saves();
  core.clock.local_time.minute = 7;

  const auto rescan = [&] {
    app->tick();  // the minute step launches the due project
    EXPECT_TRUE(app->auto_grab);
    return kvd::test::eventually([&] {
      app->tick();
      return !app->auto_grab;
    }, 60s);
  };
  ASSERT_TRUE(rescan());
  ASSERT_EQ(app->downloads.size(), 2u);
  EXPECT_EQ(app->downloads[0].url, nginx.url("/files/one.zip"));
  EXPECT_EQ(app->downloads[1].url, nginx.url("/files/two.zip"));
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, "site: 2 new files added to the queue");
  EXPECT_TRUE(app->running_queues.contains(0));
  app->flush_saves();
  EXPECT_EQ(store::load_grab_projects(core.data())[0].seen.size(), 2u);

  app->stop_queue(0);
  app->toasts.clear();
  core.clock.advance(3600);
  core.clock.local_time.minute += 1;
  ASSERT_TRUE(rescan());
  EXPECT_EQ(app->downloads.size(), 2u);
  EXPECT_TRUE(app->toasts.empty()) << "no card without new links";
  EXPECT_FALSE(app->running_queues.contains(0)) << "and no queue start";
}

// A start address with its own user and password: its login goes with every request
// to its own site (the same scheme, host and port, over https only), the crawl's pages,
// the size probes, the offline copy's files, a project's rescan and the downloads of the
// links found, whose addresses carry it; another host never gets it.
struct BulkLogin : ThreadedBulk {
  kvd::test::TempDir other_root{"kvd-other-site"};
  kvd::test::Nginx nginx{[this] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    kvd::test::NginxServer second;
    second.tls = true;
    second.root = other_root.path();
    o.extra.push_back(second);
    return o;
  }()};
  const std::string login = store::basic_credentials("u", "p@ss");
  std::string start;  // the site's start page, with its login
  std::string other;  // the other host, as the pages name it

  void SetUp() override {
    ASSERT_TRUE(http::trust_extra_ca_file(nginx.ca_file().string()));
    ThreadedBulk::SetUp();
    start = "https://u:p%40ss@127.0.0.1:" + std::to_string(nginx.port()) + "/";
    other = "https://localhost:" + std::to_string(nginx.extra_port(0));
    const fs::path root = nginx.root();
    kvd::test::write_file(root / "index.html", a("page.html") + a("/files/a.zip") + a(other + "/other.html") +
                                                   a(other + "/o.zip") + "<img src=\"logo.png\">");
    kvd::test::write_file(root / "page.html", a("https://127.0.0.1:" + std::to_string(nginx.port()) + "/files/b.zip"));
    kvd::test::write_file(root / "files/a.zip", std::string(3000, 'a'));
    kvd::test::write_file(root / "files/b.zip", std::string(5000, 'b'));
    kvd::test::write_file(root / "logo.png", std::string(100, 'p'));
    kvd::test::write_file(other_root.path() / "other.html", a("o2.zip") + "<img src=\"o.png\">");
    kvd::test::write_file(other_root.path() / "o.zip", std::string(700, 'o'));
    kvd::test::write_file(other_root.path() / "o2.zip", std::string(900, 'o'));
    kvd::test::write_file(other_root.path() / "o.png", std::string(90, 'o'));
  }
  bool at_start_site(std::string_view url) const {
    return grabber::url_host_port(url) == "127.0.0.1:" + std::to_string(nginx.port());
  }
  // Every request so far: the site's with the login, the other host's without; and at
  // least `site` and `elsewhere` of them.
  void expect_login_at_its_site_only(std::size_t site, std::size_t elsewhere) const {
    std::size_t at_site = 0, at_other = 0;
    for (const auto& line : nginx.access_log(site + elsewhere)) {
      const bool own = line.origin.ends_with(":" + std::to_string(nginx.port()));
      (own ? at_site : at_other) += 1;
      if (own)
        EXPECT_EQ(line.authorization, login) << line.target;
      else
        EXPECT_TRUE(line.authorization.empty() || line.authorization == "-") << line.target << " " << line.authorization;
    }
    EXPECT_GE(at_site, site);
    EXPECT_GE(at_other, elsewhere);
  }
};

TEST_F(BulkLogin, AScanItsProbesAndTheDownloadsOfItsLinksSendTheStartLoginToItsSiteOnly) {
  app->settings.capture_exts = "zip";
  open_grabber(start, 1, false, false);
  tall_window();
  ASSERT_TRUE(start_scan(state(), *app));
  ASSERT_TRUE(frames_until([&] { return !state().scan; }));
  ASSERT_EQ(state().rows.size(), 8u) << state().error;
  for (const auto& row : state().rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(row.url.find("u:p%40ss@") != std::string::npos, at_start_site(row.url)) << "the site's links carry it";
  }
  expect_login_at_its_site_only(2, 1);  // the start page and page.html; other.html

  state().only_types = true;
  driver.frames(2, ui());
  ASSERT_EQ(state().view.visible.size(), 4u);
  start_probes(state(), *app);
  ASSERT_TRUE(frames_until([&] { return state().probes_left->load() == 0 && state().view.sizes.size() == 4; }));
  EXPECT_EQ(state().view.sizes.at(start + "files/b.zip"), 5000u);
  expect_login_at_its_site_only(4, 3);

  click_add_to_queue();
  ASSERT_FALSE(app->bulk);
  ASSERT_EQ(app->downloads.size(), 4u);
  for (const auto& row : app->downloads) app->start_download(row.id);
  ASSERT_TRUE(kvd::test::eventually([&] {
    app->tick();
    return app->running.empty();
  }, 60s));
  for (const auto& row : app->downloads) EXPECT_EQ(row.status, store::ItemStatus::Done) << row.url << " " << row.error;
  expect_login_at_its_site_only(6, 5);
}

TEST_F(BulkLogin, AnOfflineCopySendsTheStartLoginToItsSiteOnlyAndWritesItNowhere) {
  open_grabber(start, 1, false, false);
  const fs::path target = core.dir / "offline";
  ASSERT_NO_FATAL_FAILURE(copy_offline_into(target));
  EXPECT_EQ((*state().offline->last)->pages, 3u);
  EXPECT_EQ((*state().offline->last)->files, 2u);
  expect_login_at_its_site_only(3, 2);  // index, page.html and the logo; other.html and its image
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = kvd::test::read_file(entry.path());
    EXPECT_EQ(text.find("p%40ss"), std::string::npos) << entry.path();
  }
}

TEST_F(BulkLogin, ARescanSendsTheStartLoginToItsSiteAndQueuesLinksThatCarryIt) {
  app->settings.capture_exts = "zip";
  store::GrabProject project;
  project.name = "site";
  project.url = start;
  project.depth = 1;
  project.only_types = true;
  project.auto_hours = 1;
  project.min_mb = 0.0001;  // the size filter probes every link
  // An older list kept the site's links without the login: seen all the same.
  project.seen = {"https://127.0.0.1:" + std::to_string(nginx.port()) + "/files/a.zip"};
  ASSERT_TRUE(store::save_grab_projects(core.data(), {project}, &*core.secrets));
  core.clock.local_time.minute = 7;
  app->tick();
  ASSERT_TRUE(app->auto_grab);
  ASSERT_TRUE(kvd::test::eventually([&] {
    app->tick();
    return !app->auto_grab;
  }, 60s));
  std::vector<std::string> queued;
  for (const auto& row : app->downloads) queued.push_back(row.url);
  EXPECT_EQ(queued, (std::vector<std::string>{other + "/o.zip", start + "files/b.zip", other + "/o2.zip"}));
  ASSERT_TRUE(kvd::test::eventually([&] {
    app->tick();
    return std::ranges::all_of(app->downloads, [](const store::Item& row) { return row.status == store::ItemStatus::Done; });
  }, 60s));
  expect_login_at_its_site_only(4, 4);  // two pages, a probe and a download of b.zip; the other host's
}

}  // namespace
}  // namespace kvd::ui::test
