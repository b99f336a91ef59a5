// The ZIP window and the refresh-address window against a real nginx, with the
// core's jobs on threads of their own: an archive listed in at most four requests
// whose chosen entries equal `unzip -p`, and a new address that continues a partial
// file only when the server's copy is the same.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/app/ui_actions.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/zip_ui/small_windows.h"
#include "gui/zip_ui/zip_rows.h"
#include "gui/zip_ui/zip_window.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

kvd::test::NginxOptions slow_and_fast() {
  kvd::test::NginxOptions o;
  o.main.directives = "location /slow/ { limit_rate 192k; }\n";
  return o;
}

struct Peers : DialogFixture {
  kvd::test::Nginx nginx{slow_and_fast()};

  void SetUp() override {
    core.real_threads = true;
    store::Settings s = core.default_settings();
    // One connection: the part on disk is one run from the first byte.
    s.connections = 1;
    core.write_settings(s);
    DialogFixture::SetUp();
    after_dialogs = [this] { zip_window_step(*app, palette); };
  }
  void TearDown() override {
    for (const auto& [id, job] : app->running) job.shares.progress->stop.store(true);
    EXPECT_TRUE(app->wait_jobs_idle(60s));
  }
  const store::Item& row(std::uint64_t id) { return *app->find(id); }
  // Ticks the core, as the frames do, until the row has this status.
  bool reaches(std::uint64_t id, store::ItemStatus status) {
    return kvd::test::eventually([&] {
      app->tick();
      return row(id).status == status && !app->running.contains(id);
    }, 60s);
  }
  std::size_t log_start = 0;  // lines of earlier cases (nginx keeps its log open: never removed)
  std::vector<kvd::test::Nginx::LogLine> requests_for(const std::string& path) {
    std::vector<kvd::test::Nginx::LogLine> out;
    auto log = nginx.access_log();
    for (std::size_t i = log_start; i < log.size(); ++i)
      if (log[i].target == path) out.push_back(log[i]);
    return out;
  }
  // A transfer that began at the file's first byte (the probe asks for byte 0 only).
  // A continued one asks from the start of the first block it had not finished.
  bool read_from_the_start(const std::string& path) {
    for (const auto& l : requests_for(path))
      if (l.method == "GET" && l.range != "bytes=0-0" && (l.range == "-" || l.range.starts_with("bytes=0-")))
        return true;
    return false;
  }
};

TEST_F(Peers, AnArchiveIsListedInFourRequestsAndItsChosenEntriesEqualUnzip) {
  const fs::path root = nginx.root();
  fs::create_directories(root / "src" / "docs");
  kvd::test::write_pattern_file(root / "src" / "inner.bin", 700000, 31);
  kvd::test::write_file(root / "src" / "notes.txt", std::string(90000, 'n') + "end");
  kvd::test::write_file(root / "src" / "docs" / "guide.txt", "read me\n");
  ASSERT_EQ(kvd::test::run_program({"sh", "-c", "cd '" + (root / "src").string() +
                                                    "' && zip -q -r ../pack.zip inner.bin notes.txt docs"}),
            0);

  app->open_zip_window(nginx.url("/pack.zip"), {}, core.downloads_folder().string());
  ASSERT_TRUE(kvd::test::eventually([&] {
    driver.frame(ui());
    return !app->zip_window->pending;
  }, 60s));
  ASSERT_TRUE(app->zip_window->error.empty()) << app->zip_window->error;
  EXPECT_LE(requests_for("/pack.zip").size(), 4u);
  std::vector<std::string> names;
  for (const auto& r : app->zip_window->rows) names.push_back(r.entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"inner.bin", "notes.txt", "docs/guide.txt"})) << "no folder entry";

  app->zip_window->find = "  .TXT ";
  driver.frame(ui());
  select_shown_zip_rows(*app->zip_window, true);
  set_zip_row_selected(*app->zip_window, 0, true);  // hidden by the search, chosen all the same
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_FALSE(app->zip_window);
  ASSERT_EQ(app->downloads.size(), 3u);
  // The main queue runs: the tick starts the new rows.
  EXPECT_TRUE(app->running_queues.contains(0));
  Ids ids;
  for (const auto& item : app->downloads) ids.push_back(item.id);
  for (const auto& item : std::vector<store::Item>(app->downloads)) {
    SCOPED_TRACE(item.zip_entry->name);
    ASSERT_TRUE(reaches(item.id, store::ItemStatus::Done)) << row(item.id).error;
    const fs::path expected = core.dir / ("unzip-" + item.dest.filename().string());
    ASSERT_EQ(kvd::test::run_program({"sh", "-c", "unzip -p '" + (root / "pack.zip").string() + "' '" +
                                                     item.zip_entry->name + "' > '" + expected.string() + "'"}),
              0);
    EXPECT_EQ(kvd::test::sha256_file(row(item.id).dest), kvd::test::sha256_file(expected));
  }
  EXPECT_EQ(row(ids[2]).dest.filename(), "guide.txt");
}

