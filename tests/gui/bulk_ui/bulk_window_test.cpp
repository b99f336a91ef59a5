// The batch window in headless frames: typed patterns and lists become rows with
// their messages, the filters, the ticks and the "already listed" marks, Add to
// queue and its names, the mode pills, Paste, closing, and the view that is
// worked out again only when one of its inputs changed.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/bulk_ui/grabber_section.h"
#include "gui/bulk_ui/bulk_fixture.h"
#include "gui/options_ui/text_finder.h"
#include "gui/harness/outside_names.h"
#include "gui/store/grab.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"

namespace kvd::ui::test {
namespace {

using app::BulkMode;
using app::BulkState;

BulkState with_rows(BulkMode mode, const std::vector<std::string>& urls) {
  BulkState s = BulkState::make(mode);
  for (const auto& url : urls) s.rows.push_back({url, true});
  ++s.rows_version;
  return s;
}

std::vector<std::string> visible_urls(const BulkState& s) {
  std::vector<std::string> out;
  for (std::size_t i : s.view.visible) out.push_back(s.rows[i].url);
  return out;
}

using BulkWindow = BulkFixture;

TEST_F(BulkWindow, TypedPatternsBecomeRowsOrTheirMessage) {
  struct Case {
    std::string typed;
    std::size_t rows;
    std::string error;
  } cases[] = {
      {"https://files.example.org/img[001-120].jpg", 120, ""},
      {"https://files.example.org/[5-1].jpg", 0, "aralik ters"},
      {"https://files.example.org/]x[1-2]", 0, "desen hatali"},
      {"files.example.org/[1-3].jpg", 0, "Enter a valid http / https address."},
      {"https://files.example.org/[a-e]/[1-2]", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    open(BulkState::make(BulkMode::Pattern));  // the pattern field takes the focus
    type(c.typed);
    ASSERT_TRUE(app->bulk);
    EXPECT_EQ(state().rows.size(), c.rows);
    EXPECT_EQ(state().error, c.error);
    if (c.rows) {
      EXPECT_EQ(state().view.visible.size(), c.rows) << "all shown";
      EXPECT_EQ(addable_count(state()), c.rows) << "all ticked";
    }
    // The message line is drawn in the warning colour.
    EXPECT_EQ(colour_runs(im_u32(palette.warn)).empty(), c.error.empty());
  }
  open(BulkState::make(BulkMode::Pattern));
  type("https://files.example.org/img[001-120].jpg");
  EXPECT_EQ(state().rows[0].url, "https://files.example.org/img001.jpg");
  EXPECT_EQ(state().rows[119].url, "https://files.example.org/img120.jpg");
}

// The grabber's own tests apply only in its mode; the filter text in all three.
TEST(BulkView, WhichRowsShow) {
  const std::vector<std::string> urls{
      "https://h.example/a/Disk.ISO", "https://h.example/b/tool.zip",  "https://h.example/c/.htaccess",
      "https://h.example/d/readme",   "https://h.example/e/notes.txt", "https://h.example/beta/tool.zip",
      "https://h.example/f/big.iso",  "https://h.example/g/a b.zip"};
  struct Case {
    const char* what;
    BulkMode mode = BulkMode::Grabber;
    std::string capture = "zip ISO";
    bool only_types = true;
    std::string include = "", exclude = "", filter = "";
    double min_mb = 0, max_mb = 0;
    bool only_new = false;
    std::string project = "";  // the name field; the saved project is "site"
    std::vector<std::size_t> shown;
  } cases[] = {
      {.what = "only these types", .shown = {0, 1, 5, 6, 7}},
      {.what = "no types at all", .capture = "", .shown = {}},
      {.what = "types ignored in the list", .mode = BulkMode::List, .capture = "", .shown = {0, 1, 2, 3, 4, 5, 6, 7}},
      {.what = "dotted and mixed-case types", .capture = ".ZIP;\t..txt", .shown = {1, 4, 5, 7}},
      {.what = "switch off", .only_types = false, .shown = {0, 1, 2, 3, 4, 5, 6, 7}},
      {.what = "exclude", .exclude = "beta *.iso", .shown = {1, 7}},
      {.what = "include", .include = "/a/ /f/", .shown = {0, 6}},
      {.what = "filter text, case ignored", .filter = "ISO", .shown = {0, 6}},
      {.what = "filter with a space", .filter = "a ", .shown = {7}},
      {.what = "filter in the list", .mode = BulkMode::List, .filter = "TOOL", .shown = {1, 5}},
      {.what = "minimum size", .min_mb = 10, .shown = {0, 1, 5, 7}},   // big.iso is 5 MiB; others unknown or none
      {.what = "maximum size", .max_mb = 10, .shown = {1, 5, 6, 7}},   // Disk.ISO is 20 MiB
      {.what = "only new without that project", .only_new = true, .project = "other", .shown = {0, 1, 5, 6, 7}},
      {.what = "only new in force", .only_new = true, .project = " site ", .shown = {0, 5, 6, 7}},
      {.what = "only new off", .project = "site", .shown = {0, 1, 5, 6, 7}},
  };
  app::test::AppHarness core;
  app::App& a = core.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BulkState s = with_rows(c.mode, urls);
    a.settings.capture_exts = c.capture;
    a.settings.grab_include = c.include;
    a.settings.grab_exclude = c.exclude;
    a.settings.grab_min_mb = c.min_mb;
    a.settings.grab_max_mb = c.max_mb;
    s.only_types = c.only_types;
    s.filter = c.filter;
    s.only_new = c.only_new;
    s.project_name = c.project;
    store::GrabProject site;
    site.name = "site";
    s.projects = {site};
    s.seen = {urls[1]};
    {
      std::lock_guard lock(s.probe_results->mutex);
      s.probe_results->sizes[urls[0]] = 20u << 20;
      s.probe_results->sizes[urls[6]] = 5u << 20;
      s.probe_results->sizes[urls[1]] = std::nullopt;
      s.probe_results->stores = 3;
    }
    refresh_view(s, a);
    std::vector<std::string> expected;
    for (std::size_t i : c.shown) expected.push_back(urls[i]);
    EXPECT_EQ(visible_urls(s), expected);
  }
}

// Links found on a page with a password in its address carry it; the project's seen
// list, an older entry with it too, hides them all the same, and so does one an older
// crawl kept without the login.
TEST(BulkView, OnlyNewMatchesSeenLinksWithoutTheirPassword) {
  app::test::AppHarness core;
  app::App& a = core.start();
  const std::string page = "https://u:Pw@h.example/";
  store::GrabProject site;
  site.name = "site";
  site.url = page;
  site.seen = {page + "old.zip", "https://u@h.example/kept.zip", "https://h.example/bare.zip"};
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.projects = {site};
  select_project(s, a, site);
  for (const char* f : {"old.zip", "kept.zip", "bare.zip", "new.zip"}) s.rows.push_back({page + f, true});
  ++s.rows_version;
  refresh_view(s, a);
  EXPECT_EQ(visible_urls(s), std::vector<std::string>{page + "new.zip"});
}

TEST_F(BulkWindow, RowsAlreadyListedAreMarkedAndNeverAdded) {
  core.clock.frame = 7;
  app->add_download("https://h.example/b/two.bin", core.downloads_folder(), "two.bin", "", std::nullopt, false, {}, "", {});
  open(with_rows(BulkMode::List, {"https://h.example/a/one.bin", "https://h.example/b/two.bin",
                                  "https://mirror.example/one.bin", "https://h.example/c/three.bin"}));
  ASSERT_EQ(state().view.visible.size(), 4u);
  EXPECT_EQ(addable_count(state()), 3u) << "the listed row is not counted";

  // A click on a row flips its tick; on the listed row it does nothing.
  click(row_at(3));
  EXPECT_FALSE(state().rows[3].selected);
  click(row_at(1));
  EXPECT_TRUE(state().rows[1].selected);
  EXPECT_EQ(addable_count(state()), 2u);
  // The listed row's address is in the sub colour (its name too).
  const auto sub_runs = colour_runs(im_u32(palette.sub));
  EXPECT_FALSE(sub_runs.empty());

  ASSERT_TRUE(click_accent(palette.accent)) << "Add to queue is enabled";
  EXPECT_FALSE(app->bulk) << "the window closes after adding";
  ASSERT_EQ(app->downloads.size(), 3u);
  EXPECT_EQ(app->downloads[1].url, "https://h.example/a/one.bin");
  EXPECT_EQ(app->downloads[2].url, "https://mirror.example/one.bin");
  EXPECT_EQ(app->downloads[1].dest.filename(), "one.bin");
  EXPECT_NE(app->downloads[2].dest.filename(), "one.bin") << "two files of one name get two names";
  EXPECT_TRUE(app->running_queues.empty()) << "the start box was not ticked";
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "2 downloads added to the queue");
  EXPECT_EQ(app->toasts.back().detail, "Waiting in the main queue");
}

TEST_F(BulkWindow, AddingWithTheStartBoxStartsTheShownQueue) {
  app->list_filter = {app::ListFilter::Kind::Queue, 3};
  BulkState s = with_rows(BulkMode::Pattern, {"https://h.example/1.bin", "https://h.example/2.bin", "https://h.example/3.bin"});
  s.start_now = true;
  s.filter = "h.example/";
  open(std::move(s));
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_EQ(app->downloads.size(), 3u);
  for (const auto& row : app->downloads) EXPECT_EQ(row.queue, 3u);
  EXPECT_TRUE(app->running_queues.contains(3));
  EXPECT_EQ(app->toasts.back().detail, "Queue running");
}

// Nothing can go into a folder that is no full path: the window stays with its ticks,
// the reason is a card, no queue starts and the project has seen nothing.
TEST_F(BulkWindow, AnAddIntoAFolderThatIsNoFullPathKeepsTheWindowAndItsTicks) {
  // Scan and Add to queue are the grabber's accent buttons: Add is at the bottom right.
  const auto press_add = [&] {
    fade_flashes();
    auto accents = driver.bounds_of(resting_fill(accent_button_colors(palette.accent)));
    ASSERT_TRUE(accents);
    click(ImVec2(accents->second.x - 20, accents->second.y - 10));
  };
  store::GrabProject project;
  project.name = "site";
  project.url = "https://h.example/";
  store::save_grab_projects(core.data(), {project});
  app->settings.folder = "rel-bulk";
  BulkState s = with_rows(BulkMode::Grabber, {"https://h.example/1.bin", "https://h.example/2.bin"});
  s.project_name = "site";
  s.start_now = true;
  open(std::move(s));
  app->flush_saves();  // the project list is read on the saver's thread
  settle();
  ASSERT_EQ(state().projects.size(), 1u);
  tall_window();
  ASSERT_NO_FATAL_FAILURE(press_add());
  EXPECT_TRUE(app->downloads.empty());
  ASSERT_TRUE(app->bulk) << "the window stays";
  EXPECT_TRUE(state().rows[0].selected && state().rows[1].selected);
  EXPECT_TRUE(app->running_queues.empty());
  ASSERT_EQ(app->toasts.size(), 1u) << "no card of downloads added";
  EXPECT_EQ(app->toasts[0].text, "The folder must be a full path, starting with /");
  app->flush_saves();
  EXPECT_TRUE(state().seen.empty());
  EXPECT_TRUE(store::load_grab_projects(core.data()).at(0).seen.empty());

  // Mended in Options, the same press adds them.
  app->settings.folder = core.downloads_folder();
  ASSERT_NO_FATAL_FAILURE(press_add());
  EXPECT_FALSE(app->bulk);
  EXPECT_EQ(app->downloads.size(), 2u);
  EXPECT_TRUE(app->running_queues.contains(0));
  app->flush_saves();
  EXPECT_EQ(store::load_grab_projects(core.data()).at(0).seen,
            (std::vector<std::string>{"https://h.example/1.bin", "https://h.example/2.bin"}));
}

TEST_F(BulkWindow, HiddenRowsAreNeitherTickedByTheButtonsNorAdded) {
  BulkState s = with_rows(BulkMode::Pattern, {"https://h.example/keep.iso", "https://h.example/other.zip",
                                            "https://h.example/keep2.iso"});
  s.rows[1].selected = true;
  open(std::move(s));
  state().filter = "iso";
  driver.frames(2, ui());
  ASSERT_EQ(state().view.visible.size(), 2u);
  // Select all, None and Cancel are the enabled quiet buttons: None is the second
  // from the left of the filter row, so the leftmost is Select all.
  fade_flashes();
  auto box = secondary_buttons();
  ASSERT_TRUE(box);
  click(ImVec2(box->first.x + 12, box->first.y + 12));  // Select all
  ASSERT_TRUE(app->bulk);
  EXPECT_TRUE(state().rows[0].selected && state().rows[2].selected);
  state().rows[0].selected = state().rows[2].selected = false;
  driver.frames(2, ui());
  EXPECT_EQ(addable_count(state()), 0u);
  EXPECT_TRUE(state().rows[1].selected) << "the hidden row keeps its tick";
  EXPECT_FALSE(click_accent(palette.accent)) << "nothing visible to add: Add is disabled";
}

TEST_F(BulkWindow, ThePillsSwitchModesKeepingTheTexts) {
  BulkState s = with_rows(BulkMode::Grabber, {"https://h.example/x.zip"});
  s.url = "https://site.example/";
  s.pattern = "https://h.example/[1-2]";
  s.list = "https://h.example/l";
  s.error = "old message";
  s.focus_input = false;
  open(std::move(s));
  click(pill_at(1));
  ASSERT_TRUE(app->bulk);
  EXPECT_NEAR(pill_at(2).y, pill_at(0).y, 3) << "three pills in one row";
  EXPECT_EQ(state().mode, BulkMode::Pattern);
  EXPECT_TRUE(state().rows.empty());
  EXPECT_TRUE(state().error.empty());
  click(pill_at(0));
  EXPECT_EQ(state().mode, BulkMode::Grabber);
  EXPECT_EQ(state().url, "https://site.example/");
  EXPECT_EQ(state().pattern, "https://h.example/[1-2]");
  EXPECT_EQ(state().list, "https://h.example/l");
  EXPECT_TRUE(state().view.visible.empty()) << "the rows of one mode are not kept for the next";
}

TEST_F(BulkWindow, PasteStartsAFreshStateFromTheClipboard) {
  BulkState s = BulkState::make(BulkMode::List);
  s.list = "typed before";
  s.filter = "zzz";
  const std::stop_token old_stop = s.stop.token();
  open(std::move(s));
  core.desktop.clipboard = "see https://h.example/1.zip and https://h.example/2.zip.";
  fade_flashes();
  auto box = secondary_buttons();  // Paste, then Cancel at the bottom
  ASSERT_TRUE(box);
  click(ImVec2(box->first.x + 12, box->first.y + 12));
  ASSERT_TRUE(app->bulk);
  EXPECT_EQ(state().list, *core.desktop.clipboard);
  EXPECT_TRUE(state().filter.empty());
  ASSERT_EQ(state().rows.size(), 2u);
  EXPECT_TRUE(state().rows[0].selected && state().rows[1].selected);
  EXPECT_TRUE(old_stop.stop_requested()) << "the old state's work was stopped";
}

TEST_F(BulkWindow, ClosingStopsTheScanAndACancelledStateIsGone) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  open(std::move(s));  // the page-address field takes the focus
  type("https://site.example/");
  hold_key(ImGuiKey_Enter);
  ASSERT_TRUE(app->bulk);
  ASSERT_TRUE(state().scan) << "Enter in the field starts the scan";
  EXPECT_EQ(core.threads.bodies.size(), 1u);
  const std::stop_token stop = state().stop.token();
  EXPECT_FALSE(stop.stop_requested());
  click(close_button_of("###toplu_indirme"));
  EXPECT_FALSE(app->bulk);
  EXPECT_TRUE(stop.stop_requested()) << "the crawl ends before its next fetch";

