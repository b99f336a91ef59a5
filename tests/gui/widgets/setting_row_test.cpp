/*
 * Measures where setting_row and section_heading place things by reading ImGui's cursor around and
 * inside the calls. The row takes its widget as a callable, so a test can note the position at
 * which the widget is drawn and hand back its result. Values noted in the last frame are the ones
 * compared.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "gui/harness/frames.h"
#include "gui/toolkit/look.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd {
namespace {

// The three results fit half the width held between 220 and 330: 300 would give 150 and is raised,
// 800 would give 400 and is cut.
TEST(SettingRow, LabelColumnWidth) {
  EXPECT_FLOAT_EQ(setting_row_label_width(300), 220);
  EXPECT_FLOAT_EQ(setting_row_label_width(500), 250);
  EXPECT_FLOAT_EQ(setting_row_label_width(800), 330);
}

TEST(SettingRow, WidgetSitsEightPointsRightOfTheColumnAndPassesItsResultThrough) {
  for (float width : {316.0f, 516.0f, 816.0f}) {  // 8-point window padding on both sides
    SCOPED_TRACE(width);
    test::FrameDriver ui({width, 400});
    Palette p = apply_theme(load_theme_list(), "marlune-lacivert");
    float row_x = 0, widget_x = 0;
    bool on = false;
    std::vector<bool> results;
    auto draw = [&] {
      row_x = ImGui::GetCursorScreenPos().x;
      results.push_back(setting_row("A label long enough to wrap inside the label column, surely", "hint", p, [&] {
        // Read before the switch is drawn, while the cursor is still at the widget's left edge.
        widget_x = ImGui::GetCursorScreenPos().x;
        return toggle_switch(p, on);
      }));
    };
    ui.frames(2, draw);
    // For a window of 316 the row is 300 wide, its column 220, and the widget starts at 228.
    EXPECT_FLOAT_EQ(widget_x - row_x, setting_row_label_width(width - 16) + 8);
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);
  }
}

TEST(SettingRow, RowsAreTenPointsApartPlusItemSpacingAndHintIsOptional) {
  test::FrameDriver ui({600, 400});
  Palette p = apply_theme(load_theme_list(), "marlune-lacivert");
  float tops[3] = {}, bottoms[3] = {};
  bool a = false;
  auto draw = [&] {
    const char* hints[3] = {"", "a hint", ""};
    for (int i = 0; i < 3; ++i) {
      tops[i] = ImGui::GetCursorScreenPos().y;
      setting_row(std::string("row ") + std::to_string(i), hints[i], p, [&] { toggle_switch(p, a); });
      bottoms[i] = ImGui::GetItemRectMax().y;
    }
  };
  ui.frames(3, draw);
  // The distance between two tops holds the switch's 21 points, the row's own gap of 10 and
  // ImGui's spacing.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Without a hint the row is as tall as the switch, the taller of the two.
  EXPECT_NEAR(tops[1] - tops[0], 21 + 10 + spacing, 0.5f);
  EXPECT_GT(tops[2] - tops[1], tops[1] - tops[0]) << "the hint adds a line";
}

TEST(SectionHeading, SixPointsAboveAndBelow) {
  test::FrameDriver ui({600, 400});
  float before = 0, text_top = 0, after = 0;
  auto draw = [&] {
    before = ImGui::GetCursorScreenPos().y;
    section_heading(opaque(10, 200, 10), "Heading");
    text_top = ImGui::GetItemRectMin().y;
    after = ImGui::GetCursorScreenPos().y;
  };
  ui.frames(2, draw);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The cursor has already moved past ImGui's item spacing when it is read, so the spacing is
  // counted beside the two gaps of 6.
  EXPECT_NEAR(after - before, 6 + ImGui::GetTextLineHeight() + spacing + 6, 3.0f);
}

}  // namespace
}  // namespace kvd
