/*
 * Draws choice_pills in test frames and checks its fill colours, the value it writes and the bool
 * it returns. The fixture's draw() gives a frame body that stores one result per frame and works
 * out where the pills lie. middle() reads those rectangles, so frames must be drawn before a pill
 * can be probed or clicked. Click tests empty the results first and then count the frames that
 * returned true.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "gui/harness/frames.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/widgets/pills.h"

namespace kvd {
namespace {

struct PillsFixture : ::testing::Test {
  test::FrameDriver ui{{600, 300}};
  Palette p;
  std::uint8_t value = 1;
  std::vector<Choice<std::uint8_t>> choices{{0, "1"}, {1, "A rather long choice"}, {2, "x"}};
  std::vector<bool> results;
  std::vector<std::pair<ImVec2, ImVec2>> rects;
  void SetUp() override { p = apply_theme(load_theme_list(), "marlune-lacivert"); }
  // The body reads the palette and the value afresh in each frame, so a test may change either
  // before it draws.
  test::FrameDriver::Ui draw() {
    return [this] {
      // Taken before the call, because drawing the pills moves the cursor.
      ImVec2 at = ImGui::GetCursorScreenPos();
      results.push_back(choice_pills(p, value, std::span<const Choice<std::uint8_t>>(choices)));
      // The pills' rectangles from the line outlines: they touch, so walk the widths.
      rects.clear();
      ImFont* font = ImGui::GetFont();
      for (const auto& c : choices) {
        // This repeats the widget's own layout: text width at 12.5 points plus 20, but at least
        // 44. A label 6 wide gives 26 and is raised to 44. If the two formulas drift apart, probes
        // and clicks miss their pills.
        float w = ImMax(font->CalcTextSizeA(12.5f, FLT_MAX, 0, c.text.c_str()).x + 20, 44.0f);
        rects.push_back({at, at + ImVec2(w, 26)});
        at.x += w;
      }
    };
  }
  // 13 + 8 puts the point 21 down in a bar of 26, below a centred 12.5-point label, so that the
  // pill's fill is read and not a letter.
  ImVec2 middle(int i) const { return (rects[static_cast<std::size_t>(i)].first + rects[static_cast<std::size_t>(i)].second) * 0.5f + ImVec2(0, 8); }
};

TEST_F(PillsFixture, WidthsHaveAFloorOf44) {
  ui.frames(2, draw());
  EXPECT_FLOAT_EQ(rects[0].second.x - rects[0].first.x, 44);
  EXPECT_GT(rects[1].second.x - rects[1].first.x, 44);
}

TEST_F(PillsFixture, ChosenPillTakesTheAccentOthersTheWidgetColour) {
  ui.frames(2, draw());
  EXPECT_EQ(ui.fill_at(middle(1)), im_u32(p.accent));
  EXPECT_EQ(ui.fill_at(middle(0)), im_u32(p.widget));
  EXPECT_EQ(ui.fill_at(middle(2)), im_u32(p.widget));
}

TEST_F(PillsFixture, ClickingAnotherPillChangesTheValueOnce) {
  ui.frames(2, draw());
  // Drops the results of the first two frames; only those of the click's frames are counted.
  results.clear();
  ui.click(middle(2), draw());
  EXPECT_EQ(value, 2);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
  // The new pill slides to the accent within 0.15 s.
  ui.move_mouse(ImVec2(590, 290));
  // One step of 0.2 s outlasts the slide, so the colours read next are the final ones.
  ui.set_step(0.2f);
  ui.frames(2, draw());
  EXPECT_EQ(ui.fill_at(middle(2)), im_u32(p.accent));
  EXPECT_EQ(ui.fill_at(middle(1)), im_u32(p.widget));
}

TEST_F(PillsFixture, ClickingTheChosenPillChangesNothing) {
  ui.frames(2, draw());
  results.clear();
  ui.click(middle(1), draw());
  EXPECT_EQ(value, 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);
}

TEST_F(PillsFixture, UnlistedValueHighlightsNothingAndAnyClickSetsAListedOne) {
  // 7 is in none of the choices, so no pill may take the accent.
  value = 7;
  ui.frames(2, draw());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ui.fill_at(middle(i)), im_u32(p.widget)) << i;
  results.clear();
  ui.click(middle(0), draw());
  EXPECT_EQ(value, 0);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
}

TEST_F(PillsFixture, OnlyTheOuterCornersAreRounded) {
  p.rounding = 10;
  p.widget = opaque(1, 2, 3);  // apart from the window's own fill
  value = 7;                   // no pill chosen
  ui.frames(2, draw());
  // A point just inside a corner of the middle pill is filled; the bar's own corner is not.
  EXPECT_EQ(ui.fill_at(rects[1].first + ImVec2(1.5f, 1.5f)), im_u32(p.widget));
  EXPECT_EQ(ui.fill_at(rects[0].first + ImVec2(5.0f, 13.0f)), im_u32(p.widget));
  // With a radius of 10 the arc's centre is at (10, 10). The point (1, 1) is about 12.7 away from
  // it, outside the arc, so the pill's colour must be missing there.
  EXPECT_FALSE(ui.fill_at(rects[0].first + ImVec2(1.0f, 1.0f)) == im_u32(p.widget));
  EXPECT_FALSE(ui.fill_at(ImVec2(rects[2].second.x - 1.0f, rects[2].first.y + 1.0f)) == im_u32(p.widget));
}

TEST(PillText, ColourOnTheAccent) {
  Palette light;
  light.dark = false;
  light.text = opaque(30, 30, 30);
  light.accent = opaque(250, 230, 120);  // light yellow: white would not read
  EXPECT_EQ(on_accent_color(light), light.text);
  light.accent = opaque(20, 40, 120);
  EXPECT_EQ(on_accent_color(light), opaque(255, 255, 255));
  // The copy keeps the dark text colour, so the white wanted below cannot come from the theme's
  // text: a dark theme gets white even on light yellow.
  Palette dark = light;
  dark.dark = true;
  dark.accent = opaque(250, 230, 120);
  EXPECT_EQ(on_accent_color(dark), opaque(255, 255, 255));
}

TEST(PillPair, PairFormComparesAndWritesBothFlags) {
  test::FrameDriver ui{{600, 300}};
  Palette p = apply_theme(load_theme_list(), "marlune-lacivert");
  // The start differs from the last choice in the second flag only, so comparing just the first
  // would take SOCKS5 and SOCKS4 for the same.
  std::pair<bool, bool> kind{true, false};
  std::vector<Choice<std::pair<bool, bool>>> kinds{
      {{false, false}, "HTTP / HTTPS"}, {{true, false}, "SOCKS5"}, {{true, true}, "SOCKS4"}};
  ImVec2 at;
  auto draw = [&] {
    at = ImGui::GetCursorScreenPos();
    choice_pills(p, kind, std::span<const Choice<std::pair<bool, bool>>>(kinds));
  };
  ui.frames(2, draw);
  // Click the last pill: right end of the bar.
  float total = 0;
  // The sum of the pill widths is the bar's right end. 10 points back from it is inside the last
  // pill, which is at least 44 wide.
  for (const auto& k : kinds) total += ImMax(ImGui::GetFont()->CalcTextSizeA(12.5f, FLT_MAX, 0, k.text.c_str()).x + 20, 44.0f);
  ui.click(at + ImVec2(total - 10, 13), draw);
  EXPECT_EQ(kind, (std::pair{true, true}));
}

}  // namespace
}  // namespace kvd