  open(BulkState::make(BulkMode::Grabber));
  type("not an address");
  hold_key(ImGuiKey_Enter);
  EXPECT_EQ(state().error, "Enter a valid http / https address.");
  EXPECT_FALSE(state().scan);
  EXPECT_EQ(core.threads.bodies.size(), 1u) << "nothing started";
}

TEST_F(BulkWindow, AFinishedScanFillsTheRowsOrTheMessage) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.only_types = false;
  s.focus_input = false;
  s.scan = std::make_shared<crawl::ScanSlot>();
  auto slot = s.scan;
  open(std::move(s));
  slot->put(crawl::ScanOutcome(std::vector<std::string>{"https://h.example/a.zip", "https://h.example/b.zip"}));
  driver.frames(2, ui());
  EXPECT_FALSE(state().scan);
  ASSERT_EQ(state().view.visible.size(), 2u);
  EXPECT_TRUE(state().error.empty());

  state().scan = std::make_shared<crawl::ScanSlot>();
  state().scan->put(crawl::ScanOutcome(std::vector<std::string>{}));
  driver.frames(2, ui());
  EXPECT_TRUE(state().rows.empty());
  EXPECT_EQ(state().error, "No links found on the page.");
}

// 20,000 rows are judged once per change, not once per frame, and the view
// follows every edit of the rows, the filters, the sizes and the download list.
TEST_F(BulkWindow, TheViewFollowsEditsAndOnlyThem) {
  std::string list;
  for (int i = 0; i < 20000; ++i) list += "https://h.example/f" + std::to_string(i) + (i % 2 ? ".zip\n" : ".iso\n");
  BulkState s = app::open_link_list(list);
  open(std::move(s));
  ASSERT_EQ(state().view.visible.size(), 20000u);
  const auto judged = state().view.computations;
  driver.frames(5, ui());
  EXPECT_EQ(state().view.computations, judged) << "idle frames judge nothing";

  state().filter = "F1999";
  driver.frames(2, ui());
  EXPECT_EQ(state().view.visible.size(), 11u);  // f1999, f19990..f19999

  state().list = "https://h.example/f19990.zip https://h.example/new.zip";
  app::update_list_rows(state());
  driver.frames(2, ui());
  EXPECT_EQ(visible_urls(state()), std::vector<std::string>{"https://h.example/f19990.zip"});
  state().filter.clear();
  driver.frames(2, ui());
  EXPECT_EQ(state().view.visible.size(), 2u);

  // The grabber's settings and sizes count in its mode.
  state().mode = BulkMode::Grabber;
  state().only_types = false;
  driver.frames(2, ui());
  EXPECT_EQ(state().view.visible.size(), 2u);
  app->settings.grab_exclude = "new";
  driver.frames(2, ui());
  EXPECT_EQ(visible_urls(state()), std::vector<std::string>{"https://h.example/f19990.zip"});
  app->settings.grab_exclude.clear();
  app->settings.grab_max_mb = 1;
  {
    std::lock_guard lock(state().probe_results->mutex);
    state().probe_results->sizes["https://h.example/new.zip"] = 2u << 20;
    ++state().probe_results->stores;
  }
  driver.frames(2, ui());
  EXPECT_EQ(visible_urls(state()), std::vector<std::string>{"https://h.example/f19990.zip"});
  EXPECT_EQ(state().view.sizes.size(), 1u);

  // A download added elsewhere marks its row on the next frame.
  app->settings.grab_max_mb = 0;
  driver.frames(2, ui());
  EXPECT_EQ(addable_count(state()), 2u);
  app->add_download("https://h.example/new.zip", core.downloads_folder(), "new.zip", "", std::nullopt, false, {}, "", {});
  driver.frames(2, ui());
  EXPECT_EQ(addable_count(state()), 1u);
  const auto before_removal = state().view.computations;
  app->remove_downloads(std::vector<std::uint64_t>{app->downloads.back().id}, false);
  driver.frames(2, ui());
  EXPECT_EQ(addable_count(state()), 2u);
  EXPECT_EQ(state().view.computations, before_removal) << "the marks changed, the visible rows did not";
}

