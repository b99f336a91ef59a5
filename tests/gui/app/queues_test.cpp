// Queues run their members with their parallel counts and end with the countdown of
// their end action; the scheduler and the wake timer follow an injected local clock.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/store/data_file.h"

namespace kvd::app {
namespace {

using store::EndAction;
using store::ItemStatus;
using test::AppHarness;
namespace fs = std::filesystem;

store::Item member(std::uint64_t id, std::uint32_t queue, ItemStatus status = ItemStatus::Queued) {
  store::Item i;
  i.id = id;
  i.url = "http://127.0.0.1:9/f" + std::to_string(id);
  i.dest = fs::path("/nonexistent-kvd") / ("f" + std::to_string(id));
  i.status = status;
  i.in_queue = true;
  i.queue = queue;
  return i;
}

store::Queue user_queue(std::uint32_t id, std::uint64_t parallel, EndAction end = EndAction::Nothing) {
  store::Queue q;
  q.id = id;
  q.name = "q" + std::to_string(id);
  q.parallel = parallel;
  q.end = end;
  return q;
}

App& start_with(AppHarness& h, const std::vector<store::Item>& items, store::Settings s) {
  h.write_settings(s);
  store::save_downloads(h.data(), items);
  return h.start();
}

std::vector<std::uint64_t> running_ids(const App& app) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, job] : app.running) ids.push_back(id);
  return ids;
}

TEST(Queues, StartMembersInListOrderUpToTheParallelCount) {
  struct {
    std::uint64_t parallel;
    std::vector<std::uint64_t> first, after_one_ends;
  } const cases[] = {
      {2, {1, 2}, {2, 3}},
      {0, {1}, {2}},  // 0 counts as 1
      {5, {1, 2, 3}, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parallel);
    AppHarness h;
    store::Settings s = h.default_settings();
    s.queues = {user_queue(4, c.parallel)};
    // Row 9 is in another queue, row 8 in no queue: neither is started.
    store::Item outside = member(8, 4);
    outside.in_queue = false;
    App& app = start_with(h, {member(1, 4), member(9, 5), member(2, 4), outside, member(3, 4)}, s);
    app.start_queue(4);
    app.tick();
    EXPECT_EQ(running_ids(app), c.first);
    h.finish(1, {ResultCode::Done, ""});
    app.tick();
    EXPECT_EQ(running_ids(app), c.after_one_ends);
    EXPECT_EQ(app.find(1)->status, ItemStatus::Done);
    EXPECT_TRUE(app.running_queues.contains(4));
  }
}

TEST(Queues, ARunDryQueueCountsDownItsEndActionOnce) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.queue_end = EndAction::Shutdown;
  s.queues = {user_queue(2, 1, EndAction::Sleep), user_queue(3, 1, EndAction::Hibernate),
              user_queue(6, 1, EndAction::Exit)};
  App& app = start_with(h, {member(1, 2), member(2, 3), member(3, 6, ItemStatus::Done)}, s);
  app.start_queue(2);
  app.start_queue(3);
  app.start_queue(6);
  h.clock.frame = 100;
  app.tick();
  // Queue 6 had only a finished member: it leaves without arming its action.
  EXPECT_EQ(app.running_queues, (std::set<std::uint32_t>{2, 3}));
  EXPECT_FALSE(app.end_countdown);
  h.finish(1, {ResultCode::Done, ""});
  h.finish(2, {ResultCode::Done, ""});
  h.clock.frame = 130;
  app.tick();
  // Both ran dry in one tick: the lower id's action wins, the other is dropped.
  EXPECT_TRUE(app.running_queues.empty());
  ASSERT_TRUE(app.end_countdown);
  EXPECT_EQ(app.end_countdown->action, EndAction::Sleep);
  EXPECT_DOUBLE_EQ(app.end_countdown->deadline, 190.0);
  EXPECT_EQ(std::count(h.desktop.events.begin(), h.desktop.events.end(), "show"), 1);
  EXPECT_TRUE(app.armed_queues.empty());
}

TEST(Queues, AStoppedQueueRequeuesItsRunningMembersAndDropsItsAction) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.parallel = 1;
  s.queue_end = EndAction::Shutdown;
  App& app = start_with(h, {member(1, 0), member(2, 0)}, s);
  app.start_queue(0);
  app.tick();
  ASSERT_TRUE(app.running.contains(1));
  app.stop_queue(0);
  EXPECT_TRUE(app.running.at(1).shares.progress->stopped());
  h.finish(1, {ResultCode::Stopped, ""});
  app.tick();
  EXPECT_EQ(app.find(1)->status, ItemStatus::Queued);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Queued);
  EXPECT_TRUE(app.running.empty());
  EXPECT_TRUE(app.running_queues.empty());
  EXPECT_FALSE(app.end_countdown);
}

TEST(Queues, StartingRequeuesStoppedAndFailedMembersOnly) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.queues = {user_queue(7, 1), user_queue(8, 1)};
  App& app = start_with(h,
                        {member(1, 7, ItemStatus::Stopped), member(2, 7, ItemStatus::Error),
                         member(3, 7, ItemStatus::Done), member(4, 8, ItemStatus::Stopped)},
                        s);
  app.armed_queues.insert(7);
  app.start_queue(7);
  EXPECT_EQ(app.find(1)->status, ItemStatus::Queued);
  EXPECT_EQ(app.find(2)->status, ItemStatus::Queued);
  EXPECT_EQ(app.find(3)->status, ItemStatus::Done);
  EXPECT_EQ(app.find(4)->status, ItemStatus::Stopped);
  EXPECT_FALSE(app.armed_queues.contains(7));
  EXPECT_TRUE(app.dirty);
}

