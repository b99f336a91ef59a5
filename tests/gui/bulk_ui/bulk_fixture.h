#pragma once
// Headless frames of the batch window over a core with held threads: typing, the
// table's rows by position, the mode pills and the buttons found by their colours.
#include <imgui_internal.h>

#include <string>

#include "gui/bulk_ui/rows.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/widgets/pills.h"
#include "gui/zip_ui/bulk_host.h"

namespace kvd::ui::test {

struct BulkFixture : DialogFixture {
  void SetUp() override {
    DialogFixture::SetUp();
    after_dialogs = [this] { bulk_window_step(*app, palette); };
  }
  app::BulkState& state() { return *app->bulk; }
  void open(app::BulkState s) {
    app->bulk = std::move(s);
    settle();
  }
  // The grabber's settings push the footer below a window of the default height.
  void tall_window() {
    driver.frame([this] {
      ui()();
      ImGui::SetWindowPos("###toplu_indirme", ImVec2(10, 4));
      ImGui::SetWindowSize("###toplu_indirme", ImVec2(900, 790));
    });
    driver.frames(2, ui());
  }
  // Text into the field that has the keyboard focus.
  void type(const std::string& text) {
    ImGui::SetCurrentContext(driver.context());
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    driver.frames(2, ui());
  }
  // Held down over two frames: a tap between frames is lost.
  void hold_key(ImGuiKey key) {
    driver.key(key, true);
    driver.frames(2, ui());
    driver.key(key, false);
    driver.frames(2, ui());
  }
  static ImGuiWindow* table_window() {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("##links") != std::string_view::npos && w->WasActive) return w;
    return nullptr;
  }
  // The centre of the table row at this position among the visible rows (in view).
  static ImVec2 row_at(std::size_t position, float x_from_left = 300) {
    ImGuiWindow* w = table_window();
    if (!w) return ImVec2(-1000, -1000);
    const float top = w->DC.CursorStartPos.y + 28.0f * static_cast<float>(position);
    return ImVec2(w->DC.CursorStartPos.x + x_from_left, top + 14);
  }
  // The label of the mode pill `index` (0 grabber, 1 numbered, 2 list): the pills
  // are the top row of text in the body's colour, the chosen one in the colour on
  // the accent; left to right.
  ImVec2 pill_at(int index) {
    const auto plain = colour_runs(ImGui::GetColorU32(im_vec4(palette.text)));
    if (plain.empty()) return ImVec2(-1000, -1000);
    const float y = centre(plain.front()).y;
    std::vector<ImVec2> labels;
    for (const auto& run : plain)
      if (std::abs(centre(run).y - y) < 6) labels.push_back(centre(run));
    for (const auto& run : colour_runs(ImGui::GetColorU32(im_vec4(on_accent_color(palette)))))
      if (std::abs(centre(run).y - y) < 6) labels.push_back(centre(run));
    std::sort(labels.begin(), labels.end(), [](ImVec2 a, ImVec2 b) { return a.x < b.x; });
    return index < static_cast<int>(labels.size()) ? labels[static_cast<std::size_t>(index)] : ImVec2(-1000, -1000);
  }
};

}  // namespace kvd::ui::test
