// The whole main window in a real window on a private X server: each panel's
// fill sampled in the picture where the panel has nothing drawn over it, the
// side panel's edge line, and the table right of the side panel
// (build/test-shots/main_layout.png).
#include <gtest/gtest.h>

#include <fstream>

#include "gui/harness/pixels.h"
#include "gui/harness/xvfb.h"
#include "gui/main_window/frame.h"
#include "gui/png/png.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"
#include "gui/window/window.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

// Panel rectangles are in floats while the picture is read by whole pixels, so the fraction is cut
// off: x = 95.5 reads column 95.
Color pixel(const RgbaImage& img, float x, float y) {
  return kvd::test::pixel(img, static_cast<int>(x), static_cast<int>(y));
}
using kvd::test::near;

std::string text(Color c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

TEST_F(CoreFixture, ThePanelsInARealWindow) {
  constexpr int kWidth = 1100, kHeight = 700;
  // The X screen is 64 larger each way than the window, 1164 by 764, so the whole 1100 by 700
  // window fits on it. Declared before the window, the server is destroyed after it.
  auto x = kvd::test::Xvfb::start(kWidth + 64, kHeight + 64);
  ASSERT_TRUE(x) << "Xvfb did not start";
  std::string error;
  auto window = Window::open({.width = kWidth, .height = kHeight, .title = "layout"}, &error);
  ASSERT_TRUE(window) << error;
  MainView view;
  view.themes = load_theme_list();
  // The samples take their expected colours from this same palette, so they follow the theme and
  // hold no colour numbers of their own.
  view.palette = apply_theme(view.themes, "marlune-lacivert");
  const Palette& p = view.palette;
  rows({{1, (dir.path() / "film.mkv").string(), 1000, store::ItemStatus::Stopped},
        {2, (dir.path() / "report.pdf").string(), 1000, store::ItemStatus::Done}});
  Actions actions;
  auto ui = [&] { draw_panels(*app, view, actions); };
  // The first frame is drawn without a picture, because a new ImGui window takes its size in its
  // second frame; that second one fills the shot.
  window->draw_frame(ui);
  RgbaImage shot;
  window->draw_frame(ui, &shot);
  // The picture must have one pixel per layout unit, since the panel rectangles below index it
  // directly.
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(kWidth));

  kvd::test::save_shot(shot, "main_layout.png");

  const PanelsState& s = view.panels;
  struct Sample {
    const char* what;
    ImVec2 at;
    Color fill;
  };
  // The points are worked out from the rectangles of the last frame and lie a few pixels inside an
  // edge, where rows, buttons and text do not reach.
  const Sample samples[] = {
      {"menu bar, right of the menus", {s.menu.Max.x - 20, s.menu.GetCenter().y}, p.toolbar},
      {"toolbar, its lower margin", {s.toolbar.GetCenter().x, s.toolbar.Max.y - 3}, p.toolbar},
      {"status bar, its lower margin", {s.status.GetCenter().x, s.status.Max.y - 2}, p.toolbar},
      {"side panel, below its rows", {s.side_rect.GetCenter().x, s.side_rect.Max.y - 8}, p.panel},
      {"table, below its rows", {s.central.GetCenter().x, s.central.Max.y - 8}, p.bg},
      {"details panel, its left margin", {s.details_rect.Min.x + 6, s.details_rect.GetCenter().y}, p.bg},
  };
  for (const auto& c : samples) {
    Color got = pixel(shot, c.at.x, c.at.y);
    EXPECT_TRUE(near(got, c.fill, 3)) << c.what << ": " << text(got) << " for " << text(c.fill);
  }
  EXPECT_EQ(s.side_rect.GetWidth(), 190);
  EXPECT_EQ(s.details_rect.GetHeight(), 190);
  EXPECT_EQ(s.central.Min.x, s.side_rect.Max.x);
  // Max is the first column outside the panel, so the line is in the column before it: for a panel
  // from 0 to 190 that is 189. The height is that of the side panel's fill sample, so a difference
  // in colour comes from the line.
  Color edge = pixel(shot, s.side_rect.Max.x - 1, s.side_rect.Max.y - 8);
  EXPECT_FALSE(near(edge, p.panel, 3)) << "the separator on the side panel's inner edge";
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace kvd::ui::test