TEST(Scheduler, StartsOnItsDaysAndStopsOnAnyDayOncePerMinute) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.schedule.enabled = true;
  s.schedule.start = {23, 0};
  s.schedule.stop = {1, 0};
  s.schedule.days = {false, true, false, false, false, false, false};  // Monday
  store::Queue same_minute = user_queue(3, 1);
  same_minute.schedule.enabled = true;
  same_minute.schedule.start = {5, 0};
  same_minute.schedule.stop = {5, 0};
  s.queues = {same_minute};
  // A member each, held running, keeps a started queue from running dry.
  App& app = start_with(h, {member(1, 0), member(2, 3)}, s);
  struct {
    int weekday, hour, minute;
    std::set<std::uint32_t> running_after;
  } const steps[] = {
      {0, 23, 0, {}},      // Sunday: not a start day
      {1, 23, 0, {0}},     // Monday 23:00
      {2, 1, 0, {}},       // Tuesday 01:00 stops it
      {3, 5, 0, {3}},      // start and stop in one minute while idle: started
      {3, 5, 1, {3}},
      {4, 5, 0, {}},       // ... while running: stopped
      {4, 1, 0, {}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(std::to_string(st.weekday) + " " + std::to_string(st.hour) + ":" + std::to_string(st.minute));
    // Only hour and minute tell minutes apart: a minute of no consequence comes between.
    h.clock.local_time = {2026, 3, 1, 12, 34, st.weekday, 0};
    app.tick();
    h.clock.local_time = {2026, 3, 1, st.hour, st.minute, st.weekday, 0};
    app.tick();
    EXPECT_EQ(app.running_queues, st.running_after);
  }
  // A queue the user stops within the start minute is not started again in it.
  h.clock.local_time = {2026, 3, 2, 23, 0, 1, 5};
  app.tick();
  ASSERT_TRUE(app.running_queues.contains(0));
  app.stop_queue(0);
  h.clock.local_time.second = 40;
  app.tick();
  EXPECT_FALSE(app.running_queues.contains(0));
}

TEST(Scheduler, WithoutItsStopTimeAStartedQueueRuns) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.schedule.enabled = true;
  s.schedule.use_stop = false;
  App& app = start_with(h, {member(1, 0)}, s);
  app.start_queue(0);
  h.clock.local_time = {2026, 3, 3, 7, 0, 2, 0};
  app.tick();
  EXPECT_TRUE(app.running_queues.contains(0));
}

TEST(WakeTimer, DueAboutAMinuteBeforeTheNextStart) {
  struct {
    const char* what;
    LocalTime at;
    bool setting;
    bool enabled;
    std::optional<std::uint64_t> delay;
  } const cases[] = {
      {"five minutes ahead", {2026, 3, 2, 10, 0, 1, 20}, true, true, 220},
      {"less than a minute ahead", {2026, 3, 2, 10, 4, 1, 40}, true, true, 30},
      {"this minute: next week", {2026, 3, 2, 10, 5, 1, 10}, true, true, 604'730},
      {"setting off", {2026, 3, 2, 10, 0, 1, 20}, false, true, std::nullopt},
      {"no enabled schedule", {2026, 3, 2, 10, 0, 1, 20}, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    store::Settings s = h.default_settings();
    s.wake_timer = c.setting;
    s.queues = {user_queue(1, 1)};
    s.queues[0].schedule.enabled = c.enabled;
    s.queues[0].schedule.start = {10, 5};
    s.queues[0].schedule.days = {false, true, false, false, false, false, false};
    App& app = start_with(h, {}, s);
    h.clock.local_time = c.at;
    app.tick();
    ASSERT_EQ(h.desktop.wake_timer.size(), 1u);
    if (c.delay)
      EXPECT_EQ(h.desktop.wake_timer[0], h.clock.unix + *c.delay);
    else
      EXPECT_EQ(h.desktop.wake_timer[0], std::nullopt);
    app.tick();  // the same minute: not armed again
    EXPECT_EQ(h.desktop.wake_timer.size(), 1u);
  }
}

TEST(EndActions, SaveFirstThenExitOrAskLogind) {
  struct {
    EndAction action;
    std::vector<std::string> argv;
    bool exits;
  } const cases[] = {
      {EndAction::Nothing, {}, false},
      {EndAction::Exit, {}, true},
      {EndAction::Sleep, {"systemctl", "suspend"}, false},
      {EndAction::Hibernate, {"systemctl", "hibernate"}, false},
      {EndAction::Shutdown, {"systemctl", "poweroff"}, false},
  };
  for (const auto& c : cases) {
    AppHarness h;
    App& app = start_with(h, {member(1, 0, ItemStatus::Stopped)}, h.default_settings());
    app.downloads[0].desc = "changed";
    app.settings.done_cmd = "changed";
    h.desktop.start_error = "not here";  // a runner failure changes nothing
    app.run_end_action(c.action);
    EXPECT_EQ(store::load_downloads(h.data())[0].desc, "changed");
    EXPECT_EQ(store::load_settings(h.data()).done_cmd, "changed");
    EXPECT_EQ(app.exit_requested, c.exits);
    if (c.argv.empty()) {
      EXPECT_TRUE(h.desktop.commands.empty());
    } else {
      ASSERT_EQ(h.desktop.commands.size(), 1u);
      EXPECT_EQ(h.desktop.commands[0].argv, c.argv);
    }
  }
}

}  // namespace
}  // namespace kvd::app
