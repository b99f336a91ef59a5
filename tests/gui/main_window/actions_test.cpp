#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "gui/i18n/i18n.h"
#include "gui/app/ui_actions.h"
#include "gui/main_window/frame.h"
#include "gui/main_window/status_bar.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;
using Ids = std::vector<std::uint64_t>;

struct ActionsFixture : CoreFixture {
  void run(Actions actions) { run_ui_actions(*app, std::move(actions)); }
  // Dereferences what find returns, so use it only for ids in the list; missing ones such as 42 or
  // 99 go straight into an action.
  store::Item& row(std::uint64_t id) { return *app->find(id); }
};

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is in the file before the next line runs.
void write(const std::filesystem::path& p, std::string_view text) { std::ofstream(p) << text; }

TEST_F(ActionsFixture, RedownloadKeepsTheFinishedFileUntilItIsReplaced) {
  auto dest = dir.path() / "song.mp3";
  rows({{1, dest.string(), 4, ItemStatus::Done}, {2, (dir.path() / "busy.bin").string(), 4, ItemStatus::Downloading}});
  row(1).done = 4;
  write(dest, "mine");
  write(path_with_suffix(dest, ".part"), "old");
  write(path_with_suffix(dest, ".part.kvd"), "old");
  app->displayed_progress[1] = 1.0f;
  running(2, 10);
  // A marker: a restart would set it to 0, as it does for row 1, which goes from 4 to 0.
  row(2).done = 3;
  const std::size_t threads_before = threads.bodies.size();  // the start-up's update check, held too

  // 1 is finished, 2 has a running job and 99 is not in the list, so exactly one new thread body
  // is expected.
  run({act::Redownload{{1, 2, 99}}});

  EXPECT_TRUE(std::filesystem::exists(dest)) << "the only copy stays";
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(dest, ".part")));
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(dest, ".part.kvd")));
  EXPECT_EQ(row(1).done, 0u);
  EXPECT_FALSE(app->displayed_progress.contains(1));
  EXPECT_EQ(threads.bodies.size(), threads_before + 1) << "started again; the running one is left alone";
  EXPECT_EQ(row(2).done, 3u);
}

TEST_F(ActionsFixture, RemoveWaitsForConfirmationOnlyWhenAsked) {
  rows({{1, "/nowhere/a.bin"}, {2, "/nowhere/b.bin"}, {3, "/nowhere/c.bin"}});
  app->settings.confirm_delete = true;
  // With confirmation on, each non-empty request overwrites the waiting one: {1} gives way to {2,
  // 3}, and the empty one after it must not clear that.
  run({act::Remove{{1}}, act::Remove{{2, 3}}, act::Remove{{}}});
  ASSERT_TRUE(app->pending_delete);
  EXPECT_EQ(app->pending_delete->ids, (Ids{2, 3})) << "the newest wins; an empty one does nothing";
  EXPECT_EQ(app->downloads.size(), 3u);

  app->settings.confirm_delete = false;
  // The request for 2 and 3 was never confirmed, yet only 2 goes: the ids come from this action,
  // not from what was waiting.
  run({act::Remove{{2}}});
  ASSERT_EQ(app->downloads.size(), 2u);
  EXPECT_EQ(app->downloads[1].id, 3u);
}

TEST_F(ActionsFixture, DeleteCompletedRemovesOnlyDoneRowsAndKeepsTheirFiles) {
  auto done = dir.path() / "done.bin";
  write(done, "x");
  rows({{1, done.string(), 1, ItemStatus::Done}, {2, "/nowhere/b.bin"}, {3, "/nowhere/c.bin", 1, ItemStatus::Done}});
  // Confirmation is on, yet both finished rows go at once, including row 3, whose file does not
  // exist.
  app->settings.confirm_delete = true;
  run({act::DeleteCompleted{}});
  ASSERT_EQ(app->downloads.size(), 1u);
  EXPECT_EQ(app->downloads[0].id, 2u);
  EXPECT_TRUE(std::filesystem::exists(done));
}