// The include field's edit is in settings.json once the field is left, even when
// the window is then cancelled.
TEST_F(BulkWindow, TheGrabberSettingsAreSavedWhenAFieldIsLeft) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.focus_input = false;
  open(std::move(s));
  // The field hints, top to bottom: project name, page address, include, exclude, filter.
  const auto hints = colour_runs(ImGui::GetColorU32(ImGuiCol_TextDisabled));
  ASSERT_GE(hints.size(), 5u);
  click(centre(hints[2]));
  type("/pub/");
  EXPECT_EQ(app->settings.grab_include, "/pub/");
  click(ImVec2(1100, 700));  // outside the window: the field is left
  app->flush_saves();
  EXPECT_EQ(store::load_settings(core.data()).grab_include, "/pub/");
}

// Project names show whole, in the list and on the closed combo box.
TEST_F(BulkWindow, ProjectNamesShowWhole) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.focus_input = false;
  for (auto name : kvd::test::kOutsideNames) {
    store::GrabProject p;
    p.name = name;
    s.projects.push_back(p);
  }
  s.projects_asked = true;  // the file is not read
  s.project_name = kvd::test::kOutsideNames[1];
  open(std::move(s));
  const auto chosen = drawn_texts(kvd::test::kOutsideNames[1]);
  ASSERT_EQ(chosen.size(), 2u) << "the closed face, then the name field";
  click(centre(chosen.front().box));
  driver.frames(2, ui());
  for (auto name : kvd::test::kOutsideNames)
    EXPECT_EQ(drawn_texts(name).size(), name == kvd::test::kOutsideNames[1] ? 3u : 1u) << name << " in the list";
}

