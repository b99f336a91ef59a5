#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "gui/main_window/toolbar.h"
#include "gui/store/settings.h"
#include "gui/widgets/toolbar_items.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

using app::ListFilter;
using store::ItemStatus;

TEST_F(CoreFixture, ToolbarStateFollowsTheSelection) {
  rows({{1, "/d/queued.bin", 10, ItemStatus::Queued},
        {2, "/d/running.bin", 10, ItemStatus::Downloading},
        {3, "/d/stopped.bin", 10, ItemStatus::Stopped},
        {4, "/d/failed.bin", 10, ItemStatus::Error},
        {5, "/d/done.bin", 10, ItemStatus::Done}});
  running(2, 100);
  struct Case {
    Ids selection;
    bool resume, stop, remove;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{1}, true, true, true},
      {{2}, false, true, true},
      {{3}, true, false, true},
      {{4}, true, false, true},
      {{5}, false, false, true},
      {{99}, false, false, true},  // gone from the list: counts for nothing but the selection
  };
  for (const auto& c : cases) {
    app->selection = c.selection;
    ToolbarState s = toolbar_state(*app);
    std::string what = c.selection.empty() ? "none" : std::to_string(c.selection[0]);
    EXPECT_EQ(toolbar_enabled("resume", s), c.resume) << what;
    EXPECT_EQ(toolbar_enabled("stop", s), c.stop) << what;
    EXPECT_EQ(toolbar_enabled("remove", s), c.remove) << what;
    EXPECT_EQ(toolbar_enabled("redownload", s), c.remove) << what;
    EXPECT_TRUE(toolbar_enabled("delete_done", s)) << "any finished row, whatever is selected or shown";
    EXPECT_TRUE(toolbar_enabled("stop_all", s));
  }
  app->list_filter = {ListFilter::Kind::Queue, 3};
  app->running_queues = {3};
  ToolbarState s = toolbar_state(*app);
  EXPECT_EQ(s.queue_id, 3u);
  EXPECT_FALSE(toolbar_enabled("queue_start", s));
  EXPECT_TRUE(toolbar_enabled("queue_stop", s));
  app->list_filter = {};
  s = toolbar_state(*app);
  EXPECT_EQ(s.queue_id, 0u);
  EXPECT_TRUE(toolbar_enabled("queue_start", s));
  app->running.clear();
  app->downloads.pop_back();
  s = toolbar_state(*app);
  EXPECT_FALSE(toolbar_enabled("stop_all", s));
  EXPECT_FALSE(toolbar_enabled("delete_done", s));
}

TEST(ToolbarButtons, SizesFollowTheSettings) {
  kvd::test::FrameDriver driver;
  driver.frame([] {
    struct Case {
      bool small, labels;
      float w, h;
    };
    for (const Case& c : {Case{false, false, 42, 42}, Case{true, false, 30, 30}, Case{false, true, 64, 58},
                          Case{true, true, 52, 46}}) {
      ImVec2 size = toolbar_button_size(c.small, c.labels, "x");
      EXPECT_EQ(size.x, c.w) << c.small << c.labels;
      EXPECT_EQ(size.y, c.h) << c.small << c.labels;
    }
    std::string wide(40, 'W');
    EXPECT_GT(toolbar_button_size(false, true, wide).x, 64) << "a long label widens its button";
  });
}

struct ToolbarFixture : MainFixture {
  ImGuiWindow* bar() { return window_named("##toolbar"); }
  std::optional<ImVec2> button(std::string_view id) {
    ImGuiWindow* w = bar();
    if (!w) return std::nullopt;
    return find(w, id_in(id_in(w->ID, id), "##button"), true);
  }
  // On the bar, else (it did not fit) through the "more" menu.
  bool click(std::string_view id) {
    actions.clear();
    auto at = button(id);
    if (!at) return click_more(id);
    driver.click(*at, ui());
    return true;
  }
  // A button that did not fit left of the search field, through the "more" menu.
  bool click_more(std::string_view id) {
    actions.clear();
    ImGuiWindow* w = bar();
    auto more = w ? find(w, id_in(w->ID, "##more"), true) : std::nullopt;
    if (!more) return false;
    driver.click(*more, ui());
    frames(2);
    menu = top_popup();
    const auto action = toolbar_action(id);
    return action && click_in_popup(tr(action->label_key) + "##" + std::string(id));
  }
  // The search field's left edge and the right edge of the buttons shown.
  std::pair<float, float> buttons_and_search() {
    ImGuiWindow* w = bar();
    float buttons = 0;
    for (const std::string& id : normalize_toolbar(app->settings.toolbar)) {
      const auto action = toolbar_action(id);
      if (!action || !button(id)) continue;
      const float half = toolbar_button_size(false, true, tr(action->label_key)).x / 2;
      buttons = std::max(buttons, button(id)->x + half);
    }
    const auto search = find(w, id_in(w->ID, "##search"), true);
    return {buttons, search ? search->x - 60 : 0};  // the field is at least 120 wide
  }
};

