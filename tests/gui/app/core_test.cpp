// The application core without a window: loading, adding, removing, the tick,
// saving, the control channel's commands and the exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "gui/app/fakes.h"
#include "gui/app/ui_actions.h"
#include "gui/store/data_file.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "hls/engine.h"
#include "support/files.h"
#include "support/fsync_hook.h"
#include "support/nginx.h"
#include "support/test_server.h"

namespace kvd::app {
namespace {

using store::ItemStatus;
using test::AppHarness;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return kvd::test::read_file(p); }

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  kvd::test::write_file(p, text);
}

store::Item row(std::uint64_t id, const fs::path& dest, ItemStatus status) {
  store::Item i;
  i.id = id;
  i.url = "http://127.0.0.1:9/" + dest.filename().string();  // nothing listens there
  i.dest = dest;
  i.status = status;
  return i;
}

void write_list(AppHarness& h, const std::vector<store::Item>& items) {
  fs::create_directories(h.data());
  store::save_downloads(h.data(), items, h.secrets ? &*h.secrets : nullptr);
}

TEST(Startup, DataFolderFromTheExamplesLoadsAndSettles) {
  AppHarness h;
  fs::create_directories(h.data());
  const fs::path src = KVD_APP_DATA "/settle";
  std::string list = slurp(src / "downloads.json");
  for (auto at = list.find("@DL@"); at != std::string::npos; at = list.find("@DL@"))
    list.replace(at, 4, h.downloads_folder().string());
  put(h.data() / "downloads.json", list);
  put(h.data() / "settings.json", slurp(src / "settings.json"));
  // The resume file of the example (*.part.kvd files are not kept in the repository).
  put(h.downloads_folder() / "a.iso.part.kvd", slurp(src / "a.iso.resume.json"));
  put(h.downloads_folder() / "b.zip.part.kvd", slurp(src / "a.iso.resume.json"));
  App& app = h.start();

  ASSERT_EQ(app.downloads.size(), 3u);
  const auto& a = app.downloads[0];
  EXPECT_EQ(a.status, ItemStatus::Stopped);  // it was running when the program ended
  EXPECT_EQ(a.done, 900u);                    // 1000 - 100 - 0 (a reversed pair counts 0)
  EXPECT_EQ(a.queue, 3u);
  const auto& b = app.downloads[1];
  EXPECT_EQ(b.status, ItemStatus::Done);  // untouched, resume file or not
  EXPECT_EQ(b.done, 1000u);
  EXPECT_EQ(b.queue, 0u);  // its queue is gone
  const auto& c = app.downloads[2];
  EXPECT_EQ(c.done, 5u);  // no size known: the count stays
  // A repeated id is renumbered; the next download takes the next free one.
  EXPECT_EQ(c.id, 42u);
  EXPECT_EQ(app.next_id, 43u);
  EXPECT_TRUE(app.dirty);
  EXPECT_EQ(app.settings.folder, fs::path("/tmp/kvd-settle-downloads"));
  EXPECT_EQ(app.settings.queues.size(), 1u);
}

// A row the list keeps as downloading was running when the program ended. When its
// file lies whole at its destination and no data of its work beside it, the job had
// finished and the kill came before the list said so: it is Done, saved so by the
// first tick, and never fetched again over the file. Anything less stays Stopped.
TEST(Startup, ARowKilledAsItFinishedIsDoneAndOnlyThat) {
  struct Case {
    std::string what;
    ItemStatus stored;
    std::optional<std::uint64_t> size;
    const char* beside;  // a working file next to it, or none
    bool file = true;
    ItemStatus loaded = ItemStatus::Stopped;
  };
  const Case cases[] = {
      {"finished", ItemStatus::Downloading, 5, nullptr, true, ItemStatus::Done},
      {"finished before its size was known", ItemStatus::Downloading, std::nullopt, nullptr, true, ItemStatus::Done},
      {"another size", ItemStatus::Downloading, 6, nullptr},
      {"only its resume file left, killed just after the move", ItemStatus::Downloading, 5, ".part.kvd", true,
       ItemStatus::Done},
      {"its data file beside it", ItemStatus::Downloading, 5, ".part"},
      {"a stream's audio beside it", ItemStatus::Downloading, 5, ".part.a"},
      {"a stream's merge beside it", ItemStatus::Downloading, 5, ".part.mp4"},
      {"nothing there", ItemStatus::Downloading, 5, nullptr, false},
      {"not running when it ended", ItemStatus::Stopped, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    const auto dest = h.downloads_folder() / "f.bin";
    auto r = row(1, dest, c.stored);
    r.size = c.size;
    r.done = 2;
    r.in_queue = true;
    write_list(h, {r});
    if (c.file) put(dest, "12345");
    if (c.beside) put(path_with_suffix(dest, c.beside), "work");
    App& app = h.start();
    const store::Item& loaded = *app.find(1);
    EXPECT_EQ(loaded.status, c.loaded);
    if (c.loaded == ItemStatus::Done) {
      EXPECT_EQ(loaded.size, 5u);
      EXPECT_EQ(loaded.done, 5u);
      EXPECT_FALSE(loaded.in_queue) << "a finished download leaves its queue";
      app.tick();  // the clock stands still: no 2 s have passed
      app.flush_saves();
      EXPECT_EQ(store::load_downloads(h.data()).at(0).status, ItemStatus::Done);
      app.start_download(1);
      EXPECT_FALSE(app.running.contains(1)) << "fetched again over the finished file";
    } else {
      EXPECT_EQ(loaded.done, 2u);
    }
  }
}

TEST(Startup, AListThatIsNotAnArrayLoadsEmpty) {
  AppHarness h;
  put(h.data() / "downloads.json", R"({"id": 1})");
  EXPECT_TRUE(h.start().downloads.empty());
  EXPECT_EQ(h.app->next_id, 1u);
}

// The key comes from a thread of its own after the list was read: the rows get their
// password and cookie back from it, and a download started meanwhile waits for them.
TEST(Startup, RowsReadBeforeTheKeyCameGetTheirSecretsFromIt) {
  AppHarness h;
  h.secrets.reset();
  fs::create_directories(h.data());
  // No session bus: the key is the data folder's key file.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> kept_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto box = store::SecretBox::from_key_file(h.data());
  ASSERT_TRUE(box);
  store::Item listed = row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped);
  listed.url = "http://u:K3ySecret@127.0.0.1:9/f.bin";
  listed.headers = {{"Cookie", "sid=K3ySecret"}};
  ASSERT_TRUE(store::save_downloads(h.data(), {listed}, &*box));
  App& app = h.start();
  ASSERT_TRUE(app.secrets_pending());
  EXPECT_EQ(app.find(1)->url, "http://u@127.0.0.1:9/f.bin");
  EXPECT_TRUE(app.find(1)->headers.empty());
  app.start_download(1);
  EXPECT_FALSE(app.running.contains(1));
  ASSERT_FALSE(h.threads.bodies.empty());
  h.threads.bodies.front()();  // the key fetch, the first thread the core starts
  app.tick();
  if (kept_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept_bus->c_str(), 1);
  EXPECT_FALSE(app.secrets_pending());
  EXPECT_EQ(app.find(1)->url, listed.url);
  EXPECT_EQ(app.find(1)->headers, listed.headers);
  EXPECT_TRUE(app.running.contains(1));
}

TEST(Startup, AnUnreadableDataFileIsToldOnceNamingWhereItWasKept) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"downloads.json", R"([{"id": 7, "url": "http://h/a"})"},
      {"settings.json", R"({"folder": 5})"},
      {"kota.json", "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    put(h.data() / c.name, c.text);
    App& app = h.start();
    app.tick();
    app.tick();
    // (Files rejected by earlier tests of this process are told too: not theirs to count.)
    std::vector<Toast> told;
    for (const auto& t : app.toasts) {
      const fs::path kept = t.detail;
      if (kept.parent_path() == h.data() && kept.filename().string().starts_with(std::string(c.name) + ".rejected-"))
        told.push_back(t);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "A data file could not be read; it was kept under this name and the defaults are used");
    EXPECT_EQ(told[0].lifetime, 0) << "stays until closed";
    EXPECT_EQ(slurp(told[0].detail), c.text);
  }
}

// One row that does not read costs only itself: the others load and are saved at
// once, the whole file is kept, and the card says how many rows were left out.
TEST(Startup, AListReadInPartKeepsTheRowsThatReadAndSaysHowManyWereLeftOut) {
  AppHarness h;
  const std::string text = "[" + json::write(row(1, h.downloads_folder() / "a.bin", ItemStatus::Done)) +
                           R"(, {"id": 2, "url": "http://h/b", "dest": "/b", "done": "5", "status": "Done"}, )" +
                           json::write(row(3, h.downloads_folder() / "c.bin", ItemStatus::Stopped)) + "]";
  put(h.data() / "downloads.json", text);
  App& app = h.start();
  ASSERT_EQ(app.downloads.size(), 2u);
  EXPECT_TRUE(app.find(1) && app.find(3));
  app.tick();
  app.flush_saves();
  app.tick();
  const auto saved = store::load_downloads(h.data());
  ASSERT_EQ(saved.size(), 2u) << "written at once, without waiting for the 2 s rhythm";
  EXPECT_EQ(saved[1].id, 3u);
  std::vector<Toast> told;
  for (const auto& t : app.toasts)
    if (fs::path(t.detail).parent_path() == h.data()) told.push_back(t);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Entries left out because they could not be read: 1. The whole file was kept under this name");
  EXPECT_EQ(told[0].lifetime, 0) << "stays until closed";
  EXPECT_TRUE(fs::path(told[0].detail).filename().string().starts_with("downloads.json.rejected-"));
  EXPECT_EQ(slurp(told[0].detail), text);
}

