// The Speed page and its timed rules: which edits set the limit in force at once,
// the presets, the drag that applies once, the rule cards and the weekday chips,
// against a core whose local clock the test sets.
#include "page_frames.h"

#include "gui/options_ui/speed_rules_table.h"

namespace kvd::ui::test {
namespace {

using store::LimitRule;

// Each test starts with a general limit of 1024 KB/s switched on and the clock inside a new rule's
// default hours, so a rule added with its defaults acts at once and taking it away gives 1024
// back.
struct SpeedPage : PageFrames {
  void prepare() override {
    page = speed_page;
    auto s = core.default_settings();
    s.limit_on = true;
    s.limit_kbs = 1024;
    core.write_settings(s);
    // A Monday, 10:30.
    core.clock.local_time = {2026, 1, 5, 10, 30, 1};
  }
  // A running download, held: a change of the limit in force restarts it.
  app::RunningJob& running_job() { return app->running[77]; }
};

TEST_F(SpeedPage, TheSwitchSetsTheLimitInForceAtOnceAndTheQuotaSwitchOnlySaves) {
  // Set by hand so that the click is a real change of the limit in force, from 1024 to 0.
  app->effective_limit_kbs = 1024;
  // The job's control reads UserStop until something restarts it, as the drag test checks, so
  // Restart below can only come from the click.
  app::RunningJob& job = running_job();
  ASSERT_TRUE(click_toggle("Use the speed limit"));
  EXPECT_FALSE(app->settings.limit_on);
  EXPECT_TRUE(seen.limits_changed);
  EXPECT_EQ(app->effective_limit_kbs, 0u) << "unlimited in the frame of the click";
  EXPECT_EQ(job.control, app::Control::Restart) << "a running download restarts under the new limit";
  EXPECT_FALSE(saved().limit_on);

  // The first click left both flags set; without this the quota's check for no limits_changed
  // would fail.
  reset_flags();
  ASSERT_TRUE(click_toggle("Download quota"));
  EXPECT_TRUE(app->settings.quota_on);
  EXPECT_TRUE(seen.changed);
  EXPECT_FALSE(seen.limits_changed) << "the quota is not the speed limit";
  EXPECT_TRUE(saved().quota_on);
}

TEST_F(SpeedPage, APresetIsChosenAndAnUnlistedLimitShowsAsCustomUntilThen) {
  // The text is counted, not just looked for, because the custom field's label is on the page
  // either way: one box means no extra pill, two mean the limit is off the list.
  EXPECT_EQ(text_boxes("Custom").size(), 1u) << "1024 is a preset: only the custom field's label";
  app->settings.limit_kbs = 300;
  settle();
  EXPECT_EQ(text_boxes("Custom").size(), 2u) << "a seventh pill";
  ASSERT_TRUE(click_text("512 KB/s"));
  EXPECT_EQ(app->settings.limit_kbs, 512u);
  EXPECT_TRUE(seen.limits_changed);
  EXPECT_EQ(app->effective_limit_kbs, 512u);
  EXPECT_EQ(text_boxes("Custom").size(), 1u) << "the seventh pill is gone";

  // Greyed while the limit is off: a click on a pill changes nothing.
  app->settings.limit_on = false;
  // The page has to be drawn with the limit off before the click, or the click would still meet
  // live pills.
  settle();
  reset_flags();
  ASSERT_TRUE(click_text("2 MB/s"));
  EXPECT_EQ(app->settings.limit_kbs, 512u);
  EXPECT_FALSE(seen.changed || seen.limits_changed);
}

TEST_F(SpeedPage, TheCustomFieldSavesWhileDraggedAndAppliesOnceWhenLetGo) {
  app->effective_limit_kbs = 1024;
  app::RunningJob& job = running_job();
  int frames_with_changes = 0;
  // The callback runs while the drag is held. It clears seen.changed each time, so a frame counts
  // only if the value moved in it, and leaves limits_changed alone so that an early application
  // would show.
  ASSERT_TRUE(drag_text("1024 KB/s", 10, 0, [&] {
    if (seen.changed) ++frames_with_changes;
    seen.changed = false;
    EXPECT_FALSE(seen.limits_changed) << "not while the number moves";
    EXPECT_EQ(job.control, app::Control::UserStop);
  }));
  EXPECT_GT(frames_with_changes, 1) << "saved in every frame the value moved";
  EXPECT_TRUE(seen.limits_changed) << "applied when the drag ended";
  EXPECT_EQ(limit_applications, 1);
  // The exact value depends on how far the drag carries, so the checks ask only for more than 1024
  // and a multiple of 16. 1024 is itself 64 times 16, so whole steps keep it one.
  const std::uint64_t taken = app->settings.limit_kbs;
  EXPECT_GT(taken, 1024u);
  EXPECT_EQ(taken % 16, 0u) << "16 KB/s a point";
  EXPECT_EQ(app->effective_limit_kbs, taken);
  EXPECT_EQ(job.control, app::Control::Restart);
  EXPECT_EQ(saved().limit_kbs, taken);
}

// Rules are tried over the general limit of 1024 that SpeedPage stores. A failed ASSERT in
// add_rule() leaves only the helper, so the caller checks the list's size itself.
struct SpeedRules : SpeedPage {
  void add_rule() { ASSERT_TRUE(click_text("Add")); }
};

TEST_F(SpeedRules, AnAddedRuleHasItsDefaultsAndActsAtOnceOnTheLocalClock) {
  EXPECT_FALSE(shows("Mon")) << "no card for an empty list";
  add_rule();
  ASSERT_EQ(app->settings.limit_rules.size(), 1u);
  EXPECT_EQ(app->settings.limit_rules[0], LimitRule{});
  const LimitRule& r = app->settings.limit_rules[0];
  // The comparison above shows that the page adds a plain LimitRule; these lines pin what its
  // defaults are. Days count from Sunday at index 0, so the list reads Monday to Friday.
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.days, (store::Weekdays{false, true, true, true, true, true, false}));
  EXPECT_EQ(r.from, (store::TimeOfDay{9, 0}));
  EXPECT_EQ(r.to, (store::TimeOfDay{18, 0}));
  EXPECT_EQ(r.kbs, 512u);
  EXPECT_TRUE(seen.limits_changed);
  EXPECT_EQ(app->effective_limit_kbs, 512u) << "Monday 10:30 is inside 09:00-18:00";
  EXPECT_EQ(saved().limit_rules.size(), 1u);
  for (const char* t : {"09", "18", "512 KB/s", "Mon", "Fri", "Sat", "Sun"}) EXPECT_TRUE(shows(t)) << t;
  // The minutes of 09:00 and of 18:00.
  EXPECT_EQ(text_boxes("00").size(), 2u);

