// The remote-ZIP window in headless frames after the dialog host, over a core whose
// threads are held: loading, the chooser, the download button and the close button.
#include <set>

#include "gui/dialogs/dialog_fixture.h"
#include "gui/harness/outside_names.h"
#include "gui/options_ui/text_finder.h"
#include "gui/zip_ui/zip_rows.h"
#include "gui/zip_ui/zip_window.h"

namespace kvd::ui::test {
namespace {

store::Entry entry(std::string name, std::uint64_t size) {
  store::Entry e;
  e.name = std::move(name);
  e.size = size;
  e.method = 8;
  return e;
}

struct ZipWindowFrames : DialogFixture {
  void SetUp() override {
    DialogFixture::SetUp();
    after_dialogs = [this] { zip_window_step(*app, palette); };
  }
  void open(std::vector<store::Entry> entries) {
    app->open_zip_window("http://127.0.0.1:1/pack.zip", {{"Referer", "http://127.0.0.1:1/"}},
                         core.downloads_folder().string());
    app->zip_window->pending->put(std::move(entries));
    settle();
  }
};

TEST_F(ZipWindowFrames, OpeningStartsOneListingAndShowsItsOutcome) {
  app->open_zip_window("http://127.0.0.1:1/a.zip", {}, "/tmp");
  ASSERT_EQ(core.threads.bodies.size(), 1u);
  auto first = app->zip_window->pending;
  settle();
  EXPECT_TRUE(app->zip_window->pending) << "loading until the thread has published";

  // Opening again replaces the window; the first thread's result has no reader left.
  app->open_zip_window("http://127.0.0.1:1/b.zip", {}, "/tmp");
  first->put(std::vector<store::Entry>{entry("late.bin", 1)});
  settle();
  EXPECT_EQ(app->zip_window->url, "http://127.0.0.1:1/b.zip");
  EXPECT_TRUE(app->zip_window->rows.empty());

  // The held listing runs for real: 127.0.0.1:1 refuses, and the text lands in the window.
  core.threads.bodies[1]();
  settle();
  ASSERT_TRUE(app->zip_window);
  EXPECT_FALSE(app->zip_window->pending);
  EXPECT_FALSE(app->zip_window->error.empty());
  EXPECT_TRUE(app->zip_window->rows.empty());
}

// With nothing selected the button still closes the window and starts the shown
// queue. While the folder is blank or no full path it is disabled, with the reason
// under the field: a click keeps the window, its ticks and the queue as they were.
TEST_F(ZipWindowFrames, TheDownloadButtonWantsAFullFolderAndClosesWhateverIsChosen) {
  const std::vector<store::Entry> listing{entry("docs/", 0), entry("docs/a.txt", 5), entry("b.bin", 7)};
  app->list_filter = {app::ListFilter::Kind::Queue, 2};
  open(listing);
  ASSERT_EQ(app->zip_window->rows.size(), 2u);
  ASSERT_TRUE(click_accent(palette.accent)) << "nothing selected: still enabled";
  EXPECT_FALSE(app->zip_window);
  EXPECT_TRUE(app->downloads.empty());
  EXPECT_EQ(app->running_queues, (std::set<std::uint32_t>{2}));

  const std::string reason = "The folder must be a full path, starting with /";
  for (const char* folder : {" \t ", "rel-zip", "./rel-zip"}) {
    SCOPED_TRACE(folder);
    app->running_queues.clear();
    open(listing);
    set_zip_row_selected(*app->zip_window, 0, true);
    app->zip_window->folder = folder;
    settle();
    EXPECT_TRUE(text_box(reason)) << "the reason under the field";
    EXPECT_FALSE(click_accent(palette.accent)) << "disabled: not drawn in the accent colour";
    const auto button = text_box("Download selected (1)");
    ASSERT_TRUE(button);
    click(centre(*button));
    ASSERT_TRUE(app->zip_window) << "the window stays";
    EXPECT_EQ(app->zip_window->folder, folder) << "the text as typed";
    EXPECT_TRUE(app->zip_window->rows[0].selected) << "the selection is kept";
    EXPECT_TRUE(app->downloads.empty());
    EXPECT_TRUE(app->running_queues.empty());
    EXPECT_TRUE(text_box(reason));
  }

  app->zip_window->folder = core.downloads_folder().string();
  settle();
  EXPECT_FALSE(text_box(reason));
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->zip_window);
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads[0].dest, core.downloads_folder() / "a.txt");
  EXPECT_EQ(app->downloads[0].headers, (app::Headers{{"Referer", "http://127.0.0.1:1/"}}));
  EXPECT_EQ(app->running_queues, (std::set<std::uint32_t>{2}));
}