// Files an older program left readable by others, with secrets in the clear, are
// written sealed and private as soon as the key is there, not at the next change.
TEST(Startup, AnOlderProgramsFilesAreWrittenSealedOnceTheKeyIsThere) {
  struct Case {
    const char* name;
    std::string text;
    std::string secret;
  };
  const Case cases[] = {
      {"downloads.json",
       R"([{"id": 1, "url": "https://u:D0wnSecret@e.org/a", "dest": "/dl/a", "done": 0, "status": "Stopped",)"
       R"( "headers": [["Cookie", "sid=C00kieSecret"]]}])",
       "Secret"},
      {"grab_projects.json",
       R"([{"name": "p", "url": "https://u:Gr4bSecret@e.org/list/", "seen": ["https://u:Gr4bSecret@e.org/a.zip"]}])",
       "Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    put(h.data() / c.name, c.text);
    fs::permissions(h.data() / c.name, fs::perms(0644));
    App& app = h.start();
    app.tick();
    app.flush_saves();
    const std::string now = slurp(h.data() / c.name);
    EXPECT_EQ(now.find(c.secret), std::string::npos) << now;
    EXPECT_EQ(fs::status(h.data() / c.name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The key gives everything back.
    if (std::string(c.name) == "downloads.json") {
      const auto rows = store::load_downloads(h.data(), &*h.secrets);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].url, "https://u:D0wnSecret@e.org/a");
      EXPECT_EQ(rows[0].headers, (Headers{{"Cookie", "sid=C00kieSecret"}}));
    } else {
      const auto projects = store::load_grab_projects(h.data(), &*h.secrets);
      ASSERT_EQ(projects.size(), 1u);
      EXPECT_EQ(projects[0].url, "https://u:Gr4bSecret@e.org/list/");
    }
  }
}

TEST(Ids, NeverReusedAfterAStoredMaximum) {
  AppHarness h;
  write_list(h, {row(UINT64_MAX, h.downloads_folder() / "x", ItemStatus::Stopped),
                 row(1, h.downloads_folder() / "y", ItemStatus::Stopped)});
  App& app = h.start();
  std::set<std::uint64_t> ids{UINT64_MAX, 1};
  for (int i = 0; i < 3; ++i) {
    auto id = app.add_download("https://e.org/f", h.downloads_folder(), "f", "", std::nullopt, false, {}, "", {});
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(ids.insert(id).second) << id;
  }
}

TEST(Adding, NamesStatesAndSelection) {
  AppHarness h;
  App& app = h.start();
  const auto dl = h.downloads_folder();
  auto first = app.add_download("https://e.org/a.zip", dl, "a.zip", "d", std::nullopt, false, {}, "", {});
  auto second = app.add_download("https://e.org/a.zip", dl, "a.zip", "", std::nullopt, false, {}, "", {});
  EXPECT_EQ(app.find(first)->dest, dl / "a.zip");
  EXPECT_EQ(app.find(second)->dest, dl / "a (2).zip");
  EXPECT_EQ(app.find(first)->status, ItemStatus::Queued);
  EXPECT_TRUE(app.find(first)->in_queue);
  EXPECT_EQ(app.selection, std::vector<std::uint64_t>{second});

  app.settings.show_progress = true;
  ProbeInfo probe;
  probe.size = 10;
  probe.resumable = true;
  auto started = app.add_download("https://e.org/b.bin", dl, "b.bin", "", probe, true, {}, "", {});
  const auto* b = app.find(started);
  EXPECT_EQ(b->status, ItemStatus::Downloading);
  EXPECT_FALSE(b->in_queue);
  EXPECT_TRUE(b->resumable);
  EXPECT_EQ(b->size, 10u);
  EXPECT_EQ(b->last_try, "01.01.2026 00:00");
  EXPECT_TRUE(app.running.contains(started));
  EXPECT_EQ(h.threads.bodies.size(), 1u);
  EXPECT_EQ(app.open_windows, std::vector<std::uint64_t>{started});
  // Starting twice starts one job.
  app.start_download(started);
  EXPECT_EQ(h.threads.bodies.size(), 1u);
}

TEST(Adding, ABatchTakesTheNamesInTurn) {
  AppHarness h;
  App& app = h.start();
  const auto dl = h.downloads_folder();
  put(dl / "x.bin.part", "leftover");
  std::vector<App::NewDownload> batch;
  for (int i = 0; i < 3; ++i) batch.push_back({"https://e.org/x.bin?" + std::to_string(i), dl, "x.bin"});
  auto ids = app.add_downloads(batch, false);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(app.find(ids[0])->dest, dl / "x (2).bin");
  EXPECT_EQ(app.find(ids[1])->dest, dl / "x (3).bin");
  EXPECT_EQ(app.find(ids[2])->dest, dl / "x (4).bin");
  EXPECT_TRUE(app.dirty);
}

TEST(Adding, DestinationFolderRules) {
  AppHarness h;
  App& app = h.start();
  const fs::path base = h.downloads_folder();
  app.settings.site_rules = {{"  ", "", "", 0, "/never", ""}, {"*.media.org", "", "", 0, "  ", ""}, {"cdn.media.org", "", "", 0, "/cdn", ""}};
  app.settings.cat_dirs[4] = " /videos ";
  EXPECT_EQ(app.destination_folder("https://cdn.media.org/x.zip", "x.zip"), base);  // matched without a folder: stop
  EXPECT_EQ(app.destination_folder("https://cdn.media.org/x.mp4", "x.mp4"), fs::path("/videos"));
  app.settings.site_rules = {{"cdn.media.org", "", "", 0, "/cdn", ""}};
  EXPECT_EQ(app.destination_folder("https://CDN.media.org/x.mp4", "x.mp4"), fs::path("/cdn"));
  app.settings.category_folders = true;
  EXPECT_EQ(app.destination_folder("https://e.org/x.zip", "x.zip"), base / "Compressed");
  EXPECT_EQ(app.destination_folder("https://e.org/x", "x"), base / "Other");
}

// A large ZIP choice is named on a thread of its own while the frame goes on adding
// rows into the same folder; the tick that lists the batch hands out no name twice.
TEST(Adding, AZipChoiceNamedOnAThreadMeetsTheRowsAddedMeanwhile) {
  AppHarness h;
  h.real_threads = true;
  App& app = h.start();
  const auto dl = h.downloads_folder();
  ZipAdd add{"http://127.0.0.1:9/pack.zip", {}, dl, {}, 7};
  for (int i = 0; i < 3000; ++i) {
    store::Entry e;
    e.name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i / 3) + ".bin";
    e.size = 1;
    e.method = 8;
    add.entries.push_back(std::move(e));
  }
  app.add_zip_entries(std::move(add));
  for (int i = 0; i < 200; ++i)
    app.add_download("https://e.org/f" + std::to_string(i) + ".bin", dl, "f" + std::to_string(i) + ".bin", "",
                     std::nullopt, false, {}, "", {});
  ASSERT_TRUE(h.desktop.frames_until([&] { app.tick(); }, [&] { return app.downloads.size() == 3200; }));
  std::set<std::string> dests;
  for (const auto& row : app.downloads) EXPECT_TRUE(dests.insert(row.dest.string()).second) << row.dest;
  EXPECT_EQ(app.downloads.back().queue, 7u);
  EXPECT_TRUE(app.running_queues.contains(7));
  app.stop_queue(7);
  EXPECT_TRUE(app.wait_jobs_idle(std::chrono::seconds(30)));
}

// The exit waits for a choice whose names are still being chosen, and saves it.
TEST(Exit, AZipChoiceStillBeingNamedIsSavedWithTheList) {
  AppHarness h;
  h.real_threads = true;
  App& app = h.start();
  ZipAdd add{"http://127.0.0.1:9/pack.zip", {}, h.downloads_folder(), {}, 0};
  for (int i = 0; i < 3000; ++i) {
    store::Entry e;
    e.name = "f" + std::to_string(i) + ".bin";
    e.method = 8;
    add.entries.push_back(std::move(e));
  }
  app.add_zip_entries(std::move(add));
  app.on_exit();
  const auto saved = store::load_downloads(h.data());
  ASSERT_EQ(saved.size(), 3000u);
  EXPECT_EQ(saved.back().dest, h.downloads_folder() / "f2999.bin");
  EXPECT_EQ(saved.back().status, ItemStatus::Queued);
}

