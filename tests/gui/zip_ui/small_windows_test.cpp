// What the countdown, queue-rename and refresh-address windows do to the core.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/store/downloads.h"
#include "gui/store/settings.h"
#include "gui/zip_ui/small_windows.h"
#include "support/files.h"

namespace kvd::ui {
namespace {

namespace fs = std::filesystem;

// The tests call rename_queue and relink_download straight on an app from the harness, with no
// window drawn, and then look at the rows in memory, at app->dirty and at the files on disk. Saves
// are handed over first and written later, so flush_saves has to run before a file is read. Thread
// bodies are held in core.threads.bodies until a test deals with them, which lets a test count
// started jobs without any network traffic.
struct SmallWindows : ::testing::Test {
  app::test::AppHarness core;
  app::App* app = nullptr;
  void SetUp() override { app = &core.start(); }
  // The reference points into app->downloads, so use it at once, before another row is added or
  // the list is cleared.
  store::Item& add_row(std::uint64_t id, store::ItemStatus status) {
    store::Item item;
    item.id = id;
    item.url = "https://old.example/file.bin";
    item.dest = core.downloads_folder() / "file.bin";
    item.status = status;
    // A failed row carries a text, so that a refresh which forgets to clear it shows.
    item.error = status == store::ItemStatus::Error ? "gone" : "";
    // Filled on each row for the same purpose: an accepted new address has to empty it.
    item.stamp = "100|\"etag\"";
    app->downloads.push_back(item);
    return app->downloads.back();
  }
  // Pending saves are written out first; without that the text could be older than the last
  // change. The whole file is returned, so two calls can be compared for any difference.
  std::string settings_text() {
    app->flush_saves();
    return kvd::test::read_file(core.data() / "settings.json");
  }
};

TEST_F(SmallWindows, RenamingTakesTheTrimmedNameAndIgnoresBlanks) {
  app->settings.queues.resize(2);
  app->settings.queues[0].id = 4;
  app->settings.queues[0].name = "Night";
  app->settings.queues[1].id = 5;
  app->settings.queues[1].name = "Day";
  // Saved once up front, so that the file exists and gives the blank rename something to be
  // compared with.
  app->save_settings();
  const std::string before = settings_text();

  // Blank, tab, blank trims to nothing, which leaves both the name and the file as they were.
  rename_queue(*app, 4, " \t ");
  EXPECT_EQ(app->settings.queues[0].name, "Night");
  EXPECT_EQ(settings_text(), before) << "nothing saved";

  // Blanks go at both ends while the one between the words stays. The letter outside ASCII must
  // survive both the trimming and the trip through the file.
  rename_queue(*app, 4, "  Gece kuyruğu ");
  EXPECT_EQ(app->settings.queues[0].name, "Gece kuyruğu");
  EXPECT_EQ(app->settings.queues[1].name, "Day");
  app->flush_saves();
  EXPECT_EQ(store::load_settings(core.data()).queues[0].name, "Gece kuyruğu");

  // The queue went meanwhile: no name changes, the settings are saved all the same.
  fs::remove(core.data() / "settings.json");
  // Id 9 matches neither 4 nor 5. The file was just removed, so its return proves that this call
  // saved.
  rename_queue(*app, 9, "Other");
  app->flush_saves();
  EXPECT_TRUE(fs::exists(core.data() / "settings.json"));
  EXPECT_EQ(app->settings.queues[0].name, "Gece kuyruğu");
}

TEST_F(SmallWindows, ARefreshedAddressMustBeOne) {
  add_row(1, store::ItemStatus::Error);
  // In turn: empty, blank, no scheme, a blank inside the host, and a scheme in capitals, which is
  // refused as well.
  for (const char* text : {"", "   ", "example.org/file.bin", "https://exa mple.org/x", "HTTPS://example.org/file"}) {
    SCOPED_TRACE(text);
    // Reset in each round, so that a false afterwards speaks for this call alone.
    app->dirty = false;
    EXPECT_EQ(relink_download(*app, 1, text), "Enter a valid http / https address.");
    EXPECT_EQ(app->find(1)->url, "https://old.example/file.bin");
    EXPECT_FALSE(app->find(1)->relinked);
    EXPECT_FALSE(app->dirty);
  }
}

TEST_F(SmallWindows, ARefreshedRowMayContinueAndAFailedOneIsStopped) {
  add_row(1, store::ItemStatus::Error);
  add_row(2, store::ItemStatus::Done);
  // The blanks in front and the line break at the end are cut before the address is checked and
  // stored; nullopt means it was accepted.
  EXPECT_EQ(relink_download(*app, 1, "  https://new.example/file.bin\n"), std::nullopt);
  const store::Item& failed = *app->find(1);
  EXPECT_EQ(failed.url, "https://new.example/file.bin");
  EXPECT_TRUE(failed.relinked);
  EXPECT_EQ(failed.error, "");
  EXPECT_EQ(failed.stamp, "");
  EXPECT_EQ(failed.status, store::ItemStatus::Stopped);
  EXPECT_TRUE(app->dirty);
  EXPECT_TRUE(core.threads.bodies.empty()) << "a stopped row is not started";

  // A finished row takes the new address too but keeps its status: the move to Stopped is for
  // failed rows.
  EXPECT_EQ(relink_download(*app, 2, "https://new.example/done.bin"), std::nullopt);
  EXPECT_EQ(app->find(2)->status, store::ItemStatus::Done);
}

// A kill just after the refresh must not take the row back to the old address.
TEST_F(SmallWindows, ARefreshedAddressIsOnTheDiskAfterTheNextTick) {
  add_row(1, store::ItemStatus::Error);
  ASSERT_EQ(relink_download(*app, 1, "https://new.example/file.bin"), std::nullopt);
  app->tick();  // the clock stands still: no 2 s have passed
  app->flush_saves();
  const auto saved = store::load_downloads(core.data());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].url, "https://new.example/file.bin");
  EXPECT_TRUE(saved[0].relinked);
}

