#pragma once
// A core with fake services and one options page drawn in headless frames, with the
// keyboard to move between its fields and type into them, and buttons and switches
// found by the text drawn on them.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/options_ui/browser_section.h"
#include "gui/options_ui/pages.h"
#include "gui/options_ui/text_finder.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"
#include "support/files.h"

namespace kvd::ui::test {

struct PageFixture : ::testing::Test {
  app::test::AppHarness core;
  kvd::test::FrameDriver driver{ImVec2(1100, 2000)};
  Palette palette = current_look().palette;
  app::App* app = nullptr;
  OptionsFlags flags;       // of the last frame
  bool changed_ever = false;
  std::function<void(PageContext&)> page;
  std::vector<ThemeFile> themes;
  bool system_dark = true;
  ImVec2 origin, avail;  // where the page began, and its width

  void start() { app = &core.start(); }
  void start(void (*which)(PageContext&)) {
    page = which;
    start();
  }
  kvd::test::FrameDriver::Ui ui() {
    return [this] {
      flags = {};
      origin = ImGui::GetCursorScreenPos();
      avail = ImGui::GetContentRegionAvail();
      PageContext c{*app, palette, flags, driver.time(), themes, system_dark};
      page(c);
      changed_ever |= flags.changed;
    };
  }
  void settle() { driver.frames(3, ui()); }
  // A click on empty space, then Tab `n` times (the fields, the number fields and the
  // text boxes are the stops), then `backspaces` and the text typed over the field's
  // selected text.
  void tab_into(int n, const std::string& text, int backspaces = 0) {
    driver.click(ImVec2(1090, 1990), ui());
    driver.frame(ui());
    for (int i = 0; i < n; ++i) {
      driver.key(ImGuiKey_Tab, true);
      driver.frame(ui());
      driver.key(ImGuiKey_Tab, false);
      driver.frame(ui());
    }
    for (int i = 0; i < backspaces; ++i) {
      driver.key(ImGuiKey_Backspace, true);
      driver.frame(ui());
      driver.key(ImGuiKey_Backspace, false);
      driver.frame(ui());
    }
    if (!text.empty()) ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    driver.frame(ui());
    driver.click(ImVec2(1090, 1990), ui());
    driver.frame(ui());
  }
  void click(ImVec2 at) {
    driver.click(at, ui());
    driver.move_mouse(ImVec2(-1000, -1000));
    driver.frame(ui());
  }
  // Clicks the text (a button's label); false when it is not drawn.
  bool click_text(std::string_view text) {
    driver.frame(ui());
    auto box = text_box(text);
    if (!box) return false;
    click(centre(*box));
    return true;
  }
  // The switch of the setting row whose label is `label`: the first track in the
  // widget column, beside the label column, from the label's top down.
  std::optional<ImVec2> switch_of(std::string_view label) {
    driver.set_step(kToggleSeconds * 2);  // switches that slid settle
    driver.frame(ui());
    driver.set_step(1.0f / 60);
    driver.frame(ui());
    auto box = text_box(label);
    if (!box) return std::nullopt;
    const float x = origin.x + setting_row_label_width(avail.x) + 8 + kToggleSize.x / 2;
    const ImU32 off = im_u32(mix_color(palette.widget, palette.line, 0.6f)), on = im_u32(palette.accent);
    for (float y = box->first.y - 12; y < box->first.y + 80; y += 1) {
      auto c = driver.fill_at(ImVec2(x, y));
      // Also faded, in a disabled scope.
      if (c && ((*c ^ off) & 0x00FFFFFFu) == 0) return ImVec2(x, y + kToggleSize.y / 2);
      if (c && ((*c ^ on) & 0x00FFFFFFu) == 0) return ImVec2(x, y + kToggleSize.y / 2);
    }
    return std::nullopt;
  }
  // Clicks it and gives the frame's flags of the click.
  OptionsFlags flip(std::string_view label) {
    auto at = switch_of(label);
    EXPECT_TRUE(at) << "no row " << label;
    if (!at) return {};
    driver.move_mouse(*at);
    driver.frame(ui());
    driver.press();
    driver.frame(ui());
    driver.release();
    driver.frame(ui());
    OptionsFlags seen = flags;
    driver.move_mouse(ImVec2(-1000, -1000));
    driver.frame(ui());
    return seen;
  }
  // Frames until `done` holds: the page's file work runs on threads of its own,
  // each of which asks for a repaint when its result is in.
  bool frames_until(const std::function<bool()>& done) {
    return core.desktop.frames_until([&] { driver.frame(ui()); }, done, std::chrono::seconds(20));
  }
};

// A page whose desktop integration writes into a private tree of user folders
// (with the core's data folder) and a program folder inside it.
struct TreeFixture : PageFixture {
  kvd::test::TempDir tree{"kvd-options-tree"};
  IntegrationPaths paths;

  void start_in_tree(void (*which)(PageContext&), std::string_view program_folder) {
    start(which);
    paths.folders = {core.data(), tree / "home", tree / "home" / ".config", tree / "home" / ".local" / "share"};
    paths.program_dir = tree / program_folder;
    paths.program = paths.program_dir / "MarluneDownloadManager";
    paths.bridge = paths.program_dir / "kvd-kopru";
    set_integration_paths(paths);
  }
  void TearDown() override { set_integration_paths(std::nullopt); }
  // Frames until the page's file work has all come back.
  bool work_done() {
    return frames_until([&] { return app->general_page.in_flight == 0; });
  }
  // The General page once its language list and browser states are in: rows
  // stay where they are from then on.
  void settle_general() {
    EXPECT_TRUE(frames_until([&] { return app->general_page.languages && app->general_page.browser_states; }));
    settle();
  }
};

}  // namespace kvd::ui::test
