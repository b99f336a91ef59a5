#pragma once
// The Options window in headless frames over a core with held job threads and a
// fake desktop; helpers find what a frame drew, by colour, inside a region.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/harness/frames.h"
#include "gui/options_ui/options_window.h"
#include "gui/options_ui/pages.h"
#include "gui/store/settings.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd::ui::test {

using Box = std::pair<ImVec2, ImVec2>;

struct OptionsFixture : ::testing::Test {
  app::test::AppHarness core;
  kvd::test::FrameDriver driver{ImVec2(1280, 1000)};
  Palette palette = current_look().palette;
  app::App* app = nullptr;

  void SetUp() override {
    app = &core.start();
    app->options_open = true;
  }
  // Opens the window on `page`, tall enough that a whole page is in view; a long
  // step first, so the next click is never taken for the second of a double click.
  void open_on(OptionsPage page) {
    app->options_open = true;
    app->options_page = static_cast<std::uint8_t>(page);
    driver.set_step(1.0f);
    frame();
    driver.set_step(1.0f / 60);
    ImGui::SetWindowPos(kOptionsWindowId, ImVec2(40, 10));
    ImGui::SetWindowSize(kOptionsWindowId, ImVec2(1200, 980));
    settle();
  }

  kvd::test::FrameDriver::Ui ui() {
    return [this] { options_window_step(*app, palette); };
  }
  void frame() { driver.frame(ui()); }
  // New windows size themselves on their first frame and show on the next.
  void settle() { driver.frames(3, ui()); }
  void click(ImVec2 at) {
    driver.click(at, ui());
    driver.move_mouse(ImVec2(-1000, -1000));
    frame();
  }
  // An earlier click's flash has faded, so buttons show their resting colours.
  void fade_flashes() {
    driver.set_step(kButtonFlashSeconds + 0.1f);
    frame();
    driver.set_step(1.0f / 60);
    frame();
  }
  // The settings as written to settings.json, once the saver is done.
  store::Settings saved() {
    app->flush_saves();
    return store::load_settings(core.data());
  }