TEST(Adding, OverwriteRemovesTheOldRowOnlyOnConfirmAndKeepsItsFile) {
  AppHarness h;
  const auto dl = h.downloads_folder();
  auto old = row(5, dl / "a.zip", ItemStatus::Done);
  old.url = "https://e.org/a.zip";
  write_list(h, {old});
  put(dl / "a.zip", "finished");
  App& app = h.start();
  app.settings.dup_policy = store::DupPolicy::Overwrite;
  app.add_url_checking_duplicates("https://e.org/a.zip", {}, "a.zip");
  ASSERT_TRUE(app.info_dialog);
  EXPECT_EQ(app.downloads.size(), 1u);  // a cancelled dialog loses nothing
  app.info_dialog.reset();
  app.add_url_checking_duplicates("https://e.org/a.zip", {}, "a.zip");
  auto id = app.confirm_info_dialog(dl / "a.zip", std::nullopt, false);
  ASSERT_EQ(app.downloads.size(), 1u);
  EXPECT_EQ(app.downloads[0].id, id);
  EXPECT_EQ(app.downloads[0].dest, dl / "a.zip");  // the engine will rename over it when done
  EXPECT_EQ(slurp(dl / "a.zip"), "finished");
}

// Replacing a running download: the new job waits for the old one to end (its
// lock is released with it) and for the old work files to go.
TEST(Adding, OverwritingARunningDownloadStartsOnceTheOldJobHasEnded) {
  AppHarness h;
  const auto dl = h.downloads_folder();
  auto old = row(5, dl / "a.zip", ItemStatus::Stopped);
  old.url = "https://e.org/a.zip";
  write_list(h, {old});
  App& app = h.start();
  app.start_download(5);
  ASSERT_TRUE(app.running.contains(5));
  put(path_with_suffix(dl / "a.zip", ".part"), "old part");
  put(path_with_suffix(dl / "a.zip", ".part.kvd"), "old state");
  app.settings.dup_policy = store::DupPolicy::Overwrite;
  app.add_url_checking_duplicates("https://e.org/a.zip", {}, "a.zip");
  ASSERT_TRUE(app.info_dialog);
  auto id = app.confirm_info_dialog(dl / "a.zip", std::nullopt, true);
  ASSERT_EQ(app.downloads.size(), 1u);
  EXPECT_EQ(app.downloads[0].dest, dl / "a.zip");
  EXPECT_FALSE(app.running.contains(id)) << "the old job still holds the file";
  EXPECT_EQ(app.downloads[0].status, ItemStatus::Queued);
  EXPECT_EQ(h.threads.bodies.size(), 2u) << "the old job and the probe; no second job yet";
  app.tick();
  EXPECT_FALSE(app.running.contains(id));

  ASSERT_EQ(app.pending_removals.size(), 1u);
  app.pending_removals[0].job.shares.result->put({ResultCode::Stopped, ""});
  app.tick();
  EXPECT_TRUE(app.pending_removals.empty());
  EXPECT_FALSE(fs::exists(path_with_suffix(dl / "a.zip", ".part"))) << "the old job's data does not carry over";
  EXPECT_FALSE(fs::exists(path_with_suffix(dl / "a.zip", ".part.kvd")));
  EXPECT_TRUE(app.running.contains(id));
  EXPECT_EQ(app.downloads[0].status, ItemStatus::Downloading);
  EXPECT_EQ(h.threads.bodies.size(), 3u);
}

TEST(Exit, FilesOfARemovalWhoseJobStillRunsStayAndNoProbeIsWaitedFor) {
  AppHarness h;
  const auto dest = h.downloads_folder() / "f.bin";
  write_list(h, {row(1, dest, ItemStatus::Stopped)});
  App& app = h.start();
  app.start_download(1);
  put(path_with_suffix(dest, ".part"), "p");
  put(path_with_suffix(dest, ".part.kvd"), "k");
  const std::uint64_t ids[] = {1};
  app.remove_downloads(ids, true);
  // The job never answers, as one stuck in a write would: the exit gives it its
  // bounded time.
  const auto begun = std::chrono::steady_clock::now();
  app.on_exit();
  const auto with_transfer = std::chrono::steady_clock::now() - begun;
  EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".part"))) << "never deleted under a running job";
  EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".part.kvd")));

  // Only a probe (of the information dialog) is under way: nothing to wait for.
  AppHarness idle;
  App& other = idle.start();
  other.add_url_checking_duplicates("https://e.org/x.zip", {}, "x.zip");
  ASSERT_EQ(idle.threads.bodies.size(), 1u);
  ASSERT_EQ(other.live_jobs(), 1u);
  const auto at = std::chrono::steady_clock::now();
  other.on_exit();
  // The same saves, without the wait a transfer is given.
  EXPECT_LT(std::chrono::steady_clock::now() - at, with_transfer - std::chrono::seconds(1));
}

TEST(Adding, ShowExistingSelectsAndAddsNothing) {
  AppHarness h;
  auto a = row(3, h.downloads_folder() / "a", ItemStatus::Done);
  auto b = row(4, h.downloads_folder() / "b", ItemStatus::Stopped);
  b.url = a.url;
  write_list(h, {a, b});
  App& app = h.start();
  app.settings.dup_policy = store::DupPolicy::ShowExisting;
  app.list_filter = {ListFilter::Kind::Finished, 0};
  app.add_url_checking_duplicates(a.url, {}, "");
  EXPECT_FALSE(app.info_dialog);
  EXPECT_EQ(app.selection, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(app.list_filter.kind, ListFilter::Kind::All);
  EXPECT_EQ(app.open_windows, std::vector<std::uint64_t>{3});
  EXPECT_EQ(app.downloads.size(), 2u);
}

struct RemovalCase {
  std::string what;
  ItemStatus status;
  bool running;
  bool delete_files;
  bool dest_left, part_left, state_left;
};

TEST(Removing, LeavesExactlyTheFilesItShould) {
  const RemovalCase cases[] = {
      {"idle, delete files", ItemStatus::Stopped, false, true, false, false, false},
      {"stopped, keep files", ItemStatus::Stopped, false, false, true, false, false},
      {"done, keep files", ItemStatus::Done, false, false, true, true, true},
      {"running, keep files: its work files go once the job ends", ItemStatus::Stopped, true, false, true, false, false},
      {"running, delete files", ItemStatus::Stopped, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    const auto dest = h.downloads_folder() / "f.bin";
    write_list(h, {row(1, dest, c.status), row(2, h.downloads_folder() / "g.bin", ItemStatus::Stopped)});
    put(dest, "d");
    put(path_with_suffix(dest, ".part"), "p");
    put(path_with_suffix(dest, ".part.kvd"), "k");
    // A stream's tracks, its merge and their records are its work files as well.
    const char* stream_files[] = {".part.v", ".part.a", ".part.mp4", ".part.hls", ".part.a.hls",
                                  ".part.dash", ".part.v.dash", ".part.a.dash"};
    for (const char* suffix : stream_files) put(path_with_suffix(dest, suffix), "s");
    App& app = h.start();
    if (c.running) app.start_download(1);
    app.selection = {2, 1};
    const std::uint64_t ids[] = {1, 1, 99};
    app.remove_downloads(ids, c.delete_files);
    EXPECT_EQ(app.downloads.size(), 1u);
    EXPECT_EQ(app.selection, std::vector<std::uint64_t>{2});
    if (c.running) {
      // Nothing is deleted while the job still writes.
      ASSERT_EQ(app.pending_removals.size(), 1u);
      EXPECT_TRUE(app.pending_removals[0].job.shares.progress->stopped());
      app.tick();
      EXPECT_TRUE(fs::exists(dest));
      app.pending_removals[0].job.shares.result->put({ResultCode::Stopped, ""});
      app.tick();
      EXPECT_TRUE(app.pending_removals.empty());
    }
    // What the user deleted goes once the list without the row is on the disk.
    app.tick();
    app.flush_saves();
    app.tick();
    EXPECT_EQ(fs::exists(dest), c.dest_left);
    EXPECT_EQ(fs::exists(path_with_suffix(dest, ".part")), c.part_left);
    EXPECT_EQ(fs::exists(path_with_suffix(dest, ".part.kvd")), c.state_left);
    for (const char* suffix : stream_files) EXPECT_EQ(fs::exists(path_with_suffix(dest, suffix)), c.part_left) << suffix;
  }
}

// A kill between the deletion and the save would bring the row back pointing at
// nothing: the files the user deletes go only once the list without their row is
// on the disk, a finished download's and a running one's (after its job) alike, and
// a new start on that file waits for them.
TEST(Removing, DeletedFilesGoOnlyOnceTheListWithoutTheirRowIsOnTheDisk) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "finished");
    AppHarness h;
    const auto dest = h.downloads_folder() / "f.bin";
    auto again = row(2, dest, ItemStatus::Stopped);  // another row on the same file
    write_list(h, {row(1, dest, running ? ItemStatus::Stopped : ItemStatus::Done), again});
    put(dest, "finished");
    put(path_with_suffix(dest, ".part"), "p");
    App& app = h.start();
    if (running) app.start_download(1);
    app.tick();
    app.flush_saves();

    kvd::test::FsyncGate gate;  // holds the list's write on its way to the disk
    kvd::test::FsyncHook hook([&](int, const std::string& path) {
      if (kvd::test::atomic_temporary(path) && fs::path(path).parent_path() == h.data()) gate.pass();
      return 0;
    });
    const std::uint64_t ids[] = {1};
    app.remove_downloads(ids, true);
    if (running) app.pending_removals.at(0).job.shares.result->put({ResultCode::Stopped, ""});
    app.tick();
    ASSERT_TRUE(kvd::test::eventually([&] { return gate.waiting(); })) << "the list was never written";
    app.start_download(2);
    app.tick();
    EXPECT_TRUE(fs::exists(dest)) << "deleted before the list was on the disk";
    EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".part")));
    EXPECT_FALSE(app.running.contains(2)) << "started on a file about to be deleted";
    gate.open();
    app.flush_saves();
    app.tick();
    ASSERT_EQ(store::load_downloads(h.data()).size(), 1u);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(path_with_suffix(dest, ".part")));
    EXPECT_TRUE(app.running.contains(2)) << "the start that waited comes";
    app.flush_saves();  // no write left in the hook when it goes
  }
}

