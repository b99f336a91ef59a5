// The Scheduler page: the queue chooser and what it shows, the schedule's fields
// and days, the end action, and a schedule set on the page starting and stopping
// its queue on the core's local clock.
#include "gui/harness/outside_names.h"
#include "page_frames.h"

namespace kvd::ui::test {
namespace {

using store::EndAction;

struct SchedulerPage : PageFrames {
  void prepare() override {
    page = scheduler_page;
    // Thursday 01:58.
    core.clock.local_time = {2026, 1, 1, 1, 58, 4};
  }
  store::Queue& add_queue(std::uint32_t id, const char* name, std::uint64_t parallel) {
    store::Queue q;
    q.id = id;
    q.name = name;
    q.parallel = parallel;
    app->settings.queues.push_back(q);
    return app->settings.queues.back();
  }
  // Opens the combo showing `shown` and picks `entry` in its list.
  bool choose(std::string_view shown, std::string_view entry) {
    if (!click_text(shown)) return false;
    auto boxes = text_boxes(entry);
    if (boxes.empty()) return false;
    click(centre(boxes.back()));  // the popup draws over the page, after it
    return true;
  }
  void at(int weekday, int hour, int minute) {
    core.clock.local_time.weekday = weekday;
    core.clock.local_time.hour = hour;
    core.clock.local_time.minute = minute;
  }
};

// Queue names show whole, in the list and on the closed chooser, and each picks its own queue.
TEST_F(SchedulerPage, QueueNamesShowWhole) {
  std::uint32_t id = 10;
  for (auto name : kvd::test::kOutsideNames) add_queue(id++, std::string(name).c_str(), 2);
  settle();
  std::string shown = "Main queue";
  id = 10;
  for (auto name : kvd::test::kOutsideNames) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(choose(shown, name));
    EXPECT_EQ(app->scheduler_queue, id++);
    settle();
    EXPECT_TRUE(shows(name)) << "on the closed chooser";
    shown = name;
  }
}

TEST_F(SchedulerPage, TheChooserShowsTheMainQueueOrAUserQueueWithItsOwnCount) {
  EXPECT_TRUE(shows("Main queue"));
  EXPECT_FALSE(shows("Files downloaded at once from queue")) << "the main queue's count is on the Connection page";

  add_queue(5, "Nightly", 4);
  settle();
  ASSERT_TRUE(choose("Main queue", "Nightly"));
  EXPECT_EQ(app->scheduler_queue, 5u);
  EXPECT_FALSE(seen.changed) << "choosing a queue edits nothing";
  settle();
  EXPECT_TRUE(shows("Files downloaded at once from queue"));
  ASSERT_TRUE(drag_text("4", 8));
  EXPECT_GT(app->settings.queues[0].parallel, 4u);
  EXPECT_LE(app->settings.queues[0].parallel, 16u);
  EXPECT_TRUE(seen.changed);

  // Its schedule is its own: switching it on leaves the main queue's alone.
  ASSERT_TRUE(click_toggle("Schedule this queue"));
  EXPECT_TRUE(app->settings.queues[0].schedule.enabled);
  EXPECT_FALSE(app->settings.schedule.enabled);

  // Deleted elsewhere: the page falls back to the main queue.
  app->settings.queues.clear();
  settle();
  EXPECT_EQ(app->scheduler_queue, 0u);
  EXPECT_TRUE(shows("Main queue"));
  EXPECT_FALSE(shows("Files downloaded at once from queue"));
}

TEST_F(SchedulerPage, TimesAndDaysAreGreyedUntilTheScheduleIsOnAndThenEditable) {
  const store::Schedule before = app->settings.schedule;
  ASSERT_FALSE(before.enabled);
  ASSERT_TRUE(drag_text("02", 12));
  ASSERT_TRUE(click_text("Sun"));
  EXPECT_EQ(app->settings.schedule, before) << "greyed rows keep their values";
  EXPECT_FALSE(seen.changed);

  ASSERT_TRUE(click_toggle("Schedule this queue"));
  EXPECT_TRUE(app->settings.schedule.enabled);
  EXPECT_TRUE(seen.changed);
  EXPECT_TRUE(seen.limits_changed) << "a schedule edit is in force at once";
  reset_flags();
  ASSERT_TRUE(drag_text("02", 12));
  EXPECT_GT(app->settings.schedule.start[0], 2);
  EXPECT_LE(app->settings.schedule.start[0], 23);
  EXPECT_TRUE(seen.changed);
  ASSERT_TRUE(click_text("Sun"));
  EXPECT_FALSE(app->settings.schedule.days[0]) << "the last label is Sunday, index 0";
  ASSERT_TRUE(click_text("Mon"));
  EXPECT_FALSE(app->settings.schedule.days[1]);
  EXPECT_EQ(saved().schedule, app->settings.schedule);

  // The stop time is greyed while its switch is off.
  app->settings.schedule.use_stop = false;
  settle();
  const auto stop = app->settings.schedule.stop;
  ASSERT_TRUE(drag_text("07", 12));
  EXPECT_EQ(app->settings.schedule.stop, stop);
}

TEST_F(SchedulerPage, TheEndActionIsChosenFromItsList) {
  ASSERT_TRUE(choose("Do nothing", "Sleep"));
  EXPECT_EQ(app->settings.queue_end, EndAction::Sleep);
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().queue_end, EndAction::Sleep);
}

TEST_F(SchedulerPage, AScheduleSwitchedOnHereStartsAndStopsTheQueueOnTheLocalClock) {
  app->settings.schedule.start = {2, 0};
  app->settings.schedule.stop = {2, 5};
  app->settings.schedule.days = {false, false, false, false, true, false, false};  // Thursdays only
  // A stopped member of the main queue, for the start to take.
  store::Item row;
  row.id = 9;
  row.url = "http://127.0.0.1:1/a.bin";
  row.dest = core.downloads_folder() / "a.bin";
  row.status = store::ItemStatus::Stopped;
  row.in_queue = true;
  app->downloads.push_back(row);
  settle();
  ASSERT_TRUE(click_toggle("Schedule this queue"));
  ASSERT_TRUE(app->settings.schedule.enabled);

  at(4, 1, 59);
  app->tick();
  EXPECT_FALSE(app->running_queues.contains(0));
  at(4, 2, 0);
  app->tick();
  EXPECT_TRUE(app->running_queues.contains(0)) << "started at its minute";
  app->tick();
  ASSERT_TRUE(app->running.contains(9)) << "its member is downloading";
  at(4, 2, 5);
  app->tick();
  EXPECT_FALSE(app->running_queues.contains(0)) << "stopped at its stop time";
  EXPECT_EQ(app->running.at(9).control, app::Control::Requeue);
  EXPECT_TRUE(app->running.at(9).shares.progress->stop.load());

  // Friday is not among its days.
  at(5, 2, 0);
  app->tick();
  EXPECT_FALSE(app->running_queues.contains(0));
}

}  // namespace
}  // namespace kvd::ui::test