  // The start moved past the clock: the general limit is back in the same frame.
  reset_flags();
  // The hour is dragged past the clock's: with hours of 11:00 to 18:00, for one, 10:30 is outside
  // and the rule's 512 gives way to 1024.
  ASSERT_TRUE(drag_text("09", 12));
  EXPECT_GT(app->settings.limit_rules[0].from[0], 10);
  EXPECT_TRUE(seen.limits_changed);
  EXPECT_EQ(app->effective_limit_kbs, 1024u);
}

TEST_F(SpeedRules, ARuleOfNoSpeedIsUnlimitedAndItsSpeedAppliesWhenTheDragEnds) {
  // An end earlier than the start runs over midnight, and a speed of 0 means no limit, not a halt.
  app->settings.limit_rules.push_back({true, {true, true, true, true, true, true, true}, {22, 0}, {6, 0}, 0});
  core.clock.local_time = {2026, 1, 5, 23, 15, 1};  // past midnight's start: inside 22:00-06:00
  // The rule was put in the settings directly, not through the page, so nothing has applied it
  // yet.
  app->apply_limit_schedule();
  settle();
  ASSERT_EQ(text_boxes("unlimited").size(), 2u) << "the note's word and the rule's speed";
  EXPECT_EQ(app->effective_limit_kbs, 0u) << "unlimited although the general limit is on";
  reset_flags();
  // Index 1 picks the rule's speed; index 0 is the word in the note, which is no field.
  ASSERT_TRUE(drag_text("unlimited", 8, 1, [&] { EXPECT_FALSE(seen.limits_changed); }));
  EXPECT_TRUE(seen.limits_changed);
  EXPECT_EQ(limit_applications, 1);
  EXPECT_GT(app->settings.limit_rules[0].kbs, 0u);
  EXPECT_EQ(app->effective_limit_kbs, app->settings.limit_rules[0].kbs);
}

TEST_F(SpeedRules, TheMiddleOfThreeRulesIsRemovedAndTheOthersKeepTheirOrder) {
  // Only the speeds differ, so they tell the rules apart after the removal; days and hours keep
  // their defaults.
  for (std::uint64_t kbs : {100, 200, 300}) app->settings.limit_rules.push_back({.kbs = kbs});
  settle();
  // The remove buttons are the right-most items of the cards' first lines: beside the chips.
  auto sat = text_boxes("Sat");
  ASSERT_EQ(sat.size(), 3u);
  reset_flags();
  // The button is clicked by its place: x is counted in from the window's right edge, y is taken
  // from the Sat chip on the same card, so sat[1] stands for the middle rule.
  const float right = ImGui::GetIO().DisplaySize.x - 8 - 12 - 15;
  click(ImVec2(right, centre(sat[1]).y));
  ASSERT_EQ(app->settings.limit_rules.size(), 2u);
  EXPECT_EQ(app->settings.limit_rules[0].kbs, 100u);
  EXPECT_EQ(app->settings.limit_rules[1].kbs, 300u);
  EXPECT_TRUE(seen.limits_changed);

  // The last rule gone: the general limit again.
  app->settings.limit_rules.resize(1);
  // The list was cut by hand, so the schedule is applied by hand too; the rule left is the one of
  // 100, inside its hours on Monday 10:30.
  app->apply_limit_schedule();
  EXPECT_EQ(app->effective_limit_kbs, 100u);
  settle();
  // Found again, since one card is left and the earlier boxes belong to a page that has changed.
  click(ImVec2(right, centre(*text("Sat")).y));
  EXPECT_TRUE(app->settings.limit_rules.empty());
  EXPECT_EQ(app->effective_limit_kbs, 1024u);
}

TEST_F(SpeedRules, ChipsToggleTheirOwnDayAndAreDeadWhileTheRuleIsOff) {
  app->settings.limit_rules.push_back({});
  settle();
  struct Case {
    const char* chip;
    std::size_t index;
  };
  // Both directions are covered: by default Sunday and Saturday are off and Monday is on. The
  // indexes also tie the chips' labels to the stored order, where Sunday is 0.
  for (const Case& c : {Case{"Sun", 0}, Case{"Mon", 1}, Case{"Sat", 6}}) {
    SCOPED_TRACE(c.chip);
    const bool before = app->settings.limit_rules[0].days[c.index];
    reset_flags();
    ASSERT_TRUE(click_text(c.chip));
    EXPECT_NE(app->settings.limit_rules[0].days[c.index], before);
    EXPECT_TRUE(seen.limits_changed);
  }
  // Sunday was switched on above: a Sunday inside the hours now takes the rule.
  core.clock.local_time = {2026, 1, 4, 10, 0, 0};
  app->apply_limit_schedule();
  EXPECT_EQ(app->effective_limit_kbs, 512u);

  // The rule is switched off directly, and the frames drawn next grey its card before the clicks
  // below.
  app->settings.limit_rules[0].on = false;
  settle();
  const auto days = app->settings.limit_rules[0].days;
  reset_flags();
  ASSERT_TRUE(click_text("Tue"));
  ASSERT_TRUE(drag_text("09", 12));
  EXPECT_EQ(app->settings.limit_rules[0].days, days);
  EXPECT_EQ(app->settings.limit_rules[0].from, (store::TimeOfDay{9, 0}));
  // Neither flag may be set: a dead chip or hour field asks for no save and no new limit.
  EXPECT_FALSE(seen.limits_changed || seen.changed);
}

TEST(DayChips, TextOnTheChosenChipIsWhiteOnlyWhereItReads) {
  // The function is asked directly, with no page drawn: a dark blue chip takes white text, a light
  // yellow one the dark colour.
  EXPECT_EQ(chip_text_color(opaque(0x10, 0x30, 0x80)), opaque(255, 255, 255));
  EXPECT_EQ(chip_text_color(opaque(0xF0, 0xE0, 0x60)), opaque(0x08, 0x16, 0x26));
}

}  // namespace
}  // namespace kvd::ui::test