TEST(Removing, AFileThatCannotBeDeletedIsListedInOneCard) {
  AppHarness h;
  const auto dest = h.downloads_folder() / "locked" / "f.bin";
  write_list(h, {row(1, dest, ItemStatus::Stopped)});
  put(path_with_suffix(dest, ".part"), "p");
  put(path_with_suffix(dest, ".part.kvd"), "k");
  fs::permissions(dest.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  App& app = h.start();
  const std::uint64_t ids[] = {1};
  app.remove_downloads(ids, true);
  app.tick();
  app.flush_saves();
  app.tick();
  fs::permissions(dest.parent_path(), fs::perms::owner_all);
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes anything";
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "Some files could not be deleted");
  EXPECT_EQ(app.toasts[0].detail, path_with_suffix(dest, ".part").string() + "\n" +
                                      path_with_suffix(dest, ".part.kvd").string());
}

struct FinishCase {
  std::string what;
  JobResult result;
  Control control;
  bool stop_flag;
  ItemStatus status;
  bool toast;
  bool running_after;
};

TEST(Tick, FinishedJobsBecomeTheirRowState) {
  const FinishCase cases[] = {
      {"done", {ResultCode::Done, ""}, Control::UserStop, false, ItemStatus::Done, false, false},
      {"user stop", {ResultCode::Stopped, ""}, Control::UserStop, true, ItemStatus::Stopped, false, false},
      {"quota stop", {ResultCode::Stopped, ""}, Control::Requeue, true, ItemStatus::Queued, false, false},
      {"restart", {ResultCode::Stopped, ""}, Control::Restart, true, ItemStatus::Downloading, false, true},
      {"error", {ResultCode::Failed, "HTTP 404"}, Control::UserStop, false, ItemStatus::Error, true, false},
      {"error while stopping", {ResultCode::Failed, "HTTP 404"}, Control::UserStop, true, ItemStatus::Stopped, false, false},
      {"network wait", {ResultCode::NetworkWait, "down"}, Control::UserStop, false, ItemStatus::Error, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    const auto dest = h.downloads_folder() / "f.bin";
    write_list(h, {row(1, dest, ItemStatus::Stopped)});
    App& app = h.start();
    app.settings.sound_fail = true;
    app.start_download(1);
    app.running.at(1).control = c.control;
    if (c.stop_flag) app.running.at(1).shares.progress->stop.store(true);
    put(dest, "12345");
    h.finish(1, c.result);
    app.tick();
    const auto* r = app.find(1);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(!app.toasts.empty(), c.toast);
    EXPECT_EQ(app.running.contains(1), c.running_after);
    if (c.status == ItemStatus::Done) {
      EXPECT_EQ(r->size, 5u);
      EXPECT_EQ(r->done, 5u);
      EXPECT_FALSE(r->in_queue);
    }
    if (c.result.code == ResultCode::Failed && !c.stop_flag) {
      EXPECT_EQ(r->error, "HTTP 404");
      EXPECT_EQ(h.desktop.events, std::vector<std::string>{"sound:fail"});
    }
  }
}

TEST(Tick, ANetworkWaitIsAnnouncedOnceAndGivenUpAfterAnHour) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped)});
  App& app = h.start();
  app.start_download(1);
  h.finish(1, {ResultCode::NetworkWait, "gone"});
  app.tick();
  EXPECT_EQ(app.find(1)->error, "Waiting for the internet; will resume when the connection is back (gone)");
  ASSERT_EQ(app.net_waits.size(), 1u);
  EXPECT_EQ(app.toasts.size(), 1u);
  // The 15-second pass retries it after 30 s.
  h.clock.advance(31);
  app.tick();
  ASSERT_TRUE(app.running.contains(1));
  h.finish(1, {ResultCode::NetworkWait, "still gone"});
  app.tick();
  EXPECT_TRUE(app.toasts.empty());  // the first expired; no second notice
  EXPECT_EQ(app.net_waits[0].error, "still gone");
  h.clock.advance(3600);
  app.tick();
  EXPECT_TRUE(app.net_waits.empty());
  EXPECT_EQ(app.find(1)->error, "still gone");
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].lifetime, 0);
}

TEST(Tick, SpeedSamplesAtLeastHalfASecondApart) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped)});
  App& app = h.start();
  app.start_download(1);
  auto& progress = *app.running.at(1).shares.progress;
  app.tick();  // counter still 0: baseline only
  progress.downloaded = 1000;
  app.tick();  // first non-zero count: baseline
  EXPECT_TRUE(app.running.at(1).speed_history.empty());
  h.clock.advance(0.3);
  progress.downloaded = 1300;
  app.tick();
  EXPECT_TRUE(app.running.at(1).speed_history.empty());
  h.clock.advance(0.3);
  progress.downloaded = 1600;
  app.tick();
  ASSERT_EQ(app.running.at(1).speed_history.size(), 1u);
  EXPECT_NEAR(app.running.at(1).speed, 1000.0, 1.0);  // 600 bytes over 0.6 s
  for (int i = 0; i < 300; ++i) {
    h.clock.advance(0.5);
    progress.downloaded += 100;
    app.tick();
  }
  EXPECT_EQ(app.running.at(1).speed_history.size(), 240u);
}

// A resumed download whose engine has not yet read its resume file (still probing,
// or stopped right after the probe) must not report its row as empty.
TEST(Tick, AResumedRowKeepsItsCountUntilTheEngineKnowsBetter) {
  AppHarness h;
  auto r = row(1, h.downloads_folder() / "half.bin", ItemStatus::Stopped);
  r.size = 1000;
  r.done = 300;
  r.resumable = true;
  write_list(h, {r});
  App& app = h.start();
  app.start_download(1);
  app.tick();
  EXPECT_EQ(app.find(1)->done, 300u) << "probing";
  ProbeInfo probe;
  probe.size = 1000;
  probe.resumable = true;
  app.running.at(1).shares.probe->put(probe);
  app.tick();
  EXPECT_EQ(app.find(1)->done, 300u) << "probed, resume file not read yet";

  std::thread runner([bodies = std::move(h.threads.bodies)] {
    for (auto& b : bodies) b();
  });
  app.on_exit();
  runner.join();
  auto saved = store::load_downloads(h.data());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].done, 300u);
}

TEST(Tick, BytesCountedPerMinuteAndDay) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f", ItemStatus::Stopped),
                 row(2, h.downloads_folder() / "g", ItemStatus::Stopped)});
  App& app = h.start();
  app.start_download(1);
  app.start_download(2);
  app.running.at(1).shares.progress->sampled_bytes = 100;
  app.running.at(2).shares.progress->sampled_bytes = 50;
  app.tick();
  app.running.at(1).shares.progress->sampled_bytes = 130;
  app.tick();
  ASSERT_EQ(app.quota.log.size(), 1u);
  EXPECT_EQ(app.quota.log.back(), (std::pair<std::uint64_t, std::uint64_t>{h.clock.unix / 60, 180}));
  EXPECT_EQ(app.quota.days.at(20260101), 180u);
  h.clock.advance(60);
  app.running.at(2).shares.progress->sampled_bytes = 60;
  app.tick();
  EXPECT_EQ(app.quota.log.size(), 2u);
  EXPECT_EQ(app.quota.days.at(20260101), 190u);
}

TEST(Tick, QuotaParksRunningJobsAndBringsBackOnlyQueuedOnes) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f", ItemStatus::Stopped),
                 row(2, h.downloads_folder() / "g", ItemStatus::Stopped)});
  App& app = h.start();
  app.settings.quota_on = true;
  app.settings.quota_mb = 0;  // counts as 1 MiB
  app.start_download(1);
  app.start_download(2);
  app.running.at(1).shares.progress->sampled_bytes = 1 << 20;
  app.tick();
  for (std::uint64_t id : {1, 2}) {
    EXPECT_TRUE(app.running.at(id).shares.progress->stopped());
    h.finish(id, {ResultCode::Stopped, ""});
  }
  app.tick();
  EXPECT_EQ(app.find(1)->status, ItemStatus::Queued);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Queued);
  // A start while the limit holds is refused and parked too.
  app.start_download(1);
  EXPECT_FALSE(app.running.contains(1));
  // The user stops one meanwhile; turning the quota off restarts only the other.
  app.stop_download(2);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Stopped);
  app.settings.quota_on = false;
  app.tick();
  EXPECT_TRUE(app.running.contains(1));
  EXPECT_FALSE(app.running.contains(2));
  EXPECT_EQ(app.find(2)->status, ItemStatus::Stopped);
}

