#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "gui/main_window/side_panel.h"
#include "gui/options_ui/text_finder.h"
#include "gui/store/settings.h"
#include "gui/toolkit/imcolor.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

using app::ListFilter;
using Kind = app::ListFilter::Kind;
using store::ItemStatus;

TEST_F(CoreFixture, SidePanelCountsUseTheTablesTests) {
  TableState table;
  EXPECT_EQ(side_panel_counts(*app, table).all, 0u);
  rows({{1, "/d/a.zip", 1, ItemStatus::Done},
        {2, "/d/b.mp3"},
        {3, "/d/noext"},
        {4, "/d/"},
        {5, "/d/c.zip", 1, ItemStatus::Queued}});
  app->settings.queues.push_back(named_queue(3, "Three"));
  app->downloads[1].in_queue = true;  // main queue
  app->downloads[2].queue = 3;        // not in its queue: counts nowhere
  app->downloads[4].in_queue = true;
  app->downloads[4].queue = 3;
  SidePanelCounts c = side_panel_counts(*app, table);
  EXPECT_EQ(c.all, 5u);
  EXPECT_EQ(c.finished, 1u);
  EXPECT_EQ(c.unfinished, 4u);
  EXPECT_EQ(c.categories[0], 2u);
  EXPECT_EQ(c.categories[2], 1u);
  EXPECT_EQ(c.categories[5], 2u) << "no extension and no file name count as other";
  EXPECT_EQ(c.in_queue(0), 1u) << "the main queue counts only rows in it";
  EXPECT_EQ(c.in_queue(3), 1u);
}

TEST_F(CoreFixture, QueuesAreCreatedAndDeleted) {
  app->settings.queues = {named_queue(1, "One"), named_queue(5, "Five")};
  create_queue(*app);
  ASSERT_EQ(app->settings.queues.size(), 3u);
  const store::Queue& q = app->settings.queues.back();
  EXPECT_EQ(q.id, 6u);
  EXPECT_EQ(q.name, tr_with_u32("queue.default_name", 7));
  EXPECT_EQ(q.parallel, 2u);
  EXPECT_FALSE(q.schedule.enabled);
  ASSERT_TRUE(app->queue_rename);
  EXPECT_EQ(app->queue_rename->id, 6u);
  EXPECT_EQ(app->list_filter.kind, Kind::Queue);
  EXPECT_EQ(app->list_filter.value, 6u);
  EXPECT_EQ(saved_settings().queues.size(), 3u);

  rows({{1, "/d/a.bin"}, {2, "/d/b.bin"}});
  app->downloads[0].queue = 6;
  app->downloads[0].in_queue = true;
  app->downloads[1].queue = 6;
  app->dirty = false;
  delete_queue(*app, 6);
  EXPECT_EQ(app->downloads[0].queue, 0u);
  EXPECT_TRUE(app->downloads[0].in_queue) << "the flag is not touched";
  EXPECT_FALSE(app->downloads[1].in_queue);
  EXPECT_EQ(app->list_filter.value, 0u) << "the table shows the main queue";
  EXPECT_TRUE(app->dirty);
  EXPECT_EQ(saved_settings().queues.size(), 2u);
  delete_queue(*app, 0);
  EXPECT_EQ(app->settings.queues.size(), 2u);
}

struct SidePanelFixture : MainFixture {
  ImGuiWindow* panel() { return window_named("##categories"); }
  // A row of the panel, found by its filter.
  std::optional<ImVec2> row(ListFilter f) {
    close_menus();
    ImGuiWindow* w = panel();
    if (!w) return std::nullopt;
    int kind = static_cast<int>(f.kind), value = static_cast<int>(f.value);
    ImGuiID seed = ImHashData(&value, sizeof(int), ImHashData(&kind, sizeof(int), w->ID));
    return find(w, id_in(seed, "##row"));
  }
};

TEST_F(SidePanelFixture, ARowClickChoosesTheFilter) {
  frames();
  EXPECT_EQ(app->list_filter.kind, Kind::All);
  auto video = row({Kind::Category, 4});
  ASSERT_TRUE(video);
  driver.click(*video, ui());
  EXPECT_EQ(app->list_filter.kind, Kind::Category);
  EXPECT_EQ(app->list_filter.value, 4u);
  auto finished = row({Kind::Finished, 0});
  ASSERT_TRUE(finished);
  driver.click(*finished, ui());
  EXPECT_EQ(app->list_filter.kind, Kind::Finished);
  EXPECT_TRUE(actions.empty());
}