TEST_F(ActionsFixture, QueueAndSyncChanges) {
  rows({{1, "/n/a", 1, ItemStatus::Done}, {2, "/n/b", 1, ItemStatus::Stopped}, {3, "/n/c", 1, ItemStatus::Error}});
  // Every listed row joins queue 5, but only the stopped and the failed one become Queued; the
  // finished one keeps its status. 42 is in no row and is passed over.
  run({act::AddToQueue{{1, 2, 3, 42}, 5}});
  EXPECT_EQ(row(1).status, ItemStatus::Done);
  EXPECT_EQ(row(2).status, ItemStatus::Queued);
  EXPECT_EQ(row(3).status, ItemStatus::Queued);
  for (auto id : {1, 2, 3}) EXPECT_TRUE(row(id).in_queue && row(id).queue == 5u);

  run({act::Start{{2}}});
  EXPECT_FALSE(row(2).in_queue) << "started by hand, it leaves the queue";

  // One decision is taken for the whole selection. Flipping each row by itself would turn 1 off
  // and 2 on.
  row(1).sync = true;
  run({act::ToggleSync{{1, 2}}});
  EXPECT_TRUE(row(1).sync && row(2).sync) << "mixed: on for all";
  run({act::ToggleSync{{1, 2}}});
  EXPECT_FALSE(row(1).sync || row(2).sync) << "all on: off for all";
  run({act::ToggleSync{{1, 42}}});
  EXPECT_TRUE(row(1).sync) << "a missing id counts as off";
}

TEST_F(ActionsFixture, QueuesStartAndStopAndStopAllEndsEveryQueue) {
  rows({{1, "/n/a", 1, ItemStatus::Stopped}, {2, "/n/b", 1, ItemStatus::Error}, {3, "/n/c", 1, ItemStatus::Stopped}});
  for (auto id : {1, 2}) {
    row(id).in_queue = true;
    row(id).queue = 4;
  }
  // Starting a queue also gives its failed member another turn: row 2 goes from Error to Queued.
  run({act::StartQueue{4}});
  EXPECT_EQ(row(1).status, ItemStatus::Queued);
  EXPECT_EQ(row(2).status, ItemStatus::Queued);
  EXPECT_EQ(row(3).status, ItemStatus::Stopped) << "not a member";
  EXPECT_TRUE(app->running_queues.contains(4));
  run({act::StopQueue{4}});
  EXPECT_FALSE(app->running_queues.contains(4));

  // The queues are marked as running by hand, with no job behind them, so StopAll has to clear the
  // set itself rather than rely on jobs ending.
  app->running_queues = {0, 4};
  run({act::StopAll{}});
  EXPECT_TRUE(app->running_queues.empty()) << "also with no job running";
  EXPECT_EQ(row(1).status, ItemStatus::Queued) << "waiting downloads keep their status";
}

TEST_F(ActionsFixture, ActionsRunInPushOrder) {
  rows({{1, "/n/a"}});
  // The repeated window opens once, and 7 is in no row, so no folder event comes between the
  // opened file and the copied address.
  run({act::OpenDownloadWindow{1}, act::OpenDownloadWindow{1}, act::OpenFile{1}, act::OpenFolder{7}, act::CopyUrl{1},
       act::Exit{}});
  EXPECT_EQ(app->open_windows, (Ids{1}));
  EXPECT_EQ(desktop.events, (std::vector<std::string>{"open:a", "clip:" + row(1).url}));
  EXPECT_TRUE(app->exit_requested);
}

TEST_F(ActionsFixture, AddUrlTakesTheClipboardOnlyWhenItHoldsAnAddress) {
  // Whitespace around the text is trimmed off; whitespace inside it means it is not taken as an
  // address.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"  https://e.org/a.zip \n", "https://e.org/a.zip"},
      {"word", ""},
      {"https://e.org/a b.zip", ""},
      {std::nullopt, ""},
  };
  for (const auto& [clip, want] : cases) {
    // Every field starts with a leftover value, so the checks below show that the action replaces
    // the whole state, even when the clipboard gives nothing.
    app->add_url = app::AddUrlState{"old", "old error", false};
    desktop.clipboard = clip;
    run({act::AddUrl{}});
    ASSERT_TRUE(app->add_url);
    EXPECT_EQ(app->add_url->text, want) << clip.value_or("(none)");
    EXPECT_EQ(app->add_url->error, "");
    EXPECT_TRUE(app->add_url->focus_pending);
  }
}

