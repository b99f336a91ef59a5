// The timed speed limit follows the injected local clock in the tick's 15-second
// pass; a change restarts every running job once, and only a change does.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/store/data_file.h"

namespace kvd::app {
namespace {

using store::ItemStatus;
using test::AppHarness;
namespace fs = std::filesystem;

store::LimitRule rule(store::Weekdays days, store::TimeOfDay from, store::TimeOfDay to, std::uint64_t kbs) {
  return {true, days, from, to, kbs};
}

constexpr store::Weekdays kWorkdays{false, true, true, true, true, true, false};
constexpr store::Weekdays kFriday{false, false, false, false, false, true, false};

// Moves the clocks to local weekday/time and into the next 15-second step.
void at(AppHarness& h, int weekday, int hour, int minute) {
  h.clock.local_time = {2026, 3, 1, hour, minute, weekday, 0};
  h.clock.advance(15);
}

TEST(SpeedRules, TheTickFollowsTheTimetable) {
  struct {
    const char* what;
    int weekday, hour, minute;
    std::uint64_t limit;
  } const cases[] = {
      {"Tuesday 17:59 in the working-hours rule", 2, 17, 59, 512},
      {"Tuesday 18:00: the general limit", 2, 18, 0, 64},
      {"Friday 23:30 in the night rule", 5, 23, 30, 100},
      {"Saturday 05:30 still Friday's night", 6, 5, 30, 100},
      {"Friday 05:30: Thursday has no night rule", 5, 5, 30, 64},
      {"Saturday 23:30: Saturday has no night rule", 6, 23, 30, 64},
      {"Sunday all day", 0, 12, 0, 7},
  };
  AppHarness h;
  store::Settings s = h.default_settings();
  s.limit_on = true;
  s.limit_kbs = 64;
  // The night rule comes first: on Friday evening both it and nothing else match;
  // Sunday's whole-day rule has equal ends.
  s.limit_rules = {rule(kFriday, {22, 0}, {6, 0}, 100), rule(kWorkdays, {9, 0}, {18, 0}, 512),
                   rule({true, false, false, false, false, false, false}, {8, 0}, {8, 0}, 7)};
  h.write_settings(s);
  App& app = h.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    at(h, c.weekday, c.hour, c.minute);
    app.tick();
    EXPECT_EQ(app.effective_limit_kbs, c.limit);
  }
}

TEST(SpeedRules, GeneralLimitAndDisabledRules) {
  struct {
    bool limit_on;
    std::uint64_t limit_kbs;
    bool rule_on;
    std::uint64_t limit;
  } const cases[] = {
      {true, 0, false, 1},    // a general limit of 0 KB/s is 1 KB/s
      {false, 300, false, 0}, // off: unlimited whatever the number
      {false, 300, true, 9},
  };
  for (const auto& c : cases) {
    AppHarness h;
    store::Settings s = h.default_settings();
    s.limit_on = c.limit_on;
    s.limit_kbs = c.limit_kbs;
    s.limit_rules = {rule(kWorkdays, {0, 0}, {0, 0}, 9)};
    s.limit_rules[0].on = c.rule_on;
    h.write_settings(s);
    h.clock.local_time = {2026, 3, 3, 12, 0, 2, 0};
    EXPECT_EQ(h.start().effective_limit_kbs, c.limit);
  }
}

TEST(SpeedRules, AChangeRestartsEachRunningJobOnceWithTheNewLimit) {
  AppHarness h;
  store::Settings s = h.default_settings();
  s.limit_rules = {rule(kWorkdays, {9, 0}, {18, 0}, 512)};
  h.write_settings(s);
  std::vector<store::Item> items;
  for (std::uint64_t id : {1, 2}) {
    store::Item i;
    i.id = id;
    i.url = "http://127.0.0.1:9/f" + std::to_string(id);
    i.dest = h.downloads_folder() / ("f" + std::to_string(id));
    i.status = ItemStatus::Stopped;
    items.push_back(i);
  }
  store::save_downloads(h.data(), items);
  h.clock.local_time = {2026, 3, 3, 8, 59, 2, 0};
  App& app = h.start();
  app.start_download(1);
  app.start_download(2);
  EXPECT_EQ(app.download_options(*app.find(1)).speed_limit, 0u);

  // The same value again: nothing restarts.
  at(h, 2, 8, 59);
  app.tick();
  EXPECT_FALSE(app.running.at(1).shares.progress->stopped());

  at(h, 2, 9, 0);
  app.tick();
  EXPECT_EQ(app.effective_limit_kbs, 512u);
  for (std::uint64_t id : {1, 2}) {
    EXPECT_EQ(app.running.at(id).control, Control::Restart);
    EXPECT_TRUE(app.running.at(id).shares.progress->stopped());
    h.finish(id, {ResultCode::Stopped, ""});
  }
  const std::size_t threads_before = h.threads.bodies.size();
  app.tick();
  // Both came back at once as fresh jobs that run with the new limit.
  EXPECT_EQ(h.threads.bodies.size(), threads_before + 2);
  for (std::uint64_t id : {1, 2}) {
    ASSERT_TRUE(app.running.contains(id));
    EXPECT_FALSE(app.running.at(id).shares.progress->stopped());
    EXPECT_EQ(app.find(id)->status, ItemStatus::Downloading);
  }
  EXPECT_EQ(app.download_options(*app.find(1)).speed_limit, 512u * 1024);
}

TEST(SpeedRules, ApplyingWithNothingRunningChangesTheValueAndSavesTheSettings) {
  AppHarness h;
  App& app = h.start();
  app.settings.limit_on = true;
  app.settings.limit_kbs = 250;
  app.apply_limit_schedule();
  EXPECT_EQ(app.effective_limit_kbs, 250u);
  EXPECT_FALSE(app.dirty);
  app.flush_saves();
  EXPECT_EQ(store::load_settings(h.data()).limit_kbs, 250u);
  EXPECT_TRUE(h.threads.bodies.empty());
}

}  // namespace
}  // namespace kvd::app