TEST_F(SidePanelFixture, TheQueueMenuOffersWhatTheQueueAllows) {
  app->settings.queues.push_back(named_queue(4, "Four"));
  frames();
  auto main_queue = row({Kind::Queue, 0});
  ASSERT_TRUE(main_queue);
  right_click(*main_queue);
  ASSERT_TRUE(menu_open());
  EXPECT_FALSE(find_in_popup(tr("queue.rename"))) << "the main queue keeps its name";
  EXPECT_FALSE(find_in_popup(tr("queue.delete")));
  EXPECT_FALSE(find_in_popup(tr("act.stop_queue"))) << "it does not run";
  EXPECT_TRUE(find_in_popup(tr("act.start_queue")));

  auto four = row({Kind::Queue, 4});
  ASSERT_TRUE(four);
  right_click(*four);
  ASSERT_TRUE(click_in_popup(tr("queue.rename")));
  ASSERT_TRUE(app->queue_rename);
  EXPECT_EQ(app->queue_rename->id, 4u);
  EXPECT_EQ(app->queue_rename->name, "Four") << "the stored name, without the running mark";

  app->running_queues = {4};
  frames();
  right_click(*four);
  EXPECT_FALSE(find_in_popup(tr("act.start_queue"))) << "it runs";
  ASSERT_TRUE(click_in_popup(tr("queue.delete")));
  EXPECT_TRUE(app->settings.queues.empty());
  EXPECT_TRUE(actions.empty()) << "the queue menu keeps its own list";
}


TEST_F(SidePanelFixture, InALowWindowThePanelScrollsToItsLastQueueAndItsNewQueueButton) {
  set_language("en");
  app->settings.queues.push_back(named_queue(4, "Four"));
  ImGui::GetIO().DisplaySize = ImVec2(900, 520);
  frames();
  ImGuiWindow* w = panel();
  ASSERT_TRUE(w);
  ASSERT_GT(w->ContentSize.y, w->InnerRect.GetHeight()) << "the rows are taller than the panel";
  EXPECT_TRUE(w->ScrollbarY);
  driver.move_mouse(w->Rect().GetCenter());
  for (int i = 0; i < 20; ++i) {
    ImGui::GetIO().MouseWheel = -1;
    driver.frame(ui());
  }
  ImGui::GetIO().MouseWheel = 0;
  frames();
  EXPECT_EQ(w->Scroll.y, w->ScrollMax.y) << "the wheel scrolls to the end";
  EXPECT_TRUE(row({Kind::Queue, 4})) << "the last queue can be clicked";
}

// "+ New queue" is its label alone: no frame at rest, no fill under the pointer.
TEST_F(SidePanelFixture, TheNewQueueButtonHasNoFrame) {
  set_language("en");
  apply_look(current_look(), ImGui::GetStyle());  // frames have borders, as in the program
  frames();
  ImGuiWindow* w = panel();
  ASSERT_TRUE(w);
  const std::string label = "+ " + tr_with("queue.new", "");
  auto at = find(w, id_in(w->ID, label), false, 0.2f);
  ASSERT_TRUE(at) << "the button takes the pointer";
  frames();
  const auto shown = text_box(label);
  ASSERT_TRUE(shown);
  const ImVec2 min(shown->first.x - 16, shown->first.y - 12), max(shown->second.x + 16, shown->second.y + 12);
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    EXPECT_FALSE(v.col == border && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y)
        << "a frame line at " << v.pos.x << "," << v.pos.y;
  EXPECT_EQ(driver.fill_at(ImVec2(shown->first.x - 3, (shown->first.y + shown->second.y) / 2)),
            im_u32(current_look().palette.panel))
      << "the panel, not a hover fill";
  driver.click(*at, ui());
  EXPECT_EQ(app->settings.queues.size(), 1u) << "a click makes a queue";
}

}  // namespace
}  // namespace kvd::ui::test