TEST_F(ActionsFixture, RelinkAndBatchWindowsOpenWithFreshStates) {
  rows({{1, "/n/a.iso"}});
  run({act::Relink{42}});
  EXPECT_FALSE(app->relink) << "no such download";
  run({act::Relink{1}});
  ASSERT_TRUE(app->relink);
  EXPECT_EQ(app->relink->url, row(1).url);
  EXPECT_EQ(app->relink->id, 1u);

  // Three addresses, one of them twice, give two rows in order of first appearance. The comma
  // after the second is not part of it, while the list field keeps the raw text.
  desktop.clipboard = "get https://e.org/1.zip and\nhttps://e.org/2.zip, https://e.org/1.zip";
  run({act::OpenBulk{act::BulkMode::List}});
  ASSERT_TRUE(app->bulk);
  EXPECT_EQ(app->bulk->mode, app::BulkMode::List);
  EXPECT_EQ(app->bulk->list, *desktop.clipboard);
  EXPECT_EQ(app->bulk->rows, (std::vector<app::LinkRow>{{"https://e.org/1.zip", true}, {"https://e.org/2.zip", true}}));
  // The clipboard still holds the addresses, but pattern mode takes no rows from it.
  run({act::OpenBulk{act::BulkMode::Pattern}});
  EXPECT_EQ(app->bulk->mode, app::BulkMode::Pattern);
  EXPECT_TRUE(app->bulk->rows.empty()) << "the open window's state is replaced";
  desktop.clipboard.reset();
  run({act::OpenBulk{act::BulkMode::List}});
  EXPECT_TRUE(app->bulk->rows.empty() && app->bulk->list.empty());
}

// The chooser answers on a thread of its own; the outcome reaches the list only
// through the frame's step.
TEST_F(ActionsFixture, ExportWritesEveryAddressAndToastsTheOutcome) {
  set_language("en");
  rows({{1, "/n/a"}, {2, "/n/b"}, {3, "/n/c"}});
  // The toast's creation time below comes from this frame clock.
  clock.frame = 12.5;
  // Each chooser gets a different answer later: a writable path, a path in a folder that does not
  // exist, and a cancel.
  run({act::ExportList{}, act::ExportList{}, act::ExportList{}});
  ASSERT_EQ(desktop.choosers.size(), 3u);
  EXPECT_EQ(desktop.choosers[0].first,
            (app::FileChoice{app::FileChoice::Kind::Save, "Metin", {"txt"}, "indirmeler.txt", {}}));
  const auto target = dir.path() / "list.txt";
  write(target, "older content");
  // The join makes sure all three answers are in before the toasts are looked at, so the check for
  // none does not depend on timing.
  std::thread([&] {
    desktop.choosers[0].second(target);
    desktop.choosers[1].second(dir.path() / "missing" / "list.txt");
    desktop.choosers[2].second(std::nullopt);
  }).join();
  EXPECT_TRUE(app->toasts.empty()) << "nothing changes before the frame takes the outcome";
  app->handle_list_files();

  // The older text is gone, and each address ends with CRLF, the last one included.
  EXPECT_EQ(kvd::test::read_file(target),
            "http://127.0.0.1:1/a\r\nhttp://127.0.0.1:1/b\r\nhttp://127.0.0.1:1/c\r\n");
  ASSERT_EQ(app->toasts.size(), 2u) << "a cancelled chooser ends the action";
  EXPECT_EQ(app->toasts[0].text, "3 addresses exported");
  EXPECT_TRUE(app->toasts[0].ok);
  EXPECT_EQ(app->toasts[0].detail, target.string());
  EXPECT_EQ(app->toasts[0].created, 12.5);
  EXPECT_EQ(app->toasts[0].lifetime, 9.0);
  EXPECT_FALSE(app->toasts[0].id);
  EXPECT_EQ(app->toasts[1].text, "Error: No such file or directory (os error 2)");
  EXPECT_FALSE(app->toasts[1].ok);
}

TEST_F(ActionsFixture, WithNoFileChooserExportAndImportSaySo) {
  set_language("en");
  rows({{1, "/n/a"}});
  desktop.has_chooser = false;
  for (const UiAction& a : {UiAction(act::ExportList{}), UiAction(act::ImportList{})}) {
    // Cleared for each action, so the count of one belongs to that action alone.
    app->toasts.clear();
    run({a});
    app->handle_list_files();
    ASSERT_EQ(app->toasts.size(), 1u);
    EXPECT_EQ(app->toasts[0].text, "No file chooser was found: install xdg-desktop-portal or zenity");
    EXPECT_FALSE(app->toasts[0].ok);
    EXPECT_FALSE(app->bulk);
  }
  app->handle_list_files();
  EXPECT_EQ(app->toasts.size(), 1u) << "told once for each time a chooser was asked for";
}

