// Server-copy checks: at most four at once, at their interval, and a copy whose
// entity tag or date changed on a real nginx is fetched again; an unchanged one never.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "gui/app/fakes.h"
#include "gui/store/data_file.h"
#include "support/nginx.h"

namespace kvd::app {
namespace {

using store::ItemStatus;
using test::AppHarness;
namespace fs = std::filesystem;

store::Item synced(std::uint64_t id, std::string url, fs::path dest, std::uint64_t last_sync,
                   std::string stamp = "") {
  store::Item i;
  i.id = id;
  i.url = std::move(url);
  i.dest = std::move(dest);
  i.status = ItemStatus::Done;
  i.sync = true;
  i.last_sync = last_sync;
  i.stamp = std::move(stamp);
  return i;
}

App& start_with(AppHarness& h, const std::vector<store::Item>& items, std::uint64_t sync_minutes = 1) {
  store::Settings s = h.default_settings();
  s.sync_minutes = sync_minutes;
  h.write_settings(s);
  store::save_downloads(h.data(), items);
  return h.start();
}

TEST(ServerCopy, StampOfAProbe) {
  ProbeInfo p;
  EXPECT_EQ(server_stamp(p), "");
  p.size = 1048576;
  EXPECT_EQ(server_stamp(p), "1048576|");
  p.etag = "\"abc\"";
  EXPECT_EQ(server_stamp(p), "1048576|\"abc\"");
  p.size.reset();
  EXPECT_EQ(server_stamp(p), "|\"abc\"");
  EXPECT_EQ(sync_interval(0), 60u);
  EXPECT_EQ(sync_interval(100000), 30u * 24 * 3600);
}

TEST(ServerCopy, AtMostFourChecksAtOnceAndOnlyOfFinishedRows) {
  AppHarness h;
  const std::uint64_t now = h.clock.unix;
  std::vector<store::Item> items;
  for (std::uint64_t id = 1; id <= 5; ++id)
    items.push_back(synced(id, "http://127.0.0.1:9/f" + std::to_string(id), h.downloads_folder() / "f", now - 60));
  auto stopped = synced(6, "http://127.0.0.1:9/s", h.downloads_folder() / "s", 0);
  stopped.status = ItemStatus::Stopped;
  auto failed = synced(7, "http://127.0.0.1:9/e", h.downloads_folder() / "e", 0);
  failed.status = ItemStatus::Error;
  auto recent = synced(8, "http://127.0.0.1:9/r", h.downloads_folder() / "r", now - 59);
  auto not_synced = synced(9, "http://127.0.0.1:9/n", h.downloads_folder() / "n", 0);
  not_synced.sync = false;
  for (auto& i : {stopped, failed, recent, not_synced}) items.push_back(i);
  App& app = start_with(h, items);
  app.tick();
  EXPECT_EQ(app.sync_in_flight, (std::set<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(h.threads.bodies.size(), 4u);
  // A result taken frees a place, but the start phase runs at most once a second.
  app.sync_results->push({2, false, "no answer"});
  app.tick();
  EXPECT_EQ(app.sync_in_flight, (std::set<std::uint64_t>{1, 3, 4}));
  h.clock.advance(1);
  app.tick();
  EXPECT_EQ(app.sync_in_flight, (std::set<std::uint64_t>{1, 3, 4, 5}));
  // The failed check only moved its time: row 2 is due again an interval later.
  EXPECT_EQ(app.find(2)->last_sync, now);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Done);
  EXPECT_EQ(h.threads.bodies.size(), 5u);
}

// The pass over the list is skipped while nothing in it can be due; a check still
// falls due with time alone, and at once when a shorter interval makes it due.
TEST(ServerCopy, ChecksFallDueWithTimeAndWithTheIntervalOnAnUnchangedList) {
  auto ticks = [](AppHarness& h, App& app, int seconds) {
    for (int s = 0; s < seconds; ++s) {
      h.clock.advance(1);
      app.tick();
    }
  };
  {
    AppHarness h;
    const std::uint64_t now = h.clock.unix;
    App& app = start_with(h, {synced(1, "http://127.0.0.1:9/a", h.downloads_folder() / "a", now),
                              synced(2, "http://127.0.0.1:9/b", h.downloads_folder() / "b", now - 30)},
                          2);
    ticks(h, app, 89);
    EXPECT_TRUE(app.sync_in_flight.empty()) << "nothing is due before two minutes";
    ticks(h, app, 1);
    EXPECT_EQ(app.sync_in_flight, (std::set<std::uint64_t>{2})) << "row 2, checked 120 s ago";
  }
  {
    AppHarness h;
    App& app = start_with(h, {synced(1, "http://127.0.0.1:9/a", h.downloads_folder() / "a", h.clock.unix)}, 2);
    ticks(h, app, 61);
    ASSERT_TRUE(app.sync_in_flight.empty());
    app.settings.sync_minutes = 1;
    ticks(h, app, 1);
    EXPECT_EQ(app.sync_in_flight, (std::set<std::uint64_t>{1})) << "62 s of a 60 s interval";
  }
}

TEST(ServerCopy, ResultsRecordCompareAndRefetch) {
  struct {
    const char* what;
    std::string old_stamp, new_stamp;
    bool ok;
    bool running_meanwhile;
    std::string stamp_after;
    bool refetched;
  } const cases[] = {
      {"first check records", "", "5|\"a\"", true, false, "5|\"a\"", false},
      {"same stamp", "5|\"a\"", "5|\"a\"", true, false, "5|\"a\"", false},
      {"empty stamp never refetches", "5|\"a\"", "", true, false, "5|\"a\"", false},
      {"failed probe", "5|\"a\"", "err", false, false, "5|\"a\"", false},
      {"changed", "5|\"a\"", "6|\"b\"", true, false, "", true},
      {"changed but started again meanwhile", "5|\"a\"", "6|\"b\"", true, true, "5|\"a\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    const fs::path dest = h.downloads_folder() / "f.bin";
    App& app = start_with(h, {synced(1, "http://127.0.0.1:9/f.bin", dest, h.clock.unix, c.old_stamp)});
    kvd::test::write_file(dest, "12345");
    kvd::test::write_file(fs::path(dest.string() + ".part"), "x");
    if (c.running_meanwhile) {
      app.find(1)->status = ItemStatus::Stopped;
      app.start_download(1);
    }
    app.sync_in_flight.insert(1);
    app.sync_results->push({1, c.ok, c.new_stamp});
    h.clock.advance(5);
    app.tick();
    const store::Item& row = *app.find(1);
    EXPECT_TRUE(app.sync_in_flight.empty());
    EXPECT_EQ(row.last_sync, h.clock.unix);
    EXPECT_EQ(row.stamp, c.stamp_after);
    EXPECT_EQ(row.status == ItemStatus::Downloading && !c.running_meanwhile, c.refetched);
    EXPECT_EQ(!app.toasts.empty(), c.refetched);
    // The finished file stays until the new copy renames over it; the old pieces go.
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::exists(dest.string() + ".part"), !c.refetched);
    if (c.refetched) {
      EXPECT_EQ(app.toasts[0].detail, "f.bin");
    }
  }
}

void set_mtime(const fs::path& p, time_t t) {
  utimbuf times{t, t};
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

// Runs the check threads the tick kept, against the real server, then takes them.
void run_checks(AppHarness& h, std::size_t from) {
  for (std::size_t i = from; i < h.threads.bodies.size(); ++i) h.threads.bodies[i]();
}

TEST(ServerCopy, AChangedCopyOnNginxIsFetchedAgainAndAnUnchangedOneNever) {
  kvd::test::NginxOptions options;
  // tag.bin carries an ETag, date.bin only its Last-Modified.
  options.main.directives = "etag on;\nlocation = /date.bin { etag off; }\n";
  kvd::test::Nginx nginx(options);
  kvd::test::write_file(nginx.root() / "tag.bin", "version one");
  kvd::test::write_file(nginx.root() / "date.bin", "version one");
  set_mtime(nginx.root() / "tag.bin", 1'700'000'000);
  set_mtime(nginx.root() / "date.bin", 1'700'000'000);

  AppHarness h;
  App& app = start_with(h, {synced(1, nginx.url("/tag.bin"), h.downloads_folder() / "tag.bin", 0),
                            synced(2, nginx.url("/date.bin"), h.downloads_folder() / "date.bin", 0)});
  auto round = [&] {
    h.clock.advance(60);
    const std::size_t from = h.threads.bodies.size();
    app.tick();
    EXPECT_EQ(h.threads.bodies.size(), from + 2);
    run_checks(h, from);
    app.tick();
  };
  round();  // the first check records the stamps
  const std::string tag_stamp = app.find(1)->stamp, date_stamp = app.find(2)->stamp;
  EXPECT_NE(tag_stamp.find("\""), std::string::npos) << tag_stamp;
  EXPECT_NE(date_stamp.find("GMT"), std::string::npos) << date_stamp;
  for (int i = 0; i < 2; ++i) round();
  EXPECT_EQ(app.find(1)->status, ItemStatus::Done);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Done);
  EXPECT_TRUE(app.running.empty());

  // Same size, new date: the entity tag of one and the date of the other change.
  set_mtime(nginx.root() / "tag.bin", 1'700'000'100);
  round();
  EXPECT_TRUE(app.running.contains(1));
  EXPECT_EQ(app.find(1)->status, ItemStatus::Downloading);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Done);
  EXPECT_EQ(app.find(2)->stamp, date_stamp);

  set_mtime(nginx.root() / "date.bin", 1'700'000'100);
  h.clock.advance(60);
  const std::size_t from = h.threads.bodies.size();
  app.tick();
  ASSERT_EQ(h.threads.bodies.size(), from + 1);  // row 1 is downloading: not checked
  run_checks(h, from);
  app.tick();
  EXPECT_TRUE(app.running.contains(2));
}

}  // namespace
}  // namespace kvd::app