// A saved project's start address shows with its password as ***, and so does a
// link with one in the result table; left as shown, the field stands for the stored
// address, which the scan and the offline copy fetch and Save project keeps. A new
// address typed over it is itself.
TEST_F(BulkWindow, APasswordOfAProjectOrItsLinksIsNeverShown) {
  const std::string stored = "http://ali:hunter2@h.example/files/";
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.focus_input = false;
  s.only_types = false;
  store::GrabProject project;
  project.name = "site";
  project.url = stored;
  s.projects = {project};
  s.projects_asked = true;  // the file is not read
  open(std::move(s));
  select_project(state(), *app, state().projects[0]);
  state().rows = {{"http://ali:hunter2@h.example/files/a.zip", true}};
  ++state().rows_version;
  driver.frames(2, ui());
  EXPECT_EQ(state().url, "http://ali:***@h.example/files/");
  EXPECT_TRUE(drawn_texts("hunter2").empty());
  EXPECT_FALSE(drawn_texts("ali:***@h.example/files/").empty()) << "the field shows the address";
  EXPECT_FALSE(drawn_texts("ali:***@h.example/files/a.zip").empty()) << "the table shows the link";
  EXPECT_EQ(state().page_address(), stored) << "what the scan and the offline copy fetch";

  save_project(state(), *app, "site");
  ASSERT_EQ(state().projects.size(), 1u);
  EXPECT_EQ(state().projects[0].url, stored);

  state().url = " https://other.example/ ";
  EXPECT_EQ(state().page_address(), "https://other.example/");
  save_project(state(), *app, "site");
  EXPECT_EQ(state().projects[0].url, "https://other.example/");
}

