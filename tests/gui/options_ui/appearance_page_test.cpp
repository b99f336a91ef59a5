// The Appearance page in headless frames: the switches' flags, the card grid's
// columns, and a card click choosing its theme.
#include "gui/i18n/i18n.h"
#include "gui/options_ui/options_window.h"
#include "gui/options_ui/theme_cards.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/imcolor.h"
#include "gui/options_ui/page_fixture.h"

namespace kvd::ui::test {
namespace {

TEST(ThemeCards, ColumnsAreCardsOf150WithGapsOf8) {
  struct Case {
    float width;
    int columns;
  } cases[] = {{0, 1}, {100, 1}, {149, 1}, {307, 1}, {308, 2}, {465, 2}, {466, 3}, {782, 5}};
  for (const auto& c : cases) EXPECT_EQ(theme_card_columns(c.width), c.columns) << c.width;
}

TEST(ThemeCards, TheTooltipIsSourceDotLicence) {
  ThemeFile t;
  EXPECT_EQ(theme_card_tooltip(t), " \u00B7 ");
  t.source = "catppuccin.com";
  t.license = "MIT";
  EXPECT_EQ(theme_card_tooltip(t), "catppuccin.com \u00B7 MIT");
}

struct AppearancePage : PageFixture {
  void SetUp() override {
    themes = load_theme_list();
    start(appearance_page);
    settle();
  }
  const ThemeFile& theme(std::string_view id) { return theme_for_id(themes, id); }
  // The colour the card's name is drawn in: the window's accent marks the selected one.
  std::optional<ImU32> name_colour(std::string_view id) {
    driver.frame(ui());
    ImU32 colour = 0;
    if (!text_box(theme_display_name(theme(id)), &colour)) return std::nullopt;
    return colour;
  }
};

TEST_F(AppearancePage, SwitchesReportTheirKindOfChange) {
  OptionsFlags f = flip(tr("opt.follow_system"));
  EXPECT_TRUE(f.theme_changed && !f.changed) << "the theme is applied again, which saves";
  EXPECT_TRUE(app->settings.follow_system);
  f = flip(tr("opt.show_categories"));
  EXPECT_TRUE(f.changed && !f.theme_changed);
  EXPECT_FALSE(app->settings.show_categories);
  f = flip(tr("opt.show_details"));
  EXPECT_TRUE(f.changed && !f.theme_changed);
  EXPECT_FALSE(app->settings.show_details);
}

TEST_F(AppearancePage, ACardClickChoosesItsThemeAndStopsFollowingTheDesktop) {
  const ImU32 accent = im_u32(palette.accent);
  EXPECT_EQ(name_colour("marlune-lacivert"), accent) << "the configured theme is selected";
  EXPECT_NE(name_colour("nord"), accent);

  app->settings.follow_system = true;
  system_dark = false;
  EXPECT_EQ(name_colour("marlune-acik"), accent) << "following a light desktop: the light house theme";
  EXPECT_NE(name_colour("marlune-lacivert"), accent);

  driver.frame(ui());
  auto nord = text_box(theme_display_name(theme("nord")));
  ASSERT_TRUE(nord);
  driver.move_mouse(centre(*nord));
  driver.frame(ui());
  driver.press();
  driver.frame(ui());
  driver.release();
  driver.frame(ui());
  EXPECT_TRUE(flags.theme_changed);
  EXPECT_EQ(app->settings.theme, "nord");
  EXPECT_FALSE(app->settings.follow_system);
  driver.move_mouse(ImVec2(-1000, -1000));
  EXPECT_EQ(name_colour("nord"), accent) << "selected from the next frame";
}

TEST_F(AppearancePage, AnUnknownThemeSelectsNoCard) {
  app->settings.theme = "gone";
  const ImU32 accent = im_u32(palette.accent);
  for (const ThemeFile& t : themes) EXPECT_NE(name_colour(t.id), accent) << t.id;
}

TEST(AppearanceInTheWindow, TheOptionsWindowHandsThePageItsThemes) {
  app::test::AppHarness core;
  app::App& app = core.start();
  kvd::test::FrameDriver driver(ImVec2(1400, 1000));
  const std::vector<ThemeFile> themes = load_theme_list();
  app.options_open = true;
  app.options_page = static_cast<std::uint8_t>(OptionsPage::Appearance);
  driver.frames(3, [&] { options_window_step(app, current_look().palette, {themes, true}); });
  EXPECT_TRUE(text_box(theme_display_name(theme_for_id(themes, "nord")))) << "a card per theme";
}

}  // namespace
}  // namespace kvd::ui::test