// Parked rows outlive a restart: the quota, still reached, keeps them waiting; once
// it frees (here: turned off), they start. A row the user left waiting in no queue
// is not one of them.
TEST(Tick, RowsTheQuotaParkedAreJudgedAgainAfterARestart) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f", ItemStatus::Stopped),
                 row(2, h.downloads_folder() / "g", ItemStatus::Queued)});
  {
    App& app = h.start();
    app.settings.quota_on = true;
    app.settings.quota_mb = 0;  // counts as 1 MiB
    app.quota.log.push_back({h.clock.unix / 60, 2u << 20});
    app.start_download(1);
    EXPECT_EQ(app.find(1)->status, ItemStatus::Queued);
    app.on_exit();
    h.app.reset();
  }
  App& again = h.start();
  again.tick();
  EXPECT_FALSE(again.running.contains(1)) << "the quota is still reached";
  EXPECT_EQ(again.find(1)->status, ItemStatus::Queued);
  again.settings.quota_on = false;
  again.tick();
  EXPECT_TRUE(again.running.contains(1));
  EXPECT_FALSE(again.running.contains(2));
}

TEST(Tick, ZipEntryProgressIsScaledToTheUnpackedSize) {
  AppHarness h;
  auto z = row(1, h.downloads_folder() / "e.txt", ItemStatus::Stopped);
  z.zip_entry = store::Entry{"e.txt", 8, 0, 0, 250, 1000, 0};
  write_list(h, {z});
  App& app = h.start();
  app.start_download(1);
  app.running.at(1).shares.progress->downloaded = 100;
  app.tick();
  EXPECT_EQ(app.find(1)->done, 400u);
}

TEST(Tick, AStreamsNewNameReachesTheRow) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "index.m3u8", ItemStatus::Stopped)});
  App& app = h.start();
  app.start_download(1);
  app.running.at(1).shares.name->put(h.downloads_folder() / "index.mp4");
  app.tick();
  EXPECT_EQ(app.find(1)->dest, h.downloads_folder() / "index.mp4");
}

TEST(Jobs, TwoStreamsOfOneNameNeverShareAFile) {
  kvd::test::TempDir dir("kvd-streams");
  const fs::path d = dir.path();
  auto listed = std::make_shared<std::vector<fs::path>>(std::vector<fs::path>{d / "index.m3u8", d / "index.m3u8"});
  auto reservations = std::make_shared<jobs::NameReservations>();
  put(d / "index.mp4.part", "another download's leftover");
  ProbeInfo hls;
  hls.is_hls = true;
  hls.name = "index.mp4";
  auto first = jobs::claim_destination({1, listed, reservations}, d / "index.m3u8", hls);
  auto second = jobs::claim_destination({2, listed, reservations}, d / "INDEX.M3U8", hls);
  EXPECT_EQ(first, d / "index (2).mp4");
  EXPECT_EQ(second, d / "index (3).mp4");
  // A name from the server never leaves the folder.
  hls.name = "../../evil.mp4";
  EXPECT_EQ(jobs::claim_destination({3, listed, reservations}, d / "x.mpd", hls), d / ".._.._evil.mp4");
  // A plain file keeps its path; the first job's name is free again once it is reaped.
  ProbeInfo plain;
  plain.name = "index.mp4";
  EXPECT_EQ(jobs::claim_destination({4, listed, reservations}, d / "index.m3u8", plain), d / "index.m3u8");
  reservations->release(1);
  hls.name = "index.mp4";
  EXPECT_EQ(jobs::claim_destination({5, listed, reservations}, d / "index.m3u8", hls), d / "index (2).mp4");
}

// A stream the engine kept under a name of its own (a transport stream that does
// not remux) that a listed row holds moves to the next free name, and a power cut
// just after its done finds it there: the folder is flushed after that rename.
TEST(Jobs, AStreamMovedPastAListedNameIsOnTheDiskUnderItsNewName) {
  hls::register_engine();
  kvd::test::TestServer server;
  server.set("/v.m3u8", kvd::test::Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n"));
  server.set("/a.ts", kvd::test::Reply::ok(std::string(1880, 'x')));  // no transport stream inside
  kvd::test::TempDir dir("kvd-settle");
  jobs::DownloadJob job;
  job.url = server.url("/v.m3u8");
  job.dest = dir / "show.mp4";
  auto listed = std::make_shared<std::vector<fs::path>>(std::vector<fs::path>{dir / "show.ts"});
  job.naming = {1, listed, std::make_shared<jobs::NameReservations>()};
  const jobs::JobShares shares = job.shares;
  std::optional<kvd::test::FlushRecord> record(dir.path());
  jobs::run_download_job(std::move(job));
  const auto flushes = record->take();
  record.reset();
  ASSERT_EQ(shares.result->take().value().code, ResultCode::Done);
  EXPECT_EQ(shares.name->take(), dir / "show (2).ts");
  EXPECT_EQ(slurp(dir / "show (2).ts"), std::string(1880, 'x'));
  const auto folder = kvd::test::FlushRecord::of(flushes, dir.path());
  ASSERT_FALSE(folder.empty()) << "the folder was never flushed";
  EXPECT_EQ(folder.back()->names, std::set<std::string>{"show (2).ts"}) << "the last rename was not flushed";
}

TEST(Jobs, TransientNetworkErrors) {
  for (std::string_view k : {"err.net", "err.timeout", "err.conn_failed", "err.closed_early", "err.host_not_found"})
    EXPECT_EQ(jobs::job_result_of(fail_key(std::string(k), {"x"})).code, ResultCode::NetworkWait) << k;
  for (std::string_view k : {"err.conn_refused", "err.bad_reply", "err.bad_url", "err.bad_header"})
    EXPECT_EQ(jobs::job_result_of(fail_key(std::string(k), {"x"})).code, ResultCode::Failed) << k;
  EXPECT_EQ(jobs::job_result_of(fail(Error::message("x"))).code, ResultCode::Failed);
  EXPECT_EQ(jobs::job_result_of(fail(Error::cancelled())).code, ResultCode::Stopped);
  EXPECT_EQ(jobs::job_result_of(Status{}).code, ResultCode::Done);
}

TEST(Start, AJobThreadThatCannotStartLeavesAnError) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f", ItemStatus::Stopped)});
  App& app = h.start();
  h.threads.refuse = true;
  app.start_download(1);
  EXPECT_FALSE(app.running.contains(1));
  EXPECT_EQ(app.find(1)->status, ItemStatus::Error);
  EXPECT_FALSE(app.find(1)->error.empty());
}

TEST(Saving, AChangeIsSavedByTheFirstTickTwoSecondsAfterTheLast) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "a", ItemStatus::Queued), row(2, h.downloads_folder() / "b", ItemStatus::Queued)});
  App& app = h.start();
  // A change that the next start does not need: its loss costs no file.
  ui::run_ui_actions(app, {ui::act::ToggleSync{{2}}});
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(store::load_downloads(h.data())[1].sync);
  h.clock.advance(2.1);
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(app.dirty);
  EXPECT_TRUE(store::load_downloads(h.data())[1].sync);
  EXPECT_TRUE(fs::exists(h.data() / "kota.json"));
  // Nothing changed, nothing running: no more writes.
  fs::remove(h.data() / "downloads.json");
  h.clock.advance(10);
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(fs::exists(h.data() / "downloads.json"));
}