// The size bounds keep fractions of a megabyte, shown and typed.
TEST_F(BulkWindow, TheSizeBoundsKeepFractions) {
  app->settings.grab_min_mb = 0.5;
  app->settings.grab_max_mb = 12;
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.focus_input = false;
  open(std::move(s));
  tall_window();
  ASSERT_TRUE(text_box("12 MB"));
  auto min = text_box("0.5 MB");
  ASSERT_TRUE(min) << "not rounded to a whole megabyte";

  ImGui::SetCurrentContext(driver.context());
  ImGui::GetIO().KeyCtrl = true;  // Ctrl+click types into the field
  click(centre(*min));
  ImGui::GetIO().KeyCtrl = false;
  type("0.25");
  hold_key(ImGuiKey_Enter);
  EXPECT_EQ(app->settings.grab_min_mb, 0.25);
  EXPECT_TRUE(text_box("0.25 MB"));
  app->flush_saves();
  EXPECT_EQ(store::load_settings(core.data()).grab_min_mb, 0.25);
}

// The offline row's result line: the done text, then what could not be fetched,
// what could not be written and what was skipped, each only when there is some;
// why the files could not be written shows on hover.
TEST_F(BulkWindow, TheOfflineResultTellsFailedAndSkippedApart) {
  BulkState s = BulkState::make(BulkMode::Grabber);
  s.focus_input = false;
  s.url = "https://h.example/";
  open(std::move(s));
  driver.frame([this] {
    ui()();
    ImGui::SetWindowPos("###toplu_indirme", ImVec2(4, 4));
    ImGui::SetWindowSize("###toplu_indirme", ImVec2(1190, 790));
  });
  const std::string done = "Offline copy ready: 2 pages, 1 files";
  const std::string failed = " · 1 addresses could not be fetched";
  const std::string skipped = " · 3 addresses skipped (their path would leave the folder)";
  const std::string unwritten = " · 4 files could not be written";
  struct Case {
    std::uint64_t errors, skipped, write_errors;
    std::string line;
  } cases[] = {
      {0, 0, 0, done},
      {1, 0, 0, done + failed},
      {0, 3, 0, done + skipped},
      {0, 0, 4, done + unwritten},
      {1, 0, 4, done + failed + unwritten},
      {0, 3, 4, done + unwritten + skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    offline::OfflineResult result;
    result.pages = 2;
    result.files = 1;
    result.errors = c.errors;
    result.skipped = c.skipped;
    result.write_errors = c.write_errors;
    if (c.write_errors != 0) result.write_error = Error::keyed("err.disk_full");
    state().offline.emplace();
    state().offline->last = offline::OfflineOutcome(result);
    driver.frames(2, ui());
    ImU32 colour = 0;
    ASSERT_TRUE(text_box(c.line, &colour));
    EXPECT_EQ(colour, im_u32(palette.ok));
    EXPECT_EQ(text_box("skipped").has_value(), c.skipped != 0);
    EXPECT_EQ(text_box("could not be fetched").has_value(), c.errors != 0);
    EXPECT_EQ(text_box("could not be written").has_value(), c.write_errors != 0);
    driver.move_mouse(centre(*text_box("Offline copy ready")));
    driver.frames(2, ui());
    EXPECT_EQ(text_box("The disk is full").has_value(), c.write_errors != 0) << "the reason, on hover";
    driver.move_mouse(ImVec2(-1000, -1000));
  }
}

TEST(BulkTexts, RescanInterval) {
  EXPECT_EQ(auto_hours_text(0, "Off"), "Off");
  EXPECT_EQ(auto_hours_text(0.4, "Off"), "Off");
  EXPECT_EQ(auto_hours_text(24, "Off"), "24 sa");
  EXPECT_EQ(auto_hours_text(168, "Off"), "168 sa");
}


// The batch window at its default size in a main window of this size, in every
// mode: inside the main window, the footer (Add to queue) in view, the result
// table at least 140 high.
void expect_footer_in_view(BulkFixture& f, ImVec2 display, ImVec2 size) {
  apply_theme(load_theme_list(), "marlune-lacivert");  // the program's style in this context
  ImGui::SetCurrentContext(f.driver.context());
  ImGui::GetIO().DisplaySize = display;  // before the window is first made
  for (BulkMode mode : {BulkMode::Grabber, BulkMode::Pattern, BulkMode::List}) {
    SCOPED_TRACE(testing::Message() << display.x << " x " << display.y << ", mode " << static_cast<int>(mode));
    f.open(BulkState::make(mode));
    ImGuiWindow* w = ImGui::FindWindowByName("###toplu_indirme");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Size.x, size.x) << "the default size";
    EXPECT_EQ(w->Size.y, size.y) << "the default size";
    EXPECT_GE(w->Pos.x, 0);
    EXPECT_GE(w->Pos.y, 0);
    EXPECT_LE(w->Pos.x + w->Size.x, display.x) << "inside the main window";
    EXPECT_LE(w->Pos.y + w->Size.y, display.y) << "inside the main window";
    EXPECT_FALSE(w->ScrollbarY);
    EXPECT_LE(w->DC.CursorMaxPos.y, w->InnerClipRect.Max.y + 1) << "Add to queue below the fold";
    // The result table keeps room for five rows; the body above the footer scrolls for it.
    ImGuiWindow* table = BulkFixture::table_window();
    ASSERT_TRUE(table);
    EXPECT_GE(table->Size.y, 140) << "the result table";
    ImGuiWindow* body = table->ParentWindow;
    ASSERT_TRUE(body);
    // To the end, twice: the scroll bar's width may wrap a line as it appears.
    for (int i = 0; i < 2; ++i) {
      ImGui::SetScrollY(body, 1e6f);
      f.driver.frames(2, f.ui());
    }
    EXPECT_LE(table->Rect().Max.y, body->InnerClipRect.Max.y + 1) << "scrolled into view";
    EXPECT_LE(w->DC.CursorMaxPos.y, w->InnerClipRect.Max.y + 1) << "the footer stays";
  }
}

TEST_F(BulkWindow, TheFooterIsInViewAtTheDefaultSizeInEveryMode) {
  expect_footer_in_view(*this, ImVec2(1200, 800), ImVec2(820, 640));
}

// In a main window of the least size the batch window opens smaller, inside it.
TEST_F(BulkWindow, AtTheLeastMainWindowSizeItOpensInsideWithItsFooterInView) {
  expect_footer_in_view(*this, ImVec2(900, 520), ImVec2(820, 500));
}

}  // namespace
}  // namespace kvd::ui::test
