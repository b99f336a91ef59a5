/*
 * Runs widgets through a frame driver and checks the colours, sizes and clicks that come out,
 * along with the colour sets derived for buttons and the timing of animations. Pointer targets and
 * sample points come from the rectangle of the last drawn widget, so a frame has to run before
 * they mean anything. The repaint schedule outlives a frame, so tests clear it right before the
 * frame whose requests they check.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>

#include "gui/harness/frames.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"

namespace kvd {
namespace {

// Fill, hover and pressed are clearly different colours, so one sampled point tells which state
// was drawn.
struct ButtonFixture : ::testing::Test {
  test::FrameDriver ui{{640, 400}};
  ButtonColors colors{.fill = opaque(20, 40, 60),
                      .hover = opaque(30, 60, 90),
                      .pressed = opaque(200, 100, 50),
                      .stroke = {1.0f, opaque(5, 5, 5)},
                      .text = opaque(255, 255, 255)};
  ButtonResponse last;
  // Summed over frames, because last is overwritten by each frame and a click is reported in just
  // one of them.
  int clicks = 0;
  bool enabled = true;

  void SetUp() override { apply_theme(load_theme_list(), "marlune-lacivert"); }
  test::FrameDriver::Ui draw(std::string_view label = "OK") {
    // The callable keeps this and a view of the label, not a copy, so the label's text must
    // outlive it; string literals do.
    return [this, label] {
      last = themed_button(enabled, label, colors);
      clicks += last.clicked;
    };
  }
  // Valid only after a frame was drawn, as last holds no real rectangle before that.
  ImVec2 centre() const { return (last.min + last.max) * 0.5f; }
  // Samples 3 units in, past the 1-unit stroke, and 17 down, half of the 34-unit height.
  std::optional<ImU32> fill() const { return ui.fill_at(last.min + ImVec2(3, 17)); }
};

TEST_F(ButtonFixture, KeepsItsMinimumSizeAndGrowsWithItsLabel) {
  ui.frames(2, draw("OK"));
  EXPECT_FLOAT_EQ(last.max.x - last.min.x, 104);
  EXPECT_FLOAT_EQ(last.max.y - last.min.y, 34);
  ui.frames(2, draw("A much longer label than the minimum width allows##long"));
  EXPECT_GT(last.max.x - last.min.x, 104);
  EXPECT_FLOAT_EQ(last.max.y - last.min.y, 34);
}

TEST_F(ButtonFixture, ClickFlashesThePressedColourFor035Seconds) {
  ui.frames(2, draw());
  EXPECT_EQ(fill(), im_u32(colors.fill));
  ui.click(centre(), draw());
  EXPECT_EQ(clicks, 1);
  // Pointer away: the resting fill shows the flash.
  ui.move_mouse(ImVec2(600, 390));
  // Next to no time passes in this frame, so the flash is still at full strength and the fill
  // equals the pressed colour.
  ui.set_step(1e-6f);
  repaint().clear();
  ui.frame(draw());
  EXPECT_EQ(fill(), im_u32(colors.pressed));
  EXPECT_TRUE(repaint().next().has_value());

  // 0.175 of 0.35 seconds have passed, so the fill is halfway back from pressed to resting.
  ui.set_step(0.175f);
  ui.frame(draw());
  EXPECT_EQ(fill(), im_u32(mix_color(colors.fill, colors.pressed, 0.5f)));

  // 0.175 + 0.18 = 0.355 seconds, just past the end of the flash.
  ui.set_step(0.18f);
  repaint().clear();
  ui.frame(draw());
  EXPECT_EQ(fill(), im_u32(colors.fill));
  EXPECT_FALSE(repaint().next().has_value()) << "no frames asked for once the flash is over";
}

TEST_F(ButtonFixture, HoverAndPressUseTheirOwnFills) {
  ui.frames(2, draw());
  ui.move_mouse(centre());
  ui.frames(2, draw());
  EXPECT_EQ(fill(), im_u32(colors.hover));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  ui.press();
  ui.frames(2, draw());
  EXPECT_EQ(fill(), im_u32(colors.pressed));
  // Lets go of the button so the test doesn't end with it held down.
  ui.release();
  ui.frame(draw());
}

TEST_F(ButtonFixture, DisabledTakesNoClickAndShowsNoHand) {
  enabled = false;
  ui.frames(2, draw());
  ui.move_mouse(centre());
  ui.frames(2, draw());
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  // The pointer is right on the button, so the missing click comes from the disabled state and not
  // from a miss.
  ui.click(centre(), draw());
  EXPECT_EQ(clicks, 0);
}

TEST(AccentButton, TextColourFollowsReadability) {
  // Blue stays and reads white; yellow never becomes readable and takes the dark text.
  auto blue = accent_button_colors(opaque(0, 0, 255));
  EXPECT_EQ(blue.fill, opaque(0, 0, 255));
  EXPECT_EQ(blue.text, opaque(255, 255, 255));
  EXPECT_TRUE(blue.strong);
  auto yellow = accent_button_colors(opaque(255, 255, 0));
  EXPECT_EQ(yellow.fill, opaque(255, 255, 0));
  EXPECT_EQ(yellow.text, opaque(8, 22, 38));
  // Both states derive from the final fill: 14% towards white for hover, 28% towards black for
  // pressed.
  EXPECT_EQ(yellow.hover, mix_color(yellow.fill, opaque(255, 255, 255), 0.14f));
  EXPECT_EQ(yellow.pressed, mix_color(yellow.fill, opaque(0, 0, 0), 0.28f));
}

TEST(SecondaryButton, MixesWindowAndTextByTheMode) {
  // A local style is enough, since the colours come from the style passed in. With a black window
  // and text at 200, each grey shows its share of text: 20 is 10%, 36 is 18%, 12 is 6%, 32 is 16%
  // and 44 is 22%. The pressed fill then goes a quarter of the way to the selection colour.
  ImGuiStyle style;
  style.Colors[ImGuiCol_WindowBg] = im_vec4(opaque(0, 0, 0));
  style.Colors[ImGuiCol_Text] = im_vec4(opaque(200, 200, 200));
  style.Colors[ImGuiCol_TextSelectedBg] = im_vec4(opaque(0, 0, 200));
  auto dark = secondary_button_colors(style, true);
  EXPECT_EQ(dark.fill, opaque(20, 20, 20));
  EXPECT_EQ(dark.hover, opaque(36, 36, 36));
  EXPECT_EQ(dark.pressed, mix_color(opaque(12, 12, 12), opaque(0, 0, 200), 0.25f));
  auto light = secondary_button_colors(style, false);
  EXPECT_EQ(light.fill, opaque(12, 12, 12));
  EXPECT_EQ(light.pressed, mix_color(opaque(32, 32, 32), opaque(0, 0, 200), 0.25f));
  EXPECT_EQ(light.stroke.color, opaque(44, 44, 44));
}

TEST(Animation, MovesLinearlyAndAsksForFramesOnlyWhileMoving) {
  test::FrameDriver ui;
  // Outside the 0 to 1 range, so a draw that never ran can't pass for a result.
  float t = -1;
  bool value = false;
  auto draw = [&] { t = animate_bool(ImGui::GetID("a"), value, 0.2f); };
  // The first use starts at the current value, 0 for false, instead of moving towards it.
  ui.frames(2, draw);
  EXPECT_EQ(t, 0.0f);
  value = true;
  ui.set_step(0.05f);
  repaint().clear();
  ui.frame(draw);
  EXPECT_FLOAT_EQ(t, 0.25f);
  EXPECT_TRUE(repaint().next().has_value());
  // Each step adds 0.05 / 0.2 = 0.25, so these three bring the first 0.25 to 1. The frame after
  // that must ask for nothing, or an idle window would keep redrawing.
  ui.frames(3, draw);
  EXPECT_FLOAT_EQ(t, 1.0f);
  repaint().clear();
  ui.frame(draw);
  EXPECT_FALSE(repaint().next().has_value());
}


TEST(CheckBoxes, BoxesAndRadioButtonsOnTheStrongFillTextFieldsOnTheirOwn) {
  test::FrameDriver ui{{640, 400}};
  for (const char* theme : {"marlune-lacivert", "marlune-acik"}) {
    SCOPED_TRACE(theme);
    apply_theme(load_theme_list(), theme);
    bool on = false;
    std::string text;
    ImVec2 box, radio, field;
    auto draw = [&] {
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      check_box("Check", &on);
      // Near the corner of the box, away from its middle. The radio button is round, so its sample
      // is taken at half its width, 4 units below the top.
      box = ImVec2(ImGui::GetItemRectMin().x + 4, ImGui::GetItemRectMin().y + 4);
      ImGui::SetCursorScreenPos(ImVec2(20, 80));
      radio_button("Radio", false);
      radio = ImVec2(ImGui::GetItemRectMin().x + ImGui::GetFrameHeight() / 2, ImGui::GetItemRectMin().y + 4);
      ImGui::SetCursorScreenPos(ImVec2(20, 140));
      // A capacity of 1 leaves room for the terminator only, so the field stays empty and nothing
      // is written past the empty string's own buffer.
      ImGui::InputText("##field", text.data(), 1);
      field = ImVec2(ImGui::GetItemRectMin().x + 4, ImGui::GetItemRectMin().y + 4);
    };
    // Keeps the pointer off all three widgets, so their resting fills are sampled and not the
    // hover ones.
    ui.move_mouse(ImVec2(600, 380));
    ui.frames(2, draw);
    const Look& look = current_look();
    EXPECT_EQ(ui.fill_at(box), im_u32(look.strong_fill));
    EXPECT_EQ(ui.fill_at(radio), im_u32(look.strong_fill));
    EXPECT_EQ(ui.fill_at(field), im_u32(look.extreme_bg));
  }
}

}  // namespace
}  // namespace kvd