// What the next start reads the disk by is saved by the next tick, not within 2 s:
// a row's finish, its start (a file found whole then was this job's), the name a
// stream took, and a removal. A kill just after finds the list as the disk is.
TEST(Saving, WhatAKillMustNotUndoIsOnTheDiskAfterTheNextTick) {
  struct Case {
    std::string what;
    bool started;  // the row runs before the change
    std::function<void(AppHarness&, App&)> change;
    std::function<void(const std::vector<store::Item>&)> saved;
  };
  const auto dest = [](AppHarness& h) { return h.downloads_folder() / "f.bin"; };
  const Case cases[] = {
      {"finished", true,
       [&](AppHarness& h, App&) {
         put(dest(h), "12345");
         h.finish(1, {ResultCode::Done, ""});
       },
       [](const auto& rows) {
         EXPECT_EQ(rows[0].status, ItemStatus::Done);
         EXPECT_EQ(rows[0].done, 5u);
       }},
      {"failed", true, [](AppHarness& h, App&) { h.finish(1, {ResultCode::Failed, "HTTP 404"}); },
       [](const auto& rows) {
         EXPECT_EQ(rows[0].status, ItemStatus::Error);
         EXPECT_EQ(rows[0].error, "HTTP 404");
       }},
      {"waiting for the network", true, [](AppHarness& h, App&) { h.finish(1, {ResultCode::NetworkWait, "down"}); },
       [](const auto& rows) { EXPECT_EQ(rows[0].status, ItemStatus::Error); }},
      {"started", false, [](AppHarness&, App& app) { app.start_download(1); },
       [](const auto& rows) { EXPECT_EQ(rows[0].status, ItemStatus::Downloading); }},
      {"named by its stream", true,
       [](AppHarness& h, App& app) { app.running.at(1).shares.name->put(h.downloads_folder() / "show.mp4"); },
       [](const auto& rows) { EXPECT_EQ(rows[0].dest.filename().string(), "show.mp4"); }},
      {"removed", false,
       [](AppHarness&, App& app) {
         const std::uint64_t ids[] = {1};
         app.remove_downloads(ids, false);
       },
       [](const auto& rows) { EXPECT_EQ(rows[0].id, 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    write_list(h, {row(1, dest(h), ItemStatus::Stopped), row(2, h.downloads_folder() / "g.bin", ItemStatus::Done)});
    App& app = h.start();
    if (c.started) app.start_download(1);
    app.tick();
    app.flush_saves();
    c.change(h, app);
    app.tick();  // the clock stands still: no 2 s have passed
    app.flush_saves();
    const auto rows = store::load_downloads(h.data());
    ASSERT_FALSE(rows.empty());
    c.saved(rows);
  }
}

TEST(Saving, AFailedSaveKeepsTheChangeForTheNextChance) {
  AppHarness h;
  App& app = h.start();
  app.add_download("https://e.org/a", h.downloads_folder(), "a", "", std::nullopt, false, {}, "", {});
  // A folder where the file must go makes the write fail, for root too.
  fs::create_directories(h.data() / "downloads.json");
  fs::create_directories(h.data() / "kota.json");
  h.clock.advance(2.1);
  app.tick();
  app.flush_saves();
  app.tick();
  EXPECT_TRUE(app.dirty);
  // One card per file that failed.
  ASSERT_EQ(app.toasts.size(), 2u);
  EXPECT_EQ(app.toasts[0].text, "Could not save the list or settings");
  EXPECT_EQ(app.toasts[0].detail.substr(0, app.toasts[0].detail.find(':')), (h.data() / "downloads.json").string());
  EXPECT_EQ(app.toasts[1].detail.substr(0, app.toasts[1].detail.find(':')), (h.data() / "kota.json").string());
  fs::remove(h.data() / "downloads.json");
  fs::remove(h.data() / "kota.json");
  h.clock.advance(2.1);
  app.tick();
  app.flush_saves();
  app.tick();
  EXPECT_FALSE(app.dirty);
  EXPECT_EQ(store::load_downloads(h.data()).size(), 1u);
}

TEST(Toasts, ExpireFourTenthsAfterTheirLifetime) {
  AppHarness h;
  App& app = h.start();
  app.toasts = {{std::nullopt, "a", "", 100.0, 9, true}, {std::nullopt, "b", "", 0, 0, false}};
  h.clock.frame = 109.3;
  app.tick();
  EXPECT_EQ(app.toasts.size(), 2u);
  h.clock.frame = 109.4;
  app.tick();
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "b");
}

TEST(KeepAwake, AskedOnceWhenTheFirstJobStartsAndReleasedAfterTheLast) {
  AppHarness h;
  write_list(h, {row(1, h.downloads_folder() / "f", ItemStatus::Stopped)});
  App& app = h.start();
  app.settings.prevent_sleep = true;
  app.start_download(1);
  app.tick();
  app.tick();
  h.finish(1, {ResultCode::Stopped, ""});
  app.tick();
  app.tick();
  EXPECT_EQ(h.desktop.events, (std::vector<std::string>{"awake:on", "awake:off"}));
}

Reply ask(App& app, Request r) {
  auto [sender, receiver] = make_reply_channel();
  app.inbox->inbox->push({std::move(r), std::move(sender)});
  app.handle_inbox();
  return receiver.wait_for(std::chrono::seconds(5)).value_or(Reply{false, "no answer", {}});
}

Request cmd(std::string c, std::uint64_t id = 0, std::string url = "") {
  Request r;
  r.cmd = std::move(c);
  r.id = id;
  r.url = std::move(url);
  return r;
}

// Stop, Stop all, the download window's Pause (a Stop), the control channel's
// pause and its queue's stop end a wait for the network: the row is Stopped (back
// in its queue after the queue's stop) and never started again by the wait.
TEST(Inbox, EveryStopEndsANetworkWait) {
  const struct {
    std::function<void(App&)> stop;
    ItemStatus after;
  } stops[] = {
      {[](App& app) { ui::run_ui_actions(app, {ui::act::Stop{{1}}}); }, ItemStatus::Stopped},
      {[](App& app) { ui::run_ui_actions(app, {ui::act::StopAll{}}); }, ItemStatus::Stopped},
      {[](App& app) { EXPECT_TRUE(ask(app, cmd("pause", 1)).ok); }, ItemStatus::Stopped},
      {[](App& app) { ui::run_ui_actions(app, {ui::act::StopQueue{0}}); }, ItemStatus::Queued},
  };
  for (std::size_t i = 0; i < std::size(stops); ++i) {
    SCOPED_TRACE(i);
    AppHarness h;
    auto member = row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped);
    member.in_queue = true;
    write_list(h, {member});
    App& app = h.start();
    app.settings.local_api = true;
    app.start_download(1);
    h.finish(1, {ResultCode::NetworkWait, "gone"});
    app.tick();
    ASSERT_TRUE(app.waits_for_network(1));
    stops[i].stop(app);
    EXPECT_FALSE(app.waits_for_network(1));
    EXPECT_EQ(app.find(1)->status, stops[i].after);
    EXPECT_EQ(app.find(1)->error, "gone");
    h.clock.advance(31);
    app.tick();
    h.clock.advance(31);
    app.tick();
    EXPECT_FALSE(app.running.contains(1));
    EXPECT_EQ(app.find(1)->status, stops[i].after);
  }
}

// The password box, fetched on a thread the harness holds, arrives now.
void deliver_key(AppHarness& h) {
  // No session bus: the key is the data folder's key file.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> kept_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  h.threads.bodies.front()();  // the key fetch, the first thread the core starts
  if (kept_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept_bus->c_str(), 1);
}

// A start that was put off (for the password box, or for a removed row's job that
// still holds the file) meets every kind of stop as a running job would: once the
// key or the file is free, the row stays as the stop left it.
TEST(Stops, AStartThatWasPutOffNeverComesAfterAStop) {
  const struct {
    const char* what;
    std::function<void(App&)> stop;
    std::optional<ItemStatus> after;  // none: the row is gone
  } stops[] = {
      {"Stop", [](App& app) { ui::run_ui_actions(app, {ui::act::Stop{{2}}}); }, ItemStatus::Stopped},
      {"Stop all", [](App& app) { ui::run_ui_actions(app, {ui::act::StopAll{}}); }, ItemStatus::Stopped},
      {"pause", [](App& app) { EXPECT_TRUE(ask(app, cmd("pause", 2)).ok); }, ItemStatus::Stopped},
      {"its queue's stop", [](App& app) { ui::run_ui_actions(app, {ui::act::StopQueue{0}}); }, ItemStatus::Queued},
      {"removal", [](App& app) {
         const std::uint64_t ids[] = {2};
         app.remove_downloads(ids, false);
       }, std::nullopt},
  };
  enum class PutOff { Key, Removal };
  for (PutOff put_off : {PutOff::Key, PutOff::Removal}) {
    for (const auto& s : stops) {
      SCOPED_TRACE(std::string(put_off == PutOff::Key ? "waits for the key, " : "waits for a removal, ") + s.what);
      AppHarness h;
      if (put_off == PutOff::Key) h.secrets.reset();
      // Row 1 is the removed row whose job still holds the file row 2 is to write.
      auto waiting = row(2, h.downloads_folder() / "f.bin", ItemStatus::Queued);
      waiting.in_queue = true;
      write_list(h, {row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped), waiting});
      App& app = h.start();
      app.settings.local_api = true;
      if (put_off == PutOff::Key) {
        // A stored login: no start goes out before the box is there.
        app.settings.logins = {{"*", "user", "sealed"}};
      } else {
        app.start_download(1);
        const std::uint64_t ids[] = {1};
        app.remove_downloads(ids, false);
      }
      app.start_queue(0);
      app.tick();
      ASSERT_FALSE(app.running.contains(2)) << "the start is put off";
      s.stop(app);

      if (put_off == PutOff::Key)
        deliver_key(h);
      else
        app.pending_removals.at(0).job.shares.result->put({ResultCode::Stopped, ""});
      for (int i = 0; i < 3; ++i) {
        h.clock.advance(1);
        app.tick();
      }
      EXPECT_FALSE(app.secrets_pending());
      EXPECT_TRUE(app.pending_removals.empty());
      EXPECT_FALSE(app.running.contains(2));
      const store::Item* r = app.find(2);
      ASSERT_EQ(r != nullptr, s.after.has_value());
      if (r) {
        EXPECT_EQ(r->status, *s.after);
      }
    }
  }
}