  static ImGuiWindow* window() { return ImGui::FindWindowByName(kOptionsWindowId); }
  // The child window of the Options window whose name ends in `name` ("##pages").
  static ImGuiWindow* child(const char* name) {
    ImGuiWindow* parent = window();
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->ParentWindow == parent && std::string(w->Name).find(name) != std::string::npos) return w;
    return nullptr;
  }
  // The page area's content rectangle: where a page starts drawing, below the title.
  static ImRect page_rect() {
    ImGuiWindow* w = child("##pages");
    return w ? w->InnerRect : ImRect();
  }
  // The middle of the page list's row `page`, right of its name.
  static ImVec2 list_row(OptionsPage page) {
    ImGuiWindow* list = child("##page_list");
    if (!list) return ImVec2(-1000, -1000);
    const float step = kOptionsListRowHeight + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 top = list->DC.CursorStartPos;
    return ImVec2(top.x + 150, top.y + static_cast<float>(page) * step + kOptionsListRowHeight / 2);
  }
  // Everything below the body: the bottom bar.
  static ImRect bar_rect() {
    ImGuiWindow* w = window();
    ImGuiWindow* list = child("##page_list");
    if (!w || !list) return ImRect();
    return ImRect(ImVec2(w->Pos.x, list->Pos.y + list->Size.y), w->Pos + w->Size);
  }

  // Boxes of the solid shapes of one colour (straight alpha, as ImGui writes it)
  // drawn inside `within` in the last frame, in drawing order; shapes that touch
  // (within a point: smoothed edges are inset by half a point) are joined.
  static std::vector<Box> shapes_of(ImU32 colour, const ImRect& within) {
    std::vector<Box> boxes;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
        const ImDrawVert* v[3] = {&list->VtxBuffer[list->IdxBuffer[i]], &list->VtxBuffer[list->IdxBuffer[i + 1]],
                                  &list->VtxBuffer[list->IdxBuffer[i + 2]]};
        if (v[0]->col != colour || v[1]->col != colour || v[2]->col != colour) continue;
        ImVec2 lo(std::min({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), std::min({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}));
        ImVec2 hi(std::max({v[0]->pos.x, v[1]->pos.x, v[2]->pos.x}), std::max({v[0]->pos.y, v[1]->pos.y, v[2]->pos.y}));
        const ImVec2 mid((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
        if (!within.Contains(mid)) continue;
        auto touching = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
          return lo.x <= b.second.x + 1 && hi.x >= b.first.x - 1 && lo.y <= b.second.y + 1 && hi.y >= b.first.y - 1;
        });
        if (touching == boxes.end()) {
          boxes.push_back({lo, hi});
        } else {
          touching->first = ImVec2(std::min(touching->first.x, lo.x), std::min(touching->first.y, lo.y));
          touching->second = ImVec2(std::max(touching->second.x, hi.x), std::max(touching->second.y, hi.y));
        }
      }
    }
    return boxes;
  }
  static ImVec2 centre(const Box& b) { return ImVec2((b.first.x + b.second.x) / 2, (b.first.y + b.second.y) / 2); }
  // The resting fills of the two button presets, through the style as they are drawn.
  static ImU32 secondary_fill() {
    const ButtonColors c = secondary_button_colors(ImGui::GetStyle(), current_look().palette.dark);
    return ImGui::GetColorU32(im_vec4(mix_color(c.fill, c.pressed, 0.0f)));
  }
  static ImU32 accent_fill(Color accent) {
    const ButtonColors c = accent_button_colors(accent);
    return ImGui::GetColorU32(im_vec4(mix_color(c.fill, c.pressed, 0.0f)));
  }
  // Top to bottom, then left to right.
  static void reading_order(std::vector<Box>& boxes) {
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
      return a.second.y < b.first.y || (a.first.y <= b.second.y && b.first.y <= a.second.y && a.first.x < b.first.x);
    });
  }
  // The secondary buttons inside `within`, in reading order.
  static std::vector<Box> secondary_buttons(const ImRect& within) {
    auto boxes = shapes_of(secondary_fill(), within);
    reading_order(boxes);
    return boxes;
  }
  // Whether text (glyph quads) of this colour was drawn inside `within`.
  static bool text_in(ImU32 colour, const ImRect& within) {
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const auto& vtx = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < vtx.Size; ++i)
        if (vtx[i].col == colour && vtx[i + 3].col == colour && vtx[i].uv.x != vtx[i + 2].uv.x &&
            within.Contains(vtx[i].pos))
          return true;
    }
    return false;
  }
  // The text fields and number fields inside `within`, top to bottom, then left to right.
  static std::vector<Box> fields(const ImRect& within) {
    auto boxes = shapes_of(ImGui::GetColorU32(ImGuiCol_FrameBg), within);
    reading_order(boxes);
    return boxes;
  }
  // ImGui's plain buttons inside `within`, in the same order.
  static std::vector<Box> plain_buttons(const ImRect& within) {
    auto boxes = shapes_of(ImGui::GetColorU32(ImGuiCol_Button), within);
    reading_order(boxes);
    return boxes;
  }
  // Characters typed into the field that has the keyboard, one frame.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame();
  }
  // Presses a key for one frame and lets it go in the next.
  void press_key(ImGuiKey key) {
    driver.key(key, true);
    frame();
    driver.key(key, false);
    frame();
  }
  // Drags from `at` by `dx` points, a frame per step.
  void drag(ImVec2 at, float dx) {
    driver.move_mouse(at);
    frame();
    driver.press();
    frame();
    driver.move_mouse(ImVec2(at.x + dx / 2, at.y));
    frame();
    driver.move_mouse(ImVec2(at.x + dx, at.y));
    frame();
    driver.release();
    frame();
    driver.move_mouse(ImVec2(-1000, -1000));
    frame();
  }
  // Whether a save was asked for since the mark. The window forgets its ask once
  // the saver answers, which may come within the same frames: a save that
  // already worked counts too. The fake clock stands still, so every ask carries
  // the same time: the mark is a time no ask has.
  void mark_saves() {
    app->options_save_asked_at.reset();
    app->options_saved_at = kNoSave;
  }
  bool save_asked() const { return app->options_save_asked_at.has_value() || app->options_saved_at != kNoSave; }
  static constexpr double kNoSave = -1e9;
  // A click into a field, then the text in one frame; whether that frame asked for a save.
  bool type_into(const Box& field, const char* text) {
    click(centre(field));
    mark_saves();
    type(text);
    return save_asked();
  }
  // A click; whether its frames asked for a save.
  bool click_saves(ImVec2 at) {
    mark_saves();
    click(at);
    return save_asked();
  }

  // The popup open on top, if any.
  static ImRect popup_rect() {
    ImGuiContext& g = *GImGui;
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return ImRect();
    return g.OpenPopupStack.back().Window->Rect();
  }
};

}  // namespace kvd::ui::test
