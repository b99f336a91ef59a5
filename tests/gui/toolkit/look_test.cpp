/*
 * Checks how a theme becomes ImGui's global style and the program's own look, and how the theme id
 * is picked from the desktop's preference. The tests that draw or apply a theme first create a
 * FrameDriver, then call apply_theme, and read the result back from ImGui::GetStyle() and
 * current_look(). The shadow tests go one step further: they run whole frames and ask the driver
 * which fill lies at a chosen pixel. The tests of effective_theme_id and of the desktop's values
 * are plain tables of input and answer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gui/harness/frames.h"
#include "gui/theme/system_theme.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd {
namespace {

// The list is loaded on the first call and kept for the whole run, so references into it, such as
// the one theme_for_id returns, stay valid across tests.
const std::vector<ThemeFile>& themes() {
  static const auto list = load_theme_list();
  return list;
}

// ImGui keeps style colours as four floats; packing them to 32 bits lets them be compared exactly
// with im_u32 of a palette colour.
ImU32 style_u32(ImGuiCol col) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[col]); }

TEST(ApplyTheme, BuiltInPalettesReachTheStyle) {
  test::FrameDriver ui;
  for (const char* id : {"marlune-lacivert", "marlune-acik", "solarized-light", "dracula"}) {
    SCOPED_TRACE(id);
    const ThemeFile& theme = theme_for_id(themes(), id);
    // Stops here if the id resolved to another theme, since that theme would still agree with its
    // own palette in the checks below.
    ASSERT_EQ(theme.id, id);
    Palette p = apply_theme(themes(), id);
    EXPECT_EQ(p, palette_from_theme(theme));
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(style_u32(ImGuiCol_WindowBg), im_u32(p.panel));
    EXPECT_EQ(style_u32(ImGuiCol_Text), im_u32(p.text));
    EXPECT_EQ(style_u32(ImGuiCol_Border), im_u32(p.line));
    EXPECT_EQ(style_u32(ImGuiCol_Button), im_u32(p.widget));
    EXPECT_EQ(style_u32(ImGuiCol_ButtonHovered), im_u32(p.hover));
    EXPECT_EQ(style_u32(ImGuiCol_ButtonActive), im_u32(p.active));
    EXPECT_EQ(style_u32(ImGuiCol_TextSelectedBg), im_u32(p.selection));
    EXPECT_EQ(style_u32(ImGuiCol_FrameBg),
              im_u32(p.dark ? mix_color(p.bg, opaque(0, 0, 0), 0.25f) : opaque(255, 255, 255)));
    EXPECT_EQ(style_u32(ImGuiCol_TableRowBgAlt), im_u32(mix_color(p.bg, p.panel, 0.5f)));
    EXPECT_FLOAT_EQ(s.FrameRounding, p.rounding);
    EXPECT_FLOAT_EQ(s.WindowRounding, p.rounding + 2);
    EXPECT_FLOAT_EQ(s.PopupRounding, p.rounding);
    EXPECT_EQ(s.ItemSpacing.x, 8);
    EXPECT_EQ(s.ItemSpacing.y, 6);
    EXPECT_EQ(s.FramePadding.x, 10);
    EXPECT_EQ(s.FramePadding.y, 5);
    EXPECT_EQ(current_look().palette, p);
    EXPECT_EQ(current_look().link, p.accent);
    // The shadow's alpha depends on the mode: 0x60 is 96 of 255 on a dark theme, 0x19 is 25 of 255
    // on a light one.
    EXPECT_EQ(current_look().window_shadow.color.a, p.dark ? 0x60 : 0x19);
  }
}

TEST(ApplyTheme, StyleDoesNotDependOnTheToolkitsOwnMode) {
  test::FrameDriver ui;
  ImGui::StyleColorsLight();
  apply_theme(themes(), "nord");
  ImGuiStyle after_light = ImGui::GetStyle();
  ImGui::StyleColorsDark();
  apply_theme(themes(), "nord");
  // Comparing the whole struct also catches a colour that apply_theme leaves at ImGui's light or
  // dark default, which a list of named colours could miss.
  EXPECT_EQ(std::memcmp(&after_light, &ImGui::GetStyle(), sizeof(ImGuiStyle)), 0);
}

TEST(ApplyTheme, UnknownIdGivesTheFirstTheme) {
  test::FrameDriver ui;
  EXPECT_EQ(apply_theme(themes(), "no-such-theme"), palette_from_theme(themes().front()));
}

TEST(EffectiveTheme, FollowsTheSystemOnlyWhenAsked) {
  struct Case {
    const char* theme;
    bool follow;
    bool system_dark;
    const char* want;
  };
  // Without following, the id comes back untouched. When following, a theme that already fits the
  // system's mode stays, and one that is missing or of the other mode gives way to the built-in
  // light or dark theme.
  for (const auto& c : std::vector<Case>{{"nord", false, false, "nord"},
                                         {"gone", false, true, "gone"},  // kept even when missing
                                         {"nord", true, false, "marlune-acik"},
                                         {"catppuccin-latte", true, false, "catppuccin-latte"},
                                         {"nord", true, true, "nord"},
                                         {"catppuccin-latte", true, true, "marlune-lacivert"},
                                         {"gone", true, true, "marlune-lacivert"},
                                         {"gone", true, false, "marlune-acik"}}) {
    SCOPED_TRACE(std::string(c.theme) + (c.follow ? " follow" : "") + (c.system_dark ? " dark" : " light"));
    EXPECT_EQ(effective_theme_id(c.theme, c.follow, themes(), c.system_dark), c.want);
  }
}

TEST(DesktopPreference, ColorSchemeAndGtkThemeNames) {
  EXPECT_EQ(dark_from_color_scheme(1), true);
  EXPECT_EQ(dark_from_color_scheme(2), false);
  EXPECT_EQ(dark_from_color_scheme(0), std::nullopt);
  EXPECT_EQ(dark_from_color_scheme(7), std::nullopt);
  // A "dark" ending counts after a dash or a colon and in either case. A name without it means
  // light, while an empty name gives no answer at all.
  EXPECT_EQ(dark_from_gtk_theme("Adwaita-dark"), true);
  EXPECT_EQ(dark_from_gtk_theme("Adwaita:dark"), true);
  EXPECT_EQ(dark_from_gtk_theme("Yaru-Dark"), true);
  EXPECT_EQ(dark_from_gtk_theme("Adwaita"), false);
  EXPECT_EQ(dark_from_gtk_theme(""), std::nullopt);
}

TEST(WindowShadow, DrawnBehindTheWindowFrame) {
  test::FrameDriver ui({400, 300});
  apply_theme(themes(), "marlune-acik");
  const Shadow shadow{ImVec2(10, 20), 15, 0, Color{0, 0, 0, 0x60}};
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(50, 50));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("shadowed", nullptr, ImGuiWindowFlags_NoSavedSettings);
    draw_shadow_behind_window(shadow);
    ImGui::TextUnformatted("content");
    ImGui::End();
  };
  ui.frames(2, draw);
  // Inside the window the window's own fill is on top; below it only the shadow.
  const Palette& p = current_look().palette;
  // The window spans (50, 50) to (250, 150), so this point is inside it and the next one is 12
  // pixels below its bottom edge.
  EXPECT_EQ(ui.fill_at(ImVec2(150, 140)), im_u32(p.panel));
  auto below = ui.fill_at(ImVec2(150, 162));
  ASSERT_TRUE(below.has_value());
  // The mask has zero alpha, so only red, green and blue are compared; the shadow's alpha at this
  // pixel is checked separately.
  EXPECT_EQ(*below & IM_COL32(255, 255, 255, 0), 0u);  // black
  EXPECT_GT((*below >> IM_COL32_A_SHIFT) & 0xFF, 0u);
}

TEST(WindowShadow, PopupsToo) {
  test::FrameDriver ui({400, 300});
  apply_theme(themes(), "marlune-lacivert");
  const Shadow shadow = current_look().popup_shadow;
  bool opened = false;
  auto draw = [&] {
    // The popup is opened in the first frame only and then stays open by itself while BeginPopup
    // is called in each frame.
    if (!opened) ImGui::OpenPopup("menu");
    opened = true;
    ImGui::SetNextWindowPos(ImVec2(50, 50));
    ImGui::SetNextWindowSize(ImVec2(120, 80));
    if (ImGui::BeginPopup("menu")) {
      draw_shadow_behind_window(shadow);
      ImGui::TextUnformatted("row");
      ImGui::EndPopup();
    }
  };
  ui.frames(3, draw);
  EXPECT_EQ(ui.fill_at(ImVec2(100, 100)), im_u32(current_look().palette.panel));
  // The popup ends at y = 50 + 80 = 130, so this pixel is 5 below it, where only the shadow can
  // have drawn.
  auto below = ui.fill_at(ImVec2(110, 135));
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(*below & IM_COL32(255, 255, 255, 0), 0u);
}

}  // namespace
}  // namespace kvd