// A job already stopping keeps its stop when something else re-marks the running
// jobs (a speed-limit change restarts them, the quota and a queue's stop send them
// back to the queue); only a stronger reason replaces it: the user's stop outranks
// a return to the queue, which outranks a restart.
TEST(Stops, AStoppingJobKeepsItsStopWhenTheRunningJobsAreReMarked) {
  const std::function<void(AppHarness&)> user_stop = [](AppHarness& h) { h.app->stop_download(1); };
  const std::function<void(AppHarness&)> queue_stop = [](AppHarness& h) { h.app->stop_queue(0); };
  const std::function<void(AppHarness&)> speed_rule = [](AppHarness& h) {
    h.app->settings.limit_on = !h.app->settings.limit_on;
    h.app->apply_limit_schedule();
  };
  const std::function<void(AppHarness&)> quota = [](AppHarness& h) {
    h.app->settings.quota_on = true;
    h.app->settings.quota_mb = 0;  // counts as 1 MiB
    h.app->quota.log.push_back({h.clock.unix / 60, 2u << 20});
    h.app->tick();
  };
  const struct {
    const char* what;
    const std::function<void(AppHarness&)>& first;
    const std::function<void(AppHarness&)>& then;
    ItemStatus after;
  } cases[] = {
      {"user stop, then a speed-limit change", user_stop, speed_rule, ItemStatus::Stopped},
      {"user stop, then the quota", user_stop, quota, ItemStatus::Stopped},
      {"user stop, then its queue's stop", user_stop, queue_stop, ItemStatus::Stopped},
      {"queue's stop, then a speed-limit change", queue_stop, speed_rule, ItemStatus::Queued},
      {"quota, then a speed-limit change", quota, speed_rule, ItemStatus::Queued},
      {"speed-limit change, then the user's stop", speed_rule, user_stop, ItemStatus::Stopped},
      {"speed-limit change, then the quota", speed_rule, quota, ItemStatus::Queued},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    auto member = row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped);
    member.in_queue = true;
    write_list(h, {member});
    App& app = h.start();
    app.start_download(1);
    c.first(h);
    c.then(h);
    ASSERT_TRUE(app.running.contains(1));
    EXPECT_TRUE(app.running.at(1).shares.progress->stopped());
    const std::size_t threads = h.threads.bodies.size();
    h.finish(1, {ResultCode::Stopped, ""});
    app.tick();
    // The quota lets go: nothing it parked comes back either.
    app.settings.quota_on = false;
    app.tick();
    EXPECT_EQ(app.find(1)->status, c.after);
    EXPECT_FALSE(app.running.contains(1));
    EXPECT_EQ(h.threads.bodies.size(), threads) << "no job started again";
  }
}

// A real transfer, still running (nginx sends slowly), stopped by the user while a
// speed-limit change and the quota re-mark the running jobs: it ends once,
// stopped, its work files kept for a resume, and nothing starts it again.
TEST(Stops, AStoppedTransferOnNginxStaysStoppedThroughTheRuleAndTheQuota) {
  kvd::test::NginxOptions options;
  options.main.directives = "limit_rate 64k;\n";
  kvd::test::Nginx nginx(options);
  kvd::test::write_pattern_file(nginx.root() / "big.bin", 4 << 20, 7);
  AppHarness h;
  const auto dest = h.downloads_folder() / "big.bin";
  auto slow = row(1, dest, ItemStatus::Stopped);
  slow.url = nginx.url("/big.bin");
  write_list(h, {slow});
  App& app = h.start();
  app.start_download(1);
  ASSERT_TRUE(app.running.contains(1));
  const Progress& progress = *app.running.at(1).shares.progress;
  std::thread job(std::move(h.threads.bodies.back()));
  const bool moving = kvd::test::eventually([&] { return progress.downloaded.load() > 0; }, std::chrono::seconds(30));
  app.stop_download(1);
  app.settings.limit_on = true;
  app.apply_limit_schedule();
  app.settings.quota_on = true;
  app.settings.quota_mb = 0;
  app.quota.log.push_back({h.clock.unix / 60, 2u << 20});
  app.tick();
  job.join();
  ASSERT_TRUE(moving) << "the transfer never began";
  const std::size_t threads = h.threads.bodies.size();
  app.tick();
  app.settings.quota_on = false;
  app.tick();
  EXPECT_FALSE(app.running.contains(1));
  EXPECT_EQ(app.find(1)->status, ItemStatus::Stopped);
  EXPECT_EQ(h.threads.bodies.size(), threads) << "no job started again";
  EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".part.kvd")));
  EXPECT_LT(app.find(1)->done, std::uint64_t{4} << 20);
}

// The checksum the engine checked is the one the row is verified by: typed in
// capitals with blanks around it, it passes the whole-file check and the finished
// row is verified; another file's digest fails the download.
TEST(Finishing, AChecksumPastedWithBlanksThatPassedIsVerified) {
  kvd::test::Nginx nginx;
  const std::string body = "the bytes of the file, checked whole";
  kvd::test::write_file(nginx.root() / "f.bin", body);
  std::string upper = sha256_hex(body);
  for (char& c : upper) c = ascii_upper(c);
  const struct {
    const char* what;
    std::string typed;
    ItemStatus status;
    bool verified;
  } cases[] = {
      {"as a digest is written", sha256_hex(body), ItemStatus::Done, true},
      {"pasted in capitals with blanks", "  " + upper + " \t", ItemStatus::Done, true},
      {"another file's, with a blank", " " + sha256_hex("other bytes"), ItemStatus::Error, false},
      {"none", "", ItemStatus::Done, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    auto r = row(1, h.downloads_folder() / "f.bin", ItemStatus::Stopped);
    r.url = nginx.url("/f.bin");
    r.sha256 = c.typed;
    write_list(h, {r});
    App& app = h.start();
    app.start_download(1);
    ASSERT_TRUE(app.running.contains(1));
    h.threads.bodies.back()();  // the job, to its end, on this thread
    app.tick();
    const store::Item* done = app.find(1);
    EXPECT_EQ(done->status, c.status) << done->error;
    EXPECT_EQ(done->verified, c.verified);
  }
}

TEST(Inbox, CommandsThatWaitForAnAnswer) {
  AppHarness h;
  auto q = row(1, h.downloads_folder() / "q.bin", ItemStatus::Queued);
  q.size = 10;
  write_list(h, {q});
  App& app = h.start();
  EXPECT_EQ(ask(app, cmd("list")).error, "Local API is off. Turn it on in Options > General > Local API.");
  app.settings.local_api = true;

  app.selection = {1};
  Reply added = ask(app, cmd("enqueue", 0, "https://e.org/dir/"));
  ASSERT_TRUE(added.ok) << added.error;
  const std::uint64_t id = *added.data.find("id")->as_u64();
  EXPECT_EQ(app.find(id)->dest.filename(), "indirme");
  EXPECT_EQ(app.find(id)->status, ItemStatus::Downloading);
  EXPECT_FALSE(app.find(id)->in_queue);
  EXPECT_EQ(app.selection, std::vector<std::uint64_t>{1});  // untouched
  EXPECT_EQ(ask(app, cmd("enqueue", 0, "ftp:/x")).error, "Invalid address");

  Reply list = ask(app, cmd("list"));
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.data.if_array()->size(), 2u);
  EXPECT_EQ(json::write(list.data.if_array()->at(0)),
            R"({"downloaded":0,"error":"","id":1,"name":"q.bin","path":")" + (h.downloads_folder() / "q.bin").string() +
                R"(","size":10,"speed":0,"status":"queued","url":"http://127.0.0.1:9/q.bin"})");

  EXPECT_TRUE(ask(app, cmd("pause", 1)).ok);
  EXPECT_EQ(app.find(1)->status, ItemStatus::Stopped);
  EXPECT_TRUE(ask(app, cmd("pause", id)).ok);
  EXPECT_TRUE(app.running.at(id).shares.progress->stopped());
  EXPECT_TRUE(ask(app, cmd("resume", 1)).ok);
  EXPECT_TRUE(app.running.contains(1));
  EXPECT_TRUE(ask(app, cmd("remove", 1)).ok);
  EXPECT_FALSE(app.find(1));
  EXPECT_EQ(ask(app, cmd("remove", 77)).error, "No download with this id: 77");
}

// Every road into the list ends in one check: a blank or relative folder is refused with
// its reason, and never resolved against the program's working directory.
TEST(Adding, EveryRoadRefusesAFolderThatIsNoFullPath) {
  struct Road {
    const char* name;
    std::vector<std::string> args;  // the command line the App starts with
    std::function<void(App&, const fs::path& folder)> add;
  };
  const Road roads[] = {
      {"one download (the dialog, --indir, enqueue)", {"MarluneDownloadManager"},
       [](App& app, const fs::path& folder) {
         EXPECT_EQ(app.add_download("https://e.org/a.bin", folder, "a.bin", "", std::nullopt, true, {}, "", {}), 0u);
       }},
      {"a batch (batch window, rescan, bridge lists, ZIP entries)", {"MarluneDownloadManager"},
       [](App& app, const fs::path& folder) {
         const std::vector<App::NewDownload> batch{{"https://e.org/a.bin", folder, "a.bin"},
                                                   {"https://e.org/b.bin", folder, "b.bin"}};
         EXPECT_EQ(app.add_downloads(batch, true), (std::vector<std::uint64_t>{0, 0}));
       }},
      {"the control channel's enqueue", {"MarluneDownloadManager"},
       [](App& app, const fs::path& folder) {
         app.settings.folder = folder;
         app.settings.local_api = true;
         EXPECT_EQ(ask(app, cmd("enqueue", 0, "https://e.org/a.bin")).error,
                   "The folder must be a full path, starting with /");
       }},
      {"--indir", {"MarluneDownloadManager", "--indir", "https://e.org/a.bin"}, [](App&, const fs::path&) {}},
  };
  for (const auto& road : roads) {
    for (const char* folder : {"", "rel-dl", "./rel-dl", "../up"}) {
      SCOPED_TRACE(std::string(road.name) + ", folder \"" + folder + "\"");
      AppHarness h;
      store::Settings s = h.default_settings();
      s.folder = folder;
      h.write_settings(s);
      App& app = h.start(road.args);
      road.add(app, folder);
      EXPECT_TRUE(app.downloads.empty());
      EXPECT_TRUE(h.threads.bodies.empty()) << "nothing started";
      ASSERT_EQ(app.toasts.size(), 1u) << "one card for the batch";
      EXPECT_EQ(app.toasts[0].text, "The folder must be a full path, starting with /");
      EXPECT_FALSE(app.toasts[0].ok);
    }
  }
  // A site rule's relative folder is refused the same way, and so is the part of a batch in it.
  AppHarness h;
  App& app = h.start();
  store::SiteRule rule;
  rule.site = "e.org";
  rule.folder = "rel";
  app.settings.site_rules = {rule};
  EXPECT_EQ(app.add_download("https://e.org/a.bin", app.destination_folder("https://e.org/a.bin", "a.bin"), "a.bin", "",
                             std::nullopt, true, {}, "", {}),
            0u);
  EXPECT_TRUE(app.downloads.empty());
  const std::vector<App::NewDownload> batch{
      {"https://e.org/a.bin", app.destination_folder("https://e.org/a.bin", "a.bin"), "a.bin"},
      {"https://other.org/b.bin", app.destination_folder("https://other.org/b.bin", "b.bin"), "b.bin"}};
  const auto ids = app.add_downloads(batch, false);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], 0u);
  ASSERT_NE(ids[1], 0u);
  ASSERT_EQ(app.downloads.size(), 1u);
  EXPECT_EQ(app.downloads[0].dest, h.downloads_folder() / "b.bin");
  EXPECT_EQ(app.selection, std::vector<std::uint64_t>{ids[1]});
}

