// The main window's frames as the window loop draws them: each frame at the
// time the previous one asked for (never sooner than the display's pace), on a
// clock the test moves. Frames are counted, no time passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/main_window/frame.h"
#include "gui/toolkit/repaint.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

constexpr double kDisplayPace = 1.0 / 60;  // the window's own limit

struct Cadence : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1000, 600)};
  MainView view;
  std::vector<double> times;  // of every frame drawn
  double idle = 1e-3;         // since the last frame, not yet drawn

  void SetUp() override {
    CoreFixture::SetUp();
    app->settings.done_close_secs = 3;
    app->settings.notify_done = true;
    view.palette = current_look().palette;
  }
  // A frame now (input or a wake asks for one), then the frames the window asks
  // for until `seconds` have passed.
  void run_for(double seconds) {
    const double end = driver.time() + idle + seconds;
    double gap = idle;
    while (true) {
      driver.set_step(static_cast<float>(gap));
      clock.advance(gap);
      repaint().clear();
      driver.frame([&] { update(*app, view); });
      times.push_back(driver.time());
      auto next = repaint().next();
      if (!next) break;
      gap = std::max(*next - driver.time(), kDisplayPace);
      if (driver.time() + gap > end + 1e-4) break;  // the clocks add up floats
    }
    idle = std::max(end - driver.time(), 1e-3);
  }
  std::vector<double> gaps_since(std::size_t first) const {
    std::vector<double> g;
    for (std::size_t i = first + 1; i < times.size(); ++i) g.push_back(times[i] - times[i - 1]);
    return g;
  }
};

TEST_F(Cadence, OnceASecondAtRestAndAtDisplayPaceWhileAnythingMoves) {
  rows({{1, (dir.path() / "f.bin").string(), 1000}});
  run_for(10);
  EXPECT_EQ(times.size(), 11u) << "a frame now, then one a second";
  for (double g : gaps_since(0)) EXPECT_NEAR(g, 1.0, 1e-3);

  const std::size_t started = times.size();
  app->start_download(1);
  run_for(2);
  auto running = gaps_since(started);
  EXPECT_GE(running.size(), 110u);
  // 16 ms asked for; the window draws at most 60 frames a second.
  for (double g : running) EXPECT_NEAR(g, kDisplayPace, 1e-4);

  // The finished download's toast keeps the pace up until it has slid out.
  threads.bodies.clear();
  app->running.at(1).shares.result->put({jobs::ResultCode::Done, ""});
  const std::size_t finished = times.size();
  run_for(10);
  ASSERT_TRUE(app->running.empty());
  ASSERT_TRUE(app->toasts.empty());
  auto after = gaps_since(finished);
  auto slow = std::find_if(after.begin(), after.end(), [](double g) { return g > 0.5; });
  ASSERT_NE(slow, after.end());
  const double fast_for = times[finished + static_cast<std::size_t>(slow - after.begin())] - times[finished];
  EXPECT_NEAR(fast_for, 3.4, 0.05) << "the toast's lifetime and its slide out";
  for (auto it = slow; it != after.end(); ++it) EXPECT_NEAR(*it, 1.0, 1e-3);
}

// At rest the frames only read the list: the tick, the panels and the details of the
// selected row take no new revision of it, so the passes over every row are skipped
// for minutes on end; a change still shows in the next frame.
TEST_F(Cadence, FramesAtRestLeaveTheListUnchanged) {
  using store::ItemStatus;
  rows({{1, (dir.path() / "a.iso").string(), 1000, ItemStatus::Done},
        {2, (dir.path() / "b.zip").string(), 2000, ItemStatus::Stopped, "two"},
        {3, (dir.path() / "c.mkv").string(), std::nullopt, ItemStatus::Error},
        {4, (dir.path() / "d.pdf").string(), 10, ItemStatus::Queued}});
  app->settings.queues.push_back(named_queue(3, "Three"));
  app->downloads[3].in_queue = true;
  app->downloads[3].queue = 3;
  app->downloads[0].sync = true;  // its server copy is checked once an hour
  app->settings.sync_minutes = 60;
  app->downloads[0].last_sync = clock.unix;
  app->selection = {2};
  run_for(3);
  const std::uint64_t seen = app->downloads.revision();
  run_for(75);  // past a minute's turn, the network pass and the list's save
  EXPECT_EQ(app->downloads.revision(), seen);
  EXPECT_TRUE(app->sync_in_flight.empty());

  app->find(2)->dest = dir.path() / "renamed.zip";
  run_for(1);
  EXPECT_EQ(view.table.rows[1].name, "renamed.zip");
}

}  // namespace
}  // namespace kvd::ui::test
