/*
 * Checks icon painting and the menu rows that carry icons by drawing them in test frames and
 * looking up where each colour landed. Icons are painted with two fixed colours, so a colour's
 * position or bounds tells which part was drawn where. The menu tests share a fixture that notes
 * the row's position during drawing, so a frame must run before the pointer can be aimed at the
 * row.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/harness/frames.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd {
namespace {

constexpr Color kA = opaque(200, 10, 10), kB = opaque(10, 10, 200);

TEST(Icons, EveryKindDrawsInsideItsSquareOnly) {
  test::FrameDriver ui({400, 400});
  // Kinds are made by casting every number below kIconKindCount, so the enum values must run from
  // 0 without gaps.
  for (int k = 0; k < kIconKindCount; ++k) {
    SCOPED_TRACE(k);
    const ImVec2 min(100, 100), max(164, 164);
    ui.frames(2, [&] { paint_icon(ImGui::GetWindowDrawList(), min, max, static_cast<IconKind>(k), kA, kB); });
    auto a = ui.bounds_of(im_u32(kA));
    auto b = ui.bounds_of(im_u32(kB));
    // A kind may use just one of the two colours, so either box can be absent, but an icon that
    // draws neither fails.
    ASSERT_TRUE(a || b);
    for (const auto& box : {a, b}) {
      if (!box) continue;
      // Edges may reach up to 2 units past the square.
      EXPECT_GE(box->first.x, min.x - 2);
      EXPECT_GE(box->first.y, min.y - 2);
      EXPECT_LE(box->second.x, max.x + 2);
      EXPECT_LE(box->second.y, max.y + 2);
    }
  }
}

TEST(Icons, TheSquareSideIsTheRectanglesWidth) {
  test::FrameDriver ui({400, 400});
  // A wide, low rectangle: the stop square still spans 0.2..0.8 of the width, downwards.
  ui.frames(2, [&] { paint_icon(ImGui::GetWindowDrawList(), {100, 100}, {200, 110}, IconKind::stop, kA, kB); });
  // The side is the width, 100, so the stop square runs from 120 to 180 on both axes, far below
  // the rectangle's bottom at 110. 170 lies inside it and 185 outside.
  EXPECT_EQ(ui.fill_at(ImVec2(150, 170)), im_u32(kA));
  // Something else may be drawn at this point; only the primary colour is ruled out.
  EXPECT_FALSE(ui.fill_at(ImVec2(150, 185)).has_value() && *ui.fill_at(ImVec2(150, 185)) == im_u32(kA));
}

TEST(Icons, PrimaryAndSecondaryGoWhereTheyBelong) {
  test::FrameDriver ui({400, 400});
  // Stacked stop squares: the secondary behind at the top right, the primary in front at the bottom left.
  ui.frames(2, [&] { paint_icon(ImGui::GetWindowDrawList(), {0, 0}, {100, 100}, IconKind::stop_all, kA, kB); });
  EXPECT_EQ(ui.fill_at(ImVec2(85, 15)), im_u32(kB));
  EXPECT_EQ(ui.fill_at(ImVec2(15, 85)), im_u32(kA));
  EXPECT_EQ(ui.fill_at(ImVec2(50, 50)), im_u32(kA));  // the primary is drawn last
}

// clicks adds up the result of each frame, since result holds only the latest one.
struct MenuFixture : ::testing::Test {
  test::FrameDriver ui{{400, 300}};
  bool enabled = true, result = false, value = false;
  int clicks = 0;
  ImVec2 row_min;
  void SetUp() override { apply_theme(load_theme_list(), "marlune-lacivert"); }
  test::FrameDriver::Ui menu() {
    return [this] {
      // Taken before the row is submitted, because drawing it moves the cursor on.
      row_min = ImGui::GetCursorScreenPos();
      result = menu_item_with_icon(enabled, IconKind::add, "Add", "Ctrl+N", kA, kB);
      clicks += result;
    };
  }
  // Far enough right to miss the icon, so the sample shows the row's background.
  ImVec2 inside() const { return row_min + ImVec2(120, 15); }
};

TEST_F(MenuFixture, EnabledRowHoversPressesAndClicks) {
  ui.frames(2, menu());
  // Also holds when nothing at all is drawn here, since an empty optional equals no colour.
  EXPECT_FALSE(ui.fill_at(inside()) == im_u32(current_look().palette.hover));
  ui.move_mouse(inside());
  ui.frames(2, menu());
  EXPECT_EQ(ui.fill_at(inside()), im_u32(current_look().palette.hover));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  ui.press();
  ui.frames(2, menu());
  EXPECT_NE(ui.fill_at(inside()), im_u32(current_look().palette.hover)) << "pressed fill in place of hover";
  ui.release();
  ui.frame(menu());
  EXPECT_EQ(clicks, 1);
}

TEST_F(MenuFixture, DisabledRowDrawsNoBackgroundAndReportsNoClick) {
  enabled = false;
  ui.frames(2, menu());
  ui.click(inside(), menu());
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(ui.fill_at(inside()), im_u32(current_look().palette.hover));
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  // The icon is in the weak text colour.
  EXPECT_TRUE(ui.bounds_of(im_u32(current_look().weak_text)).has_value());
  // The weak text colour replaces the primary one entirely; no trace of it may remain.
  EXPECT_FALSE(ui.bounds_of(im_u32(kA)).has_value());
}

TEST_F(MenuFixture, CheckRowInvertsBeforeReturning) {
  bool seen_in_frame = false;
  auto check = [&] {
    row_min = ImGui::GetCursorScreenPos();
    // value is read in the same frame that reports the click, so the row has to invert it before
    // returning; inverting it later would leave seen_in_frame false.
    if (view_menu_item_with_icon(value, "Details", opaque(0, 120, 0))) seen_in_frame = value;
  };
  // While value is false, the icon colour must not appear anywhere.
  ui.frames(2, check);
  EXPECT_FALSE(ui.bounds_of(im_u32(opaque(0, 120, 0))).has_value());
  ui.click(inside(), check);
  EXPECT_TRUE(value);
  EXPECT_TRUE(seen_in_frame);
  // One more frame draws the row with its new value, and the icon then shows 18 units in from the
  // row's left edge.
  ui.frame(check);
  EXPECT_EQ(ui.fill_at(row_min + ImVec2(18, 15)), im_u32(opaque(0, 120, 0)));
}

}  // namespace
}  // namespace kvd