TEST(Inbox, ListedAddressesShowNoPassword) {
  AppHarness h;
  auto r = row(1, h.downloads_folder() / "f", ItemStatus::Stopped);
  r.url = "ftp://ali:gizli@files.example.org/f";
  write_list(h, {r});
  App& app = h.start();
  app.settings.local_api = true;
  Reply list = ask(app, cmd("list"));
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(*list.data.if_array()->at(0).find("url")->if_string(), "ftp://ali:***@files.example.org/f");
}

TEST(Inbox, CapturedAddressesAndLinkLists) {
  AppHarness h;
  App& app = h.start();
  Request add = cmd("add", 0, "https://e.org/a.zip");
  add.user_agent = "UA/1";
  add.cookies = "k=v";
  add.filename = "a?.zip";
  add.title = "  Title  ";
  add.folder = "/wanted";
  app.inbox->inbox->push({add, std::nullopt});
  Request second = add;
  second.url = "https://e.org/b.zip";
  app.inbox->inbox->push({second, std::nullopt});
  Request bulk = cmd("bulk", 0, "https://e.org/1\r\nnot a link\nhttps://e.org/1\n https://e.org/2 ");
  bulk.referrer = "https://e.org/page";
  app.inbox->inbox->push({bulk, std::nullopt});
  app.handle_inbox();
  ASSERT_TRUE(app.info_dialog);
  EXPECT_EQ(app.info_dialog->url, "https://e.org/a.zip");
  EXPECT_EQ(app.info_dialog->suggested_name, "a_.zip");
  EXPECT_EQ(app.info_dialog->info_title, "Title");
  EXPECT_EQ(app.info_dialog->info_folder, "/wanted");
  EXPECT_TRUE(app.info_dialog->from_browser);
  EXPECT_EQ(app.info_dialog->headers, (Headers{{"Cookie", "k=v"}, {"User-Agent", "UA/1"}}));
  ASSERT_EQ(app.pending_adds.size(), 1u);  // waits for the dialog
  ASSERT_TRUE(app.bulk);
  EXPECT_EQ(app.bulk->mode, BulkMode::Grabber);
  EXPECT_EQ(app.bulk->url, "https://e.org/page");
  EXPECT_EQ(app.bulk->rows, (std::vector<LinkRow>{{"https://e.org/1", true}, {"https://e.org/2", true}}));
  EXPECT_EQ(app.bulk->error, "");
  app.inbox->inbox->push({cmd("bulk", 0, "no address here"), std::nullopt});
  app.handle_inbox();
  EXPECT_TRUE(app.bulk->rows.empty()) << "the new request replaces the window's state";
  EXPECT_EQ(app.bulk->error, "No links found on the page.");
  app.handle_pending_adds();
  EXPECT_EQ(app.pending_adds.size(), 1u);
  app.info_dialog.reset();
  app.handle_pending_adds();
  EXPECT_EQ(app.info_dialog->url, "https://e.org/b.zip");
}

// A row is on the disk after the tick that follows its adding, on every road into
// the list, also within 2 s of the start: a program killed then keeps it.
TEST(Saving, ANewRowIsOnTheDiskAfterTheNextTickWhicheverRoadAddedIt) {
  const std::string url = "https://e.org/new.bin";
  const std::function<void(App&, const fs::path&)> roads[] = {
      [&](App& app, const fs::path& folder) {  // the dialog, also for drops and the bridge's captures
        app.add_url_checking_duplicates(url, {}, "");
        ASSERT_TRUE(app.info_dialog);
        app.confirm_info_dialog(folder / "new.bin", std::nullopt, false);
      },
      [&](App& app, const fs::path&) {  // the control channel
        app.settings.local_api = true;
        ASSERT_TRUE(ask(app, cmd("enqueue", 0, url)).ok);
      },
      [&](App& app, const fs::path& folder) {  // the batch window, the rescans
        app.add_downloads({{url, folder, "new.bin"}}, false);
      },
      {},  // the command line's --indir, at start
  };
  for (std::size_t road = 0; road < std::size(roads); ++road) {
    SCOPED_TRACE("road " + std::to_string(road));
    AppHarness h;
    std::vector<std::string> args{"MarluneDownloadManager"};
    if (!roads[road]) args.insert(args.end(), {"--indir", url});
    App& app = h.start(args);
    if (roads[road]) roads[road](app, h.downloads_folder());
    ASSERT_EQ(app.downloads.size(), 1u);
    app.tick();  // the clock stands still: no 2 s have passed
    app.flush_saves();
    const auto saved = store::load_downloads(h.data());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].url, url);
    EXPECT_EQ(saved[0].id, app.downloads[0].id);
    EXPECT_FALSE(app.save_at_once);
  }
}

// The exit's save that fails is named in what the exit gives back, for the program
// to say; one that works gives nothing.
TEST(Exit, ASaveThatFailsIsNamed) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "works");
    AppHarness h;
    App& app = h.start();
    // A folder where the file must go makes the write fail, for root too.
    if (fails) fs::create_directories(h.data() / "downloads.json");
    const auto unsaved = app.on_exit();
    if (!fails) {
      EXPECT_TRUE(unsaved.empty());
      continue;
    }
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_TRUE(unsaved[0].starts_with((h.data() / "downloads.json").string() + ": ")) << unsaved[0];
  }
}

TEST(Exit, StopsJobsSavesAndDeletesWhatTheUserRemoved) {
  AppHarness h;
  const auto dest = h.downloads_folder() / "f.bin";
  auto q = row(1, dest, ItemStatus::Stopped);
  q.in_queue = true;
  write_list(h, {q, row(2, h.downloads_folder() / "g.bin", ItemStatus::Stopped)});
  put(path_with_suffix(dest, ".part"), "p");
  App& app = h.start();
  app.start_download(1);
  app.start_download(2);
  app.running.at(2).shares.progress->downloaded = 77;
  app.running.at(2).shares.progress->sampled_bytes = 77;
  const std::uint64_t ids[] = {1};
  app.remove_downloads(ids, true);
  // Let the kept job bodies run: they find their stop flag and end at once.
  std::thread runner([bodies = std::move(h.threads.bodies)] {
    for (auto& b : bodies) b();
  });
  app.on_exit();
  runner.join();
  EXPECT_FALSE(fs::exists(path_with_suffix(dest, ".part")));
  auto saved = store::load_downloads(h.data());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, ItemStatus::Stopped);
  EXPECT_EQ(saved[0].done, 77u);
  EXPECT_TRUE(fs::exists(h.data() / "settings.json"));
  std::uint64_t counted = 0;
  for (const auto& [minute, bytes] : store::load_quota(h.data()).log) counted += bytes;
  EXPECT_EQ(counted, 77u) << "the bytes since the last tick reach kota.json";
}

// One-shot threads may outlive the App (a test's desktop goes with it): they wake
// the desktop while the App lives and never once it is gone.
TEST(Exit, AThreadThatOutlivesTheAppNeverWakesItsDesktop) {
  struct Case {
    const char* name;
    std::function<void(App&)> start;
  } const cases[] = {
      {"server list read", [](App& app) { app.reload_vpn_list(true); }},
      {"server list fetch",
       [](App& app) {
         app.settings.vpn_url = "http://lists.example/vpn.json";  // refused at once: not https
         app.refresh_vpn_list(false);
       }},
      {"scanner search", [](App& app) { EXPECT_FALSE(app.virus_scanner_installed()); }},
  };
  for (const Case& c : cases)
    for (bool gone : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gone ? ", the App gone" : ""));
      AppHarness h;
      h.virus_scanner.reset();  // looked for on PATH
      App& app = h.start();
      c.start(app);
      auto bodies = std::move(h.threads.bodies);
      ASSERT_EQ(bodies.size(), 1u);
      if (gone) h.app.reset();
      const std::uint64_t before = h.desktop.repaints();
      bodies.front()();
      EXPECT_EQ(h.desktop.repaints() - before, gone ? 0u : 1u);
    }
}

}  // namespace
}  // namespace kvd::app
