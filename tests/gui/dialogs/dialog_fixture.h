#pragma once
// A core with held job threads and headless frames that draw the dialog host.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "gui/app/fakes.h"
#include "gui/dialogs/dialogs.h"
#include "gui/harness/frames.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd::ui::test {

struct DialogFixture : ::testing::Test {
  app::test::AppHarness core;
  kvd::test::FrameDriver driver{ImVec2(1200, 800)};
  Palette palette = current_look().palette;
  app::App* app = nullptr;

  void SetUp() override { app = &core.start(); }

  kvd::test::FrameDriver::Ui ui() {
    return [this] { show_dialogs(*app, palette); };
  }
  // New windows size themselves on their first frame and show on the next.
  void settle() { driver.frames(3, ui()); }
  void press_key(ImGuiKey key) {
    driver.key(key, true);
    driver.frame(ui());
    driver.key(key, false);
    driver.frame(ui());
  }
  // Where the accent button of this colour was drawn in the last frame.
  std::optional<ImVec2> accent_button_at(Color accent) const {
    auto box = driver.bounds_of(im_u32(accent_button_colors(accent).fill));
    if (!box) return std::nullopt;
    return ImVec2((box->first.x + box->second.x) / 2, (box->first.y + box->second.y) / 2);
  }
  // Clicks the accent button; false when none of that colour is shown.
  bool click_accent(Color accent) {
    driver.set_step(kButtonFlashSeconds + 0.1f);  // an earlier click's flash has faded
    driver.frame(ui());
    driver.set_step(1.0f / 60);
    driver.frame(ui());
    auto at = accent_button_at(accent);
    if (!at) return false;
    driver.click(*at, ui());
    driver.move_mouse(ImVec2(-1000, -1000));
    return true;
  }
};

}  // namespace kvd::ui::test
