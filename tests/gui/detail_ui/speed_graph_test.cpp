/*
 * Draws the speed graph headlessly for histories of different lengths and checks its shape by the
 * bounds of two colours: the accent fill of the curve and the grid's line colour. A case sets up
 * one running entry, two frames are drawn, and the coloured vertices tell whether there is a
 * curve, where it starts and how high it reaches.
 */
#include <gtest/gtest.h>

#include "gui/detail_ui/speed_graph.h"
#include "gui/toolkit/imcolor.h"
#include "detail_fixture.h"

namespace kvd::ui::test {
namespace {

struct GraphCase {
  const char* what;
  std::size_t samples;
  float value;          // every sample
  bool runs;
  std::optional<float> first_x;  // where the curve starts; none: no curve
  float top_y = 0;
};

TEST_F(CoreFixture, SpeedGraphPlacesTheHistoryFromTheRightEdge) {
  // Plot area: x 100..578 (one step of 2 per sample), y 120..294.
  const ImVec2 min(100, 100), max(578, 300);
  // A curve of n samples starts at 578 - 2 * (n - 1): 240 give 100, 10 give 560. The scale ends at
  // 1.15 times the peak, so equal samples reach 174 / 1.15 of the height.
  const GraphCase cases[] = {
      {"full history: the oldest on the left edge", 240, 1000, true, 100.0f, 294 - 174 / 1.15f},
      {"two samples: the last step only", 2, 1000, true, 576.0f, 294 - 174 / 1.15f},
      {"all zero: flat on the bottom", 10, 0, true, 560.0f, 294},
      {"one sample: no curve", 1, 1000, true, std::nullopt},
      {"not running: no curve", 0, 0, false, std::nullopt},
  };
  kvd::test::FrameDriver driver(ImVec2(700, 400));
  const Palette& p = current_look().palette;
  for (const auto& c : cases) {
    // Without an entry for id 7 there is no history to draw, which is the last case.
    app->running.clear();
    if (c.runs) app->running[7].speed_history.assign(c.samples, c.value);
    driver.frames(2, [&] { speed_graph(*app, p, ImGui::GetWindowDrawList(), min, max, 7, 0.0); });
    auto area = driver.bounds_of(im_u32(color_from_rgb(p.accent, 0.38f)));
    ASSERT_EQ(area.has_value(), c.first_x.has_value()) << c.what;
    EXPECT_TRUE(driver.bounds_of(im_u32(color_from_rgb(p.line, 0.6f)))) << c.what << ": the grid is always drawn";
    if (!area) continue;
    EXPECT_NEAR(area->first.x, *c.first_x, 0.01) << c.what;
    EXPECT_NEAR(area->second.x, 578, 0.01) << c.what << ": the newest at the right edge";
    EXPECT_NEAR(area->first.y, c.top_y, 0.01) << c.what << ": the top sits 15 % under the plot's top";
  }
}

}  // namespace
}  // namespace kvd::ui::test