TEST_F(Peers, ANewAddressContinuesOnlyTheSameCopy) {
  const fs::path root = nginx.root();
  for (const char* sub : {"slow", "same", "bigger", "touched"}) fs::create_directories(root / sub);
  kvd::test::write_pattern_file(root / "slow" / "file.bin", 2 << 20, 41);
  // A hard link is the same copy: same size, same time, so the same entity tag.
  fs::create_hard_link(root / "slow" / "file.bin", root / "same" / "file.bin");
  kvd::test::write_pattern_file(root / "bigger" / "file.bin", (2 << 20) + 1, 42);
  fs::copy_file(root / "slow" / "file.bin", root / "touched" / "file.bin");
  fs::last_write_time(root / "touched" / "file.bin", fs::last_write_time(root / "slow" / "file.bin") - 1h);

  struct Case {
    const char* to;
    bool running;   // re-linked while its job runs, else after a stop
    bool continues;
  } cases[] = {
      {"/same/file.bin", false, true},
      {"/bigger/file.bin", false, false},   // another size
      {"/touched/file.bin", false, false},  // the same size, another validator
      {"/same/file.bin", true, true},       // the job restarts under the new address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.running ? " (running)" : ""));
    log_start = nginx.access_log().size();
    const auto id = app->add_download(nginx.url("/slow/file.bin"), core.downloads_folder(), "file.bin", "",
                                      std::nullopt, true, {}, "", {});
    ASSERT_TRUE(kvd::test::eventually([&] {
      app->tick();
      return row(id).done > 320 * 1024;  // past the first 256 KiB block
    }, 60s)) << row(id).error;
    if (!c.running) {
      app->stop_download(id);
      ASSERT_TRUE(reaches(id, store::ItemStatus::Stopped));
    }
    ASSERT_EQ(relink_download(*app, id, "  " + nginx.url(c.to) + " "), std::nullopt);
    EXPECT_EQ(row(id).url, nginx.url(c.to));
    if (!c.running) run_ui_actions(*app, {act::Start{{id}}});
    ASSERT_TRUE(reaches(id, store::ItemStatus::Done)) << row(id).error;
    EXPECT_EQ(kvd::test::sha256_file(row(id).dest), kvd::test::sha256_file(root / fs::path(c.to).relative_path()));
    EXPECT_FALSE(requests_for(c.to).empty());
    EXPECT_EQ(read_from_the_start(c.to), !c.continues) << [&] {
      std::string t;
      for (const auto& l : requests_for(c.to)) t += l.method + " " + l.range + " " + l.status + "\n";
      return t;
    }();
    app->remove_downloads(std::vector<std::uint64_t>{id}, true);
  }
}

}  // namespace
}  // namespace kvd::ui::test