// A large choice is named on a thread of its own: the window closes at once, the
// tick adds the rows as one batch and the shown queue starts then. A name another
// road took meanwhile is not handed out twice.
TEST_F(ZipWindowFrames, ALargeChoiceIsNamedOffTheFrameAndAddedByTheTick) {
  std::vector<store::Entry> listing;
  for (int i = 0; i < 5000; ++i)
    listing.push_back(entry("d" + std::to_string(i % 2) + "/f" + std::to_string(i / 2) + ".bin", 100 + i));
  app->list_filter = {app::ListFilter::Kind::Queue, 2};
  open(listing);
  select_shown_zip_rows(*app->zip_window, true);
  const std::size_t threads = core.threads.bodies.size();  // the listing's
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->zip_window) << "closed at once";
  EXPECT_TRUE(app->downloads.empty()) << "named in the frame";
  ASSERT_EQ(core.threads.bodies.size(), threads + 1);
  EXPECT_TRUE(app->running_queues.empty());

  const auto other = app->add_download("https://e.org/f0.bin", core.downloads_folder(), "f0.bin", "", std::nullopt,
                                       false, {}, "", {});
  core.threads.bodies.back()();
  app->tick();
  ASSERT_EQ(app->downloads.size(), 5001u);
  std::set<std::filesystem::path> dests;
  for (const auto& row : app->downloads) {
    EXPECT_EQ(row.dest.parent_path(), core.downloads_folder());
    EXPECT_TRUE(dests.insert(row.dest).second) << row.dest << " twice";
  }
  EXPECT_EQ(app->find(other)->dest, core.downloads_folder() / "f0.bin");
  for (std::size_t i = 1; i < app->downloads.size(); ++i) {
    const store::Item& row = app->downloads[i];
    ASSERT_TRUE(row.zip_entry);
    EXPECT_EQ(*row.zip_entry, listing[i - 1]);
    EXPECT_EQ(row.size, listing[i - 1].size);
    EXPECT_EQ(row.desc, "ZIP: " + listing[i - 1].name);
    EXPECT_EQ(row.queue, 2u);
    EXPECT_FALSE(row.resumable);
  }
  EXPECT_NE(app->downloads[1].dest.filename(), "f0.bin") << "taken meanwhile";
  EXPECT_EQ(app->selection, std::vector<std::uint64_t>{app->downloads.back().id});
  EXPECT_TRUE(app->running_queues.contains(2));
}

// Entry names show whole, and a click on one ticks its own box.
TEST_F(ZipWindowFrames, EntryNamesShowWholeAndTickTheirOwnBox) {
  std::vector<store::Entry> listing;
  for (auto name : kvd::test::kOutsideNames) listing.push_back(entry("docs/" + std::string(name) + ".txt", 5));
  open(listing);
  for (std::size_t i = 0; i < listing.size(); ++i) {
    SCOPED_TRACE(listing[i].name);
    auto box = text_box(listing[i].name);
    ASSERT_TRUE(box);
    click(centre(*box));
    EXPECT_TRUE(app->zip_window->rows[i].selected);
    EXPECT_EQ(app->zip_window->selected, i + 1) << "no other row";
  }
}

TEST_F(ZipWindowFrames, TheCloseButtonDropsTheWindowAndAddsNothing) {
  open({entry("a.txt", 5)});
  set_zip_row_selected(*app->zip_window, 0, true);
  driver.click(close_button_of("###zip_icerik"), ui());
  EXPECT_FALSE(app->zip_window);
  EXPECT_TRUE(app->downloads.empty());
  EXPECT_TRUE(app->running_queues.empty());
}

TEST_F(ZipWindowFrames, AMillionEntriesDrawOnlyTheRowsInView) {
  std::vector<store::Entry> many;
  many.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) many.push_back(entry("d/F" + std::to_string(i) + ".bin", 100));
  open(std::move(many));
  ASSERT_EQ(app->zip_window->rows.size(), 1'000'000u);
  EXPECT_LT(ImGui::GetIO().MetricsRenderVertices, 100'000);

  app->zip_window->find = "f99999";
  driver.frame(ui());
  // f99999.bin and f999990 .. f999999.
  EXPECT_EQ(app->zip_window->shown.size(), 11u);
  select_shown_zip_rows(*app->zip_window, true);
  EXPECT_EQ(zip_count_text(*app->zip_window), "1000000 files, 11 selected (1.07 KB)");
}

}  // namespace
}  // namespace kvd::ui::test
