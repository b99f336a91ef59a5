#pragma once
// A core with fake services and one options page drawn in headless frames, with the
// keyboard to move between its fields and type into them.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/look.h"

namespace kvd::ui::test {

struct PageFixture : ::testing::Test {
  app::test::AppHarness core;
  kvd::test::FrameDriver driver{ImVec2(1100, 2000)};
  Palette palette = current_look().palette;
  app::App* app = nullptr;
  OptionsFlags flags;       // of the last frame
  bool changed_ever = false;
  std::function<void(PageContext&)> page;

  void start() { app = &core.start(); }
  kvd::test::FrameDriver::Ui ui() {
    return [this] {
      flags = {};
      PageContext c{*app, palette, flags, driver.time()};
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
};

}  // namespace kvd::ui::test
