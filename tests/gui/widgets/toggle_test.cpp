/*
 * Drives toggle_switch with mouse, keyboard and plain value changes, and reads the result from the
 * drawn shapes. The fixture's draw() notes the switch's corner and adds up the frames that
 * returned true. The knob is found by its white vertices and the track by the fill at one point,
 * so positions and colours can be checked in the middle of the slide. Frames must be drawn before
 * either is read.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "gui/harness/frames.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"
#include "gui/widgets/toggle.h"

namespace kvd {
namespace {

struct ToggleFixture : ::testing::Test {
  test::FrameDriver ui{{400, 300}};
  Palette p;
  bool value = false, disabled = false;
  int flips = 0, true_frames = 0;
  ImVec2 min;
  void SetUp() override {
    p = apply_theme(load_theme_list(), "marlune-lacivert");
  }
  test::FrameDriver::Ui draw() {
    return [this] {
      // Called with false too, so that Begin and End stay paired in both cases.
      ImGui::BeginDisabled(disabled);
      min = ImGui::GetCursorScreenPos();
      bool r = toggle_switch(p, value);
      ImGui::EndDisabled();
      flips += r;
    };
  }
  Color off() const { return mix_color(p.widget, p.line, 0.6f); }
  // The knob is white; its centre is the middle of the white vertices' box.
  float knob_x() const {
    auto box = ui.bounds_of(IM_COL32_WHITE);
    // With nothing white drawn, -1 makes the position checks fail instead of reading an empty box.
    return box ? (box->first.x + box->second.x) / 2 : -1;
  }
  // Half-way through the slide the knob's centre is at x 19 as well, so the probe stays 2 points
  // below the top edge to read the track.
  ImVec2 track_probe() const { return min + ImVec2(19, 2); }
};

TEST_F(ToggleFixture, SettledPositionsAndColours) {
  ui.frames(2, draw());
  EXPECT_NEAR(knob_x(), min.x + 10.5f, 0.6f);
  EXPECT_EQ(ui.fill_at(track_probe()), im_u32(off()));
  value = true;  // changed by other means: it slides too
  ui.frames(20, draw());
  EXPECT_NEAR(knob_x(), min.x + 38 - 10.5f, 0.6f);
  EXPECT_EQ(ui.fill_at(track_probe()), im_u32(p.accent));
}

TEST_F(ToggleFixture, ClickFlipsOnceAndAnimatesFromThatFrame) {
  ui.frames(2, draw());
  ui.move_mouse(min + ImVec2(5, 10));
  ui.frame(draw());
  ui.press();
  ui.frame(draw());
  // Set between press and release, which is why this test does not use click().
  ui.set_step(0.075f);  // half the animation in the click's own frame
  ui.release();
  // Empties earlier requests, so the one found below comes from this frame.
  repaint().clear();
  ui.frame(draw());
  EXPECT_TRUE(value);
  EXPECT_EQ(flips, 1);
  // Half-way between the two rest positions: (10.5 + 27.5) / 2 = 19.
  EXPECT_NEAR(knob_x(), min.x + 19, 0.6f);
  EXPECT_EQ(ui.fill_at(track_probe()), im_u32(mix_color(off(), p.accent, 0.5f)));
  EXPECT_TRUE(repaint().next().has_value());
  // Three steps of 0.075 s outlast the rest of the slide; after that a frame must ask for no
  // repaint.
  ui.frames(3, draw());
  EXPECT_EQ(flips, 1) << "true for the click's frame only";
  repaint().clear();
  ui.frame(draw());
  EXPECT_FALSE(repaint().next().has_value());
}

TEST_F(ToggleFixture, HoverGrowsTheKnob) {
  auto knob_width = [this] {
    auto box = ui.bounds_of(IM_COL32_WHITE);
    return box ? box->second.x - box->first.x : -1.0f;
  };
  ui.frames(2, draw());
  const float idle = knob_width();
  // The idle knob is at the left end, so this shows that hovering the far side of the track counts
  // too.
  ui.move_mouse(min + ImVec2(30, 10));
  ui.frames(2, draw());
  EXPECT_NEAR(knob_width() - idle, 1.6f, 0.3f);
}

TEST_F(ToggleFixture, DisabledRegionIgnoresClicks) {
  disabled = true;
  ui.frames(2, draw());
  ui.click(min + ImVec2(19, 10), draw());
  EXPECT_FALSE(value);
  EXPECT_EQ(flips, 0);
}

TEST_F(ToggleFixture, KeyboardActivationFlipsLikeAClick) {
  ui.frames(2, draw());
  ImGuiWindow* host = ImGui::FindWindowByName("host");
  // The focus needs the window and the id from frames already drawn. ImGui lets Space activate the
  // focused item only while the navigation highlight is on.
  ImGui::SetFocusID(host->GetID("##toggle"), host);
  ImGui::GetCurrentContext()->NavDisableHighlight = false;
  ui.frame(draw());
  ui.key(ImGuiKey_Space, true);
  ui.frame(draw());
  ui.key(ImGuiKey_Space, false);
  ui.frames(2, draw());
  EXPECT_TRUE(value);
  EXPECT_EQ(flips, 1);
}

}  // namespace
}  // namespace kvd
