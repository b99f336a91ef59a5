#pragma once
// A core with held job threads and headless frames that draw the dialog host.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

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

  // The windows the frame draws after the host (set by the tests of those windows).
  std::function<void()> after_dialogs;

  kvd::test::FrameDriver::Ui ui() {
    return [this] {
      show_dialogs(*app, palette);
      if (after_dialogs) after_dialogs();
    };
  }
  // New windows size themselves on their first frame and show on the next.
  void settle() { driver.frames(3, ui()); }
  void press_key(ImGuiKey key) {
    driver.key(key, true);
    driver.frame(ui());
    driver.key(key, false);
    driver.frame(ui());
  }
  // A button at rest draws its fill blended with a faded flash, through the style.
  static ImU32 resting_fill(const ButtonColors& c) {
    return ImGui::GetColorU32(im_vec4(mix_color(c.fill, c.pressed, 0.0f)));
  }
  // Where the accent button of this colour was drawn in the last frame.
  std::optional<ImVec2> accent_button_at(Color accent) const {
    auto box = driver.bounds_of(resting_fill(accent_button_colors(accent)));
    if (!box) return std::nullopt;
    return ImVec2((box->first.x + box->second.x) / 2, (box->first.y + box->second.y) / 2);
  }
  // The box around the enabled secondary buttons of the last frame (one footer open).
  std::optional<std::pair<ImVec2, ImVec2>> secondary_buttons() const {
    return driver.bounds_of(resting_fill(secondary_button_colors(ImGui::GetStyle(), palette.dark)));
  }
  // Runs of text of one colour in the last frame, one box per group of glyphs on
  // a line closer than 15 points to each other (a word space, not the 18 between links). Top to bottom, then left to right.
  static std::vector<std::pair<ImVec2, ImVec2>> colour_runs(ImU32 colour) {
    using Box = std::pair<ImVec2, ImVec2>;
    std::vector<Box> glyphs;  // a glyph is a quad of four vertices
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const auto& vtx = data->CmdLists[l]->VtxBuffer;
      // Text is written glyph after glyph: a stretch of the colour is a row of quads.
      for (int i = 0; i + 3 < vtx.Size;) {
        if (vtx[i].col != colour || vtx[i + 3].col != colour) {
          ++i;
          continue;
        }
        glyphs.push_back({ImVec2(std::min(vtx[i].pos.x, vtx[i + 2].pos.x), std::min(vtx[i].pos.y, vtx[i + 2].pos.y)),
                          ImVec2(std::max(vtx[i].pos.x, vtx[i + 2].pos.x), std::max(vtx[i].pos.y, vtx[i + 2].pos.y))});
        i += 4;
      }
    }
    std::sort(glyphs.begin(), glyphs.end(), [](const Box& a, const Box& b) { return a.first.x < b.first.x; });
    std::vector<Box> runs;
    for (const Box& g : glyphs) {
      const float mid = (g.first.y + g.second.y) / 2;
      auto joined = std::find_if(runs.begin(), runs.end(), [&](const Box& r) {
        return mid >= r.first.y && mid <= r.second.y && g.first.x <= r.second.x + 15;
      });
      if (joined == runs.end()) {
        runs.push_back(g);
        continue;
      }
      joined->first = ImVec2(std::min(joined->first.x, g.first.x), std::min(joined->first.y, g.first.y));
      joined->second = ImVec2(std::max(joined->second.x, g.second.x), std::max(joined->second.y, g.second.y));
    }
    std::sort(runs.begin(), runs.end(), [](const Box& a, const Box& b) {
      return a.second.y < b.first.y || (a.first.y <= b.second.y && b.first.y <= a.second.y && a.first.x < b.first.x);
    });
    return runs;
  }
  static ImVec2 centre(const std::pair<ImVec2, ImVec2>& box) {
    return ImVec2((box.first.x + box.second.x) / 2, (box.first.y + box.second.y) / 2);
  }
  // The centre of the title bar's close button of the window with this id ("###id").
  static ImVec2 close_button_of(const char* window_name) {
    ImGuiWindow* w = ImGui::FindWindowByName(window_name);
    if (!w) return ImVec2(-1000, -1000);
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImRect bar = w->TitleBarRect();
    const float size = ImGui::GetFontSize();
    return ImVec2(bar.Max.x - style.FramePadding.x - size / 2, bar.Min.y + style.FramePadding.y + size / 2);
  }
  // Clicks the accent button; false when none of that colour is shown.
  bool click_accent(Color accent) {
    fade_flashes();
    auto at = accent_button_at(accent);
    if (!at) return false;
    click(*at);
    return true;
  }
  // Clicks the leftmost enabled secondary button of the footer.
  bool click_leftmost_secondary() {
    fade_flashes();
    auto box = secondary_buttons();
    if (!box) return false;
    click(ImVec2(box->first.x + 12, (box->first.y + box->second.y) / 2));
    return true;
  }
  void click(ImVec2 at) {
    driver.click(at, ui());
    driver.move_mouse(ImVec2(-1000, -1000));
  }
  // An earlier click's flash has faded, so buttons show their resting colours.
  void fade_flashes() {
    driver.set_step(kButtonFlashSeconds + 0.1f);
    driver.frame(ui());
    driver.set_step(1.0f / 60);
    driver.frame(ui());
  }
};

}  // namespace kvd::ui::test
