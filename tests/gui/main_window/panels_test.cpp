/*
 * Checks how the main window's panels share the space and how their edges react to the pointer.
 * Tests draw frames, then read the rectangles that draw_panels stores in view.panels; `p` refers
 * to that live state, so the same name gives new values after each frame. The splitter tests drag
 * an edge with `drag` and read the size it settled at. The last test builds its own driver and
 * view, because it is about the very first frame.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "gui/harness/outside_names.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/text_finder.h"
#include "gui/toolkit/cursors.h"
#include "gui/toolkit/repaint.h"
#include "main_fixture.h"

namespace kvd::ui::test {
namespace {

TEST_F(MainFixture, PanelsStackOutwardAndTheTableTakesTheRest) {
  frames(3);
  // The frame is 1200 by 700. Neighbouring edges are compared for equality, so a gap or an overlap
  // of a single point between two panels fails.
  const PanelsState& p = view.panels;
  EXPECT_EQ(p.menu.Min.y, 0);
  EXPECT_EQ(p.toolbar.Min.y, p.menu.Max.y);
  EXPECT_EQ(p.status.Max.y, 700);
  EXPECT_EQ(p.details_rect.Max.y, p.status.Min.y);
  EXPECT_EQ(p.details_rect.GetHeight(), 190);
  EXPECT_EQ(p.side_rect.Min.y, p.toolbar.Max.y);
  EXPECT_EQ(p.side_rect.Max.y, p.details_rect.Min.y);
  EXPECT_EQ(p.side_rect.GetWidth(), 190);
  EXPECT_EQ(p.central.Min.x, p.side_rect.Max.x);
  EXPECT_EQ(p.central.Max.x, 1200);
  for (const ImRect* fitted : {&p.menu, &p.toolbar, &p.status}) EXPECT_GE(fitted->GetHeight(), kMinPanelHeight);
  // At least 66 high: 58 for the buttons and 8 for the margins.
  EXPECT_GE(p.toolbar.GetHeight(), 58 + 8) << "the labelled buttons and the margins";

  app->settings.show_details = false;
  app->settings.show_categories = false;
  // One frame must be enough, so the table takes the freed space in the same frame in which the
  // panels disappear.
  frames(1);
  EXPECT_EQ(p.central.Min.x, 0);
  EXPECT_EQ(p.central.Min.y, p.toolbar.Max.y);
  EXPECT_EQ(p.central.Max.x, 1200);
  EXPECT_EQ(p.central.Max.y, p.status.Min.y) << "the list fills everything between the bars";
}

// The menu bar's items keep 3 points to the panel's top and bottom edges and 6
// to its left one.
TEST_F(MainFixture, TheMenuBarKeepsItsMargins) {
  frames(3);
  ImGuiWindow* bar = window_named("##menu_bar");
  ASSERT_TRUE(bar);
  const ImRect& panel = view.panels.menu;
  EXPECT_EQ(bar->DC.MenuBarOffset.y, 3);
  // The first menu's label stands half the item spacing inside its item.
  auto file = text_box(tr("menu.file"));
  ASSERT_TRUE(file);
  const ImFontGlyph* first = ImGui::GetFont()->FindGlyph(static_cast<ImWchar>(tr("menu.file")[0]));
  // The text box starts at the first letter's ink, so the glyph's own offset X0 is taken away to
  // get where the label begins. With an item spacing of 8, that would be 6 + floor(8 / 2) = 10
  // from the panel's edge.
  EXPECT_EQ(file->first.x - first->X0 - panel.Min.x, 6 + std::floor(ImGui::GetStyle().ItemSpacing.x / 2));
  EXPECT_EQ(bar->DC.CursorMaxPos.y + 3, panel.Max.y) << "the items end 3 points above the panel's edge";
}

// File and queue names show whole in the list, the side panel and the details.
TEST_F(MainFixture, NamesShowWholeInThePanels) {
  std::vector<RowSpec> specs;
  std::uint32_t queue = 10;
  for (std::size_t i = 0; i < kvd::test::kOutsideNames.size(); ++i) {
    const std::string name(kvd::test::kOutsideNames[i]);
    specs.push_back({i + 1, (dir.path() / (name + ".bin")).string()});
    app->settings.queues.push_back(named_queue(queue++, name + " queue"));
  }
  rows(specs);
  // The details show the selected download, so id 1, which carries the first name, is the one
  // expected there.
  app->selection = {1};
  frames(3);
  for (auto name : kvd::test::kOutsideNames) {
    const std::string n(name);
    EXPECT_FALSE(drawn_texts(n + ".bin").empty()) << n << " in the list";
    EXPECT_TRUE(text_box(n + " queue")) << n << " in the side panel";
  }
  // One drawing is the list's and the second the details'; the earlier check would pass with the
  // list alone.
  EXPECT_GE(drawn_texts(std::string(kvd::test::kOutsideNames[0]) + ".bin").size(), 2u) << "and in the details";
}

// Drags from `from` to each point of `to` in turn, a frame each, then lets go.
void drag(MainFixture& f, ImVec2 from, std::initializer_list<ImVec2> to) {
  // ImGui works out what is hovered while a frame runs, so the pointer rests on the edge for a
  // frame before the button goes down; a press in the same step could miss the splitter.
  f.driver.move_mouse(from);
  f.frames(1);
  f.driver.press();
  f.frames(1);
  for (ImVec2 at : to) {
    f.driver.move_mouse(at);
    f.frames(1);
  }
  f.driver.release();
  f.frames(2);
}

TEST_F(MainFixture, TheSidePanelsEdgeDragsWithinItsLimits) {
  frames(3);
  const PanelsState& p = view.panels;
  float y = p.side_rect.GetCenter().y;
  // The drag starts where the edge is now, and `p` gives its new place for the next one. The panel
  // begins at x = 0, so the pointer's x is the width asked for: 260 is taken as it is, 500 stops
  // at 300 and 40 at 150.
  drag(*this, ImVec2(p.side_rect.Max.x, y), {ImVec2(260, y)});
  EXPECT_EQ(p.side_rect.GetWidth(), 260);
  drag(*this, ImVec2(p.side_rect.Max.x, y), {ImVec2(500, y)});
  EXPECT_EQ(p.side_rect.GetWidth(), 300);
  drag(*this, ImVec2(p.side_rect.Max.x, y), {ImVec2(40, y)});
  EXPECT_EQ(p.side_rect.GetWidth(), 150);
  EXPECT_EQ(p.central.Min.x, 150);
  EXPECT_TRUE(actions.empty()) << "the drag did not reach the table";
}

TEST_F(MainFixture, TheDetailsPanelsEdgeDragsWithinItsLimits) {
  frames(3);
  const PanelsState& p = view.panels;
  float x = p.central.GetCenter().x;
  float bottom = p.status.Min.y;
  // This panel grows upward from the status bar, so its height is `bottom` minus the pointer's y.
  // Asking for 250 gives 250, a pointer at y = 10 stops at 360, and asking for 20 stops at 140.
  drag(*this, ImVec2(x, p.details_rect.Min.y), {ImVec2(x, bottom - 250)});
  EXPECT_EQ(p.details_rect.GetHeight(), 250);
  drag(*this, ImVec2(x, p.details_rect.Min.y), {ImVec2(x, 10)});
  EXPECT_EQ(p.details_rect.GetHeight(), 360);
  drag(*this, ImVec2(x, p.details_rect.Min.y), {ImVec2(x, bottom - 20)});
  EXPECT_EQ(p.details_rect.GetHeight(), 140);
}


// Hovering a splitter at a limit asks for the arrow of the one way it can move;
// in between, ImGui's double arrow alone.
TEST_F(MainFixture, ASplitterAtItsLimitShowsAOneWayArrow) {
  frames(3);
  const PanelsState& p = view.panels;
  const float y = p.side_rect.GetCenter().y, x = p.central.GetCenter().x;
  auto hover = [&](ImVec2 at) {
    driver.move_mouse(at);
    frames(2);
    // Taking the arrow also clears it, so one left by the frames before is dropped here and the
    // result belongs to the single frame that follows.
    take_resize_arrow();
    driver.frame(ui());
    return take_resize_arrow();
  };
  struct Case {
    const char* what;
    // Functions and not points, because the edges move: `edge` is called once before the drag and
    // again after it, and must give the new place the second time.
    std::function<ImVec2()> drag_to, edge;
    ResizeArrow arrow;
  };
  // The cases run in order on the same panels, each from where the last one ended: the side panel
  // goes to 150, then 300, then 220. At its least it can only grow, to the east; the details at
  // their least can only grow upward, to the north.
  const Case cases[] = {
      {"side panel at its least", [&] { return ImVec2(40, y); }, [&] { return ImVec2(p.side_rect.Max.x, y); },
       ResizeArrow::east},
      {"side panel at its most", [&] { return ImVec2(600, y); }, [&] { return ImVec2(p.side_rect.Max.x, y); },
       ResizeArrow::west},
      {"side panel between", [&] { return ImVec2(220, y); }, [&] { return ImVec2(p.side_rect.Max.x, y); },
       ResizeArrow::none},
      {"details at their least", [&] { return ImVec2(x, p.status.Min.y - 5); },
       [&] { return ImVec2(x, p.details_rect.Min.y); }, ResizeArrow::north},
      {"details at their most", [&] { return ImVec2(x, 10); }, [&] { return ImVec2(x, p.details_rect.Min.y); },
       ResizeArrow::south},
  };
  for (const Case& c : cases) {
    const ImVec2 edge = c.edge();
    drag(*this, edge, {c.drag_to()});
    EXPECT_EQ(hover(c.edge()), c.arrow) << c.what;
    // The label's first word decides the expected cursor, so a new case for the details panel has
    // to begin with "details".
    const bool vertical = std::string_view(c.what).starts_with("details");
    EXPECT_EQ(ImGui::GetMouseCursor(), vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW) << c.what;
  }
  driver.move_mouse(ImVec2(x, y));
  frames(2);
  EXPECT_EQ(take_resize_arrow(), ResizeArrow::none) << "away from the edges";
}

}  // namespace
}  // namespace kvd::ui::test

namespace kvd::ui::test {
namespace {

// A window that just opened draws its panels at their fitted sizes at once: no
// second frame is asked for to settle them, with the program's own fonts too.
TEST_F(CoreFixture, TheFirstFrameNeedsNoSecondToSettle) {
  // Each pass has a new driver and view, so no panel size is carried over from the pass before.
  for (bool system_fonts : {false, true}) {
    kvd::test::FrameDriver driver(ImVec2(1000, 600), system_fonts);
    driver.set_host_window(false);
    MainView view;
    view.palette = current_look().palette;
    Actions actions;
    // Drops requests made before this point, so one found after the frame was made by drawing it.
    repaint().clear();
    driver.frame([&] { draw_panels(*app, view, actions); });
    EXPECT_FALSE(repaint().next()) << system_fonts;
  }
}

}  // namespace
}  // namespace kvd::ui::test