TEST_F(ActionsFixture, ImportOpensTheBatchWindowWithTheFilesAddresses) {
  const auto list = dir.path() / "links.lst";
  // The byte FF is not valid UTF-8 and comes back as U+FFFD (EF BF BD) in the row. The note line
  // holds no address and gives no row; the ftp one does.
  write(list, "https://e.org/\xFF.zip\r\n# note\r\nftp://f.org/pub/x.iso\r\n");
  run({act::ImportList{}, act::ImportList{}});
  ASSERT_EQ(desktop.choosers.size(), 2u);
  EXPECT_EQ(desktop.choosers[0].first, (app::FileChoice{app::FileChoice::Kind::Open, "Metin", {"txt", "lst", "csv"}, "", {}}));
  desktop.choosers[0].second(list);
  app->handle_list_files();
  ASSERT_TRUE(app->bulk);
  EXPECT_EQ(app->bulk->mode, app::BulkMode::List);
  EXPECT_EQ(app->bulk->rows, (std::vector<app::LinkRow>{{"https://e.org/\xEF\xBF\xBD.zip", true},
                                                        {"ftp://f.org/pub/x.iso", true}}));
  // The window from the first import is still open with two rows; the failed read must replace
  // them, not leave them standing.
  desktop.choosers[1].second(dir.path() / "unreadable");
  app->handle_list_files();
  ASSERT_TRUE(app->bulk);
  EXPECT_TRUE(app->bulk->rows.empty()) << "an unreadable file opens the window empty";
}

// Seconds until the next frame. The running job, the open download window and the batch window are
// set one at a time, each cleared before the next, so each is shown to be enough by itself.
TEST_F(CoreFixture, FramesComeSoonOnlyWhileSomethingMoves) {
  EXPECT_EQ(next_frame_after(*app), 1.0);
  running(1, 0);
  EXPECT_EQ(next_frame_after(*app), 0.016);
  app->running.clear();
  app->open_windows.push_back(3);
  EXPECT_EQ(next_frame_after(*app), 0.016);
  app->open_windows.clear();
  app->bulk = app::BulkState::make(app::BulkMode::List);
  EXPECT_EQ(next_frame_after(*app), 0.016);
}

struct QuotaCase {
  const char* what;
  std::uint64_t mb;
  std::uint32_t hours;
  // The minute of each sample and its bytes, oldest first.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> log;
  const char* text;
  // Reaching the limit is enough: 3 MiB used fills a 3 MiB quota. For the same reason, dropping 1
  // of 3 MiB still leaves a 2 MiB quota full.
  bool full;
};

TEST(StatusBar, QuotaTexts) {
  set_language("en");
  constexpr std::uint64_t MiB = 1 << 20;
  // In minutes. A one-hour window still counts a sample 60 minutes old, so now - 61 is the first
  // one outside it.
  const std::uint64_t now = 10'000;
  const QuotaCase cases[] = {
      {"no samples, a limit of 0 MB counts as 1", 0, 1, {}, "Quota: 0 B / 1.00 MB", false},
      {"samples outside the window do not count", 1, 1, {{now - 61, 5 * MiB}, {now, 512 * 1024}},
       "Quota: 512 KB / 1.00 MB", false},
      // 3 MiB used inside the hour: taking off the oldest sample inside it frees
      // a 3 MiB quota (now-30 + 60 + 1 - now = 31 minutes), a 2 MiB one only
      // with the next (51 minutes); an hours value of 0 counts as 1.
      {"reached: freed by the oldest sample inside", 3, 0,
       {{now - 90, 9 * MiB}, {now - 30, MiB}, {now - 10, MiB}, {now, MiB}},
       "Quota reached, resuming in 31:00", true},
      {"reached: freed by a later sample", 2, 0,
       {{now - 90, 9 * MiB}, {now - 30, MiB}, {now - 10, MiB}, {now, MiB}},
       "Quota reached, resuming in 51:00", true},
  };
  for (const auto& c : cases) {
    store::Quota quota;
    quota.log = c.log;
    store::Settings settings;
    settings.quota_mb = c.mb;
    settings.quota_hours = c.hours;
    QuotaText q = quota_text(quota, settings, now);
    EXPECT_EQ(q.text, c.text) << c.what;
    EXPECT_EQ(q.full, c.full) << c.what;
  }
}

}  // namespace
}  // namespace kvd::ui::test

namespace kvd::ui::test {
namespace {

TEST_F(CoreFixture, RunningQueuesAreNamedInMenuOrder) {
  app->settings.queues = {named_queue(4, "Night"), named_queue(2, "Day")};
  EXPECT_EQ(running_queue_names(*app), "");
  // Queue 0 is not among the stored queues; its name is a translated text and comes first,
  // wherever the id stands in the set.
  app->running_queues = {4, 0, 9};  // 9: a queue deleted meanwhile has no name
  EXPECT_EQ(running_queue_names(*app), tr("queue.main") + ", Night");
  app->running_queues = {2, 4};
  EXPECT_EQ(running_queue_names(*app), "Night, Day") << "stored order, not id order";
}

}  // namespace
}  // namespace kvd::ui::test
