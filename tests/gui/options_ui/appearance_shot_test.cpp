// The Appearance page in a real window on a private X server: each card painted
// in its own theme's colours (sampled in the picture, build/test-shots/appearance.png),
// and a click through X on a card applying that theme to the window.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/harness/pixels.h"
#include "gui/harness/xvfb.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/text_finder.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/window/window.h"
#include "gui/winsys/process.h"

namespace kvd::ui::test {
namespace {

using kvd::test::near;
using kvd::test::pixel;

constexpr int kWidth = 1000, kHeight = 720;

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto run = winsys::run_captured(args);
  return run && run->exit_code == 0;
}

TEST(AppearanceShot, CardsShowTheirThemesAndAClickAppliesOne) {
  auto x = kvd::test::Xvfb::start(kWidth + 40, kHeight + 40);
  ASSERT_TRUE(x) << "Xvfb did not start";
  std::string error;
  auto window = Window::open({.width = kWidth, .height = kHeight, .title = "appearance", .position = std::pair(0, 0)},
                             &error);
  ASSERT_TRUE(window) << error;
  const std::vector<ThemeFile> themes = load_theme_list();
  Palette palette = apply_theme(themes, "marlune-lacivert");

  app::test::AppHarness h;
  app::App& app = h.start();
  bool applied = false;
  auto ui = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    OptionsFlags flags;
    if (ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings)) {
      PageContext c{app, palette, flags, ImGui::GetTime(), themes, true};
      appearance_page(c);
    }
    ImGui::End();
    // As the Options window does after its pages.
    if (flags.theme_changed) {
      palette = apply_theme(themes, effective_theme_id(app.settings.theme, app.settings.follow_system, themes, true));
      applied = true;
    }
  };
  RgbaImage shot;
  for (int i = 0; i < 3; ++i) window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  kvd::test::save_shot(shot, "appearance.png");

  // Each card's origin from its name, centred 75 right of and 91 below it.
  auto origin_of = [&](const ThemeFile& t) -> std::optional<ImVec2> {
    auto box = text_box(theme_display_name(t));
    if (!box) return std::nullopt;
    return ImVec2(centre(*box).x - 75, centre(*box).y - 91);
  };
  for (const char* id : {"marlune-lacivert", "marlune-acik", "dracula", "solarized-light"}) {
    const ThemeFile& t = theme_for_id(themes, id);
    auto at = origin_of(t);
    ASSERT_TRUE(at) << "no card named for " << id;
    const Palette tp = palette_from_theme(t);
    const int x0 = static_cast<int>(at->x), y0 = static_cast<int>(at->y);
    EXPECT_TRUE(near(pixel(shot, x0 + 100, y0 + 31), tp.bg, 8)) << id << ": the window between the bars";
    EXPECT_TRUE(near(pixel(shot, x0 + 15, y0 + 50), tp.panel, 8)) << id << ": the side panel";
    EXPECT_TRUE(near(pixel(shot, x0 + 100, y0 + 8), tp.toolbar, 8)) << id << ": the title strip";
    EXPECT_TRUE(near(pixel(shot, x0 + 60, y0 + 51), tp.ok, 8)) << id << ": the full bar";
    EXPECT_TRUE(near(pixel(shot, x0 + 28, y0 + 8), tp.ok, 10)) << id << ": the third dot";
  }

  // A click on the light house theme's card, from the X server while the loop waits for events.
  const ThemeFile& light = theme_for_id(themes, "marlune-acik");
  auto at = origin_of(light);
  ASSERT_TRUE(at);
  const Color dark_bg = pixel(shot, kWidth - 10, kHeight - 10);
  std::thread clicker([x0 = static_cast<int>(at->x), y0 = static_cast<int>(at->y)] {
    EXPECT_TRUE(xdotool({"mousemove", std::to_string(x0 + 75), std::to_string(y0 + 40), "click", "1"}));
  });
  window->run(
      [&] {
        ui();
        if (applied) window->close();  // ends run() once the click has arrived
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(30));  // the deadline only bounds a failure
  clicker.join();
  ASSERT_TRUE(applied) << "the click did not reach the card";
  EXPECT_EQ(app.settings.theme, "marlune-acik");
  for (int i = 0; i < 3; ++i) window->draw_frame(ui);
  window->draw_frame(ui, &shot);
  kvd::test::save_shot(shot, "appearance_light.png");
  const Color now_bg = pixel(shot, kWidth - 10, kHeight - 10);
  EXPECT_TRUE(near(now_bg, from_im_vec4(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), 6)) << "the light look in the window";
  EXPECT_FALSE(near(now_bg, dark_bg, 30)) << "not the dark one any more";
  app.flush_saves();
}

}  // namespace
}  // namespace kvd::ui::test