// The browser's Cookie, Authorization and Referer were given for one site: a new
// scheme, host or port drops them; the same origin keeps them.
TEST_F(SmallWindows, ARefreshedAddressOnAnotherOriginLosesTheCapturedSecrets) {
  // The lower-case "authorization" shows that header names are matched without regard to case.
  // User-Agent is tied to no site and stays in each case.
  const std::vector<std::pair<std::string, std::string>> captured{
      {"Cookie", "sid=s3cret"}, {"authorization", "Bearer t0ken"}, {"Referer", "https://old.example/page"},
      {"User-Agent", "Browser/1"}};
  // The first address is the same origin: host names ignore case and 443 is the default port of
  // https. In the last one "old.example" is the user part before the @, and the host is
  // new.example, so comparing the start of the text would be fooled.
  const std::pair<const char*, bool> cases[] = {
      {"https://OLD.example:443/other.bin", true},
      {"https://new.example/file.bin", false},
      {"http://old.example/file.bin", false},
      {"https://old.example:8443/file.bin", false},
      {"https://old.example@new.example/file.bin", false},
  };
  for (const auto& [address, kept] : cases) {
    SCOPED_TRACE(address);
    // Each round needs a fresh row, since the one before has already moved to another address and
    // may have lost its headers.
    app->downloads.clear();
    add_row(1, store::ItemStatus::Stopped).headers = captured;
    ASSERT_EQ(relink_download(*app, 1, address), std::nullopt);
    if (kept)
      EXPECT_EQ(app->find(1)->headers, captured);
    else
      EXPECT_EQ(app->find(1)->headers, (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Browser/1"}}));
  }
}

TEST_F(SmallWindows, RefreshingARunningDownloadRestartsItsJob) {
  add_row(1, store::ItemStatus::Stopped);
  app->start_download(1);
  ASSERT_TRUE(app->running.contains(1));
  // The row has a job, so the refresh does not start a second one beside it. It marks the job for
  // a restart and raises its stop flag.
  EXPECT_EQ(relink_download(*app, 1, "https://new.example/file.bin"), std::nullopt);
  const app::RunningJob& job = app->running.at(1);
  EXPECT_EQ(job.control, app::Control::Restart);
  EXPECT_TRUE(job.shares.progress->stop.load());

  // The job ends stopped; the tick starts it again under the new address.
  core.finish(1, {app::ResultCode::Stopped, ""});
  app->tick();
  // One body from start_download and one from the restart.
  ASSERT_EQ(core.threads.bodies.size(), 2u);
  EXPECT_TRUE(app->running.contains(1));
  EXPECT_EQ(app->find(1)->status, store::ItemStatus::Downloading);
  EXPECT_EQ(app->find(1)->url, "https://new.example/file.bin");
}

}  // namespace
}  // namespace kvd::ui