TEST_F(ToolbarFixture, ClicksPushActionsOrOpenWindows) {
  app->settings.toolbar = {"add",     "resume",      "stop",       "stop_all", "remove", "delete_done",
                           "options", "scheduler",   "queue_start", "grabber", "batch",  "batch_clip",
                           "redownload", "limiter"};
  rows({{1, dir.path() / "a.bin"}, {2, dir.path() / "b.bin", 1, ItemStatus::Done}});
  app->selection = {1};
  app->settings.queues.push_back(named_queue(6, "Six"));
  app->list_filter = {ListFilter::Kind::Queue, 6};
  frames();
  ASSERT_TRUE(click("add"));
  EXPECT_TRUE(std::holds_alternative<act::AddUrl>(actions.at(0)));
  ASSERT_TRUE(click("resume"));
  EXPECT_EQ(std::get<act::Start>(actions.at(0)).ids, (Ids{1}));
  ASSERT_TRUE(click("remove"));
  EXPECT_EQ(std::get<act::Remove>(actions.at(0)).ids, (Ids{1}));
  ASSERT_TRUE(click("redownload"));
  EXPECT_EQ(std::get<act::Redownload>(actions.at(0)).ids, (Ids{1}));
  ASSERT_TRUE(click("delete_done"));
  EXPECT_TRUE(std::holds_alternative<act::DeleteCompleted>(actions.at(0)));
  ASSERT_TRUE(click("queue_start"));
  EXPECT_EQ(std::get<act::StartQueue>(actions.at(0)).queue, 6u);
  ASSERT_TRUE(click("batch_clip"));
  EXPECT_EQ(std::get<act::OpenBulk>(actions.at(0)).mode, act::BulkMode::List);
  ASSERT_TRUE(click("grabber"));
  EXPECT_EQ(std::get<act::OpenBulk>(actions.at(0)).mode, act::BulkMode::Grabber);

  ASSERT_TRUE(click("scheduler"));
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(app->options_open);
  EXPECT_EQ(app->options_page, 9);
  EXPECT_EQ(app->scheduler_queue, 6u);
  ASSERT_TRUE(click("limiter"));
  EXPECT_TRUE(app->settings.limit_on);
  EXPECT_TRUE(saved_settings().limit_on);

  // Disabled buttons take no clicks: nothing runs and nothing is selected as stoppable.
  EXPECT_FALSE(button("stop")) << "only hovering is sensed";
  EXPECT_FALSE(button("stop_all"));
}

TEST_F(ToolbarFixture, TheStoredListIsShownCleanedButNotRewritten) {
  app->settings.toolbar = {"|", "add", "add", "x", "|", "|", "stop_all", "|"};
  frames();
  EXPECT_TRUE(button("add"));
  EXPECT_TRUE(window_named("##toolbar"));
  EXPECT_EQ(app->settings.toolbar.size(), 8u);
}

TEST_F(ToolbarFixture, RightClickOnTheBackgroundOffersCustomisation) {
  frames();
  ImGuiWindow* w = bar();
  ASSERT_TRUE(w);
  // Between the last button and the search field.
  right_click(ImVec2(w->Rect().GetCenter().x + 150, w->Rect().GetCenter().y));
  ASSERT_TRUE(menu_open());
  ASSERT_TRUE(click_in_popup(tr("tb.customize")));
  EXPECT_TRUE(app->toolbar_customize_open);
}


TEST_F(ToolbarFixture, AtTheLeastWidthTheSearchFieldCoversNoButtonAndTheRestAreInAMenu) {
  set_language("de");  // the longest labels
  ImGui::GetIO().DisplaySize = ImVec2(900, 520);
  frames();
  const auto [buttons, search] = buttons_and_search();
  EXPECT_GT(buttons, 0);
  EXPECT_LT(buttons, search) << "the search field lies on a button";
  EXPECT_FALSE(button("grabber")) << "the last one moved into the menu";
  ASSERT_TRUE(click_more("grabber"));
  EXPECT_EQ(std::get<act::OpenBulk>(actions.at(0)).mode, act::BulkMode::Grabber);
  set_language("en");
}

}  // namespace
}  // namespace kvd::ui::test
