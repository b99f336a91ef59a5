#pragma once
// One Options page drawn alone in headless frames over a core with a fake clock and desktop:
// after every frame the window's protocol runs (the limit worked out again when
// the page asked, the settings saved), and the flags of the frames since the
// last reset are kept. Widgets are found by the texts they draw.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd::ui::test {

using Box = std::pair<ImVec2, ImVec2>;

inline ImVec2 centre(const Box& b) { return ImVec2((b.first.x + b.second.x) / 2, (b.first.y + b.second.y) / 2); }

// Where the last frame drew this text (spaces are not drawn), top to bottom, then left to right.
inline std::vector<Box> text_boxes(std::string_view text) {
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  std::vector<const ImFontGlyph*> glyphs;
  for (char ch : text) {
    const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(static_cast<unsigned char>(ch)));
    if (g && g->Visible) glyphs.push_back(g);
  }
  std::vector<Box> found;
  ImDrawData* data = ImGui::GetDrawData();
  if (glyphs.empty() || !data) return found;
  auto glyph_at = [](const ImDrawVert* v, const ImFontGlyph* g) {
    return v[0].uv.x == g->U0 && v[0].uv.y == g->V0 && v[2].uv.x == g->U1 && v[2].uv.y == g->V1;
  };
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const auto& vtx = data->CmdLists[l]->VtxBuffer;
    const int quads = static_cast<int>(glyphs.size()) * 4;
    for (int i = 0; i + quads <= vtx.Size; ++i) {
      bool all = true;
      for (std::size_t k = 0; all && k < glyphs.size(); ++k) all = glyph_at(&vtx[i + static_cast<int>(k) * 4], glyphs[k]);
      if (!all) continue;
      Box b{vtx[i].pos, vtx[i].pos};
      for (int k = 0; k < quads; ++k) {
        b.first = ImVec2(std::min(b.first.x, vtx[i + k].pos.x), std::min(b.first.y, vtx[i + k].pos.y));
        b.second = ImVec2(std::max(b.second.x, vtx[i + k].pos.x), std::max(b.second.y, vtx[i + k].pos.y));
      }
      found.push_back(b);
      i += quads - 1;
    }
  }
  std::sort(found.begin(), found.end(), [](const Box& a, const Box& b) {
    return a.first.y < b.first.y - 2 || (std::abs(a.first.y - b.first.y) <= 2 && a.first.x < b.first.x);
  });
  return found;
}

struct PageFrames : ::testing::Test {
  app::test::AppHarness core;
  kvd::test::FrameDriver driver{ImVec2(1000, 1300)};
  app::App* app = nullptr;
  Palette palette = current_look().palette;
  std::function<void(PageContext&)> page;
  OptionsFlags seen;  // every flag raised since the last reset_flags
  int limit_applications = 0;

  // Tests change the core's settings in `prepare` before it starts.
  virtual void prepare() {}
  void SetUp() override {
    prepare();
    app = &core.start();
    set_language("en");
    settle();
    reset_flags();
  }

  kvd::test::FrameDriver::Ui ui() {
    return [this] {
      OptionsFlags flags;
      PageContext c{*app, palette, flags, driver.time()};
      page(c);
      if (flags.limits_changed) {
        app->apply_limit_schedule();
        ++limit_applications;
      }
      if (flags.changed || flags.limits_changed) app->save_settings();
      seen.changed |= flags.changed;
      seen.limits_changed |= flags.limits_changed;
      seen.theme_changed |= flags.theme_changed;
    };
  }
  void settle() { driver.frames(2, ui()); }
  void reset_flags() {
    seen = {};
    limit_applications = 0;
  }
  // Moves away after the click, so no hover is left behind.
  void click(ImVec2 at) {
    driver.click(at, ui());
    driver.move_mouse(ImVec2(-100, -100));
    driver.frame(ui());
  }
  std::optional<Box> text(std::string_view t, std::size_t nth = 0) {
    auto boxes = text_boxes(t);
    if (nth >= boxes.size()) return std::nullopt;
    return boxes[nth];
  }
  bool shows(std::string_view t) { return !text_boxes(t).empty(); }
  // Clicks the nth place the text is drawn; false when it is not there.
  bool click_text(std::string_view t, std::size_t nth = 0) {
    auto box = text(t, nth);
    if (!box) return false;
    click(centre(*box));
    return true;
  }
  void drag(ImVec2 from, int dx, const std::function<void()>& during = {}) {
    driver.drag(from, dx, ui(), during);
    driver.move_mouse(ImVec2(-100, -100));
    driver.frame(ui());
  }
  bool drag_text(std::string_view t, int dx, std::size_t nth = 0, const std::function<void()>& during = {}) {
    auto box = text(t, nth);
    if (!box) return false;
    drag(centre(*box), dx, during);
    return true;
  }
  // The switch of the setting row labelled `label`: the first track of either
  // colour right of the label column, on the row's lines.
  std::optional<ImVec2> toggle_of(std::string_view label) {
    auto box = text(label);
    if (!box) return std::nullopt;
    // Greyed switches are drawn at the toolkit's disabled opacity.
    std::vector<ImU32> tracks;
    for (Color c : {mix_color(palette.widget, palette.line, 0.6f), palette.accent}) {
      ImVec4 v = im_vec4(c);
      tracks.push_back(ImGui::ColorConvertFloat4ToU32(v));
      v.w *= ImGui::GetStyle().DisabledAlpha;
      tracks.push_back(ImGui::ColorConvertFloat4ToU32(v));
    }
    // The widget column starts 8 points right of the 330-point label column.
    for (float y = box->first.y - 8; y < box->second.y + 60; y += 1) {
      for (float x : {350.0f, 360.0f, 370.0f, 380.0f}) {
        auto c = driver.fill_at(ImVec2(x, y));
        if (!c || std::find(tracks.begin(), tracks.end(), *c) == tracks.end()) continue;
        return ImVec2(365, y + 8);
      }
    }
    return std::nullopt;
  }
  bool click_toggle(std::string_view label) {
    auto at = toggle_of(label);
    if (!at) return false;
    click(*at);
    return true;
  }
  void type(const char* t) {
    ImGui::GetIO().AddInputCharactersUTF8(t);
    driver.frame(ui());
  }
  // What the core wrote to settings.json.
  // What settings.json gives back, the address passwords opened with the app's box.
  store::Settings saved() {
    app->flush_saves();
    return store::load_settings(core.data(), app->secret_box());
  }
};

}  // namespace kvd::ui::test
